#pragma once
// Shared helpers for the engine's own tests, and for the tests of the layers
// above it: compile + render in one call, tables of cases, files of the tree.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "vantrel/engine/environment.h"

namespace vantrel::engine::testing {

// A small context most tests share.
inline Value sample_context() {
    Map user;
    user.emplace("name", Value("ann"));
    user.emplace("age", Value(30));
    Map root;
    root.emplace("s", Value("h\xc3\xa9llo"));  // "héllo": 5 code points, 6 bytes
    root.emplace("n", Value(7));
    root.emplace("f", Value(2.5));
    root.emplace("l", Value::make_list({Value(3), Value(1), Value(2)}));
    root.emplace("user", Value::make_map(user));
    root.emplace("big", Value(INT64_MAX));
    return Value::make_map(std::move(root));
}

// Rendered text, or "!" + the error's full text.
inline std::string run(std::string_view source, const Value& context = sample_context()) {
    Environment env;
    auto t = env.compile("kernel", std::string(source));
    if (!t) return "!" + t.error().full_text();
    auto out = t->render(context);
    if (!out) return "!" + out.error().full_text();
    return *out;
}

inline std::expected<std::string, Error> try_run(std::string_view source, const Value& context = sample_context()) {
    Environment env;
    auto t = env.compile("kernel", std::string(source));
    if (!t) return std::unexpected(t.error());
    return t->render(context);
}

// One row of a table test: an input and what the code under test makes of it.
template <class Expected = std::string_view, class Source = std::string_view>
struct Case {
    Source source;
    Expected expected;
};

// Every row's source through `fn` must give the row's expected value; a
// failure names the source.
template <class Rows, class Fn>
void expect_each(const Rows& rows, Fn&& fn) {
    for (const auto& row : rows) EXPECT_EQ(fn(row.source), row.expected) << row.source;
}

// Every row's source rendered by `run` must give the row's expected text.
template <class Rows>
void expect_renders(const Rows& rows, const Value& context = sample_context()) {
    expect_each(rows, [&](std::string_view source) { return run(source, context); });
}

// The bytes of a file, empty when it cannot be read.
inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vantrel::engine::testing
