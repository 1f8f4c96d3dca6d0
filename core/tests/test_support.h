#pragma once
// A minimal definition shape for exercising the kernel without the document
// layer above it.

#include <map>
#include <string>

namespace vantrel::core::testing {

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
