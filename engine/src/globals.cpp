// Global functions: range, dict, namespace, debug, from one table that the
// evaluator, the lookup of names and the analysis all read.
#include "globals.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "filters_common.h"
#include "value_internal.h"

namespace vantrel::engine {

namespace {

using builtin::fail;
using builtin::Result;

// The only mutable value a template can hold: `set ns.x = ...` writes through
// every copy, as Jinja2's Namespace does.
class Namespace final : public Object {
public:
    // The untrusted flag starts as the OR over the initial attributes: a value marked Untrusted,
    // or an object that itself reports holding untrusted data, sets it.
    explicit Namespace(Map attrs) : attrs_(std::move(attrs)) {
        for (const auto& kv : attrs_)
            untrusted_ = untrusted_ || kv.second.has_mark(Mark::Untrusted) ||
                         (kv.second.is_object() && kv.second.as_object()->holds_untrusted());
    }
    std::string_view type_name() const override { return "namespace"; }
    std::expected<Value, Error> get_attr(Context&, std::string_view name) const override {
        // A missing attribute yields an undefined value, not an error, so the template's undefined
        // handling decides what happens next.
        const auto it = attrs_.find(name);
        if (it == attrs_.end()) return Value::undefined();
        return it->second;
    }
    std::expected<void, Error> set_attr(std::string_view name, Value value) override {
        // Kept when the value is later replaced: conservative, and no walk over
        // the attributes on every assignment.
        untrusted_ = untrusted_ || value.has_mark(Mark::Untrusted) ||
                     (value.is_object() && value.as_object()->holds_untrusted());
        // insert_or_assign replaces the value of an existing name, so repeated `set ns.x` leaves
        // one entry.
        attrs_.insert_or_assign(std::string(name), std::move(value));
        return {};
    }
    bool holds_untrusted() const override { return untrusted_; }
    // Printed as `<Namespace ` followed by the attributes' map repr and `>`.
    void append_printed(std::string& out) const override {
        out += "<Namespace ";
        append_repr(out, Value::make_map(attrs_));
        out += '>';
    }

private:
    Map attrs_;
    bool untrusted_ = false;
};

// Collects the entries of dict(...)'s optional positional argument: a map or
// a list of (key, value) pairs with string keys.
std::expected<void, Error> collect_initial(Map::Entries& out, const CallArgs& args, std::string_view callee) {
    // The callee name goes into each message, so `dict` and `namespace` report errors under their
    // own names.
    if (args.positional.size() > 1) {
        return fail(ErrorKind::TooManyArguments, std::string(callee) + " expected at most 1 positional argument");
    }
    if (args.positional.empty()) return {};
    const Value& init = args.positional.front();
    if (init.is_map()) {
        // A whole map is charged by its key bytes before any entry is copied; an overrun fails
        // with the budget's error and leaves `out` untouched.
        if (!charge_key_bytes(init.as_map())) return std::unexpected(detail::budget::overrun_error());
        out.assign(init.as_map().begin(), init.as_map().end());
        return {};
    }
    // An undefined argument fails as Undefined, not as BadArgument.
    if (init.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    if (!init.is_list()) {
        return fail(ErrorKind::BadArgument,
                    std::string(callee) + " expects a map or a list of pairs, not " + std::string(type_name(init)));
    }
    out.reserve(init.as_list().size());
    // Each item must be a two-element list with a string key: `[["a", 1], ["b", 2]]` yields the
    // entries a→1 and b→2, in that order.
    for (const Value& item : init.as_list()) {
        if (!item.is_list() || item.as_list().size() != 2) {
            return fail(ErrorKind::BadArgument, std::string(callee) + " expects (key, value) pairs");
        }
        const Value& key = item.as_list()[0];
        if (!key.is_string()) return fail(ErrorKind::BadArgument, "map keys must be strings");
        out.emplace_back(key.as_string(), item.as_list()[1]);
    }
    return {};
}

// Pairs may come in any order and repeat a key: the last one wins, and
// keywords override the positional argument.
std::expected<Map, Error> dict_args(const CallArgs& args, std::string_view callee) {
    Map::Entries entries;
    if (auto r = collect_initial(entries, args, callee); !r) return std::unexpected(r.error());
    std::size_t key_bytes = 0;
    // Keyword entries are appended after the positional ones, which is how KeepLast lets them win.
    // Only their names are counted in `key_bytes`.
    for (const auto& [k, v] : args.keyword) {
        entries.emplace_back(std::string(k), v);
        key_bytes += k.size();
    }
    if (!detail::budget::spend(detail::cost::bytes(key_bytes))) return std::unexpected(detail::budget::overrun_error());
    return Map::from_entries(std::move(entries), DuplicateKeys::KeepLast);
}

std::expected<std::int64_t, Error> range_arg(const Value& v) {
    if (v.is_int()) return v.as_int();
    // A bool counts as 0 or 1, as in Python's range.
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    // Any unsigned value is refused as too large.
    if (v.is_uint()) return fail(ErrorKind::LimitExceeded, "range bound too large");
    return fail(ErrorKind::BadArgument, "range() expects integers, not " + std::string(type_name(v)));
}

Result g_range(Context& ctx, const CallArgs& args) {
    if (!args.keyword.empty()) return fail(ErrorKind::BadArgument, "range() takes no keyword arguments");
    const std::size_t n = args.positional.size();
    if (n == 0) return fail(ErrorKind::MissingArgument, "range expected at least 1 argument, got 0");
    if (n > 3) return fail(ErrorKind::TooManyArguments, "range expected at most 3 arguments, got " + std::to_string(n));
    std::int64_t start = 0, stop = 0, step = 1;
    std::int64_t* slots[3];
    // A single argument is the stop, with start 0 and step 1. With two arguments, `slots[2]` is
    // never written, so the step stays 1.
    if (n == 1)
        slots[0] = &stop;
    else
        slots[0] = &start, slots[1] = &stop, slots[2] = &step;
    for (std::size_t i = 0; i < n; ++i) {
        auto v = range_arg(args.positional[i]);
        if (!v) return std::unexpected(v.error());
        *slots[i] = *v;
    }
    // A zero step is rejected before it can divide the count below.
    if (step == 0) return fail(ErrorKind::BadArgument, "range() arg 3 must not be zero");
    // Element count in 128 bits so no bound can overflow.
    __int128 count = 0;
    // Ceiling division of the span by the step: start 0, stop 10, step 3 gives (10+2)/3 = 4 (0, 3,
    // 6, 9). A start not below the stop leaves the count 0 and the list empty.
    if (step > 0 && start < stop) count = ((__int128)stop - start + step - 1) / step;
    // Mirror case for a negative step: start 10, stop 0, step -3 gives (10+3-1)/3 = 4 (10, 7, 4,
    // 1).
    if (step < 0 && start > stop) count = ((__int128)start - stop - step - 1) / -(__int128)step;
    // The limit is checked before `reserve`, so the allocation is bounded by `max_range_length`.
    if (count > static_cast<__int128>(ctx.limits().max_range_length)) {
        return fail(ErrorKind::LimitExceeded, "range too large");
    }
    List out;
    out.reserve(static_cast<std::size_t>(count));
    __int128 x = start;
    // `x` is 128 bits, so adding the step after the last element cannot overflow. Every emitted
    // value lies between start and stop, so the cast to 64 bits is exact.
    for (__int128 i = 0; i < count; ++i, x += step) out.emplace_back(static_cast<std::int64_t>(x));
    return Value::make_list(std::move(out));
}

// Takes no arguments and returns the repr of a map whose single key, "context", holds the visible
// variables.
Result g_debug(Context& ctx, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "debug"); !ok) return std::unexpected(ok.error());
    Map report;
    report.emplace("context", Value::make_map(ctx.visible_variables()));
    std::string text = repr(Value::make_map(std::move(report)));
    // A namespace can hold an earlier report, which the next one quotes again
    // with its escapes doubled: unbounded, a loop of them grows exponentially.
    if (auto ok = builtin::check_size(ctx, text.size()); !ok) return std::unexpected(ok.error());
    return Value(std::move(text));
}

Result g_dict(Context&, const CallArgs& args) {
    auto m = dict_args(args, "dict");
    if (!m) return std::unexpected(m.error());
    return Value::make_map(std::move(*m));
}

// Same arguments as dict, but the map goes into a mutable Namespace object instead of a plain map
// value.
Result g_namespace(Context&, const CallArgs& args) {
    auto m = dict_args(args, "namespace");
    if (!m) return std::unexpected(m.error());
    return Value(make_namespace(std::move(*m)));
}

// Every global function, in name order.
constexpr GlobalFunctionSpec kGlobals[] = {
    {"debug", g_debug, true},
    {"dict", g_dict, false},
    {"namespace", g_namespace, false},
    {"range", g_range, false},
};

// A global function as a template holds it: `range` unbound to a call.
class GlobalFunctionObject final : public Object {
public:
    // Holds a reference to an entry of kGlobals, an array with static storage, so the reference
    // outlives any value.
    explicit GlobalFunctionObject(const GlobalFunctionSpec& spec) : spec_(spec) {}
    std::string_view type_name() const override { return "function"; }
    bool callable() const override { return true; }
    std::expected<Value, Error> call(Context& ctx, const CallArgs& args) override { return spec_.fn(ctx, args); }
    void append_printed(std::string& out) const override {
        out += "<function ";
        out += spec_.name;
        out += '>';
    }

private:
    const GlobalFunctionSpec& spec_;
};

// One value per entry of kGlobals, at the same index: every lookup of a name
// answers the same object.
const Value* global_values() {
    // Built once, on the first call, as a function-local static. The same shared objects are
    // handed out afterwards, so identity comparison in reveals_bindings works.
    static const auto values = [] {
        std::array<Value, std::size(kGlobals)> out;
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = Value(std::shared_ptr<Object>(std::make_shared<GlobalFunctionObject>(kGlobals[i])));
        return out;
    }();
    return values.data();
}

}  // namespace

std::shared_ptr<Object> make_namespace(Map initial) { return std::make_shared<Namespace>(std::move(initial)); }

std::span<const GlobalFunctionSpec> global_functions() { return kGlobals; }

const GlobalFunctionSpec* find_global_function(std::string_view name) {
    // A linear search of kGlobals; the returned pointer points into the array, so global_function
    // derives the index by subtraction.
    const auto it = std::find_if(std::begin(kGlobals), std::end(kGlobals),
                                 [&](const GlobalFunctionSpec& g) { return g.name == name; });
    return it == std::end(kGlobals) ? nullptr : it;
}

bool is_global_function(std::string_view name) { return find_global_function(name) != nullptr; }

std::expected<Value, Error> call_global(Context& ctx, std::string_view name, const CallArgs& args) {
    if (const GlobalFunctionSpec* g = find_global_function(name)) return g->fn(ctx, args);
    // A name outside the table fails as UnknownMethod.
    return fail(ErrorKind::UnknownMethod, "unknown function '" + std::string(name) + "'");
}

namespace detail {

const Value* global_function(std::string_view name) {
    const GlobalFunctionSpec* g = find_global_function(name);
    return g ? &global_values()[g - kGlobals] : nullptr;
}

// Computed from kGlobals when the program is compiled. Only "debug" reveals bindings, so only bit
// 5, its length, is set.
constinit const std::uint64_t kRevealingNameSizes = [] {
    std::uint64_t bits = 0;
    for (const GlobalFunctionSpec& g : kGlobals)
        if (g.reveals_bindings) bits |= std::uint64_t{1} << (g.name.size() & 63);
    return bits;
}();

bool is_revealing_global(std::string_view name) {
    const GlobalFunctionSpec* g = find_global_function(name);
    return g && g->reveals_bindings;
}

// Matches by object identity against the cached global values, so a call can only match when it
// goes through the very objects that global_values hands out.
bool reveals_bindings(const Object& callee) {
    for (std::size_t i = 0; i < std::size(kGlobals); ++i)
        if (kGlobals[i].reveals_bindings && global_values()[i].as_object().get() == &callee) return true;
    return false;
}

}  // namespace detail

}  // namespace vantrel::engine
