#include "vantrel/core/analyze.h"

#include <algorithm>

#include "environment.h"
#include "vantrel/engine/builtins.h"

namespace vantrel::core {

std::expected<std::vector<std::string>, KernelError> referenced_variables(std::string_view source) {
    engine::Environment env;
    auto compiled = compile_arm(env, std::string(source));
    if (!compiled) return std::unexpected(std::move(compiled.error()));
    std::vector<std::string> names = compiled->undeclared_variables();
    // The global functions are the engine's, not variables a caller supplies.
    std::erase_if(names, [](const std::string& name) { return engine::is_global_function(name); });
    // The engine promises byte order; keeping it here too makes the contract
    // independent of that promise.
    std::ranges::sort(names);
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace vantrel::core
