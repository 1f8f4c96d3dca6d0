#pragma once
// Shared helpers for the kernel's tests: a minimal definition shape for
// exercising the kernel without the document layer above it, and the
// engine's table helpers.

#include <map>
#include <string>

#include "../../engine/tests/test_support.h"

namespace vantrel::core::testing {

using engine::testing::Case;
using engine::testing::expect_each;

struct Variable {
    bool trusted = true;
};

struct Variant {
    std::string body;
};

struct Definition {
    std::string name = "greeting";
    std::string body;
    std::map<std::string, Variable> variables;
    std::map<std::string, Variant> variants;
};

}  // namespace vantrel::core::testing
