/*
 * Checks that template sources parse as the expression grammar expects, by compiling and rendering
 * each one through the shared `run` helper and comparing its text with a fixed answer. A failing
 * source yields "!" plus the error's full text, so one string compares both successful output and
 * the exact error kind, message and line. Most tests are tables of `Case` rows passed to
 * `expect_renders`. The later tests cover long sources, unknown filters that only fail on
 * rendering, and bounded nesting depth.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace vantrel::engine {
namespace {

using testing::Case;
using testing::run;

// Precedence and associativity as Jinja's parser defines them.
TEST(Parser, Precedence) {
    // With n = 7, the concat operator sits between + and *: "1 ~ 2 + 3" becomes "12" + 3 and
    // fails, while "'a' ~ 2 * 3" becomes 'a' ~ 6. A filter binds before *, so "2 * n | string" is
    // 2 * "7", which gives "77". Comparisons chain pairwise: 3 > 2 > 2 fails on 2 > 2. With l =
    // [3, 1, 2], l[::-1] is [2, 1, 3], and s[1:3] counts code points, giving "él".
    const Case<> cases[] = {
        {"{{ 1 + 2 * 3 }}", "7"},
        {"{{ 2 ** 3 ** 2 }}", "64"},  // left to right
        {"{{ -2 ** 2 }}", "4"},       // the sign binds tighter than **
        {"{{ 1 ~ 2 + 3 }}", "!invalid operation: unsupported operand types for +: string and integer (in kernel:1)"},
        {"{{ 'a' ~ 2 * 3 }}", "a6"},
        {"{{ not 1 == 2 }}", "true"},
        {"{{ 1 < 2 < 3 }} {{ 3 > 2 > 2 }}", "true false"},
        {"{{ 1 if 0 else 2 if 0 else 3 }}", "3"},
        {"{{ -l | length }}", "!invalid operation: bad operand type for unary -: list (in kernel:1)"},
        {"{{ -n | abs }} {{ -(n | abs) }}", "7 -7"},  // a filter applies to the signed operand
        {"{{ 2 * n | string }}", "77"},
        {"{{ n is odd and not n is even }}", "true"},
        {"{{ 1 in l and 4 not in l }}", "true"},
        {"{{ user['name'] ~ user.name }}", "annann"},
        {"{{ l[::-1] }} {{ l[1:] }} {{ l[:1] }} {{ s[1:3] }}", "[2, 1, 3] [1, 2] [3] \xc3\xa9l"},
        {"{{ (1, 2) }} {{ () }} {{ (1,) }} {{ [1, 2,] }} {{ {'a': 1,} }}", "[1, 2] [] [1] [1, 2] {'a': 1}"},
        {"{{ range(3) | join(',') }}{{ dict(a=1, **{'b': 2}) }}", "0,1,2{'a': 1, 'b': 2}"},
        {"{{ n is divisibleby 7 }} {{ n is divisibleby(2) }}", "true false"},
        {"{{ 'x' if false }}|", "|"},  // a missing else gives an empty value
        {"{{ True }} {{ None }} {{ False or none }}", "true none none"},
        {"{{ 1, n }} {{ n, }} {{ range(1, n, 3) | join(',') }} {{ range(n)|length }}", "[1, 7] [7] 1,4 7"},
        {"{{ range(stop=2, 1) }}", "!syntax error: invalid syntax for function call expression (in kernel:1)"},
        // An attribute or a chain of filters, then whatever may follow them.
        {"{{ user.name | upper is string }} {{ user.name | length + 1 }} {{ user.name.upper() }}", "true 4 ANN"},
        {"{{ user.age * 2 == 60 }} {{ user.name ~ '!' == 'ann!' }} {{ user.name | upper ~ n }}", "true true ANN7"},
    };
    // Each row renders against `sample_context`, which sets n = 7, l = [3, 1, 2], s = "héllo" and
    // user = {name: ann, age: 30}.
    testing::expect_renders(cases);
}

TEST(Parser, Statements) {
    // The loop filter runs before counting, so `loop.index` numbers only the kept items 3 and 2,
    // giving "13" then "22". Block set filters apply left to right: "abc" becomes "ABC" and then
    // "aBC". Autoescape touches only expression output, so the literal angle brackets stay as
    // written.
    const Case<> cases[] = {
        {"{% if n > 9 %}a{% elif n > 5 %}b{% else %}c{% endif %}", "b"},
        {"{% for x in l if x > 1 %}{{ loop.index }}{{ x }}{% else %}none{% endfor %}", "1322"},
        {"{% for x in [] %}a{% else %}empty{% endfor %}", "empty"},
        {"{% for a, b in [[1, 2], [3, 4]] %}{{ a + b }}{% endfor %}", "37"},
        {"{% for (a, b), c in [[[1, 2], 3]] %}{{ a }}{{ b }}{{ c }}{% endfor %}", "123"},
        {"{% set a, b = 1, 2 %}{{ b }}{{ a }}", "21"},
        {"{% set x %}<{{ n }}>{% endset %}{{ x }}", "<7>"},
        {"{% set x | upper | replace('A', 'a') %}abc{% endset %}{{ x }}", "aBC"},
        {"{% with a = 1, b = n %}{{ a + b }}{% endwith %}", "8"},
        {"{% filter upper %}a{{ s }}{% endfilter %}", "AH\xc3\x89LLO"},
        {"{% autoescape true %}<{{ '&' }}>{% endautoescape %}", "<&amp;>"},
        {"{% do l.count(1) %}ok", "ok"},
        {"{% for x in l: %}{{ x }}{% endfor %}", "312"},
        {"{% set ns = namespace(a=1) %}{% set ns.a = ns.a + 1 %}{{ ns.a }}", "2"},
    };
    testing::expect_renders(cases);
}

TEST(Parser, UnsupportedStatementsAreSyntaxErrors) {
    // The reported name keeps its case as written, so "Extends" and "MACRO" are not lowered.
    // "includes" is rejected in its own right rather than matched as a prefix of include. An end
    // tag with no matching open block is reported as unexpected, even inside a different block.
    const Case<> cases[] = {
        {"{% include 'x' %}", "!syntax error: unknown statement include (in kernel:1)"},
        {"a\n{% Extends 'x' %}", "!syntax error: unknown statement Extends (in kernel:2)"},
        {"{% MACRO m() %}{% endmacro %}", "!syntax error: unknown statement MACRO (in kernel:1)"},
        {"{% import 'x' as y %}", "!syntax error: unknown statement import (in kernel:1)"},
        {"{% from 'x' import y %}", "!syntax error: unknown statement from (in kernel:1)"},
        {"{% block b %}{% endblock %}", "!syntax error: unknown statement block (in kernel:1)"},
        {"{% includes %}", "!syntax error: unknown statement includes (in kernel:1)"},
        {"{% call x() %}{% endcall %}", "!syntax error: unknown statement call (in kernel:1)"},
        {"{% for x in l %}{% break %}{% endfor %}", "!syntax error: unknown statement break (in kernel:1)"},
        {"{% continue %}", "!syntax error: unknown statement continue (in kernel:1)"},
        {"{% endif %}", "!syntax error: unexpected 'endif' (in kernel:1)"},
        {"{% for x in l %}{% endif %}", "!syntax error: unexpected 'endif' (in kernel:1)"},
        {"{% 1 %}", "!syntax error: tag name expected (in kernel:1)"},
    };
    testing::expect_renders(cases);
}

TEST(Parser, SyntaxErrors) {
    const Case<> cases[] = {
        {"{{ x", "!syntax error: unexpected end of template, expected 'end of print statement' (in kernel:1)"},
        {"{{ }}", "!syntax error: expected an expression, got 'end of print statement' (in kernel:1)"},
        {"{% if x %}\n\nabc",
         "!syntax error: unexpected end of template, expected 'elif', 'else' or 'endif' (in kernel:3)"},
        {"{{ 1 + }}", "!syntax error: unexpected 'end of print statement' (in kernel:1)"},
        {"{% set 1 = 2 %}", "!syntax error: can't assign to 'const' (in kernel:1)"},
        {"{% for true in l %}{% endfor %}", "!syntax error: can't assign to 'const' (in kernel:1)"},
        {"{{ f(a=1, 2) }}", "!syntax error: invalid syntax for function call expression (in kernel:1)"},
        {"{{ x is a is b }}", "!syntax error: you cannot chain multiple tests with is (in kernel:1)"},
        {"{% endfor x %}", "!syntax error: unexpected 'endfor' (in kernel:1)"},
        {"{% for x in l %}{% endfor x %}",
         "!syntax error: expected token 'end of statement block', got 'x' (in kernel:1)"},
        {"{{ 99999999999999999999 }}", "!integer overflow: integer literal out of range (in kernel:1)"},
        {"{{ '\\x4' }}", "!syntax error: truncated \\x escape (in kernel:1)"},
    };
    testing::expect_renders(cases);
}

// Long sources are lexed a stretch at a time while the parser runs. Nothing
// may tell: not the output, nor which error wins, nor its line.
TEST(Parser, LongSourcesReadAsShortOnes) {
    // Builds `n` copies of `unit` joined end to end.
    auto times = [](std::string_view unit, int n) {
        std::string s;
        for (int i = 0; i < n; ++i) s += unit;
        return s;
    };
    const std::string many = times("{{ n }}", 700);  // several stretches of tokens
    const struct {
        // The second row's output is 300 copies of "x7y\n" with the final newline dropped, so 4 *
        // 300 - 1 bytes. Each "{{-" strips the space after x and each "-}}" strips the space
        // before y. In the third row, raw passes "{{ n }}" through literally and the comment
        // renders nothing.
        std::string source, expected;
    } cases[] = {
        {many, times("7", 700)},
        {times("x {{- n -}} y\n", 300), times("x7y\n", 300).substr(0, 4 * 300 - 1)},
        {times("{% raw %}{{ n }}{% endraw %}{# c #}{{ n }}|", 300), times("{{ n }}7|", 300)},
        {times("{% for i in l %}{{ i }}{% endfor %}", 200), times("312", 200)},
        // A lexing error anywhere beats a parse error before it.
        {"{{ 1 2 }}" + many + "\n{{ 'open", "!syntax error: unclosed string literal (in kernel:2)"},
        {"{{ 1 2 }}" + many + "\n\n{# open", "!syntax error: missing end of comment tag (in kernel:3)"},
        {many + "\n{{ 1 2 }}" + many,
         "!syntax error: expected token 'end of print statement', got 'integer' (in kernel:2)"},
        {many + "\n{% if n %}" + many,
         "!syntax error: unexpected end of template, expected 'elif', 'else' or 'endif' (in kernel:2)"},
    };
    // A failure message shows only the first 40 bytes, since the sources run to thousands.
    for (const auto& c : cases) EXPECT_EQ(run(c.source), c.expected) << c.source.substr(0, 40);
}

TEST(Parser, UnknownFiltersAndTestsFailOnlyWhenRun) {
    Environment env;
    // The unknown filter and test sit in a branch that never runs, so compiling must succeed and
    // the render must give just "ok".
    auto t = env.compile("kernel", "{% if false %}{{ x | nope }}{{ x is nope }}{% endif %}ok");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t->render(testing::sample_context()), "ok");
    EXPECT_EQ(run("{{ 1 | nope }}"), "!unknown filter: nope (in kernel:1)");
    EXPECT_EQ(run("\n{{ 1 is nope }}"), "!unknown test: nope (in kernel:2)");
}

// Hostile nesting ends in a syntax error, never in a crashed stack.
TEST(Parser, DepthIsBounded) {
    // 100000 levels of each nesting form, far past any depth the parser accepts. The forms include
    // flat chains such as repeated " + 1", attributes and filters, besides brackets.
    const std::size_t n = 100000;
    const std::string inputs[] = {
        "{{ " + std::string(n, '(') + "1" + std::string(n, ')') + " }}",
        "{{ " + std::string(n, '[') + std::string(n, ']') + " }}",
        "{{ " + std::string(n, '-') + "1 }}",
        [&] {
            std::string s = "{{ 1";
            for (std::size_t i = 0; i < n; ++i) s += " + 1";
            return s + " }}";
        }(),
        [&] {
            std::string s = "{{ x";
            for (std::size_t i = 0; i < n; ++i) s += ".a";
            return s + " }}";
        }(),
        [&] {
            std::string s = "{{ x";
            for (std::size_t i = 0; i < n; ++i) s += "|e";
            return s + " }}";
        }(),
        [&] {
            std::string s;
            // Each `if` is left unclosed, so the depth limit must be hit before the missing endif
            // is reported.
            for (std::size_t i = 0; i < n; ++i) s += "{% if 1 %}";
            return s;
        }(),
        [&] {
            std::string s = "{{ ";
            for (std::size_t i = 0; i < n; ++i) s += "not ";
            return s + "1 }}";
        }(),
        [&] {
            std::string s = "{{ ";
            for (std::size_t i = 0; i < n; ++i) s += "1 if 1 else ";
            return s + "1 }}";
        }(),
    };
    for (const std::string& in : inputs) {
        // An error may come from compile or from render, and either way it must be a syntax error.
        auto r = testing::try_run(in);
        ASSERT_FALSE(r) << in.substr(0, 20);
        EXPECT_EQ(r.error().kind, ErrorKind::Syntax) << in.substr(0, 20);
    }
    // Moderate nesting is fine.
    EXPECT_EQ(run("{{ " + std::string(50, '(') + "1" + std::string(50, ')') + " }}"), "1");
}

}  // namespace
}  // namespace vantrel::engine
