#pragma once
// Source analysis: the variables an arm's template reads before assigning them.
// Prompt construction compares them with the declared variables.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/arms.h"
#include "vantrel/core/definition.h"
#include "vantrel/core/kernel_error.h"

namespace vantrel::core {

struct Analysis {
    std::string variant;                 // resolved arm name
    std::vector<std::string> variables;  // referenced root names, ordered by bytes
};

// Compiles `source` in a fresh kernel environment and returns the root names
// it reads, without the environment's global functions.
std::expected<std::vector<std::string>, KernelError> referenced_variables(std::string_view source);

template <KernelDefinition D>
std::expected<Analysis, KernelError> analyze(const D& definition, std::optional<std::string_view> variant) {
    auto arm = select_arm(definition, variant);
    if (!arm) return std::unexpected(std::move(arm.error()));
    auto names = referenced_variables(arm->source);
    if (!names) return std::unexpected(std::move(names.error()));
    return Analysis{std::string(arm->name), std::move(*names)};
}

}  // namespace vantrel::core
