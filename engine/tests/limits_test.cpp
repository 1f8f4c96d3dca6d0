#include <gtest/gtest.h>

#include <new>
#include <string>

#include "../tools/json_value.h"
#include "test_support.h"

namespace vantrel::engine {
namespace {

// Tighter than the defaults so the test stays quick; the defaults only
// scale these numbers.
ErrorKind failure_kind(std::string_view source) {
    Environment env;
    Limits l = env.limits();
    l.max_loop_iterations = 20000;
    l.max_work = 1000000;
    l.max_output_size = 1u << 20;
    env.set_limits(l);
    auto t = env.compile("kernel", std::string(source));
    EXPECT_TRUE(t) << source;
    if (!t) return ErrorKind::Syntax;
    auto r = t->render(Value());
    EXPECT_FALSE(r) << source;
    return r ? ErrorKind::Syntax : r.error().kind;
}

// Every bound turns into a LimitExceeded error instead of a hang, a crash or
// unbounded memory.
TEST(Limits, HostileTemplatesEndInErrors) {
    const std::string_view cases[] = {
        "{% for a in range(100000) %}{% for b in range(100000) %}{% endfor %}{% endfor %}",
        "{{ 'x' * 100000000 }}",
        "{{ [0] * 100000000 }}",
        "{% set ns = namespace(s='x') %}{% for i in range(100) %}{% set ns.s = ns.s ~ ns.s %}{% endfor %}",
        "{% for i in range(100000) %}{{ 'x' * 1000 }}{% endfor %}",
        "{% for t in [[[]]] recursive %}{{ loop([[[]]]) }}{% endfor %}",
        "{% set ns = namespace(l=[]) %}{% for i in range(1000) %}{% set ns.l = [ns.l] %}{% endfor %}",
        "{% set ns = namespace(l=[]) %}{% for i in range(50000) %}{% set ns.l = ns.l + [i] %}{% endfor %}",
    };
    for (std::string_view c : cases) EXPECT_EQ(failure_kind(c), ErrorKind::LimitExceeded) << c;
}

std::string repeated(const std::string& part, std::size_t times) {
    std::string out;
    out.reserve(part.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += part;
    return out;
}

// Small templates over large values that once ran for minutes or built
// gigabytes, at sizes the default limits now stop early. Each ends in the
// error of the limit it meets; the message names the limit, never a size.
TEST(Limits, DefaultBudgetStopsCostlyRenders) {
    struct Case {
        std::string source;
        Value context;
        std::string detail;
    };
    const std::string hundred(100, 'x');
    const auto with = [](std::string_view name, Value v) {
        Map m;
        m.emplace(std::string(name), std::move(v));
        return Value::make_map(std::move(m));
    };
    const std::string words = repeated(std::string(40, 'a') + " ", 390000);
    const std::string work = "template does too much work";
    const Case cases[] = {
        // Copied bytes count: building a string by appending to it is quadratic.
        {"{% set ns = namespace(s='') %}{% for i in range(40000) %}{% set ns.s = ns.s ~ '" + hundred +
             "' %}{% endfor %}",
         Value(), work},
        // Each step of a sum copies what it holds so far.
        {"{{ ([[1]*1000]*1000)|sum(start=[])|length }}", Value(), work},
        // Elements compared count, for `in` and for `==`.
        {"{% set a = range(100000)|list %}{% for i in range(100000) %}{% if -1 in a %}{% endif %}{% endfor %}", Value(),
         work},
        {"{% set a = range(100000)|list %}{% set b = a + [] %}{% for i in range(100000) %}{% if a == b %}{% endif %}"
         "{% endfor %}",
         Value(), work},
        // Bytes built by filters and methods count.
        {"{% for i in range(10000) %}{% set x = 'a'|center(15000000) %}{% endfor %}", Value(), work},
        {"{% for i in range(50) %}{% set p = s.split() %}{% endfor %}", with("s", Value(words)), work},
        // The caps hold for every string and list built, not only the output.
        {"{% for i in range(50) %}{% set p = s.split() %}{% endfor %}", with("s", Value(repeated("ab ", 5000000))),
         "list or map too large"},
        {"{% set a = [1]*20000 %}{{ ([a]*20000)|string|length }}", Value(), "string too large"},
        {"{% set a = [1]*20000 %}{{ ([a]*20000)|tojson|length }}", Value(), "string too large"},
        {"{{ ('a'*3000000)|wordwrap(1, wrapstring='z'*1000)|length }}", Value(), "string too large"},
        {"{{ user|sort|length }}", with("user", Value(std::string(16000000, 'x'))), "list or map too large"},
        {"{{ [0] * 100000000 }}", Value(), "list or map too large"},
        // Evaluation itself counts: a long body in a long loop.
        {"{% for i in range(1000) %}{% for j in range(1000) %}{% if i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j"
         "+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j+i+j > 0 %}{% endif %}{% endfor %}{% endfor %}",
         Value(), work},
    };
    for (const Case& c : cases) {
        auto r = testing::try_run(c.source, c.context);
        ASSERT_FALSE(r) << c.source;
        EXPECT_EQ(r.error().kind, ErrorKind::LimitExceeded) << c.source;
        EXPECT_EQ(r.error().detail.value_or(""), c.detail) << c.source;
    }
}

// Charges and caps no other case reaches first: each row stops at its own,
// and renders (slowly, or into a string past the cap) without it.
TEST(Limits, EachChargeAndCapStopsItsOwnCase) {
    struct Case {
        std::string source;
        std::size_t max_work;
        std::string detail;
    };
    std::string ifs;
    for (int i = 0; i < 200; ++i) ifs += "{% if false %}{% endif %}";
    const std::string work = "template does too much work";
    const Case cases[] = {
        // A unit per statement run: the body of 200 ifs, 10,000 times.
        {"{% for i in range(10000) %}" + ifs + "{% endfor %}", 1000000, work},
        // The text a set block captures is copied out of the output.
        {"{% for i in range(100) %}{% set x %}{{ big }}{% endset %}{% endfor %}", 1000000, work},
        // Every string a filter builds is capped, not only the output.
        {"{{ (' ' * 9000000)|urlencode|length }}", 50000000, "string too large"},
        {"{{ ('<' * 9000000)|e|length }}", 50000000, "string too large"},
    };
    Map m;
    m.emplace("big", Value(std::string(100000, 'b')));
    const Value context = Value::make_map(std::move(m));
    for (const Case& c : cases) {
        Environment env;
        Limits l = env.limits();
        l.max_work = c.max_work;
        env.set_limits(l);
        auto t = env.compile("kernel", c.source);
        ASSERT_TRUE(t) << c.source;
        auto r = t->render(context);
        const std::string_view shown = std::string_view(c.source).substr(0, 60);
        EXPECT_FALSE(r) << shown;
        if (!r) {
            EXPECT_EQ(r.error().detail.value_or(""), c.detail) << shown;
        }
    }
}

// What stays cheap renders: a shared sub-list is checked once however often
// it is referenced, and indexing a long non-ASCII text from either end reads
// only the code points it needs.
TEST(Limits, SharedValuesAndLongTextsStayCheap) {
    EXPECT_EQ(testing::run("{% set a = [1]*200000 %}{% set b = [a]*200000 %}{% set c = [b, b, a] %}{{ c|length }}"),
              "3");
    Map m;
    m.emplace("s", Value("a" + repeated("\xc3\xa9", 4000000) + "z"));
    const std::string out = testing::run("{% for i in range(100000) %}{{ s[-1] }}{{ s[0] }}{{ s[-2] }}{% endfor %}",
                                         Value::make_map(std::move(m)));
    ASSERT_EQ(out.size(), 100000u * 4) << out.substr(0, 200);
    EXPECT_EQ(out.substr(0, 4), "za\xc3\xa9");
}

// The budget leaves room for real work: the reference workload, and a long
// document around a long loop that does a little on each item.
TEST(Limits, RealTemplatesStayWithinTheBudget) {
    const std::string dir = std::string(VANTREL_SOURCE_DIR) + "/bench/workload/";
    auto vars = tools::JsonReader(testing::slurp(dir + "vars.json")).parse();
    ASSERT_TRUE(vars);
    auto reference = testing::try_run(testing::slurp(dir + "template.j2"), *vars);
    ASSERT_TRUE(reference) << reference.error().full_text();
    EXPECT_NE(reference->find("Tags: "), std::string::npos);

    std::string doc;
    while (doc.size() < 100000) doc += "A paragraph of the document, {{ title }} by {{ author|upper }}.\n";
    const std::string source = doc +
                               "{% for i in range(10000) %}{{ loop.index }}. {{ (title ~ ' ' ~ i)|title|truncate(40) }}"
                               "{% if i is even %} (even){% endif %}\n{% endfor %}" +
                               doc;
    Map m;
    m.emplace("title", Value("the long road"));
    m.emplace("author", Value("ann"));
    auto long_doc = testing::try_run(source, Value::make_map(std::move(m)));
    ASSERT_TRUE(long_doc) << long_doc.error().full_text();
    EXPECT_GT(long_doc->size(), 200000u);
}

// An allocation that fails inside a render ends it as a limit, whoever made it.
TEST(Limits, AllocationFailureIsALimit) {
    Environment env;
    env.add_filter("hungry", [](const Value&) -> std::expected<Value, Error> { throw std::bad_alloc(); });
    auto t = env.compile("kernel", "a{{ x|hungry }}");
    ASSERT_TRUE(t);
    auto r = t->render(Value());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "limit exceeded: render ran out of memory");
}

TEST(Limits, AdjustableThroughTheEnvironment) {
    Environment env;
    Limits l = env.limits();
    l.max_loop_iterations = 5;
    env.set_limits(l);
    auto t = env.compile("kernel", "{% for i in range(6) %}{% endfor %}");
    ASSERT_TRUE(t);
    auto r = t->render(Value());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().full_text(), "limit exceeded: too many loop iterations (in kernel:1)");
    auto ok = env.compile("kernel", "{% for i in range(5) %}{% endfor %}ok");
    EXPECT_EQ(*ok->render(Value()), "ok");
}

// Values that could hold themselves would leak (and print forever).
TEST(Limits, NoReferenceCycles) {
    EXPECT_EQ(testing::run("{% for x in [1, 2] %}{{ loop.changed(loop) }}{% endfor %}"), "truefalse");
}

TEST(Limits, NamespacesCannotHoldThemselves) {
    auto r = testing::try_run("{% set ns = namespace() %}{% set ns.me = [ns] %}");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, ErrorKind::InvalidOperation);
}

}  // namespace
}  // namespace vantrel::engine
