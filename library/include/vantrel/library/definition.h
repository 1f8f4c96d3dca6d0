#pragma once
// The prompt definition document: three records and two enumerations, exactly as
// the readers produce them and the writer writes them.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vantrel/library/document.h"

namespace vantrel::library {

// Numeric order is part of the contract (0, 1, 2).
enum class PromptDefinitionRole { System = 0, User = 1, Assistant = 2 };

std::string_view to_text(PromptDefinitionRole role);
// Case-sensitive: "System" is not a role.
std::optional<PromptDefinitionRole> role_from_text(std::string_view text);

// Type names admitted by the single form ("null" is not one of them).
enum class PromptVariableTypeString { String, Integer, Number, Boolean, Array, Object };
// Type names admitted inside the list form.
enum class PromptVariableTypeArrayItem { String, Integer, Number, Boolean, Array, Object, Null };

std::string_view to_text(PromptVariableTypeString name);
std::string_view to_text(PromptVariableTypeArrayItem name);
std::optional<PromptVariableTypeString> type_string_from_text(std::string_view text);
std::optional<PromptVariableTypeArrayItem> type_item_from_text(std::string_view text);

// Either one bare type name or a list (possibly empty, repeats kept, order kept).
struct PromptVariableType {
    std::variant<PromptVariableTypeString, std::vector<PromptVariableTypeArrayItem>> form =
        PromptVariableTypeString::String;

    bool is_single() const { return form.index() == 0; }
    PromptVariableTypeString single() const { return std::get<0>(form); }
    const std::vector<PromptVariableTypeArrayItem>& list() const { return std::get<1>(form); }

    friend bool operator==(const PromptVariableType&, const PromptVariableType&) = default;
};

struct PromptVariable {
    std::optional<std::string> description;
    bool trusted = false;
    PromptVariableType type;
    bool validation_required = false;

    friend bool operator==(const PromptVariable&, const PromptVariable&) = default;
};

struct PromptVariant {
    std::string body;
    doc::Object metadata;

    friend bool operator==(const PromptVariant&, const PromptVariant&) = default;
};

struct PromptDefinition {
    std::string body;
    doc::Object metadata;
    std::string name;
    std::optional<std::string> output_model;
    PromptDefinitionRole role = PromptDefinitionRole::System;
    std::map<std::string, PromptVariable> variables;
    std::map<std::string, PromptVariant> variants;

    friend bool operator==(const PromptDefinition&, const PromptDefinition&) = default;
};

}  // namespace vantrel::library
