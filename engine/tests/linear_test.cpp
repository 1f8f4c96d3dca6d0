// Text algorithms stay linear in what they read and write, whatever the
// input's shape, and every kind of work runs out of the default budget
// instead of running on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.h"
#include "text.h"

namespace vantrel::engine {
namespace {

std::string repeated(std::string_view part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

Value with_user(std::string user, std::string_view extra_name = {}, std::string extra = {}) {
    Map m;
    m.emplace("user", Value(std::move(user)));
    if (!extra_name.empty()) m.emplace(std::string(extra_name), Value(std::move(extra)));
    return Value::make_map(std::move(m));
}

// str.rsplit and rfind as Python defines them, the slow way: the plain
// backward scan, which the searcher for long needles must agree with.
std::vector<std::string_view> naive_rsplit(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> parts;
    std::size_t end = s.size();
    while (end >= sep.size()) {
        const std::size_t pos = s.substr(0, end).rfind(sep);
        if (pos == std::string_view::npos) break;
        parts.insert(parts.begin(), s.substr(pos + sep.size(), end - pos - sep.size()));
        end = pos;
    }
    parts.insert(parts.begin(), s.substr(0, end));
    return parts;
}

// Long needles (past the plain scan's cut-off) over texts of two letters,
// where overlapping and near-miss occurrences are the rule: every end
// position and every split agree with the plain scan.
TEST(LinearText, BackwardSearchAgreesWithThePlainScan) {
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        std::string s(40 + rng() % 160, 'a');
        for (char& c : s) c = rng() % 5 == 0 ? 'b' : 'a';
        std::string sub;
        if (round % 3 == 0) {
            sub = std::string(17 + rng() % 10, 'a');  // self-overlapping
        } else {
            const std::size_t at = rng() % (s.size() - 30);
            // Occurs at least once.
            sub = s.substr(at, 17 + rng() % 13);
            if (round % 3 == 2) sub.back() = sub.back() == 'a' ? 'b' : 'a';  // may miss by one byte
        }
        for (std::size_t end = 0; end <= s.size(); ++end)
            ASSERT_EQ(text::rfind(s, sub, end), std::string_view(s).substr(0, end).rfind(sub)) << s << " / " << sub;
        EXPECT_EQ(text::rsplit(s, sub), naive_rsplit(s, sub)) << s << " / " << sub;
    }
    // Occurrences that overlap split from the right.
    const std::string sep(17, 'a');
    EXPECT_EQ(text::rsplit(std::string(35, 'a'), sep), (std::vector<std::string_view>{"a", "", ""}));
    EXPECT_EQ(text::rsplit(std::string(35, 'a'), sep, 1), (std::vector<std::string_view>{std::string(18, 'a'), ""}));
}

// Entities decode as before, whatever their neighbours: a bare '&' stays,
// a named or numeric reference decodes once.
TEST(LinearText, StriptagsDecodesEntities) {
    const testing::Case<> rows[] = {
        {"{{ '&amp;&lt;&#65;&#x42;&bogus;&'|striptags }}", "&<AB&bogus;&"},
        {"{{ '&&amp;&#38;amp;'|striptags }}", "&&&amp;"},
        {"{{ '& amp; &#;&#x;&#1114112;'|striptags }}", "& amp; &#;&#x;\xef\xbf\xbd"},
        {"{{ '<b>a</b>&nbsp;<!-- c -->!'|striptags }}", "a\xc2\xa0!"},
    };
    testing::expect_renders(rows);
}

// A closing bracket the link opened joins it, however many there are.
TEST(LinearText, UrlizeReclaimsClosingBrackets) {
    const testing::Case<> rows[] = {
        {"{{ '(see www.x.com/a_(b))'|urlize }}",
         "(see <a href=\"https://www.x.com/a_(b)\" rel=\"noopener\">www.x.com/a_(b)</a>)"},
        {"{{ 'www.x.com/((b))))'|urlize }}",
         "<a href=\"https://www.x.com/((b))\" rel=\"noopener\">www.x.com/((b))</a>))"},
        {"{{ '<www.x.com/<b>>>'|urlize }}",
         "&lt;<a href=\"https://www.x.com/&lt;b&gt;\" rel=\"noopener\">www.x.com/&lt;b&gt;</a>&gt;&gt;"},
    };
    testing::expect_renders(rows);
}

// Costly shapes end in a bounded render at the default limits, or in the
// error of the limit they meet. The repeated ones run under a fifth of the
// default budget, which they would spend in full as well, only later. (How
// long a whole budget lasts is the business of bench/sweep.py, not of a test.)
TEST(LinearText, CostlyShapesEndWithinTheDefaultBudget) {
    const std::string sep = std::string(19, 'x') + "y";
    const std::string arithmetic = [] {
        std::string body;
        for (int k = 0; k < 20; ++k) body += (k ? " + (i * " : "(i * ") + std::to_string(k) + " - j)";
        return "{% for i in range(100000) %}{% for j in range(10) %}{{ " + body + " }}{% endfor %}{% endfor %}";
    }();
    struct Row {
        std::string name;
        std::string source;
        Value context;
        std::string expected;  // the output, or "!" and the error's detail
        bool fifth = false;    // under a fifth of the default budget
    };
    const Row rows[] = {
        {"1 striptags over bare ampersands", "{{ user|striptags|length }}", with_user(std::string(1000000, '&')),
         "1000000"},
        {"2 urlize over nested brackets", "{{ user|urlize|length }}",
         with_user("x" + std::string(1000000, '(') + std::string(1000000, ')')), "2000001"},
        {"3 rsplit by a long separator", "{{ user.rsplit(t)|length }}", with_user(repeated(sep, 50000), "t", sep),
         "50001"},
        {"strip by a long set of chars", "{{ user.strip(chars)|length }}",
         with_user(repeated("\xc3\xa9", 500000), "chars", std::string(1000000, 'x') + "\xc3\xa9"), "0"},
        {"9 wordwrap(1) repeated", "{% for i in range(1000) %}{{ user|wordwrap(1)|length }}{% endfor %}",
         with_user(repeated("a ", 4 << 20)), "!template does too much work", true},
        {"9 wordwrap(2) repeated", "{% for i in range(1000) %}{{ user|wordwrap(2)|length }}{% endfor %}",
         with_user(repeated("ab ", 4 << 20)), "!template does too much work", true},
        {"9 urlize repeated", "{% for i in range(1000) %}{{ user|urlize|length }}{% endfor %}",
         with_user(repeated("a ", 6 << 20)), "!template does too much work", true},
        {"9 arithmetic loop", arithmetic, Value(), "!template does too much work", true},
    };
    Environment env;
    Limits fifth = env.limits();
    fifth.max_work /= 5;
    for (const Row& row : rows) {
        Environment e;
        if (row.fifth) e.set_limits(fifth);
        auto t = e.compile("kernel", row.source);
        ASSERT_TRUE(t) << row.name;
        auto r = t->render(row.context);
        if (row.expected.starts_with("!")) {
            ASSERT_FALSE(r) << row.name;
            EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded) << row.name;
            EXPECT_EQ("!" + r.error().detail.value_or(""), row.expected) << row.name;
        } else {
            ASSERT_TRUE(r) << row.name << ": " << r.error().full_text();
            EXPECT_EQ(*r, row.expected) << row.name;
        }
    }
}

// What a test, a method or a filter reads of its arguments is charged: each
// row renders within a budget of 500,000 units only while that charge is
// missing (the values are small enough that the uncharged work is quick).
TEST(LinearText, ArgumentsReadAreCharged) {
    Map m;
    m.emplace("big", Value(std::string(1 << 20, 'a')));
    m.emplace("many", Value::make_list(List(100000, Value(1))));
    m.emplace("mid", Value(std::string(4096, 'a') + "c"));
    m.emplace("alts", Value::make_list(List(1000, Value(std::string(4096, 'a') + "b"))));
    m.emplace("links", Value(repeated("a.b ", 100000)));
    m.emplace("words", Value(repeated("a.b ", 1000)));
    m.emplace("spaced", Value(repeated("a ", 200000)));
    m.emplace("quarter", Value(std::string(256 << 10, 'q')));
    const Value context = Value::make_map(std::move(m));
    const std::string_view rows[] = {
        "{% for i in range(100) %}{{ 'QQ' is in(big) }}{% endfor %}",
        "{% for i in range(100) %}{{ -1 is in(many) }}{% endfor %}",
        "{% for i in range(50) %}{{ mid.startswith(alts) }}{{ mid.endswith(alts) }}{% endfor %}",
        "{{ links|urlize|length }}",
        "{{ words|urlize(extra_schemes=['xy:'] * 1000)|length }}",
        "{{ spaced|wordwrap(1)|length }}",
        "{% for i in range(8) %}{{ 'a'.strip(quarter) }}{% endfor %}",
        "{% for i in range(8) %}{{ 'a'|trim(quarter) }}{% endfor %}",
        "{% for i in range(4) %}{% set x = '%s'|format(quarter) %}{% endfor %}",
        "{% for i in range(4) %}{% set x = '{}'.format(quarter) %}{% endfor %}",
    };
    Environment env;
    Limits l = env.limits();
    l.max_work = 500000;
    env.set_limits(l);
    for (std::string_view source : rows) {
        auto t = env.compile("kernel", std::string(source));
        ASSERT_TRUE(t) << source;
        auto r = t->render(context);
        if (r) {
            ADD_FAILURE() << "rendered within the budget: " << source;
            continue;
        }
        EXPECT_EQ(r.error().full_text(), "limit exceeded: template does too much work (in kernel:1)") << source;
    }
}

}  // namespace
}  // namespace vantrel::engine
