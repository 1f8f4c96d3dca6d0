// Large values in ordinary templates: each render ends in its limit error or
// renders, within the default budget, whatever the guard does.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.h"

namespace vantrel::engine {
namespace {

void bracket(std::string& out, std::string_view text) {
    out += '<';
    out += text;
    out += '>';
}

// `source` over a context whose `user` is `user`, with the default limits;
// guarded renders mark `user` untrusted and print marked values in brackets.
std::expected<std::string, Error> render(std::string_view source, Value user, bool guarded,
                                         std::optional<Limits> limits = std::nullopt) {
    Environment env;
    if (limits) env.set_limits(*limits);
    if (guarded) env.set_untrusted_printer(&bracket);
    auto t = env.compile("kernel", std::string(source));
    if (!t) return std::unexpected(t.error());
    Map m;
    m.emplace("user", std::move(user));
    const std::string_view untrusted[] = {"user"};
    return t->render(Value::make_map(std::move(m)), untrusted);
}

std::string times(std::string_view part, std::size_t n) {
    std::string out;
    out.reserve(part.size() * n);
    for (std::size_t i = 0; i < n; ++i) out += part;
    return out;
}

Value list_of(std::size_t n, const Value& item) { return Value::make_list(List(n, item)); }

Value record(std::size_t fields, std::size_t bytes) {
    Map m;
    for (std::size_t i = 0; i < fields; ++i) m.emplace("k" + std::to_string(1000 + i), Value(std::string(bytes, 'v')));
    return Value::make_map(std::move(m));
}

// What copying, binding, marking and indexing cost is what they do, not the
// size of the values they pass along: with or without the guard, each case
// renders what Python would, or stops at the limit it meets.
TEST(BoundedValues, LargeValuesEndInTheirLimitOrRender) {
    const std::string sixteen_mb(16u << 20, 'x');
    const std::string accented = times("\xc3\xa9", 100000);
    struct Row {
        const char* source;
        Value user;
        std::optional<std::string> renders;  // else LimitExceeded
    };
    const Row rows[] = {
        // Every position of a long non-ASCII text, read one by one.
        {"{% for i in range(user|length) %}{{ user[i] }}{% endfor %}", Value(accented), accented},
        // Repetition holds handles to one string.
        {"{{ (['x' * 1000000] * 3000)|length }}", Value(), "3000"},
        {"{{ (['x' * 10000000] * 1000)|length }}", Value(), "1000"},
        {"{{ ([user] * 200)|length }}", Value(sixteen_mb), "200"},
        // Binding a long value copies no text.
        {"{% for i in range(10000) %}{% set x = user %}{% with y = user %}{% set z = [user, y] %}{% endwith %}"
         "{% endfor %}ok",
         Value(sixteen_mb), "ok"},
        // Loops and attribute reads over marked values.
        {"{% for a in user %}{% for b in user %}{% endfor %}{% endfor %}ok",
         list_of(999, Value(std::string(16384, 'u'))), "ok"},
        {"{% for i in range(2000) %}{% if user.a %}{% endif %}{% endfor %}ok",
         Value::make_map(Map{{"a", Value(sixteen_mb)}}), "ok"},
        // Copies of containers are charged by what they copy.
        {"{% for i in range(20000) %}{% set d = dict(**user) %}{% endfor %}ok", record(100, 16384), "ok"},
        {"{% for i in range(20000) %}{% set d = user|dictsort %}{% endfor %}ok", record(100, 16384), std::nullopt},
        {"{% for i in range(20000) %}{% set d = user.values()|select|list %}{% endfor %}ok", record(100, 16384), "ok"},
        {"{{ (user * 1000)|sum(start=[])|length }}", Value::make_list(List{list_of(1000, Value(1))}), std::nullopt},
    };
    for (bool guarded : {false, true}) {
        for (const Row& row : rows) {
            auto r = render(row.source, row.user, guarded);
            if (row.renders) {
                ASSERT_TRUE(r) << row.source << " guarded=" << guarded << ": " << r.error().full_text();
                if (!guarded) {
                    EXPECT_EQ(*r, *row.renders) << row.source;
                }
            } else {
                ASSERT_FALSE(r) << row.source << " guarded=" << guarded;
                EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded) << row.source << ": " << r.error().full_text();
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::engine
