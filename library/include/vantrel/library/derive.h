#pragma once
// Derivation inputs: which top-level fields replace or extend the base's.

#include <map>
#include <optional>
#include <string>

#include "vantrel/library/definition.h"
#include "vantrel/library/document.h"

namespace vantrel::library {

// Numeric values are part of the contract (REPLACE 0, MERGE 1).
enum class MergeStrategy { Replace = 0, Merge = 1 };

// One optional entry per top-level field; an absent entry keeps the base's value.
struct DefinitionOverlay {
    std::optional<std::string> name;
    std::optional<PromptDefinitionRole> role;
    std::optional<std::string> body;
    std::optional<std::map<std::string, PromptVariable>> variables;
    std::optional<std::map<std::string, PromptVariant>> variants;
    // Three states: absent keeps the base's reference, an empty inner value
    // clears it, a text replaces it.
    std::optional<std::optional<std::string>> output_model;
    std::optional<doc::Object> metadata;

    static std::optional<std::optional<std::string>> clear_output_model() {
        return std::optional<std::string>(std::nullopt);
    }
};

}  // namespace vantrel::library
