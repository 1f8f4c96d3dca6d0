// Binding of call arguments to the named parameters of a built-in filter,
// test, method or global function, the way Python binds a call: positional
// arguments fill parameters in order, keywords by name, each parameter once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/engine/context.h"
#include "vantrel/engine/error.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine::args {

// Fills `out[i]` with the argument bound to `names[i]`, or nullptr when the
// call did not pass it. `callee` names the function in error details.
std::expected<void, Error> bind_into(const CallArgs& args, std::span<const std::string_view> names,
                                     std::span<const Value*> out, std::string_view callee);

// The arguments of one call, by parameter position. Pointers refer into the
// CallArgs passed to bind(), which must outlive this.
template <std::size_t N>
class Bound {
public:
    const Value* operator[](std::size_t i) const { return slots_[i]; }
    bool has(std::size_t i) const { return slots_[i] != nullptr; }
    // Absent or explicitly none: the parameter keeps its default (Python's
    // `param=None` defaults).
    bool given(std::size_t i) const { return slots_[i] != nullptr && !slots_[i]->is_none(); }
    std::array<const Value*, N>& slots() { return slots_; }

private:
    std::array<const Value*, N> slots_{};
};

template <std::size_t N>
std::expected<Bound<N>, Error> bind(const CallArgs& args, const std::string_view (&names)[N], std::string_view callee) {
    Bound<N> b;
    // Positional arguments alone (`truncate(120)`, `join(', ')`) cannot
    // clash: they bind here, inline, and everything else in bind_into.
    if (args.keyword.empty() && args.positional.size() <= N) {
        for (std::size_t i = 0; i < args.positional.size(); ++i) b.slots()[i] = &args.positional[i];
        return b;
    }
    if (auto r = bind_into(args, std::span<const std::string_view>(names, N), b.slots(), callee); !r) {
        return std::unexpected(r.error());
    }
    return b;
}

// Fails unless the call passed no arguments at all.
std::expected<void, Error> none_allowed_error(const CallArgs& args, std::string_view callee);
inline std::expected<void, Error> none_allowed(const CallArgs& args, std::string_view callee) {
    if (args.positional.empty() && args.keyword.empty()) return {};
    return none_allowed_error(args, callee);
}

// Argument conversions. `what` names the parameter in error details. The
// usual cases (absent, or of the wanted kind) are answered inline; the
// *_other functions convert or fail on the rest.
std::expected<std::int64_t, Error> to_int_other(const Value& v, std::string_view what);
std::expected<std::string_view, Error> to_str_other(const Value& v, std::string_view what);

inline std::expected<std::int64_t, Error> to_int(const Value* v, std::int64_t fallback, std::string_view what) {
    if (v == nullptr) return fallback;
    if (v->is_int()) return v->as_int();
    return to_int_other(*v, what);
}
inline std::expected<bool, Error> to_bool(const Value* v, bool fallback) {
    if (v == nullptr) return fallback;
    if (v->is_bool()) return v->as_bool();
    return truthy(*v);
}
inline std::expected<std::string_view, Error> to_str(const Value* v, std::string_view fallback, std::string_view what) {
    if (v == nullptr) return fallback;
    if (v->is_string()) return std::string_view(v->as_string());
    return to_str_other(*v, what);
}
// A required argument that the call did not pass.
Error missing(std::string_view callee, std::string_view what);
Error bad(std::string_view detail);

}  // namespace vantrel::engine::args
