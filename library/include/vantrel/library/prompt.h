#pragma once
// The validated prompt: a definition that has passed every construction
// invariant. It never changes; derivation builds a new one.

#include <expected>
#include <optional>
#include <string_view>

#include "vantrel/core/render.h"
#include "vantrel/library/check.h"
#include "vantrel/library/definition.h"
#include "vantrel/library/derive.h"
#include "vantrel/library/error.h"

namespace vantrel::library {

// The kernel's render vocabulary under the library's names, so that a caller of
// Prompt::render needs no layer below this one: the template context a render binds
// (a map of variable name to value), the guard choice, and the text with provenance.
using TemplateValue = core::TemplateValue;
using GuardConfig = core::GuardConfig;
using RenderResult = core::RenderResult;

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

    // Renders an arm (none: the root body) with `value` as the template context. The
    // value is taken over; pass a copy to render the same value again. Failures are
    // rows; render-time engine detail, which may quote bound values, appears in them
    // only when `reveal_render_detail` is set.
    std::expected<RenderResult, PromptError> render(std::optional<std::string_view> variant, TemplateValue value,
                                                    const GuardConfig& guard, bool reveal_render_detail) const;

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
