// Built-in tests (`x is odd`, `x is divisibleby 3`, ...).
#include <algorithm>
#include <cmath>
#include <iterator>

#include "filters_common.h"
#include "text.h"

namespace vantrel::engine {

namespace {

using builtin::fail;
using builtin::fail_undefined;
using TestResult = std::expected<bool, Error>;

// Tests that take no argument beyond the subject.
std::expected<void, Error> no_args(const CallArgs& args, std::string_view name) {
    // Delegates to args::none_allowed with the test's name for the error message; every caller
    // turns an error here into the test's own failure.
    return args::none_allowed(args, name);
}

// The single required argument of a comparison-like test.
std::expected<const Value*, Error> one_arg(const CallArgs& args, std::string_view name) {
    // Binds the one argument, positional or by the keyword "other". A bind error is passed up, and
    // an empty slot becomes a missing-argument error naming this test.
    auto b = args::bind(args, {"other"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "other"));
    return (*b)[0];
}

// Each expansion defines a function of the TestFn shape. It first rejects any argument beyond the
// subject, then returns the boolean expression over v; the context goes unused.
#define SIMPLE_TEST(fn, label, expr)                                                 \
    TestResult fn(Context&, const Value& v, const CallArgs& args) {                  \
        if (auto ok = no_args(args, label); !ok) return std::unexpected(ok.error()); \
        return (expr);                                                               \
    }

SIMPLE_TEST(t_defined, "defined", !v.is_undefined())
SIMPLE_TEST(t_undefined, "undefined", v.is_undefined())
SIMPLE_TEST(t_none, "none", v.is_none())
SIMPLE_TEST(t_boolean, "boolean", v.is_bool())
SIMPLE_TEST(t_false, "false", v.is_bool() && !v.as_bool())
SIMPLE_TEST(t_true, "true", v.is_bool() && v.as_bool())
SIMPLE_TEST(t_integer, "integer", v.is_integer())
SIMPLE_TEST(t_float, "float", v.is_float())
SIMPLE_TEST(t_number, "number", v.is_number() || v.is_bool())
SIMPLE_TEST(t_string, "string", v.is_string())
SIMPLE_TEST(t_mapping, "mapping", v.is_map())
SIMPLE_TEST(t_sequence, "sequence", v.is_list() || v.is_string() || v.is_map())
SIMPLE_TEST(t_iterable, "iterable", v.is_list() || v.is_string() || v.is_map())
SIMPLE_TEST(t_callable, "callable", v.is_object() && v.as_object()->callable())
SIMPLE_TEST(t_escaped, "escaped", builtin::is_safe(v))

#undef SIMPLE_TEST

// Python's `value % 2`, floor semantics, for ints and floats.
std::expected<double, Error> number_of(const Value& v, std::string_view test) {
    // Undefined is checked before the type, so its own error wins over the "needs a number"
    // message. Other non-numbers name their type in the error.
    if (v.is_undefined()) return fail_undefined();
    if (!(v.is_number() || v.is_bool())) {
        return fail(ErrorKind::InvalidOperation,
                    std::string(test) + " needs a number, not " + std::string(type_name(v)));
    }
    return v.to_double();
}

std::expected<std::int64_t, Error> parity(const Value& v, std::string_view test) {
    // C++ remainder truncates toward zero, so -3 % 2 is -1; adding 2 and reducing again gives (-1
    // + 2) % 2 = 1, the floor result Python has.
    if (v.is_int()) return ((v.as_int() % 2) + 2) % 2;
    if (v.is_uint()) return static_cast<std::int64_t>(v.as_uint() % 2);
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    auto d = number_of(v, test);
    if (!d) return std::unexpected(d.error());
    // A float is odd only when its floor remainder is exactly 1.
    const double r = *d - 2.0 * std::floor(*d / 2.0);
    // For -3.0, floor(-1.5) is -2, so r = -3 + 4 = 1 and the value is odd. For 2.5, r is 0.5, so
    // it gets -1 and is neither odd nor even.
    return r == 1.0 ? 1 : (r == 0.0 ? 0 : -1);
}

TestResult t_odd(Context&, const Value& v, const CallArgs& args) {
    if (auto ok = no_args(args, "odd"); !ok) return std::unexpected(ok.error());
    auto p = parity(v, "odd");
    if (!p) return std::unexpected(p.error());
    // Only parity 1 is odd, so a fractional float answers false both here and in even.
    return *p == 1;
}

TestResult t_even(Context&, const Value& v, const CallArgs& args) {
    if (auto ok = no_args(args, "even"); !ok) return std::unexpected(ok.error());
    auto p = parity(v, "even");
    if (!p) return std::unexpected(p.error());
    return *p == 0;
}

TestResult t_divisibleby(Context&, const Value& v, const CallArgs& args) {
    auto b = args::bind(args, {"num"}, "divisibleby");
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing("divisibleby", "num"));
    const Value& num = *(*b)[0];
    // Ints and booleans take an exact 64-bit path. Unsigned ints and floats fall through to the
    // double and fmod path.
    const auto int_like = [](const Value& x) { return x.is_int() || x.is_bool(); };
    if (int_like(v) && int_like(num)) {
        const std::int64_t a = v.is_bool() ? v.as_bool() : v.as_int();
        const std::int64_t n = num.is_bool() ? num.as_bool() : num.as_int();
        if (n == 0) return fail(ErrorKind::DivisionByZero, "integer modulo by zero");
        // Every integer is divisible by -1. Returning early also keeps a % n from ever computing
        // INT64_MIN % -1, which overflows in C++.
        if (n == -1) return true;
        return a % n == 0;
    }
    auto a = number_of(v, "divisibleby");
    if (!a) return std::unexpected(a.error());
    auto n = number_of(num, "divisibleby");
    if (!n) return std::unexpected(n.error());
    // fmod(7.5, 2.5) is 0, so 7.5 is divisible by 2.5. A zero divisor is an error here, as in the
    // integer path.
    if (*n == 0) return fail(ErrorKind::DivisionByZero, "float modulo");
    return std::fmod(*a, *n) == 0;
}

TestResult t_lower(Context&, const Value& v, const CallArgs& args) {
    if (auto ok = no_args(args, "lower"); !ok) return std::unexpected(ok.error());
    // Undefined fails before any conversion. Any other value is judged through builtin::to_text,
    // not only strings.
    if (v.is_undefined()) return fail_undefined();
    return text::is_lower(builtin::to_text(v));
}

TestResult t_upper(Context&, const Value& v, const CallArgs& args) {
    if (auto ok = no_args(args, "upper"); !ok) return std::unexpected(ok.error());
    if (v.is_undefined()) return fail_undefined();
    return text::is_upper(builtin::to_text(v));
}

TestResult t_sameas(Context&, const Value& v, const CallArgs& args) {
    auto other = one_arg(args, "sameas");
    if (!other) return std::unexpected(other.error());
    const Value& o = **other;
    // Identity: the singletons none/true/false, and shared containers/objects.
    if (v.kind() != o.kind()) return false;
    switch (v.kind()) {
        case Kind::None:
        // None and Undefined each have a single value, so matching kinds are enough.
        case Kind::Undefined: return true;
        case Kind::Bool: return v.as_bool() == o.as_bool();
        // Lists, maps and objects compare by pointer: two equal lists built separately are not
        // sameas.
        case Kind::List: return v.list_ptr() == o.list_ptr();
        case Kind::Map: return v.map_ptr() == o.map_ptr();
        case Kind::Object: return v.as_object() == o.as_object();
        // Python shares small ints; equal numbers and strings are the closest we have.
        default: return equals(v, o);
    }
}

TestResult t_in(Context&, const Value& v, const CallArgs& args) {
    auto b = args::bind(args, {"seq"}, "in");
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing("in", "seq"));
    const Value& seq = *(*b)[0];
    switch (seq.kind()) {
        // A substring search. The left side must be a string; a number on the left is an error
        // rather than a false answer.
        case Kind::String:
            if (!v.is_string()) {
                return fail(ErrorKind::InvalidOperation,
                            "'in <string>' requires a string as left operand, not " + std::string(type_name(v)));
            }
            // The sequence is an argument, which the call's charge leaves out:
            // what the search reads is charged here, as the `in` operator does.
            if (!detail::budget::spend(detail::cost::bytes(seq.as_string().size())))
                return std::unexpected(detail::budget::overrun_error());
            return text::find(seq.as_string(), v.as_string()) != std::string_view::npos;
        case Kind::List: {
            // Charged by the elements compared; a comparison cut short by the
            // spent budget answers false, and the overrun ends the render.
            if (!detail::budget::spend(seq.as_list().size())) return std::unexpected(detail::budget::overrun_error());
            // The budget is charged one unit per element before the scan.
            const bool found =
                std::any_of(seq.as_list().begin(), seq.as_list().end(), [&](const Value& x) { return equals(x, v); });
            // The overrun check runs after the scan, because a comparison cut short by the budget
            // reads as false. Without it, a cut-off search would look like an honest not-found.
            if (detail::budget::overrun()) return std::unexpected(detail::budget::overrun_error());
            return found;
        }
        // Maps test key membership. A non-string subject is simply not found, with no error.
        case Kind::Map: return v.is_string() && seq.as_map().contains(v.as_string());
        case Kind::Undefined: return fail_undefined();
        default: return fail(ErrorKind::InvalidOperation, std::string(type_name(seq)) + " is not a container");
    }
}

TestResult t_filter(Context&, const Value& v, const CallArgs& args) {
    if (auto ok = no_args(args, "filter"); !ok) return std::unexpected(ok.error());
    // User filters are not visible from here; built-ins are what templates probe for.
    return v.is_string() && find_builtin_filter(v.as_string()) != nullptr;
}

TestResult t_test(Context&, const Value& v, const CallArgs& args) {
    if (auto ok = no_args(args, "test"); !ok) return std::unexpected(ok.error());
    // Names resolve against kTests through find_builtin_test, so "odd" is test answers true; any
    // non-string answers false.
    return v.is_string() && find_builtin_test(v.as_string()) != nullptr;
}

enum class Cmp { Eq, Ne, Lt, Le, Gt, Ge };

template <Cmp op>
TestResult t_compare(Context&, const Value& v, const CallArgs& args) {
    auto other = one_arg(args, "comparison");
    if (!other) return std::unexpected(other.error());
    const Value& o = **other;
    // Equality tests fail only on undefined, on either side. Every other pair of kinds goes to
    // equals.
    if constexpr (op == Cmp::Eq || op == Cmp::Ne) {
        if (v.is_undefined() || o.is_undefined()) return fail_undefined();
        return equals(v, o) == (op == Cmp::Eq);
    } else {
        // An error from compare is passed up. An unordered result is neither less, equivalent nor
        // greater, so all four ordering tests answer false for it.
        auto c = compare(v, o);
        if (!c) return std::unexpected(c.error());
        switch (op) {
            case Cmp::Lt: return *c == std::partial_ordering::less;
            case Cmp::Le: return *c == std::partial_ordering::less || *c == std::partial_ordering::equivalent;
            case Cmp::Gt: return *c == std::partial_ordering::greater;
            // This default stands for Ge only, since Eq and Ne never reach this branch.
            default: return *c == std::partial_ordering::greater || *c == std::partial_ordering::equivalent;
        }
    }
}

// One instantiation per operator; kTests maps several names to each, such as "<", "lt" and
// "lessthan".
constexpr TestFn t_eq = t_compare<Cmp::Eq>;
constexpr TestFn t_ne = t_compare<Cmp::Ne>;
constexpr TestFn t_lt = t_compare<Cmp::Lt>;
constexpr TestFn t_le = t_compare<Cmp::Le>;
constexpr TestFn t_gt = t_compare<Cmp::Gt>;
constexpr TestFn t_ge = t_compare<Cmp::Ge>;

struct TestEntry {
    std::string_view name;
    TestFn fn;
};

// Entries must stay sorted by byte order of name, because lookup binary-searches them. Operator
// symbols sort before letters.
constexpr TestEntry kTests[] = {
    {"!=", t_ne},
    {"<", t_lt},
    {"<=", t_le},
    {"==", t_eq},
    {">", t_gt},
    {">=", t_ge},
    {"boolean", t_boolean},
    {"callable", t_callable},
    {"defined", t_defined},
    {"divisibleby", t_divisibleby},
    {"eq", t_eq},
    {"equalto", t_eq},
    {"escaped", t_escaped},
    {"even", t_even},
    {"false", t_false},
    {"filter", t_filter},
    {"float", t_float},
    {"ge", t_ge},
    {"greaterthan", t_gt},
    {"gt", t_gt},
    {"in", t_in},
    {"integer", t_integer},
    {"iterable", t_iterable},
    {"le", t_le},
    {"lessthan", t_lt},
    {"lower", t_lower},
    {"lt", t_lt},
    {"mapping", t_mapping},
    {"ne", t_ne},
    {"none", t_none},
    {"number", t_number},
    {"odd", t_odd},
    {"sameas", t_sameas},
    {"sequence", t_sequence},
    {"string", t_string},
    {"test", t_test},
    {"true", t_true},
    {"undefined", t_undefined},
    {"upper", t_upper},
};

// An entry added out of order fails compilation instead of making lookups silently miss.
static_assert(std::is_sorted(std::begin(kTests), std::end(kTests),
                             [](const TestEntry& a, const TestEntry& b) { return a.name < b.name; }));

}  // namespace

const TestFn* find_builtin_test(std::string_view name) {
    // lower_bound gives the first entry not less than name. The exact-match check rejects
    // neighbours: "ev" lands on "even" and yields nullptr.
    auto it = std::lower_bound(std::begin(kTests), std::end(kTests), name,
                               [](const TestEntry& e, std::string_view n) { return e.name < n; });
    if (it == std::end(kTests) || it->name != name) return nullptr;
    // Returns a pointer into the static table.
    return &it->fn;
}

}  // namespace vantrel::engine
