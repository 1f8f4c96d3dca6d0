// Built-in filters, tests, methods and globals: the error kinds, limits and
// malformed input that the differential corpus against Jinja2 cannot express.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vantrel/engine/builtins.h"
#include "vantrel/engine/environment.h"
#include "test_support.h"

namespace vantrel::engine {
namespace {

std::expected<std::string, Error> render(std::string_view source, Map context = {}, const Limits* limits = nullptr) {
    Environment env;
    if (limits != nullptr) env.set_limits(*limits);
    auto t = env.compile("t", std::string(source));
    if (!t) return std::unexpected(t.error());
    return t->render(Value::make_map(std::move(context)));
}

TEST(BuiltinErrors, ReportTheirKind) {
    const testing::Case<ErrorKind> cases[] = {
        {"{{ 'a'|upper(1) }}", ErrorKind::TooManyArguments},
        {"{{ 'a'|truncate(lenght=3) }}", ErrorKind::BadArgument},
        {"{{ 'a'|truncate(3, length=3) }}", ErrorKind::BadArgument},
        {"{{ 'a'|replace('a') }}", ErrorKind::MissingArgument},
        {"{{ [1]|batch }}", ErrorKind::MissingArgument},
        {"{{ 'abc'.nosuch() }}", ErrorKind::UnknownMethod},
        {"{{ {'a': 1}.nosuch() }}", ErrorKind::UnknownMethod},
        {"{{ [1].nosuch() }}", ErrorKind::UnknownMethod},
        {"{{ '%d'|format('x') }}", ErrorKind::InvalidOperation},
        {"{{ '%s %s'|format(1) }}", ErrorKind::BadArgument},
        {"{{ [1, 'a']|sort }}", ErrorKind::InvalidOperation},
        {"{{ [[1], [1]]|unique|list }}", ErrorKind::InvalidOperation},
        {"{{ [1]|slice(0) }}", ErrorKind::DivisionByZero},
        {"{{ 3 is divisibleby 0 }}", ErrorKind::DivisionByZero},
        {"{{ range(1, 2, 0) }}", ErrorKind::BadArgument},
        {"{{ '99999999999999999999999'|int }}", ErrorKind::Overflow},
        {"{{ [9223372036854775807, 9223372036854775807, 9223372036854775807]|sum }}", ErrorKind::Overflow},
        {"{{ 'inf'|float|int }}", ErrorKind::Overflow},
        {"{{ 'x'|wordwrap(0) }}", ErrorKind::BadArgument},
        {"{{ {'a b': 1}|xmlattr }}", ErrorKind::BadArgument},
        {"{{ missing|upper }}", ErrorKind::Undefined},
        {"{{ [missing]|first }}", ErrorKind::Undefined},
        {"{{ 1 is odd(2) }}", ErrorKind::TooManyArguments},
        {"{{ 'abc'|filesizeformat }}", ErrorKind::BadArgument},
        {"{{ none|filesizeformat }}", ErrorKind::InvalidOperation},
        {"{{ '-inf'|filesizeformat }}", ErrorKind::Overflow},
        {"{{ 'x'|urlize(extra_schemes=['1:']) }}", ErrorKind::BadArgument},
        {"{{ 'x'|urlize(extra_schemes=[3]) }}", ErrorKind::BadArgument},
        {"{{ 'x'|forceescape(1) }}", ErrorKind::TooManyArguments},
        {"{% autoescape missing %}x{% endautoescape %}", ErrorKind::Undefined},
        {"{% autoescape true %}{{ missing }}{% endautoescape %}", ErrorKind::Undefined},
        {"{% autoescape true %}{{ 'a' ~ missing }}{% endautoescape %}", ErrorKind::Undefined},
    };
    for (const auto& c : cases) {
        auto r = render(c.source);
        ASSERT_FALSE(r) << c.source << " rendered " << *r;
        EXPECT_EQ(r.error().kind, c.expected) << c.source << ": " << r.error().full_text();
    }
}

TEST(BuiltinLimits, BoundRangeAndBuiltStrings) {
    auto r = render("{{ range(100001)|length }}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
    // Bounds at the ends of the integer range neither overflow nor allocate.
    r = render("{{ range(-9223372036854775807 - 1, 9223372036854775807)|length }}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
    EXPECT_EQ(render("{{ range(9223372036854775806, 9223372036854775807)|list }}").value(), "[9223372036854775806]");

    Limits small;
    small.max_output_size = 1000;
    for (const char* source :
         {"{{ 'x'|center(5000) }}", "{{ 'x'|indent(5000, true) }}",
          "{{ ('a' * 30)|replace('a', 'bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb') }}", "{{ '%5000s'|format('x') }}",
          "{{ 'ab'.ljust(5000) }}",
          "{{ ('a' * 20)|replace('', 'xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx') }}"}) {
        auto big = render(source, {}, &small);
        ASSERT_FALSE(big) << source;
        EXPECT_EQ(big.error().kind, ErrorKind::LimitExceeded) << source << ": " << big.error().full_text();
    }
    // Filters that write straight into the output weigh only their own text;
    // the output as a whole is held to the limit by the tag.
    const std::string near(990, 'x');
    EXPECT_EQ(render(near + "{{ 'ab'|upper }}{{ '%s'|format('c') }}{{ ['d', 'e']|join }}", {}, &small).value(),
              near + "ABcde");
    for (const char* tag : {"{{ 'abcdefghijkl'|upper }}", "{{ '%s'|format('abcdefghijkl') }}",
                            "{{ ['abcdef', 'ghijkl']|join }}", "{{ ' abcdefghijkl '|trim }}"}) {
        auto over = render(near + tag, {}, &small);
        ASSERT_FALSE(over) << tag;
        EXPECT_EQ(over.error().full_text(), "limit exceeded: output too large (in t:1)") << tag;
    }
    // Sizes that would build huge lists from a short input are refused.
    for (const char* source : {"{{ [1]|slice(1000000000)|length }}", "{{ [1]|batch(1000000000, 0)|length }}"}) {
        auto many = render(source);
        ASSERT_FALSE(many) << source;
        EXPECT_EQ(many.error().kind, ErrorKind::LimitExceeded) << source;
    }
    // A format width past any sane size is refused before anything is built.
    r = render("{{ '%999999999d'|format(1) }}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
}

TEST(BuiltinNumbers, KeepTheFullIntegerRange) {
    EXPECT_EQ(render("{{ x|abs }}", {{"x", Value(INT64_MIN)}}).value(), "9223372036854775808");
    EXPECT_EQ(render("{{ [9223372036854775807, 1]|sum }}").value(), "9223372036854775808");
    EXPECT_EQ(render("{{ '18446744073709551615'|int }}").value(), "18446744073709551615");
    EXPECT_EQ(render("{{ '-9223372036854775808'|int }}").value(), "-9223372036854775808");
    EXPECT_EQ(
        render("{{ 1e300|round(2) == 1e300 }} {{ 2.5|round }} {{ x|round(-1) }}", {{"x", Value(INT64_MAX)}}).value(),
        "true 2.0 9223372036854775810");
}

// map(attribute=...) reads a plain key of records directly and every other
// item or path the general way; the answers must not depend on which.
TEST(BuiltinMap, AttributeOverRecordsAndOtherItems) {
    const std::pair<const char*, const char*> cases[] = {
        {"{{ [{'x': 1}, {}, {'x': none}]|map(attribute='x', default='-')|join(',') }}", "1,-,none"},
        {"{{ [{'a': 1}, 'xy', {'b': 2}]|map(attribute='a', default=0)|list }}", "[1, 0, 0]"},
        {"{{ [{'items': 1}, {'items': 2}]|map(attribute='items')|list }}", "[1, 2]"},
        {"{{ [{'a': {'b': 5}}, {'a': {}}]|map(attribute='a.b', default='-')|join(',') }}", "5,-"},
        {"{{ [['p', 'q'], {'1': 'k'}]|map(attribute='1', default='-')|join(',') }}", "q,-"},
        {"{{ [{'': 3}]|map(attribute='')|list }}", "[3]"},
    };
    for (const auto& [source, expected] : cases) {
        auto r = render(source);
        ASSERT_TRUE(r) << source << ": " << r.error().full_text();
        EXPECT_EQ(*r, expected) << source;
    }
    EXPECT_EQ(render("{{ [{'a': 1}, {}]|map(attribute='a')|list }}").error().kind, ErrorKind::Undefined);
}

// '%.Nf' takes an integer-arithmetic path for the usual precisions; it must
// round exactly as printf does (the binary value, ties to even).
TEST(BuiltinNumbers, FixedFormatRoundsAsPrintf) {
    std::vector<double> values = {
        0.0,  -0.0, 0.125,   0.375, 2.5,  1.005, 0.045, 1e-300, 5e-324, 1e14, 9.999999999999999e14,
        1e15, 1e22, 123.456, -0.5,  0.05, 0.15};
    std::uint64_t seed = 42;
    for (int i = 0; i < 200; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        values.push_back(static_cast<double>(seed >> 11) / static_cast<double>(1ull << (seed % 60)));
    }
    Environment env;
    auto t =
        env.compile("t", "{% for p in ps %}{% for x in xs %}{{ ('%.' ~ p ~ 'f')|format(x) }} {% endfor %}{% endfor %}");
    ASSERT_TRUE(t.has_value());
    List xs(values.begin(), values.end());
    List ps;
    std::string expected;
    for (int p : {0, 1, 2, 3, 6, 12, 17, 18}) {
        ps.emplace_back(p);
        for (double x : values) {
            char buf[512];
            std::snprintf(buf, sizeof buf, "%.*f ", p, x);
            expected += buf;
        }
    }
    Map context;
    context.emplace("xs", Value::make_list(std::move(xs)));
    context.emplace("ps", Value::make_list(std::move(ps)));
    auto out = t->render(Value::make_map(std::move(context)));
    ASSERT_TRUE(out.has_value()) << out.error().full_text();
    EXPECT_EQ(*out, expected);
}

TEST(BuiltinText, SurvivesMalformedUtf8) {
    const std::string bad = "ab\xFF\xC3(\xE2\x82 z\xF0\x9F";
    const Map ctx{{"s", Value(bad)}};
    for (const char* source :
         {"{{ s|upper }}",
          "{{ s|lower }}",
          "{{ s|title }}",
          "{{ s|capitalize }}",
          "{{ s|length }}",
          "{{ s|reverse }}",
          "{{ s|wordwrap(2) }}",
          "{{ s|center(20) }}",
          "{{ s|truncate(5, true) }}",
          "{{ s|indent(2, true) }}",
          "{{ s|striptags }}",
          "{{ s|trim }}",
          "{{ s|wordcount }}",
          "{{ s|urlencode }}",
          "{{ s|list|join }}",
          "{{ s[1:4] }}{{ s[-1] }}{{ s[::-1] }}",
          "{{ s.split() }}",
          "{{ s.title() }}",
          "{{ s.find('z') }}",
          "{{ s|escape }}",
          "{{ s|unique|list }}",
          "{{ '{}'.format(s) }}",
          "{{ s|replace('', '.') }}",
          "{{ s|urlize }}{{ ('http://' ~ s ~ '.com')|urlize(2) }}{{ (s ~ '@' ~ s ~ '.c' ~ s)|urlize }}",
          "{% autoescape true %}{{ s }}{{ s|safe ~ s }}{{ [s]|join(s|safe) }}{% endautoescape %}"}) {
        auto r = render(source, ctx);
        EXPECT_TRUE(r) << source << ": " << r.error().full_text();
    }
    // Stray bytes pass through unchanged where the text is not rewritten.
    EXPECT_EQ(render("{{ s|upper }}", ctx).value(), "AB\xFF\xC3(\xE2\x82 Z\xF0\x9F");
    EXPECT_EQ(render("{{ s|reverse|reverse }}", ctx).value(), bad);
    // JSON output stays valid: each stray byte becomes U+FFFD.
    EXPECT_EQ(render("{{ s|tojson }}", ctx).value(), "\"ab\\ufffd\\ufffd(\\ufffd\\ufffd z\\ufffd\\ufffd\"");
}

// Escaping under autoescape grows the text: the grown text is what the
// output limit holds, in print tags and in the strings `~`, `+`, `join`
// and `urlize` build.
TEST(BuiltinLimits, HoldEscapedText) {
    Limits small;
    small.max_output_size = 1000;
    const Map ctx{{"s", Value(std::string(300, '<'))}};
    EXPECT_EQ(render("{% autoescape true %}{{ s[:250] }}{% endautoescape %}", ctx, &small).value(), [] {
        std::string out;
        for (int i = 0; i < 250; ++i) out += "&lt;";
        return out;
    }());
    for (const char* source :
         {"{% autoescape true %}{{ s }}{% endautoescape %}",
          "{% autoescape true %}{% set x = s ~ ''|safe %}{% endautoescape %}",
          "{% autoescape true %}{% set x = s + ''|safe %}{% endautoescape %}",
          "{% autoescape true %}{% set x = [s, s]|join(''|safe) %}{% endautoescape %}", "{% set x = s|urlize %}"}) {
        auto r = render(source, ctx, &small);
        ASSERT_FALSE(r) << source;
        EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded) << source << ": " << r.error().full_text();
    }
}

// urlize reads every word against several link patterns: a long word, or
// many words, stay linear.
TEST(BuiltinUrlize, StaysLinearOnLongInput) {
    const Map ctx{{"a", Value(std::string(200000, '('))},
                  {"b", Value("http://" + std::string(200000, 'a') + "." + std::string(100000, ')'))},
                  {"c", Value(std::string(100000, '@'))}};
    auto r = render("{{ (a ~ b)|urlize|length }} {{ c|urlize|length }} {{ ('a.com ' * 20000)|urlize|length }}", ctx);
    ASSERT_TRUE(r) << r.error().full_text();
}

TEST(BuiltinWordwrap, StaysLinearOnLongWordsAndBlankRuns) {
    // Cutting one long word (or one long blank run) into many lines must not
    // re-copy or re-scan the rest of it for every line.
    const Map ctx{{"word", Value(std::string(200000, 'x'))},
                  {"blank", Value("a" + std::string(200000, ' ') + "b")},
                  {"dashes", Value("a" + std::string(200000, '-') + "b")}};
    auto r =
        render("{{ word|wordwrap(1)|length }} {{ blank|wordwrap(3)|length }} {{ dashes|wordwrap(7)|length }}", ctx);
    ASSERT_TRUE(r) << r.error().full_text();
    EXPECT_EQ(r->substr(0, r->find(' ')), "399999");
}

TEST(BuiltinJson, RefusesValuesNestedBeyondTheLimit) {
    Value v = Value::make_list({});
    for (int i = 0; i < 2000; ++i) v = Value::make_list({v});
    auto r = render("{{ v|tojson }}", {{"v", v}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded);
}

TEST(BuiltinGlobals, DebugAndNamespace) {
    const auto out = render("{% set y = 2 %}{{ debug() }}", {{"x", Value(1)}});
    ASSERT_TRUE(out) << out.error().full_text();
    EXPECT_EQ(*out, "{'context': {'x': 1, 'y': 2}}");
    // A namespace is shared by reference: writes through one name show through the other.
    EXPECT_EQ(render("{% set a = namespace(n=1) %}{% set b = a %}{% set b.n = 5 %}{{ a.n }}").value(), "5");
    EXPECT_TRUE(is_global_function("range"));
    EXPECT_FALSE(is_global_function("lipsum"));
}

// Every global function is found by name, prints as a function when read
// without a call, and gives way to a binding of the same name: from the
// context, `set` or a loop variable. Names near one are no global.
TEST(BuiltinGlobals, TableNamesEveryFunctionAndBindingsShadowIt) {
    ASSERT_FALSE(global_functions().empty());
    for (const GlobalFunctionSpec& g : global_functions()) {
        const std::string name(g.name);
        EXPECT_TRUE(is_global_function(name)) << name;
        EXPECT_EQ(find_global_function(name), &g) << name;
        EXPECT_EQ(render("{{ " + name + " }}").value(), "<function " + name + ">");
        EXPECT_EQ(render("{{ " + name + " }}", {{name, Value("ctx")}}).value(), "ctx");
        EXPECT_EQ(render("{% set " + name + " = 1 %}{{ " + name + " }}").value(), "1");
        EXPECT_EQ(render("{% for " + name + " in [2] %}{{ " + name + " }}{% endfor %}").value(), "2");
        for (const std::string& miss :
             {name.substr(1), name + "s", std::string(1, static_cast<char>(name[0] ^ 0x20)) + name.substr(1)})
            EXPECT_FALSE(is_global_function(miss)) << miss;
    }
    EXPECT_FALSE(is_global_function(""));
}

}  // namespace
}  // namespace vantrel::engine

namespace vantrel::engine {
namespace {

// A constant format is read when the template compiles; a format held in a
// variable is read when the filter runs. Both must give the same text, or
// the same error at the same point, in an output tag and as a value.
TEST(BuiltinFormat, ConstantFormatActsAsFormatInVariable) {
    struct Case {
        const char* format;
        const char* args;
    };
    const Case cases[] = {
        {"%.2f", "3.14159"},
        {"[%5d|%-5d|%05d|%+d]", "1, 2, 3, 4"},
        {"%x %o %X %#x %#o", "255, 8, 255, 255, 8"},
        {"100%% %s", "'a'"},
        {"%5%|%s", "'a'"},
        {"no conversions", ""},
        {"%-8.3s|%c|%r", "'abcdefgh', 65, 'q'"},
        {"%ld %hi", "5, 6"},
        {"%e %G", "12345.678, 0.00001"},
        {"%s", ""},
        {"%s", "1, 2"},
        {"a%s%", "'x'"},
        {"%", ""},
        {"%5.", "1"},
        {"%(k)s", "1"},
        {"%999999999d", "1"},
        {"%1.999999999f", "1"},
        {"%5.1z", "1"},
        {"%d %d", "'x', 1"},
        {"%*d|%.*f", "3, 7, 2, 1.5"},
        {"", ""},
        {"%s", "none"},
        {"%d", "missing"},
    };
    for (const Case& c : cases) {
        const std::string args = std::string("(") + c.args + ")";
        const std::string lit = std::string("'") + c.format + "'";
        const auto text_of = [&](const std::string& source) {
            Map context;
            context.emplace("fmt", Value(c.format));
            auto r = render(source, std::move(context));
            return r ? *r : "!" + r.error().full_text();
        };
        const auto both = [&](const std::string& fmt) {
            return text_of("x\n{{ " + fmt + "|format" + args + " }}") + " / " +
                   text_of("{% set r = " + fmt + "|format" + args + " %}\n{{ r }}");
        };
        EXPECT_EQ(both(lit), both("fmt")) << c.format << " with " << args;
    }
}

}  // namespace
}  // namespace vantrel::engine
