/*
 * Renders small templates through the engine and checks either the output text or the error each
 * one gives. The checks cover value printing, integer and float arithmetic with its overflow and
 * division errors, strict undefined names, code-point strings, and scoping of set, for, with and
 * namespace. They also cover escape marks, the loop object, and user filters registered on an
 * Environment. Most tests build an array of source/expected Case pairs and pass it to
 * testing::expect_renders. The rest compile through an Environment and inspect the std::expected
 * that render returns. The expected texts also pin the sample context: n prints as 7 and l
 * iterates as 3, 1, 2.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "test_support.h"

namespace vantrel::engine {
namespace {

using testing::Case;
using testing::run;

// In these cases floats always print in plain notation with a decimal point and never with an
// exponent, so 1e16 prints as 10000000000000000.0 and 1.5e-7 as 0.00000015. Integers, up to the
// unsigned 64-bit maximum, print bare.
TEST(Printing, Forms) {
    EXPECT_EQ(printed(Value()), "none");
    EXPECT_EQ(printed(Value(true)), "true");
    EXPECT_EQ(printed(Value(false)), "false");
    EXPECT_EQ(printed(Value(-12)), "-12");
    EXPECT_EQ(printed(Value(std::numeric_limits<std::uint64_t>::max())), "18446744073709551615");
    EXPECT_EQ(printed(Value(3.0)), "3.0");
    EXPECT_EQ(printed(Value(0.1)), "0.1");
    // Negative zero keeps its sign when printed, even though it compares equal to zero.
    EXPECT_EQ(printed(Value(-0.0)), "-0.0");
    EXPECT_EQ(printed(Value(1e16)), "10000000000000000.0");
    EXPECT_EQ(printed(Value(1.5e-7)), "0.00000015");
    // The smallest positive double prints as 323 zeros after the point followed by 5. The largest
    // finite double prints as its 17 significant digits padded with 292 zeros and a trailing .0.
    EXPECT_EQ(printed(Value(5e-324)), "0." + std::string(323, '0') + "5");
    EXPECT_EQ(printed(Value(1.7976931348623157e308)), "17976931348623157" + std::string(292, '0') + ".0");
    EXPECT_EQ(printed(Value(1.2345678901234568e+29)), "123456789012345680000000000000.0");
    EXPECT_EQ(printed(Value(123.456)), "123.456");
    EXPECT_EQ(printed(Value(0.0)), "0.0");
    EXPECT_EQ(printed(Value(1e-5)), "0.00001");
    // NaN and the two infinities print as words, the only float forms here without a decimal
    // point.
    EXPECT_EQ(printed(Value(std::nan(""))), "NaN");
    EXPECT_EQ(printed(Value(HUGE_VAL)), "inf");
    EXPECT_EQ(printed(Value(-HUGE_VAL)), "-inf");
    // At top level a string prints bare, quote included; the map case below shows the quoted form
    // strings take inside containers.
    EXPECT_EQ(printed(Value("a'b")), "a'b");
    // Keys print sorted, so 'a' comes before 'k' despite the emplace order. The string holding a
    // single quote is wrapped in double quotes, and the newline in 'x\n' prints as a backslash
    // escape.
    Map m;
    m.emplace("k", Value("it's"));
    m.emplace("a", Value::make_list({Value(), Value(true), Value(1.0), Value("x\n")}));
    EXPECT_EQ(printed(Value::make_map(m)), "{'a': [none, true, 1.0, 'x\\n'], 'k': \"it's\"}");
}

// / always yields a float, so 4 / 2 is 2.0, while // and % floor toward negative infinity. So -7
// // 2 is -4, 7 % -3 takes the divisor's sign and gives -2, and -7.5 % 2 gives 0.5.
TEST(Eval, Arithmetic) {
    // big + 1 printing 9223372036854775808 puts big at the signed 64-bit maximum. Results above
    // that stay exact integers up to the unsigned maximum, as with 2 ** 63 and the signed minimum
    // divided by -1.
    const Case<> cases[] = {
        {"{{ 7 / 2 }} {{ 4 / 2 }} {{ 7 // 2 }} {{ -7 // 2 }} {{ 7 % -3 }} {{ -7 % 3 }}", "3.5 2.0 3 -4 -2 2"},
        {"{{ 7.5 // 2 }} {{ -7.5 % 2 }} {{ 2 ** -1 }} {{ 2 ** 0.5 > 1.41 }}", "3.0 0.5 0.5 true"},
        {"{{ 1 + 1.5 }} {{ true + 1 }} {{ 'a' + 'b' }} {{ [1] + [2] }} {{ 'ab' * 2 }} {{ 2 * [0] }}",
         "2.5 2 ab [1, 2] abab [0, 0]"},
        {"{{ big + 1 }} {{ -(-big - 1) }} {{ 2 ** 63 }} {{ 18446744073709551615 - 1 }}",
         "9223372036854775808 9223372036854775808 9223372036854775808 18446744073709551614"},
        {"{{ -9223372036854775807 - 1 }} {{ (-9223372036854775807 - 1) // -1 }}",
         "-9223372036854775808 9223372036854775808"},
        {"{{ 1 == 1.0 }} {{ 2 > 1.5 }} {{ 'a' < 'b' }} {{ [1, 2] < [1, 3] }} {{ none == none }}",
         "true true true true true"},
        {"{{ 9007199254740993 == 9007199254740992.0 }}", "false"},  // compared exactly, not through double
        {"{{ '%s-%03d' % ('x', 7) }}", "x-007"},
        {"{{ 'ab' * 0 }}|{{ '' * 5 }}|{{ 'ab' * -1 }}|{{ 'abc' * 3 }}|{{ [1] * 0 }}", "|||abcabcabc|[]"},
        {"{{ [] * 9223372036854775807 }}{{ '' * 9223372036854775807 }}", "[]"},  // a huge count of nothing is quick
    };
    // Repeating by zero or a negative count gives an empty string or list, and 'abc' * 3
    // concatenates three copies.
    testing::expect_renders(cases);
}

// Results outside the integer range fail with integer overflow instead of becoming floats;
// 18446744073709551615 + 1, big * big and 10 ** 20 each exceed it. Both kinds of division, and
// float %, by zero fail alike.
TEST(Eval, ArithmeticErrors) {
    const Case<> cases[] = {
        {"{{ 18446744073709551615 + 1 }}", "!integer overflow: integer result out of range (in kernel:1)"},
        {"{{ big * big }}", "!integer overflow: integer result out of range (in kernel:1)"},
        {"{{ 10 ** 20 }}", "!integer overflow: integer result out of range (in kernel:1)"},
        {"{{ -18446744073709551615 - 1 }}", "!integer overflow: integer result out of range (in kernel:1)"},
        {"{{ 1 / 0 }}", "!division by zero: division by zero (in kernel:1)"},
        {"{{ 1 // 0 }}", "!division by zero: division by zero (in kernel:1)"},
        {"{{ 1.5 % 0.0 }}", "!division by zero: division by zero (in kernel:1)"},
        {"{{ 'a' - 1 }}", "!invalid operation: unsupported operand types for -: string and integer (in kernel:1)"},
        {"{{ 'a' < 1 }}", "!invalid operation: cannot compare string with integer (in kernel:1)"},
        {"{{ 1 in 2 }}", "!invalid operation: integer is not a container (in kernel:1)"},
        {"{{ {1: 2} }}", "!invalid operation: map keys must be strings, got integer (in kernel:1)"},
        {"{{ n() }}", "!invalid operation: 'integer' object is not callable (in kernel:1)"},
    };
    testing::expect_renders(cases);
    // try_run returns the error object itself, so this case checks the kind of a failed method
    // lookup rather than its text.
    auto r = testing::try_run("{{ s.nope() }}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::UnknownMethod);
}

// An undefined name fails as soon as it is printed, tested by if, iterated, looked into, joined
// with ~, compared, filtered, called or put in a list. Only is defined, is undefined, default or
// d, an if whose condition is false, and the short-circuit of and let it pass.
TEST(Eval, StrictUndefined) {
    const Case<> cases[] = {
        {"{{ who }}", "!undefined value (in kernel:1)"},
        {"a\n{% if who %}{% endif %}", "!undefined value (in kernel:2)"},
        {"{% for x in who %}{% endfor %}", "!undefined value (in kernel:1)"},
        {"{{ who.name }}", "!undefined value (in kernel:1)"},
        {"{{ who['name'] }}", "!undefined value (in kernel:1)"},
        {"{{ user.nope }}", "!undefined value (in kernel:1)"},
        {"{{ 'a' ~ who }}", "!undefined value (in kernel:1)"},
        {"{{ who == 1 }}", "!undefined value (in kernel:1)"},
        {"{{ who + 1 }}", "!undefined value (in kernel:1)"},
        {"{{ who | upper }}", "!undefined value (in kernel:1)"},
        {"{{ who() }}", "!undefined value (in kernel:1)"},
        {"{{ [who] }}", "!undefined value (in kernel:1)"},
        {"{{ who is defined }} {{ user.nope is defined }} {{ l[9] is undefined }}", "false false true"},
        {"{{ who.name is defined }}", "!undefined value (in kernel:1)"},  // only the last lookup is guarded
        {"{{ who | default('d') }} {{ user.nope | d('e') }}", "d e"},
        {"{{ who if false }}|{{ who is defined and who }}", "|false"},
    };
    testing::expect_renders(cases);
    auto r = testing::try_run("{{ who }}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::Undefined);
    // The Undefined error carries no detail, so its full text is just the kind and the location.
    EXPECT_FALSE(r.error().detail.has_value());
    // A context that is not a map supplies no names, so even n, which prints as 7 with the sample
    // context, is undefined here.
    EXPECT_EQ(testing::run("{{ n }}", Value("not a map")), "!undefined value (in kernel:1)");
}

// Length, indexing, negative indexes, slices with a step, iteration and in all work on code points
// rather than bytes, so a multi-byte character comes out whole. That is why s has length 5.
TEST(Eval, StringsAreCodePoints) {
    const Case<> cases[] = {
        {"{{ s | length }} {{ s[1] }} {{ s[-1] }} {{ s[1:3] }} {{ s[::-1] }}", "5 \xc3\xa9 o \xc3\xa9l oll\xc3\xa9h"},
        {"{% for c in s %}{{ c }}.{% endfor %}", "h.\xc3\xa9.l.l.o."},
        {"{{ 'a' in s }} {{ '\xc3\xa9l' in s }}", "false true"},
    };
    testing::expect_renders(cases);
}

// A set inside a for body lasts only for the rest of that iteration, while a set inside if writes
// the enclosing scope. With l as 3, 1, 2 and x = 1, x = x + i prints 4, 2, 3, since each iteration
// starts from 1, and the outer x still prints 1.
TEST(Eval, Scoping) {
    const Case<> cases[] = {
        {"{% set x = 1 %}{% for i in l %}{% set x = i %}{% endfor %}{{ x }}", "1"},  // loop bodies do not leak
        {"{% set x = 1 %}{% if true %}{% set x = 2 %}{% endif %}{{ x }}", "2"},      // if bodies do
        {"{% for i in l %}{% set acc = i %}{% endfor %}{{ acc is defined }}", "false"},
        // each iteration starts from the enclosing scope
        {"{% for i in [1, 2] %}{{ x | default('-') }}{% set x = i %}{% endfor %}", "--"},
        {"{% set x = 1 %}{% for i in l %}{% set x = x + i %}{{ x }}{% endfor %}{{ x }}", "4231"},
        // so a loop cannot nest a value deeper on each item (a namespace can, up to the limit)
        {"{% set x = [] %}{% for i in range(3) %}{% set x = [x] %}{{ x }}{% endfor %}", "[[]][[]][[]]"},
        // the loop variable reassigned in the body, then rebound to the next item
        {"{% for i in l %}{{ i }}{% set i = i * 10 %}{{ i }} {% endfor %}", "330 110 220 "},
        {"{% for w in ['a' * 20, 'b' * 20] %}{% set w = w ~ '!' %}{{ w | length }}{% endfor %}{{ w is defined }}",
         "2121false"},
        {"{% with a = 1 %}{% set b = 2 %}{% endwith %}{{ a is defined }}{{ b is defined }}", "falsefalse"},
        {"{% set x = 1 %}{% with x = x + 1, y = x %}{{ x }}{{ y }}{% endwith %}{{ x }}", "211"},
        {"{% set n = 1 %}{{ n }}", "1"},  // bindings shadow the context
        {"{% set range = 5 %}{{ range }}", "5"},
        {"{% set ns = namespace(c=0) %}{% for i in l %}{% set ns.c = ns.c + i %}{% endfor %}{{ ns.c }}", "6"},
        {"{% set x %}{% set inner = 1 %}{% endset %}{{ inner is defined }}", "false"},
        {"{% filter upper %}{% set inner = 1 %}{% endfilter %}{{ inner is defined }}", "false"},
        {"{% autoescape false %}{% set inner = 1 %}{% endautoescape %}{{ inner is defined }}", "false"},
    };
    // In the with case every right side is read from the outer scope, so y gets 1 while the inner
    // x is 2, and x is 1 again after endwith. Names set inside a set block, a filter block or an
    // autoescape block are gone after the block.
    testing::expect_renders(cases);
}

// Enough bindings to outgrow the renderer's inline slots and several chunks
// after them, with pointers to earlier bindings held across the growth: the
// loop target across iterations, the left operand of `+` across a recursive
// call that binds more.
// Safe strings and autoescape blocks; the corpus holds the cases Jinja2
// shows as well. Here: marks through the engine's own paths.
TEST(Eval, Autoescape) {
    // Each case compares escaped output. A value marked by the safe filter prints unescaped
    // wherever it is carried. Filters such as upper, join and format return plain values that are
    // escaped again, except for parts that were already marked: ['<', '>'|safe]|join gives &lt;>.
    const Case<> cases[] = {
        // a value's mark survives bindings, loops and namespaces
        {"{% set m = '<b>'|safe %}{% set ns = namespace(v=m) %}{% autoescape true %}{{ m }}{{ ns.v }}"
         "{% for x in [m] %}{{ x }}{% endfor %}{{ [m]|first }}{{ {'k': m}.k }}{% endautoescape %}",
         "<b><b><b><b><b>"},
        // marks do not change equality, printing outside blocks or lookups
        {"{{ '<'|safe == '<' }}{{ '<'|safe }}{{ {'<': 1}['<'|safe] }}{{ '<'|safe in ['<'] }}", "true<1true"},
        // the appending forms of output filters give way to the value forms
        {"{% autoescape true %}{{ '<'|upper }}{{ ['<', '>'|safe]|join }}{{ '<%s'|format('>') }}{% endautoescape %}",
         "&lt;&lt;>&lt;&gt;"},
        // a block that is off inside one that is on, and back
        {"{% autoescape 1 %}{{ '<' }}{% autoescape '' %}{{ '<' }}{% endautoescape %}{{ '<' }}{% endautoescape %}{{ '<' "
         "}}",
         "&lt;<&lt;<"},
        // the value of a set block made under autoescape is safe, and stays so
        {"{% autoescape true %}{% set b %}<{{ '<' }}{% endset %}{% autoescape false %}{{ b }}{{ b is escaped }}"
         "{% endautoescape %}{% endautoescape %}",
         "<&lt;true"},
    };
    // The autoescape argument is judged by truth, so 1 turns escaping on and '' turns it off until
    // its endautoescape.
    testing::expect_renders(cases);
}

// Under autoescape a user filter's value form runs, and its result is
// escaped like any other plain value.
TEST(Environment, UserFilterUnderAutoescape) {
    // wrap is registered with a value form writing <...> and an appending form writing {...}, so
    // the output shows which form ran.
    Environment env;
    env.add_filter(
        "wrap", [](const Value& v) -> std::expected<Value, Error> { return Value("<" + printed(v) + ">"); },
        [](const Value& v, std::string& out) -> std::expected<void, Error> {
            out += "{" + printed(v) + "}";
            return {};
        });
    auto t = env.compile("kernel", "{{ n | wrap }}{% autoescape true %}{{ n | wrap }}{% endautoescape %}");
    ASSERT_TRUE(t);
    // Outside the block the appender writes {7}. Inside it, the value form's <7> is escaped to
    // &lt;7&gt;.
    EXPECT_EQ(*t->render(testing::sample_context()), "{7}&lt;7&gt;");
}

TEST(Eval, ManyBindings) {
    // sets builds n set tags binding prefix followed by 0 to n - 1 to the same expression text;
    // sets("a", 2, "n") binds a0 and a1 to n.
    const auto sets = [](std::string_view prefix, int n, std::string_view value) {
        std::string out;
        for (int i = 0; i < n; ++i) {
            out += "{% set " + std::string(prefix) + std::to_string(i) + " = " + std::string(value) + " %}";
        }
        return out;
    };
    // Each iteration prints x (1 or 2), a0 and a44 (both n, 7) and b39 (x again), giving 1771 and
    // 2772. The b bindings are gone after the loop while a30 remains.
    EXPECT_EQ(run(sets("a", 45, "n") + "{% for x in [1, 2] %}" + sets("b", 40, "x") +
                  "{{ x }}{{ a0 }}{{ a44 }}{{ b39 }} {% endfor %}{{ b0 is defined }}{{ a30 }}"),
              "1771 2772 false7");
    // Each recursion level binds 20 more names before recursing, then prints s, the deeper levels'
    // output and f19, all equal to t.n. Level c gives cc, b wraps it as bccb, and a gives abccba.
    EXPECT_EQ(run("{% for t in [{'n': 'a', 'c': [{'n': 'b', 'c': [{'n': 'c', 'c': []}]}]}] recursive %}" +
                  sets("f", 20, "t.n") + "{% set s = t.n %}{{ s + loop(t.c) + f19 }}{% endfor %}"),
              "abccba");
}

// With l as 3, 1, 2, index counts up from 1 and revindex down to 1. previtem and nextitem are
// undefined at the two ends, so default prints '-' there.
TEST(Eval, LoopObject) {
    const Case<> cases[] = {
        {"{% for x in l %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}"
         "{{ loop.first }}{{ loop.last }}{{ loop.length }}|{% endfor %}",
         "1032truefalse3|2121falsefalse3|3210falsetrue3|"},
        {"{% for x in l %}{{ loop.previtem | default('-') }}{{ loop.nextitem | default('-') }} {% endfor %}",
         "-1 32 1- "},
        {"{% for x in l %}{{ loop.cycle('a', 'b') }}{% endfor %}", "aba"},
        {"{% for x in [1, 1, 2, 1] %}{{ loop.changed(x) }} {% endfor %}", "true false true true "},
        {"{% for x in l %}{% for y in [0] %}{{ loop.depth }}{% endfor %}{{ loop.depth0 }}{% endfor %}", "101010"},
        {"{% for x in l if x > 1 %}{{ loop.index }}/{{ loop.length }} {% endfor %}", "1/2 2/2 "},
        {"{% for t in [{'n': 'a', 'c': [{'n': 'b', 'c': [{'n': 'c', 'c': []}]}]}] recursive %}"
         "{{ t.n }}{{ loop.depth }}({{ loop(t.c) }}){% endfor %}",
         "a1(b2(c3()))"},
        {"{% for x in l %}{{ loop(l) }}{% endfor %}", "!invalid operation: the loop is not recursive (in kernel:1)"},
        {"{% for x in l %}{{ loop.cycle() }}{% endfor %}",
         "!missing argument: no items for cycling given (in kernel:1)"},
        {"{% for k in {'b': 1, 'a': 2} %}{{ k }}{% endfor %}", "ab"},  // maps iterate their keys in byte order
        {"{% for x in n %}{% endfor %}", "!invalid operation: integer is not iterable (in kernel:1)"},
        {"{% for a, b in [[1, 2, 3]] %}{% endfor %}",
         "!invalid operation: too many values to unpack (expected 2, got 3) (in kernel:1)"},
    };
    // A filtered loop counts only the items that pass, so with x > 1 length is 2 and index runs 1,
    // 2. changed is true on the first call and whenever its argument differs from the previous
    // call's: 1, 1, 2, 1 gives true false true true.
    testing::expect_renders(cases);
}

// Callable values include methods on strings, lists and maps, a built-in stored under a map key,
// and calls spreading a list with * and a map with **.
TEST(Eval, CallsAndMethods) {
    const Case<> cases[] = {
        {"{{ user.items() | list | length }} {{ 'a-b'.split('-') }} {{ l.index(1) }}", "2 ['a', 'b'] 1"},
        {"{% set d = {'f': range} %}{{ d.f(2) | list }}", "[0, 1]"},
        {"{{ range(1, 7, 2) | list }} {{ namespace(a=1).a }}", "[1, 3, 5] 1"},
        {"{{ dict(*[], **{'a': 1}) }} {{ [1, 2] | join(*['-']) }}", "{'a': 1} 1-2"},
    };
    testing::expect_renders(cases);
}

// This add_filter call registers only a value form. The filter still receives undefined input,
// which wrap checks for itself, so missing | wrap prints <> rather than failing.
TEST(Environment, UserFilter) {
    Environment env;
    env.add_filter("wrap", [](const Value& v) -> std::expected<Value, Error> {
        return Value("<" + (v.is_undefined() ? std::string() : printed(v)) + ">");
    });
    auto t = env.compile("kernel", "{{ missing | wrap }}{{ n | wrap }}{{ 'x' | wrap | upper }}");
    ASSERT_TRUE(t);
    EXPECT_EQ(*t->render(testing::sample_context()), "<><7><X>");
    // A user filter takes the name from a built-in, wherever the name is used.
    env.add_filter("format",
                   [](const Value& v) -> std::expected<Value, Error> { return Value("[" + printed(v) + "]"); });
    // Once format is registered, the filter tag and the filter form of set resolve to it as well,
    // so every output is bracketed instead of formatted.
    auto shadowed = env.compile(
        "kernel", "{{ '%s' | format }}{% filter format %}x{% endfilter %}{% set y | format %}y{% endset %}{{ y }}");
    ASSERT_TRUE(shadowed);
    EXPECT_EQ(*shadowed->render(testing::sample_context()), "[%s][x][y]");
    // The extra argument is rejected when the template renders, not when it compiles.
    auto bad = env.compile("kernel", "{{ n | wrap(1) }}");
    ASSERT_TRUE(bad);
    auto r = bad->render(testing::sample_context());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::TooManyArguments);
    // Without the registration the same source compiles and fails when run.
    Environment plain;
    auto t2 = plain.compile("kernel", "{{ n | wrap }}");
    ASSERT_TRUE(t2);
    // The failure text has the same kind, detail and (in name:line) shape as other errors.
    EXPECT_EQ(t2->render(testing::sample_context()).error().full_text(), "unknown filter: wrap (in kernel:1)");
}

// The appending form runs only where the filter ends an output tag; the
// value form everywhere else. The two forms differ here (a real pair must
// agree) so that the output shows which one ran.
TEST(Environment, UserFilterAppender) {
    Environment env;
    env.add_filter(
        "wrap",
        [](const Value& v) -> std::expected<Value, Error> {
            return Value("<" + (v.is_undefined() ? std::string() : printed(v)) + ">");
        },
        [](const Value& v, std::string& out) -> std::expected<void, Error> {
            // The '{' goes into out before the boom check, which lets the error cases show that
            // bytes written before a failure do not reach the result.
            out += '{';
            if (v.is_string() && v.as_string() == "boom")
                return std::unexpected(make_error(ErrorKind::BadArgument, "boom"));
            if (!v.is_undefined()) out += printed(v);
            out += '}';
            return {};
        });
    // n | string | wrap still ends the tag, so it appends {7}. wrap followed by upper or ~, wrap
    // inside a list, the filter tag and the set block all use the value form.
    const Case<> cases[] = {
        {"{{ n | wrap }} {{ missing | wrap }} {{ (n + 1) | wrap }}", "{7} {} {8}"},
        {"{{ 'x' | wrap | upper }} {{ n | wrap ~ '!' }} {{ [n | wrap] }}", "<X> <7>! ['<7>']"},
        {"{% filter wrap %}a{% endfilter %}{% set y | wrap %}b{% endset %}{{ y }} {{ n | string | wrap }}",
         "<a><b> {7}"},
    };
    // Each case is compiled with env so that its wrap is used; failures report the source and the
    // error's full text.
    for (const auto& c : cases) {
        auto t = env.compile("kernel", std::string(c.source));
        ASSERT_TRUE(t) << c.source;
        auto out = t->render(testing::sample_context());
        ASSERT_TRUE(out) << c.source << ": " << out.error().full_text();
        EXPECT_EQ(*out, c.expected) << c.source;
    }
    // Errors as the value form gives them: kind, text and line; nothing is
    // kept of what the appender wrote before failing.
    const std::pair<const char*, const char*> errors[] = {
        {"x\n{{ n | wrap(1) }}", "too many arguments: filter wrap takes no arguments (in kernel:2)"},
        {"x\n\n{{ 'boom' | wrap }}", "bad argument: boom (in kernel:3)"},
    };
    // The reported lines are where each tag sits, two and three lines into the source, matching
    // what the value form would report.
    for (const auto& [source, text] : errors) {
        auto t = env.compile("kernel", source);
        ASSERT_TRUE(t) << source;
        auto out = t->render(testing::sample_context());
        ASSERT_FALSE(out) << source;
        EXPECT_EQ(out.error().full_text(), text) << source;
    }
}

// New environments share their starting settings until one changes them:
// a filter or limit set on one is never seen by another.
TEST(Environment, ChangesStayInTheirEnvironment) {
    // a gets filter f and an output limit of 2 bytes; b, made alongside it, gets neither.
    Environment a, b;
    a.add_filter("f", [](const Value&) -> std::expected<Value, Error> { return Value("f"); });
    Limits tight = a.limits();
    tight.max_output_size = 2;
    a.set_limits(tight);
    auto ta = a.compile("kernel", "{{ 1 | f }}");
    auto tb = b.compile("kernel", "{{ 1 | f }}");
    ASSERT_TRUE(ta && tb);
    // f's one-byte output fits within a's limit of 2.
    EXPECT_EQ(*ta->render(Value()), "f");
    // b compiles the same source but fails at render time, because f is unknown there.
    EXPECT_EQ(tb->render(Value()).error().kind, ErrorKind::UnknownFilter);
    EXPECT_EQ(Environment().limits().max_output_size, Limits{}.max_output_size);
    // A fresh environment still has the default limit, not the 2 set on a.
    EXPECT_NE(Environment().limits().max_output_size, 2u);
}

TEST(Environment, ErrorText) {
    Error e{ErrorKind::Syntax, "unknown statement include", "kernel", 1};
    EXPECT_EQ(e.full_text(), "syntax error: unknown statement include (in kernel:1)");
    EXPECT_EQ((Error{ErrorKind::Undefined, std::nullopt, "kernel", 3}).full_text(), "undefined value (in kernel:3)");
    EXPECT_EQ((Error{ErrorKind::BadArgument, "x", "", 0}).full_text(), "bad argument: x");
}

}  // namespace
}  // namespace vantrel::engine

namespace vantrel::engine {
namespace {

// Groups answer .grouper/.list yet still behave as pairs; a method read
// without a call is a callable value; a method name on a map wins over a key.
TEST(Attributes, GroupsAndBoundMethods) {
    // Grouping [{'a': 1}, {'a': 2}, {'a': 1}] by a gives key 1 with two members, then key 2 with
    // one. {'items': 1}.items resolves to the method, while {'x': 1}.x still reads the key, and
    // 'a'.nope is undefined rather than an error.
    const Case<> cases[] = {
        {"{% for g in [{'a': 1}, {'a': 2}, {'a': 1}]|groupby('a') %}{{ g.grouper }}={{ g.list|length }};{% endfor %}",
         "1=2;2=1;"},
        {"{% for k, v in [{'a': 1}, {'a': 2}]|groupby('a') %}{{ k }}{{ v|length }}{% endfor %}", "1121"},
        {"{% set g = ([{'a': 1}]|groupby('a'))[0] %}{{ g[0] }} {{ g|length }} {{ g.list[0].a }}", "1 2 1"},
        {"{{ [1, 2].grouper is defined }}", "false"},
        {"{{ 'a'.upper is callable }} {% set f = 'ab'.upper %}{{ f() }} {{ [1, 2, 1].count(1) }}", "true AB 2"},
        {"{{ {'items': 1}.items is callable }} {{ {'x': 1}.x }} {{ 'a'.nope is defined }}", "true 1 false"},
    };
    testing::expect_renders(cases);
}

}  // namespace
}  // namespace vantrel::engine

namespace vantrel::engine {
namespace {

// A loop whose body reads `loop` only as `loop.<attribute>` keeps no loop
// object. Whatever else could see or replace the binding (nested loops and
// their else bodies, stores, calls, debug(), recursive loops' filters) must
// find what the loop object gives.
TEST(ForLoop, LoopAttributesWithAndWithoutLoopObject) {
    // The context holds its own loop map whose index is 'ctx'. A case that prints ctx shows a
    // lookup reaching the context rather than a loop object: outside every loop, and in the else
    // of a loop over nothing.
    Map root;
    root.emplace("l", Value::make_list({Value(1), Value(2), Value(3)}));
    Map shadow;
    shadow.emplace("index", Value("ctx"));
    root.emplace("loop", Value::make_map(std::move(shadow)));
    const Value context = Value::make_map(std::move(root));
    // A loop's filter condition sees the enclosing loop. So b > loop.index compares with the outer
    // index: a = 1 keeps 2 and 3 and a = 2 keeps 3, printing 233.
    const Case<> cases[] = {
        {"{% for x in l %}{{ loop.index }}{{ loop.index0 }}{{ loop.revindex }}{{ loop.revindex0 }}{{ loop.first }}{{ "
         "loop.last }}{{ loop.length }}{{ loop.depth }}{{ loop.depth0 }}{{ loop.previtem is defined }}{{ loop.nextitem "
         "| default('-') }}|{% endfor %}",
         "1032truefalse310false2|2121falsefalse310true3|3210falsetrue310true-|"},
        {"{% for a in [1,2] %}{% for b in [3,4] %}{{ loop.index }}{% endfor %}{{ loop.index }}{% endfor %}", "121122"},
        {"{% for a in [1] %}{% for b in [] %}{{ loop.index }}{% else %}{{ loop.length }}{% endfor %}{% endfor %}", "0"},
        {"{% for a in [1,2] %}{% for b in [] %}x{% else %}{{ loop.index }}{% endfor %}{% endfor %}", "12"},
        {"{% for a in [1,2] %}{% for b in [] %}{{ loop.index }}{% else %}{{ loop.index }}{% endfor %}{{ loop.index "
         "}}{% endfor %}",
         "1112"},
        {"{% for a in [1,2] %}{% set loop = {'index': 9} %}{{ loop.index }}{% endfor %}", "99"},
        {"{% for a in [1] %}{% for loop in [{'index': 7}] %}{{ loop.index }}{% endfor %}{{ loop.index }}{% endfor %}",
         "71"},
        {"{% for a in [1] %}{{ loop.index() }}{% endfor %}",
         "!invalid operation: 'index' is not callable (in kernel:1)"},
        {"{% for a in [1] %}{{ loop.index }}{{ debug() }}{% endfor %}",
         "1{'context': {'a': 1, 'l': [1, 2, 3], 'loop': <LoopContext 1/1>}}"},
        {"{% for a in [1] %}{{ loop.index }}{% set d = debug %}{{ d() }}{% endfor %}",
         "1{'context': {'a': 1, 'd': <function debug>, 'l': [1, 2, 3], 'loop': <LoopContext 1/1>}}"},
        {"{% for a in [1] %}{{ loop.index }}{{ (debug)() }}{% endfor %}",
         "1{'context': {'a': 1, 'l': [1, 2, 3], 'loop': <LoopContext 1/1>}}"},
        {"{% for a in [1,2] %}{% set debug = a %}{{ loop.index }}{{ debug }}{% endfor %}", "1122"},
        {"{% for debug in [1,2] %}{{ loop.index }}{{ debug }}{% endfor %}", "1122"},
        {"{% for a in [1] %}{% set loop.x = 1 %}{{ loop.index }}{% endfor %}",
         "!invalid operation: cannot assign attribute on non-namespace object (in kernel:1)"},
        {"{% for a in [1,2] %}{% set l = loop %}{{ l.index }}{{ l.last }}{% endfor %}", "1false2true"},
        {"{% for a in [1,2] %}{{ loop.cycle('a','b') }}{{ loop.changed(a) }}{{ loop.index }}{% endfor %}",
         "atrue1btrue2"},
        {"{{ loop.index }}", "ctx"},
        {"{% for a in [1,2] %}{% for b in [1,2,3] if b > loop.index %}{{ b }}{% endfor %}{% endfor %}", "233"},
        {"{% for a in [1,2] %}{% for b in [1,2,3] if b > loop.index %}{{ loop.index }}{% endfor %}{% endfor %}", "121"},
        {"{% for a in [1] %}{% with loop = 5 %}{{ loop }}{% endwith %}{{ loop.index }}{% endfor %}", "51"},
        {"{% for a in [1] %}{% with x = 5 %}{{ loop.index }}{% endwith %}{% filter upper %}{{ loop.first }}{% "
         "endfilter %}{% set s %}{{ loop.length }}{% endset %}{{ s }}{% endfor %}",
         "1TRUE1"},
        {"{% for a in [[1,[2]],[3]] recursive %}{{ loop.depth }}{% for b in [7] %}{{ loop.index }}{% endfor %}{% if a "
         "is iterable %}{{ loop(a|select('iterable')) }}{% endif %}{% endfor %}",
         "112111"},
        {"{% for a in [1,2] %}{% for n in [[3]] if loop.index > 0 recursive %}{{ loop.depth }}{% endfor %}{{ "
         "loop.index }}{% endfor %}",
         "1112"},
        {"{% for a in [1,2] %}{% for n in [[[]]] if loop.length > 0 recursive %}{{ loop.depth }}{{ loop(n) }}{% endfor "
         "%}{{ loop.index }}{% endfor %}",
         "121122"},
        {"{% for a in [1,2] %}{{ loop.nosuch }}{{ loop.index }}{% endfor %}", "!undefined value (in kernel:1)"},
        {"{% for a in [1,2] %}{{ loop }}{% endfor %}", "<LoopContext 1/2><LoopContext 2/2>"},
        {"{% for a in [{'x': 1}, {'x': 2}] %}{{ loop.nextitem.x if loop.first else loop.previtem.x }}{% endfor %}",
         "21"},
        {"{% for a in [] %}{% else %}{{ loop.index }}{% endfor %}", "ctx"},
        {"{% for a in l %}{% for b in l %}{% for c in l %}{{ loop.index }}{% endfor %}{{ loop.first }}{% endfor %}{{ "
         "loop.last }}{% endfor %}",
         "123true123false123falsefalse123true123false123falsefalse123true123false123falsetrue"},
        {"{% for a in [1] %}{{ (loop.index, loop.length) }}{{ [loop.first] | first }}{{ loop.index ~ loop.revindex "
         "}}{% endfor %}",
         "[1, 1]true11"},
        {"{% for a in [1] %}{% for b in [2] %}{{ loop.index }}{% endfor %}{% set loop = 3 %}{% endfor %}", "1"},
        {"{% set ns = namespace(l=0) %}{% for a in l %}{% set ns.l = loop.index %}{% endfor %}{{ ns.l }}", "3"},
        {"{% for a in [1] %}{% for b in [2] %}{{ loop.index }}{% else %}{{ loop.index }}{% endfor %}{% endfor %}", "1"},
    };
    // Each case renders against this context rather than the sample one.
    testing::expect_renders(cases, context);
}

// A filter or test named by a string argument may be empty: the error still names it.
TEST(Eval, EmptyFilterAndTestNamesAreNamedInErrors) {
    // map reports an unknown filter and select an unknown test, each with the empty name shown
    // quoted.
    EXPECT_EQ(testing::run("{{ ['a']|map('')|join }}"), "!unknown filter: '' (in kernel:1)");
    EXPECT_EQ(testing::run("{{ ['a']|select('')|join }}"), "!unknown test: '' (in kernel:1)");
}

}  // namespace
}  // namespace vantrel::engine
