#pragma once
// The fields of the three records as a reader collects them, whatever it reads
// from (JSON text, a document value). `read(index, in)` reads the field with
// that declaration index from a source that has one reader per kind of value,
// each returning std::expected<T, E>:
//   text(), optional_text(), flag(), variable_type(), metadata(), name(),
//   role(), variables(), variants();
// `has(index)` tells whether that field was read already, and `finish()`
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

// The fields read so far, by declaration index. A failed read ends the record,
// so a field counts as read from the moment its reading starts.
class Seen {
public:
    bool has(int index) const { return (mask_ >> index) & 1u; }

protected:
    void mark(int index) { mask_ |= 1u << index; }

private:
    unsigned mask_ = 0;
};

template <class Source>
using Status = std::expected<void, typename decltype(std::declval<Source&>().text())::error_type>;

struct VariableFields : Seen {
    std::optional<std::optional<std::string>> description;
    std::optional<bool> trusted;
    std::optional<PromptVariableType> type;
    std::optional<bool> validation_required;

    template <class Source>
    Status<Source> read(int index, Source& in) {
        mark(index);
        if (index == 0) return store(in.optional_text(), description);
        if (index == 2) return store(in.variable_type(), type);
        return store(in.flag(), index == 1 ? trusted : validation_required);
    }
    std::expected<PromptVariable, std::string> finish();
};

struct VariantFields : Seen {
    std::optional<std::string> body;
    std::optional<doc::Object> metadata;

    template <class Source>
    Status<Source> read(int index, Source& in) {
        mark(index);
        if (index == 0) return store(in.text(), body);
        return store(in.metadata(), metadata);
    }
    std::expected<PromptVariant, std::string> finish();
};

struct DefinitionFields : Seen {
    std::optional<std::string> body;
    std::optional<doc::Object> metadata;
    std::optional<std::string> name;
    std::optional<std::optional<std::string>> output_model;
    std::optional<PromptDefinitionRole> role;
    std::optional<std::map<std::string, PromptVariable>> variables;
    std::optional<std::map<std::string, PromptVariant>> variants;

    template <class Source>
    Status<Source> read(int index, Source& in) {
        mark(index);
        switch (index) {
            case 0: return store(in.text(), body);
            case 1: return store(in.metadata(), metadata);
            case 2: return store(in.name(), name);
            case 3: return store(in.optional_text(), output_model);
            case 4: return store(in.role(), role);
            case 5: return store(in.variables(), variables);
            default: return store(in.variants(), variants);
        }
    }
    std::expected<PromptDefinition, std::string> finish();
};

}  // namespace vantrel::library::record
