#pragma once
// The global functions as values a template holds (globals.cpp).

#include <string_view>

#include "vantrel/engine/builtins.h"

namespace vantrel::engine::detail {

// The value of global function `name` (the same object on every call), or
// null when no global function has that name.
const Value* global_function(std::string_view name);
// Whether `callee` is a global function whose result shows the bindings.
bool reveals_bindings(const Object& callee);

}  // namespace vantrel::engine::detail
