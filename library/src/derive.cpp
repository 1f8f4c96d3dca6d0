#include "vantrel/library/json.h"
#include "vantrel/library/prompt.h"

namespace vantrel::library {
namespace {

doc::Value overlay_document(DefinitionOverlay overlay) {
    doc::Object out;
    if (overlay.name) out.emplace("name", std::move(*overlay.name));
    if (overlay.role) out.emplace("role", std::string(to_text(*overlay.role)));
    if (overlay.body) out.emplace("body", std::move(*overlay.body));
    // A present empty map is written as an empty object so that it replaces.
    if (overlay.variables) {
        doc::Object variables;
        for (const auto& [name, variable] : *overlay.variables) variables.emplace(name, to_document(variable));
        out.emplace("variables", std::move(variables));
    }
    if (overlay.variants) {
        doc::Object variants;
        for (const auto& [name, variant] : *overlay.variants) variants.emplace(name, to_document(variant));
        out.emplace("variants", std::move(variants));
    }
    if (overlay.output_model) {
        if (*overlay.output_model)
            out.emplace("output_model", std::move(**overlay.output_model));
        else
            out.emplace("output_model", nullptr);
    }
    if (overlay.metadata) out.emplace("metadata", std::move(*overlay.metadata));
    return doc::Value(std::move(out));
}

bool merges_by_entry(std::string_view key) { return key == "variables" || key == "variants" || key == "metadata"; }

void combine(doc::Object& base, doc::Object overlay, MergeStrategy strategy) {
    for (auto& [key, value] : overlay) {
        if (strategy == MergeStrategy::Merge && merges_by_entry(key) && value.is_object()) {
            auto it = base.find(key);
            if (it == base.end()) {
                // The base left an empty map out when it was written.
                base.emplace(key, std::move(value));
            } else if (it->second.is_object()) {
                // The overlay's entry wins as a whole; nested values are never merged.
                doc::Object& target = it->second.as_object();
                for (auto& [entry_key, entry] : value.as_object()) target.insert_or_assign(entry_key, std::move(entry));
            } else {
                it->second = std::move(value);
            }
            continue;
        }
        base.insert_or_assign(key, std::move(value));
    }
}

}  // namespace

std::expected<Prompt, PromptError> Prompt::derive_with(DefinitionOverlay overlay, MergeStrategy strategy) const {
    // The combination works on the written forms so that derivation follows the
    // same field rules as a document read from text.
    doc::Value base = to_document(definition_);
    doc::Value top = overlay_document(std::move(overlay));
    if (!base.is_object()) return std::unexpected(PromptError::load("internal: base is not a JSON object"));
    if (!top.is_object()) return std::unexpected(PromptError::load("internal: overlay is not a JSON object"));

    combine(base.as_object(), std::move(top.as_object()), strategy);

    auto merged = read_definition_document(base);
    if (!merged)
        return std::unexpected(
            PromptError::load("internal: failed to deserialize merged definition: " + merged.error()));
    return from_definition(std::move(*merged));
}

}  // namespace vantrel::library
