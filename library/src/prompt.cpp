#include "vantrel/library/prompt.h"

#include <new>

#include "reader_limits.h"
#include "vantrel/core/analyze.h"
#include "vantrel/core/arms.h"
#include "vantrel/core/render.h"
#include "vantrel/library/json.h"
#include "vantrel/library/kernel_errors.h"
#include "vantrel/library/toml.h"
#include "vantrel/library/yaml.h"
#include "read_error.h"

namespace vantrel::library {
namespace {

// The kernel reads definitions through its own shape; a drift in the document
// model must fail here, not in a render.
static_assert(core::KernelDefinition<PromptDefinition>);

std::optional<PromptError> check_arm(const PromptDefinition& definition, std::optional<std::string_view> variant) {
    auto analysis = core::analyze(definition, variant);
    if (!analysis) {
        const std::string_view arm = variant ? *variant : core::kDefaultArm;
        return from_construction(analysis.error(), arm);
    }
    // Names arrive in byte order, so the first undeclared one is the smallest.
    for (const std::string& name : analysis->variables) {
        if (definition.variables.contains(name)) continue;
        return PromptError::render(FieldError{name, "undefined_variable",
                                              "template references undeclared variable `" + name + "` (variant `" +
                                                  analysis->variant + "`); add it to the prompt's `variables`"})
            .with_site(ErrorSite{analysis->variant, 0, 0, {}});
    }
    return std::nullopt;
}

}  // namespace

std::expected<Prompt, PromptError> Prompt::from_definition(PromptDefinition definition) {
    if (definition.variants.contains(std::string(core::kDefaultArm))) {
        return std::unexpected(PromptError::render(
            FieldError{"variant", "undefined_variable",
                       "variant `default` uses the reserved name for the root body; rename it or move its body to the "
                       "root"}));
    }
    if (auto error = check_arm(definition, std::nullopt)) return std::unexpected(std::move(*error));
    for (const auto& [name, variant] : definition.variants)
        if (auto error = check_arm(definition, std::string_view(name))) return std::unexpected(std::move(*error));
    return Prompt(std::move(definition));
}

namespace {

using Read = std::expected<PromptDefinition, ReadError> (*)(std::string_view);

// A document too large for the memory at hand (to read, or to analyze its
// templates) is a load error like any other unreadable document: reading and
// construction hold everything they build in values that unwind cleanly, and the
// message quotes nothing of the text.
std::expected<Prompt, PromptError> construct(Read read_definition, std::string_view text) try {
    auto read = read_definition(text);
    if (!read) return std::unexpected(PromptError::load(std::move(read.error().text)).with_site(read.error().site));
    return Prompt::from_definition(std::move(*read));
} catch (const std::bad_alloc&) {
    return std::unexpected(PromptError::load(std::string(limits::kOutOfMemory)));
}

}  // namespace

std::expected<Prompt, PromptError> Prompt::from_json(std::string_view text) {
    return construct(&read_definition_json_sited, text);
}

std::expected<Prompt, PromptError> Prompt::from_yaml(std::string_view text) {
    return construct(&read_definition_yaml_sited, text);
}

std::expected<Prompt, PromptError> Prompt::from_toml(std::string_view text) {
    return construct(&read_definition_toml_sited, text);
}

std::expected<std::string_view, PromptError> Prompt::get_source(std::optional<std::string_view> variant) const {
    auto source = core::arm_source(definition_, variant);
    if (!source) return std::unexpected(from_kernel(source.error(), false));
    return *source;
}

std::expected<RenderResult, PromptError> Prompt::render(std::optional<std::string_view> variant, TemplateValue value,
                                                        const GuardConfig& guard, bool reveal_render_detail) const {
    auto result = core::render(definition_, variant, std::move(value), guard);
    if (!result) return std::unexpected(from_kernel(result.error(), reveal_render_detail));
    return std::move(*result);
}

}  // namespace vantrel::library
