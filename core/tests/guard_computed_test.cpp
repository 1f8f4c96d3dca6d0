/*
 * Renders every row through the full render entry with the guard on and compares the exact output
 * text. definition builds a definition whose five untrusted context names are rebound by kPrelude
 * and whose four trusted ones are used directly. context supplies the same fixed values for each
 * render, and guarded_text joins prelude and body, renders, and turns a failure into comparable
 * text. expect_rows wraps each expression in its print and assignment forms, while
 * expect_templates takes each row as a complete template.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "test_support.h"
#include "vantrel/core/render.h"

// Values computed from an untrusted input: one table per operator class.
//
// How the tables are organised. Every row is one expression or one template
// and the exact text a guarded render gives for it. The untrusted inputs are
// bound by `kPrelude` to short names that the guard's tag routing does not
// know (u, e, n, l, m below), so a print tag over them is delimited only
// because the value it prints carries the untrusted mark. A lost mark
// therefore shows as a bare `false`, `3` or `y` where the table expects it
// inside <untrusted>...</untrusted>.
//
//   Operators        arithmetic, `~`, `%` formatting, unary minus and plus
//   Logic            and / or / not, the conditional expression
//   Compare          comparisons (either side untrusted, chains), membership
//   Tests            `is` tests: untrusted input, then untrusted argument
//   Access           items, attributes, indexes and slice bounds
//   FilterInput      one row per built-in filter, its input untrusted
//   FilterArgument   trusted input, one argument untrusted
//   Methods          untrusted object, then untrusted argument
//   Globals          global functions over untrusted arguments
//   Statements       whole templates: loop attributes, unpacking, blocks
//   ControlFlowIsNotTracked  the boundary: what stays bare, and why
//
// An expression row is rendered twice, as `{{ EXPR }}` and as
// `{% set x = EXPR %}{{ x }}`, and both must give its text: the first goes
// through the print paths (a filter's appending form included), the second
// through assignment. A new operator, test, filter, method or global goes
// into its class's table with the untrusted value on each side it can take;
// the text is worked out by hand, never copied from a render.
//
// Inputs (untrusted):  u = "Ab<"  e = ""  n = 3  l = ["b", "a<"]  m = {"k": "v<"}
// Inputs (trusted):    t = "tv"  tn = 2  tl = ["x", "y"]  tm = {"k": "v"}

namespace vantrel::core {
namespace {

using engine::Value;
using testing::Definition;

// Set tags print nothing, so the output of every render begins with the row's own text; the
// untrusted values reach the body only under these short names.
constexpr std::string_view kPrelude =
    "{% set u = user %}{% set e = empty %}{% set n = num %}{% set l = items %}{% set m = mapping %}";

// expr holds an expression for expect_rows or a whole template for expect_templates; text is the
// exact output expected, markers included.
struct Row {
    const char* expr;
    const char* text;
};

// The boolean per variable is false for the five names kPrelude reads and true for t, tn, tl and
// tm, which the rows use under their own names.
Definition definition(std::string body) {
    Definition d;
    d.name = "computed";
    d.body = std::move(body);
    d.variables = {{"user", {false}}, {"empty", {false}}, {"num", {false}}, {"items", {false}}, {"mapping", {false}},
                   {"t", {true}},     {"tn", {true}},     {"tl", {true}},    {"tm", {true}}};
    return d;
}

// Three untrusted values contain '<', so each row also shows that text inside the markers is
// entity-escaped: Ab< prints as Ab&lt;.
Value context() {
    return Value::make_map({
        {"user", Value("Ab<")},
        {"empty", Value("")},
        {"num", Value(3)},
        {"items", Value::make_list({Value("b"), Value("a<")})},
        {"mapping", Value::make_map({{"k", Value("v<")}})},
        {"t", Value("tv")},
        {"tn", Value(2)},
        {"tl", Value::make_list({Value("x"), Value("y")})},
        {"tm", Value::make_map({{"k", Value("v")}})},
    });
}

// A failed render returns its error text after an error prefix instead of stopping the test, so
// the row's comparison fails and shows the engine's message.
std::string guarded_text(const std::string& body) {
    // Each call builds a fresh definition and context, so no row sees another's state.
    auto r = render(definition(std::string(kPrelude) + body), std::nullopt, context(), GuardConfig{true, std::nullopt});
    if (!r) return "error: " + r.error().text();
    return r->text;
}

template <std::size_t N>
void expect_rows(const Row (&rows)[N]) {
    // The failure messages print each form as rendered, so a mark lost only through assignment is
    // told apart from one lost through printing.
    for (const Row& row : rows) {
        const std::string printed = guarded_text("{{ " + std::string(row.expr) + " }}");
        const std::string assigned = guarded_text("{% set x = " + std::string(row.expr) + " %}{{ x }}");
        EXPECT_EQ(printed, row.text) << "{{ " << row.expr << " }}";
        EXPECT_EQ(assigned, row.text) << "{% set x = " << row.expr << " %}{{ x }}";
    }
}

template <std::size_t N>
void expect_templates(const Row (&rows)[N]) {
    // No wrapping here: the row text, after the prelude, is the whole template.
    for (const Row& row : rows) {
        const std::string text = guarded_text(row.expr);
        EXPECT_EQ(text, row.text) << row.expr;
    }
}

// Worked numbers with n = 3: 1 - n is -2, n / 2 is 1.5 and 6 / n is 2.0 because / always gives a
// float, 7 // n is 2, 2 ** n is 8, and 'ab' * n repeats the string three times. tl * (n - 2) is tl
// * 1, so the list is all trusted text yet still marked, because the count came from n.
TEST(GuardComputed, Operators) {
    const Row rows[] = {
        {"n + 1", "<untrusted>4</untrusted>"},
        {"1 + n", "<untrusted>4</untrusted>"},
        {"n - 1", "<untrusted>2</untrusted>"},
        {"1 - n", "<untrusted>-2</untrusted>"},
        {"n * 2", "<untrusted>6</untrusted>"},
        {"2 * n", "<untrusted>6</untrusted>"},
        {"'ab' * n", "<untrusted>ababab</untrusted>"},
        {"n / 2", "<untrusted>1.5</untrusted>"},
        {"6 / n", "<untrusted>2.0</untrusted>"},
        {"n // 2", "<untrusted>1</untrusted>"},
        {"7 // n", "<untrusted>2</untrusted>"},
        {"n % 2", "<untrusted>1</untrusted>"},
        {"7 % n", "<untrusted>1</untrusted>"},
        {"n ** 2", "<untrusted>9</untrusted>"},
        {"2 ** n", "<untrusted>8</untrusted>"},
        {"-n", "<untrusted>-3</untrusted>"},
        {"+n", "<untrusted>3</untrusted>"},
        {"l + tl", "<untrusted>['b', 'a&lt;', 'x', 'y']</untrusted>"},
        {"tl + l", "<untrusted>['x', 'y', 'b', 'a&lt;']</untrusted>"},
        {"u ~ 'x'", "<untrusted>Ab&lt;x</untrusted>"},
        {"'x' ~ u", "<untrusted>xAb&lt;</untrusted>"},
        {"'x' ~ n ~ 'y'", "<untrusted>x3y</untrusted>"},
        {"tl * (n - 2)", "<untrusted>['x', 'y']</untrusted>"},
        {"'%s!' % u", "<untrusted>Ab&lt;!</untrusted>"},
        {"'%d' % n", "<untrusted>3</untrusted>"},
        {"'%s-%s' % (t, u)", "<untrusted>tv-Ab&lt;</untrusted>"},
    };
    expect_rows(rows);
}

// and and or return one of their operands, not a boolean. u and 'y' prints the trusted y, e and
// 'y' prints the empty e, and both are marked because u or e picked the result. A conditional
// expression is marked the same way: t if n > 2 else tn picks trusted t, and 'y' if e with no else
// prints nothing between the markers.
TEST(GuardComputed, Logic) {
    const Row rows[] = {
        {"u and 'y'", "<untrusted>y</untrusted>"},
        {"e and 'y'", "<untrusted></untrusted>"},
        {"u or 'y'", "<untrusted>Ab&lt;</untrusted>"},
        {"e or 'y'", "<untrusted>y</untrusted>"},
        {"t and u", "<untrusted>Ab&lt;</untrusted>"},
        {"'' or u", "<untrusted>Ab&lt;</untrusted>"},
        {"not u", "<untrusted>false</untrusted>"},
        {"not e", "<untrusted>true</untrusted>"},
        {"not not n", "<untrusted>true</untrusted>"},
        {"'y' if u else 'z'", "<untrusted>y</untrusted>"},
        {"'y' if e else 'z'", "<untrusted>z</untrusted>"},
        {"'y' if e", "<untrusted></untrusted>"},
        {"'y' if not u else 'z'", "<untrusted>z</untrusted>"},
        {"t if n > 2 else tn", "<untrusted>tv</untrusted>"},
    };
    expect_rows(rows);
}

// Either side of a comparison carries the mark into the boolean. Chains are worked left to right:
// 1 < tn < n is 1 < 2 and 2 < 3, true; tn < 5 < n is 2 < 5 and 5 < 3, false, and the untrusted n
// in the last link still marks it. t in l is false, since tv is not an item of l.
TEST(GuardComputed, Compare) {
    const Row rows[] = {
        {"u == 'admin'", "<untrusted>false</untrusted>"},
        {"'admin' == u", "<untrusted>false</untrusted>"},
        {"u != 'admin'", "<untrusted>true</untrusted>"},
        {"'B' < u", "<untrusted>false</untrusted>"},
        {"n < 5", "<untrusted>true</untrusted>"},
        {"5 < n", "<untrusted>false</untrusted>"},
        {"n <= 3", "<untrusted>true</untrusted>"},
        {"n > 5", "<untrusted>false</untrusted>"},
        {"n >= 3", "<untrusted>true</untrusted>"},
        {"1 < n < 5", "<untrusted>true</untrusted>"},
        {"1 < tn < n", "<untrusted>true</untrusted>"},
        {"tn < 5 < n", "<untrusted>false</untrusted>"},
        {"l == tl", "<untrusted>false</untrusted>"},
        {"'A' in u", "<untrusted>true</untrusted>"},
        {"u in 'xAb<y'", "<untrusted>true</untrusted>"},
        {"'z' not in u", "<untrusted>true</untrusted>"},
        {"'b' in l", "<untrusted>true</untrusted>"},
        {"'k' in m", "<untrusted>true</untrusted>"},
        {"t in l", "<untrusted>false</untrusted>"},
    };
    expect_rows(rows);
}

// A test result is marked when either its input or its argument is untrusted. e is false gives
// false because the test asks for the boolean false and e is the empty string; n is even is false
// for 3; tn is sameas n compares 2 with 3.
TEST(GuardComputed, Tests) {
    const Row rows[] = {
        // untrusted input
        {"u is string", "<untrusted>true</untrusted>"},
        {"u is not string", "<untrusted>false</untrusted>"},
        {"n is number", "<untrusted>true</untrusted>"},
        {"n is integer", "<untrusted>true</untrusted>"},
        {"n is float", "<untrusted>false</untrusted>"},
        {"n is even", "<untrusted>false</untrusted>"},
        {"n is odd", "<untrusted>true</untrusted>"},
        {"n is divisibleby 3", "<untrusted>true</untrusted>"},
        {"u is defined", "<untrusted>true</untrusted>"},
        {"u is undefined", "<untrusted>false</untrusted>"},
        {"u is none", "<untrusted>false</untrusted>"},
        {"u is boolean", "<untrusted>false</untrusted>"},
        {"e is false", "<untrusted>false</untrusted>"},
        {"e is true", "<untrusted>false</untrusted>"},
        {"u is lower", "<untrusted>false</untrusted>"},
        {"u is upper", "<untrusted>false</untrusted>"},
        {"u is escaped", "<untrusted>false</untrusted>"},
        {"u is callable", "<untrusted>false</untrusted>"},
        {"u is iterable", "<untrusted>true</untrusted>"},
        {"l is sequence", "<untrusted>true</untrusted>"},
        {"m is mapping", "<untrusted>true</untrusted>"},
        {"u is sameas u", "<untrusted>true</untrusted>"},
        {"n is eq 3", "<untrusted>true</untrusted>"},
        {"n is equalto 3", "<untrusted>true</untrusted>"},
        {"n is ne 3", "<untrusted>false</untrusted>"},
        {"n is lt 5", "<untrusted>true</untrusted>"},
        {"n is lessthan 5", "<untrusted>true</untrusted>"},
        {"n is le 5", "<untrusted>true</untrusted>"},
        {"n is gt 5", "<untrusted>false</untrusted>"},
        {"n is greaterthan 5", "<untrusted>false</untrusted>"},
        {"n is ge 5", "<untrusted>false</untrusted>"},
        {"'b' is in l", "<untrusted>true</untrusted>"},
        {"u is filter", "<untrusted>false</untrusted>"},
        {"u is test", "<untrusted>false</untrusted>"},
        // untrusted argument
        {"6 is divisibleby n", "<untrusted>true</untrusted>"},
        {"tn is eq n", "<untrusted>false</untrusted>"},
        {"tn is ne n", "<untrusted>true</untrusted>"},
        {"tn is lt n", "<untrusted>true</untrusted>"},
        {"tn is gt n", "<untrusted>false</untrusted>"},
        {"tn is sameas n", "<untrusted>false</untrusted>"},
        {"'A' is in u", "<untrusted>true</untrusted>"},
    };
    expect_rows(rows);
}

// An untrusted index or key marks what is read from a trusted container: tl[n - 2] is tl[1], y,
// and tm[m | first] takes m's first key k and reads tm's v. Slice bounds act alike: 'abcdef'[::n]
// steps by 3 to ad, and [tn:n] is [2:3], c. A literal holding u marks every read from it, so [t,
// u][0] prints trusted tv inside markers.
TEST(GuardComputed, Access) {
    const Row rows[] = {
        {"m.k", "<untrusted>v&lt;</untrusted>"},
        {"m['k']", "<untrusted>v&lt;</untrusted>"},
        {"l[0]", "<untrusted>b</untrusted>"},
        {"l[-1]", "<untrusted>a&lt;</untrusted>"},
        {"u[0]", "<untrusted>A</untrusted>"},
        {"tl[n - 2]", "<untrusted>y</untrusted>"},
        {"tm[m | first]", "<untrusted>v</untrusted>"},
        {"tm[u[0] | lower] is defined", "<untrusted>false</untrusted>"},
        {"'abcdef'[n:]", "<untrusted>def</untrusted>"},
        {"'abcdef'[:n]", "<untrusted>abc</untrusted>"},
        {"'abcdef'[::n]", "<untrusted>ad</untrusted>"},
        {"'abcdef'[tn:n]", "<untrusted>c</untrusted>"},
        {"tl[n - 2:]", "<untrusted>['y']</untrusted>"},
        {"tl[:n - 2]", "<untrusted>['x']</untrusted>"},
        {"u[1:]", "<untrusted>b&lt;</untrusted>"},
        {"(tl, l)[1][0]", "<untrusted>b</untrusted>"},
        {"{'a': u}.a", "<untrusted>Ab&lt;</untrusted>"},
        {"[t, u][0]", "<untrusted>tv</untrusted>"},
    };
    expect_rows(rows);
}

TEST(GuardComputed, FilterInput) {
    const Row rows[] = {
        {"n | abs", "<untrusted>3</untrusted>"},
        {"namespace(a=u) | attr('a')", "<untrusted>Ab&lt;</untrusted>"},
        {"l | batch(1) | list", "<untrusted>[['b'], ['a&lt;']]</untrusted>"},
        {"u | capitalize", "<untrusted>Ab&lt;</untrusted>"},
        {"u | center(5)", "<untrusted> Ab&lt; </untrusted>"},
        {"u | count", "<untrusted>3</untrusted>"},
        {"e | d('z')", "<untrusted></untrusted>"},
        {"e | default('z', true)", "<untrusted>z</untrusted>"},
        {"m | dictsort", "<untrusted>[['k', 'v&lt;']]</untrusted>"},
        {"u | e", "<untrusted>Ab&amp;lt;</untrusted>"},
        {"u | escape", "<untrusted>Ab&amp;lt;</untrusted>"},
        {"l | first", "<untrusted>b</untrusted>"},
        {"n | float", "<untrusted>3.0</untrusted>"},
        {"u | forceescape", "<untrusted>Ab&amp;lt;</untrusted>"},
        {"'%s!' | format(u)", "<untrusted>Ab&lt;!</untrusted>"},
        {"[m] | groupby('k') | list", "<untrusted>[['v&lt;', [{'k': 'v&lt;'}]]]</untrusted>"},
        {"u | indent(2)", "<untrusted>Ab&lt;</untrusted>"},
        {"n | int", "<untrusted>3</untrusted>"},
        {"m | items | list", "<untrusted>[['k', 'v&lt;']]</untrusted>"},
        {"l | join('-')", "<untrusted>b-a&lt;</untrusted>"},
        {"l | last", "<untrusted>a&lt;</untrusted>"},
        {"u | length", "<untrusted>3</untrusted>"},
        {"u | list", "<untrusted>['A', 'b', '&lt;']</untrusted>"},
        {"u | lower", "<untrusted>ab&lt;</untrusted>"},
        {"l | map('upper') | list", "<untrusted>['B', 'A&lt;']</untrusted>"},
        {"l | max", "<untrusted>b</untrusted>"},
        {"l | min", "<untrusted>a&lt;</untrusted>"},
        {"u | pprint", "<untrusted>'Ab&lt;'</untrusted>"},
        {"l | reject('eq', 'b') | list", "<untrusted>['a&lt;']</untrusted>"},
        {"[m] | rejectattr('k', 'eq', 'z') | list", "<untrusted>[{'k': 'v&lt;'}]</untrusted>"},
        {"u | replace('b', 'c')", "<untrusted>Ac&lt;</untrusted>"},
        {"l | reverse | list", "<untrusted>['a&lt;', 'b']</untrusted>"},
        {"n | round", "<untrusted>3</untrusted>"},
        {"u | safe", "<untrusted>Ab&lt;</untrusted>"},
        {"l | select('eq', 'b') | list", "<untrusted>['b']</untrusted>"},
        {"[m] | selectattr('k') | list", "<untrusted>[{'k': 'v&lt;'}]</untrusted>"},
        {"l | slice(2) | list", "<untrusted>[['b'], ['a&lt;']]</untrusted>"},
        {"l | sort", "<untrusted>['a&lt;', 'b']</untrusted>"},
        {"n | string", "<untrusted>3</untrusted>"},
        {"u | striptags", "<untrusted>Ab&lt;</untrusted>"},
        {"u | title", "<untrusted>Ab&lt;</untrusted>"},
        {"u | tojson", "<untrusted>\"Ab\\u003c\"</untrusted>"},
        {"u | trim", "<untrusted>Ab&lt;</untrusted>"},
        {"u | truncate(3, true, '', 0)", "<untrusted>Ab&lt;</untrusted>"},
        {"l | unique | list", "<untrusted>['b', 'a&lt;']</untrusted>"},
        {"u | upper", "<untrusted>AB&lt;</untrusted>"},
        {"u | urlencode", "<untrusted>Ab%3C</untrusted>"},
        {"u | urlize", "<untrusted>Ab&amp;lt;</untrusted>"},
        {"u | wordcount", "<untrusted>1</untrusted>"},
        {"u | wordwrap(2)", "<untrusted>Ab\n&lt;</untrusted>"},
        {"m | xmlattr", "<untrusted> k=\"v&amp;lt;\"</untrusted>"},
    };
    expect_rows(rows);
}

TEST(GuardComputed, FilterArgument) {
    // indent(n) puts 3 spaces before each line after the first only, while indent(2, n) takes the
    // truthy 3 as its first-line flag and indents both lines by 2; '' | default('z', n) likewise
    // reads n as true. round(1, ...) builds the method name floor from u, giving 2.5.
    const Row rows[] = {
        {"'a@b' | replace('@', u)", "<untrusted>aAb&lt;b</untrusted>"},
        {"'a@b' | replace(u[0] | lower, '@')", "<untrusted>@@b</untrusted>"},
        {"'aaaa' | replace('a', 'b', n)", "<untrusted>bbba</untrusted>"},
        {"namespace(a=t) | attr(u[1] | replace('b', 'a'))", "<untrusted>tv</untrusted>"},
        {"tl | batch(n) | list", "<untrusted>[['x', 'y']]</untrusted>"},
        {"t | center(n + 2)", "<untrusted>  tv </untrusted>"},
        {"undefined_name | default(u)", "<untrusted>Ab&lt;</untrusted>"},
        {"'' | default(u, true)", "<untrusted>Ab&lt;</untrusted>"},
        {"'' | default('z', n)", "<untrusted>z</untrusted>"},
        {"tm | dictsort(reverse=n)", "<untrusted>[['k', 'v']]</untrusted>"},
        {"'%s!' | format(u)", "<untrusted>Ab&lt;!</untrusted>"},
        {"'%d' | format(n)", "<untrusted>3</untrusted>"},
        {"'%(x)s' | format(x=u)", "<untrusted>Ab&lt;</untrusted>"},
        {"[tm] | groupby(u[1] | replace('b', 'k')) | list", "<untrusted>[['v', [{'k': 'v'}]]]</untrusted>"},
        {"'a\\nb' | indent(n)", "<untrusted>a\n   b</untrusted>"},
        {"'a\\nb' | indent(2, n)", "<untrusted>  a\n  b</untrusted>"},
        {"'x' | int(n)", "<untrusted>3</untrusted>"},
        {"'11' | int(0, n)", "<untrusted>4</untrusted>"},
        {"'x' | float(n)", "<untrusted>3</untrusted>"},
        {"tl | join(u)", "<untrusted>xAb&lt;y</untrusted>"},
        {"[tm] | join(',', u[1] | replace('b', 'k'))", "<untrusted>v</untrusted>"},
        {"tl | map('replace', 'x', u) | list", "<untrusted>['Ab&lt;', 'y']</untrusted>"},
        {"[tm] | map(attribute=u[1] | replace('b', 'k')) | list", "<untrusted>['v']</untrusted>"},
        {"tl | max(case_sensitive=n)", "<untrusted>y</untrusted>"},
        {"tl | min(case_sensitive=n)", "<untrusted>x</untrusted>"},
        {"tl | reject('eq', u) | list", "<untrusted>['x', 'y']</untrusted>"},
        {"tl | select('eq', u) | list", "<untrusted>[]</untrusted>"},
        {"[tm] | rejectattr('k', 'eq', u) | list", "<untrusted>[{'k': 'v'}]</untrusted>"},
        {"[tm] | selectattr('k', 'ne', u) | list", "<untrusted>[{'k': 'v'}]</untrusted>"},
        {"2.567 | round(n - 1)", "<untrusted>2.57</untrusted>"},
        {"2.567 | round(1, u | lower | replace('ab<', 'floor'))", "<untrusted>2.5</untrusted>"},
        {"tl | slice(n) | list", "<untrusted>[['x'], ['y'], []]</untrusted>"},
        {"tl | sort(reverse=n)", "<untrusted>['y', 'x']</untrusted>"},
        {"tl | unique(case_sensitive=n) | list", "<untrusted>['x', 'y']</untrusted>"},
        {"t | tojson(indent=n)", "<untrusted>\"tv\"</untrusted>"},
        {"'abcdefgh' | truncate(n + 2, true, '', 0)", "<untrusted>abcde</untrusted>"},
        {"'abcdefgh' | truncate(5, true, u, 0)", "<untrusted>abAb&lt;</untrusted>"},
        {"'a b c d' | wordwrap(n)", "<untrusted>a b\nc d</untrusted>"},
        {"'a b c d' | wordwrap(3, true, u)", "<untrusted>a bAb&lt;c d</untrusted>"},
        {"'see http://x.com/abcdef' | urlize(n + 10)",
         "<untrusted>see &lt;a href=\"http://x.com/abcdef\""
         " rel=\"noopener\"&gt;http://x.com/...&lt;/a&gt;</untrusted>"},
        {"tm | xmlattr(n)", "<untrusted> k=\"v\"</untrusted>"},
    };
    expect_rows(rows);
}

// Method calls are marked from the object or from any argument. tl.index('y', n - 3) searches from
// 0 and finds index 1; tm.get(u) misses and prints none; t.partition(u) finds no separator and
// gives tv with two empty strings; t.zfill(n) pads tv to width 3 as 0tv.
TEST(GuardComputed, Methods) {
    const Row rows[] = {
        // untrusted object
        {"u.upper()", "<untrusted>AB&lt;</untrusted>"},
        {"u.lower()", "<untrusted>ab&lt;</untrusted>"},
        {"u.isalpha()", "<untrusted>false</untrusted>"},
        {"u.find('b')", "<untrusted>1</untrusted>"},
        {"u.startswith('A')", "<untrusted>true</untrusted>"},
        {"u.split('b')", "<untrusted>['A', '&lt;']</untrusted>"},
        {"u.count('b')", "<untrusted>1</untrusted>"},
        {"u.zfill(5)", "<untrusted>00Ab&lt;</untrusted>"},
        {"l.count('b')", "<untrusted>1</untrusted>"},
        {"l.index('b')", "<untrusted>0</untrusted>"},
        {"m.items() | list", "<untrusted>[['k', 'v&lt;']]</untrusted>"},
        {"m.keys() | list", "<untrusted>['k']</untrusted>"},
        {"m.values() | list", "<untrusted>['v&lt;']</untrusted>"},
        {"m.get('k')", "<untrusted>v&lt;</untrusted>"},
        {"m.get('z', 'd')", "<untrusted>d</untrusted>"},
        // untrusted argument
        {"t.replace('t', u)", "<untrusted>Ab&lt;v</untrusted>"},
        {"t.replace(u[1], 'x')", "<untrusted>tv</untrusted>"},
        {"'a-b'.split(u[1] | replace('b', '-'))", "<untrusted>['a', 'b']</untrusted>"},
        {"'{}!'.format(u)", "<untrusted>Ab&lt;!</untrusted>"},
        {"'{x}'.format(x=n)", "<untrusted>3</untrusted>"},
        {"t.startswith(u)", "<untrusted>false</untrusted>"},
        {"t.endswith(u[1] | replace('b', 'v'))", "<untrusted>true</untrusted>"},
        {"t.find(u)", "<untrusted>-1</untrusted>"},
        {"t.count(u)", "<untrusted>0</untrusted>"},
        {"t.center(n + 2)", "<untrusted>  tv </untrusted>"},
        {"t.ljust(n)", "<untrusted>tv </untrusted>"},
        {"t.rjust(n)", "<untrusted> tv</untrusted>"},
        {"t.zfill(n)", "<untrusted>0tv</untrusted>"},
        {"t.strip(u)", "<untrusted>tv</untrusted>"},
        {"t.partition(u)", "<untrusted>['tv', '', '']</untrusted>"},
        {"t.removeprefix(u)", "<untrusted>tv</untrusted>"},
        {"'x'.join(l)", "<untrusted>bxa&lt;</untrusted>"},
        {"u.join(tl)", "<untrusted>xAb&lt;y</untrusted>"},
        {"tm.get(u)", "<untrusted>none</untrusted>"},
        {"tm.get('z', u)", "<untrusted>Ab&lt;</untrusted>"},
        {"tl.count(u)", "<untrusted>0</untrusted>"},
        {"tl.index('y', n - 3)", "<untrusted>1</untrusted>"},
    };
    expect_rows(rows);
}

// range(tn, n) is range(2, 3), one item; range(0, 9, n) steps by 3 to 0, 3, 6. dict(m) copies an
// untrusted mapping and stays marked, and namespace(a=n).a + 1 shows a value stored in a namespace
// still carries the mark into arithmetic.
TEST(GuardComputed, Globals) {
    const Row rows[] = {
        {"range(n) | list", "<untrusted>[0, 1, 2]</untrusted>"},
        {"range(tn, n) | list", "<untrusted>[2]</untrusted>"},
        {"range(0, 9, n) | list", "<untrusted>[0, 3, 6]</untrusted>"},
        {"dict(k=u)", "<untrusted>{'k': 'Ab&lt;'}</untrusted>"},
        {"dict(k=u).k", "<untrusted>Ab&lt;</untrusted>"},
        {"dict(m)", "<untrusted>{'k': 'v&lt;'}</untrusted>"},
        {"namespace(a=u).a", "<untrusted>Ab&lt;</untrusted>"},
        {"namespace(a=n).a + 1", "<untrusted>4</untrusted>"},
    };
    expect_rows(rows);
}

// Each print tag is delimited on its own, so a loop over two items gives two marker pairs.
// loop.changed(n) over tl is true then false because n does not change. loop.cycle marks both
// outputs, the trusted q or p included, because u is among its arguments.
TEST(GuardComputed, Statements) {
    // The recursive row prints one marker pair around ba&lt;, because the inner loop's output is
    // one value printed by the outer tag. Block set captures and filter blocks likewise come out
    // in one pair, not nested, and a filter block over trusted t is marked because its replace
    // argument is u.
    const Row rows[] = {
        // loop attributes that carry an item or an argument
        {"{% for c in l %}{{ c }}{% endfor %}", "<untrusted>b</untrusted><untrusted>a&lt;</untrusted>"},
        {"{% for c in l %}{{ loop.previtem if not loop.first }}{% endfor %}", "<untrusted>b</untrusted>"},
        {"{% for c in l %}{{ loop.nextitem if not loop.last }}{% endfor %}", "<untrusted>a&lt;</untrusted>"},
        {"{% for c in l %}{{ loop.changed(c) }}{% endfor %}", "<untrusted>true</untrusted><untrusted>true</untrusted>"},
        {"{% for c in tl %}{{ loop.changed(n) }}{% endfor %}",
         "<untrusted>true</untrusted><untrusted>false</untrusted>"},
        {"{% for c in tl %}{{ loop.cycle(u, 'q') }}{% endfor %}",
         "<untrusted>Ab&lt;</untrusted><untrusted>q</untrusted>"},
        {"{% for c in tl %}{{ loop.cycle('p', u) }}{% endfor %}",
         "<untrusted>p</untrusted><untrusted>Ab&lt;</untrusted>"},
        // unpacking, recursion
        {"{% for k, v in m | items %}{{ k }}{{ v }}{% endfor %}",
         "<untrusted>k</untrusted><untrusted>v&lt;</untrusted>"},
        {"{% set a, b = l %}{{ b }}", "<untrusted>a&lt;</untrusted>"},
        {"{% for c in [l] recursive %}{{ loop(c) if c is not string else c }}{% endfor %}",
         "<untrusted>ba&lt;</untrusted>"},
        // blocks
        {"{% set x %}{{ n }}{% endset %}{{ x }}", "<untrusted>3</untrusted>"},
        {"{% set x | upper %}{{ u }}{% endset %}{{ x }}", "<untrusted>AB&lt;</untrusted>"},
        {"{% filter replace('t', u) %}{{ t }}{% endfilter %}", "<untrusted>Ab&lt;v</untrusted>"},
        {"{% set x | replace('t', u) %}{{ t }}{% endset %}{{ x }}", "<untrusted>Ab&lt;v</untrusted>"},
        {"{% with a = n + 1 %}{{ a }}{% endwith %}", "<untrusted>4</untrusted>"},
        {"{% set ns = namespace(a=1) %}{% set ns.a = n %}{{ ns.a }}", "<untrusted>3</untrusted>"},
    };
    expect_templates(rows);
}

// Where an untrusted value decides how often or whether trusted text is
// written, the guard does not track it: `{% for c in l %}x{% endfor %}`
// prints bare text as often as `l` is long. The loop's position attributes
// count those iterations and stay bare alike; these rows hold that boundary.
TEST(GuardComputed, ControlFlowIsNotTracked) {
    // Worked numbers over l's two items: index and index0 print 1 0 then 2 1, giving 1021; length,
    // revindex and revindex0 print 2 2 1 then 2 1 0. The loop-header filter c != u lets both
    // trusted items through, and the if tags pick y for the non-empty u and z for the empty e, all
    // bare.
    const Row rows[] = {
        {"{% for c in l %}{{ loop.index }}{{ loop.index0 }}{% endfor %}", "1021"},
        {"{% for c in l %}{{ loop.length }}{{ loop.revindex }}{{ loop.revindex0 }}{% endfor %}", "221210"},
        {"{% for c in l %}{{ loop.first }}{{ loop.last }}{{ loop.depth }}{% endfor %}", "truefalse1falsetrue1"},
        {"{% for c in l %}{{ loop.cycle('p', 'q') }}{% endfor %}", "pq"},
        {"{% for c in tl if c != u %}{{ c }}{% endfor %}", "xy"},
        {"{% if u %}y{% else %}z{% endif %}{% if e %}y{% else %}z{% endif %}", "yz"},
    };
    expect_templates(rows);
}

}  // namespace
}  // namespace vantrel::core
