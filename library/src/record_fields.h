#pragma once
// The fields of the three records as a reader collects them, whatever it reads
// from (JSON text, a document value): each slot stays empty until its field is
// read, `has(index)` tells which were (by declaration index), and `finish()`
// applies the defaults and names the first required field that is missing.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "vantrel/library/definition.h"

namespace vantrel::library::record {

// Keeps a field value a reader produced, or passes its failure on.
template <class T, class E>
std::expected<void, E> store(std::expected<T, E> value, std::optional<T>& slot) {
    if (!value) return std::unexpected(std::move(value.error()));
    slot = std::move(*value);
    return {};
}

struct VariableFields {
    std::optional<std::optional<std::string>> description;
    std::optional<bool> trusted;
    std::optional<PromptVariableType> type;
    std::optional<bool> validation_required;

    bool has(int index) const;
    std::expected<PromptVariable, std::string> finish();
};

struct VariantFields {
    std::optional<std::string> body;
    std::optional<doc::Object> metadata;

    bool has(int index) const;
    std::expected<PromptVariant, std::string> finish();
};

struct DefinitionFields {
    std::optional<std::string> body;
    std::optional<doc::Object> metadata;
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> output_model;
    std::optional<PromptDefinitionRole> role;
    std::optional<std::map<std::string, PromptVariable>> variables;
    std::optional<std::map<std::string, PromptVariant>> variants;

    bool has(int index) const;
    std::expected<PromptDefinition, std::string> finish();
};

}  // namespace vantrel::library::record
