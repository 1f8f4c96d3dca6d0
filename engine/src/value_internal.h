#pragma once
// Engine-internal helpers over values, shared by the evaluator and value.cpp.

#include <string>

#include "vantrel/engine/value.h"

namespace vantrel::engine {

// Printed form; returns false when an undefined value was met anywhere
// inside (strict mode must then fail instead of printing nothing).
bool append_printed_strict(std::string& out, const Value& v);

}  // namespace vantrel::engine
