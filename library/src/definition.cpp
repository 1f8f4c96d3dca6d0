/*
 * Converts roles and variable type names to and from text through two fixed tables, where an
 * enumerator's numeric value is its index in the table. Reading text is a linear search for an
 * exact, case-sensitive match. A single type name never matches the last table entry, "null",
 * while an array item name can match every entry.
 */
#include "vantrel/library/definition.h"

#include <array>

namespace vantrel::library {

namespace {
constexpr std::array<std::string_view, 3> kRoles = {"system", "user", "assistant"};
// The order must match the enumerators of both type enumerations, because to_text indexes this
// table by an enumerator's value and the readers cast a found index back to an enumerator.
constexpr std::array<std::string_view, 7> kTypeNames = {"string", "integer", "number", "boolean",
                                                        "array",  "object",  "null"};
}  // namespace

std::string_view to_text(PromptDefinitionRole role) { return kRoles[static_cast<int>(role)]; }

std::optional<PromptDefinitionRole> role_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kRoles.size(); ++i)
        if (kRoles[i] == text) return static_cast<PromptDefinitionRole>(i);
    return std::nullopt;
}

std::string_view to_text(PromptVariableTypeString name) { return kTypeNames[static_cast<int>(name)]; }
std::string_view to_text(PromptVariableTypeArrayItem name) { return kTypeNames[static_cast<int>(name)]; }

std::optional<PromptVariableTypeString> type_string_from_text(std::string_view text) {
    // `i + 1` stops before the last entry, so "null" gives nullopt here, while type_item_from_text
    // returns index 6 for it.
    for (std::size_t i = 0; i + 1 < kTypeNames.size(); ++i)
        if (kTypeNames[i] == text) return static_cast<PromptVariableTypeString>(i);
    return std::nullopt;
}

std::optional<PromptVariableTypeArrayItem> type_item_from_text(std::string_view text) {
    for (std::size_t i = 0; i < kTypeNames.size(); ++i)
        if (kTypeNames[i] == text) return static_cast<PromptVariableTypeArrayItem>(i);
    return std::nullopt;
}

}  // namespace vantrel::library
