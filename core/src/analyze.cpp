#include "vantrel/core/analyze.h"

#include <algorithm>
#include <array>

#include "environment.h"

namespace vantrel::core {
namespace {

constexpr std::array<std::string_view, 4> kGlobalFunctions = {"range", "dict", "debug", "namespace"};

bool is_global_function(std::string_view name) {
    return std::ranges::find(kGlobalFunctions, name) != kGlobalFunctions.end();
}

}  // namespace

std::expected<std::vector<std::string>, KernelError> referenced_variables(std::string_view source) {
    engine::Environment env;
    auto compiled = compile_arm(env, std::string(source));
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    std::vector<std::string> names = compiled->undeclared_variables();
    std::erase_if(names, [](const std::string& name) { return is_global_function(name); });
    // The engine promises byte order; keeping it here too makes the contract
    // independent of that promise.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace vantrel::core
