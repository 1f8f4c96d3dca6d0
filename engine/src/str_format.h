// Python's str.format, the `.format(...)` method of strings: replacement
// fields with positional or keyword arguments, .attr and [key] steps, !r/!s/!a
// conversions and the format mini-language after the colon (no nested fields).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "vantrel/engine/context.h"
#include "vantrel/engine/error.h"

namespace vantrel::engine {

std::expected<std::string, Error> str_format(Context& ctx, std::string_view fmt, const CallArgs& args);

}  // namespace vantrel::engine
