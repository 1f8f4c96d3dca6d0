#pragma once
// The validated prompt: a definition that has passed every construction
// invariant. It never changes; derivation builds a new one.

#include <expected>
#include <optional>
#include <string_view>

#include "vantrel/library/check.h"
#include "vantrel/library/definition.h"
#include "vantrel/library/derive.h"
#include "vantrel/library/error.h"

namespace vantrel::library {

class Prompt {
public:
    // Checks, in order: no variant uses the reserved name "default"; the root
    // body, then each variant, compiles without excluded features and reads no
    // undeclared variable. Only the first violation is reported.
    static std::expected<Prompt, PromptError> from_definition(PromptDefinition definition);

    // Read failures are Load errors carrying the reader's text unchanged.
    static std::expected<Prompt, PromptError> from_json(std::string_view text);
    static std::expected<Prompt, PromptError> from_yaml(std::string_view text);
    static std::expected<Prompt, PromptError> from_toml(std::string_view text);

    const PromptDefinition& definition() const { return definition_; }

    // The unrendered source of an arm, borrowed from this prompt.
    std::expected<std::string_view, PromptError> get_source(std::optional<std::string_view> variant) const;

    // A new prompt from this one's fields overlaid with `overlay`; this prompt
    // is left as it was whatever the outcome.
    std::expected<Prompt, PromptError> derive_with(DefinitionOverlay overlay, MergeStrategy strategy) const;

    // Lint: every untrusted variable of a prompt without a top-level `guard`
    // metadata key is a finding. Never fails.
    CheckReport check() const;

private:
    explicit Prompt(PromptDefinition definition) : definition_(std::move(definition)) {}

    PromptDefinition definition_;
};

}  // namespace vantrel::library
