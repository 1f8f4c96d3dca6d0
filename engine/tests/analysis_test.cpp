/*
 * Checks that a compiled template's undeclared_variables reports every name the template reads
 * from outside, by compiling each source and comparing the space-joined names with the expected
 * text.
 */
#include <gtest/gtest.h>

#include "test_support.h"

namespace vantrel::engine {
namespace {

using testing::Case;

// A compile failure comes back as "!" plus the error text, so it shows up as a mismatch with the
// expected names rather than stopping the test.
std::string undeclared(std::string_view source) {
    Environment env;
    auto t = env.compile("kernel", std::string(source));
    if (!t) return "!" + t.error().full_text();
    std::string out;
    // A space goes only between names, so no names gives "" (the empty-template case) and two give
    // "x y". The expectations list names in byte order, so uppercase comes first, as in "B a aB
    // a_b".
    for (const std::string& n : t->undeclared_variables()) out += (out.empty() ? "" : " ") + n;
    return out;
}

// Expectations follow Jinja's meta.find_undeclared_variables (with its
// globals not removed: range etc. stay in the result).
TEST(Analysis, UndeclaredNames) {
    // A name set before it is read drops out. A name set only after its use, or only inside a
    // branch, loop body, with block or filter block, still counts.
    const Case<> cases[] = {
        {"Hello {{ user.name }}{% for i in items %}{{ i }}{{ loop.index }}{% endfor %}{{ range(3) }}",
         "items range user"},
        {"{% set x = 1 %}{{ x }}", ""},
        {"{{ x }}{% set x = 1 %}", "x"},
        {"", ""},
        {"{{ a_b }}{{ aB }}{{ a }}{{ B }}", "B a aB a_b"},
        {"{{ user['name'] }}{{ f(g) }}{{ x | replace(y, 'z') }}{{ p is divisibleby(q) }}", "f g p q user x y"},
        {"{# {{ c }} #}{% raw %}{{ r }}{% endraw %}", ""},
        {"{{ self }}{{ loop }}", "loop"},
        {"{% set x = x + 1 %}", "x"},
        // A name set in only some branches (or in every branch) may come from outside.
        {"{% if c %}{% set x = 1 %}{% endif %}{{ x }}", "c x"},
        {"{% if c %}{% set x = 1 %}{% elif d %}{% set x = 2 %}{% else %}{% set x = 3 %}{% endif %}{{ x }}", "c d x"},
        // Loop bodies are frames of their own that see the whole outer frame.
        {"{% for i in x %}{{ y }}{% endfor %}{% set y = 1 %}", "x"},
        {"{% for i in x %}{% set y = i %}{% endfor %}{{ y }}", "x y"},
        {"{% for a, b in c %}{{ a }}{{ b }}{{ d }}{% endfor %}{{ a }}", "a c d"},
        {"{% for i in x if i > z %}{{ i }}{% else %}{{ i }}{% endfor %}", "i x z"},
        {"{% for i in x if loop.index %}{% endfor %}", "loop x"},
        {"{% for t in tree recursive %}{{ loop(t.children) }}{% endfor %}", "tree"},
        {"{% with a = b %}{{ a }}{{ c }}{% endwith %}{{ a }}", "a b c"},
        {"{% set x %}{{ x }}{{ y }}{% endset %}", "y"},
        {"{% filter replace(q, 'x') %}{{ w }}{% set v = 1 %}{% endfilter %}{{ v }}", "q v w"},
        {"{% autoescape ae %}{% set q = 1 %}{{ q }}{% endautoescape %}{{ q }}", "ae q"},
        {"{% set ns = namespace() %}{% set ns.a = b %}{{ ns.a }}", "b namespace"},
        {"{% set w = 0 %}{% for x in y %}{% if z %}{% set w = 1 %}{% endif %}{{ w }}{% endfor %}", "y z"},
        {"{% do items.append(v) %}{{ a if b }}", "a b items v"},
    };
    testing::expect_each(cases, undeclared);
}

}  // namespace
}  // namespace vantrel::engine
