#pragma once

#include <string_view>

namespace vantrel::core {

// Version of the rendering kernel.
constexpr std::string_view core_version() { return "0.5.0"; }

}  // namespace vantrel::core
