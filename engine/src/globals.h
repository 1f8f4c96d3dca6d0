#pragma once
// The global functions as values a template holds (globals.cpp).

#include <cstdint>
#include <string_view>

#include "vantrel/engine/builtins.h"

namespace vantrel::engine::detail {

// The value of global function `name` (the same object on every call), or
// null when no global function has that name.
const Value* global_function(std::string_view name);
// Whether `callee` is a global function whose result shows the bindings.
bool reveals_bindings(const Object& callee);

// Bit n set when some global function whose result shows the bindings has a
// name n bytes long (mod 64): a test that rules out most names at once.
extern const std::uint64_t kRevealingNameSizes;
bool is_revealing_global(std::string_view name);
// Whether `name` is that of a global function whose result shows the
// bindings. The parser asks for every name it reads, bound or not: a binding
// may shadow the global where the parser cannot tell.
inline bool names_revealing_global(std::string_view name) {
    return ((kRevealingNameSizes >> (name.size() & 63)) & 1) != 0 && is_revealing_global(name);
}

}  // namespace vantrel::engine::detail
