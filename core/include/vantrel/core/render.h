#pragma once
// The kernel's one way of producing text: select the arm, optionally guard it,
// compile, render, and return the text with content-addressed provenance.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/core/arms.h"
#include "vantrel/core/definition.h"
#include "vantrel/core/kernel_error.h"
#include "vantrel/core/origin.h"
#include "vantrel/engine/value.h"

namespace vantrel::core {

using TemplateValue = engine::Value;

struct RenderResult {
    std::string text;
    std::string name;                  // the prompt's name
    std::string variant;               // resolved arm: "default" or the variant name
    std::string template_hash;         // sha256_hex of the arm source as stored, before any guard rewrite
    std::string render_hash;           // sha256_hex of `text`
    std::optional<std::string> guard;  // advisory, present only when the guard was in effect
};

// Renders an already selected arm. `untrusted` is the definition's untrusted
// set when the guard is enabled and empty otherwise.
std::expected<RenderResult, KernelError> render_arm(std::string_view prompt_name, Arm arm,
                                                    const UntrustedSet& untrusted, TemplateValue value,
                                                    const GuardConfig& guard);

// `value` is the template context (a map; anything else leaves every variable
// undefined). It is taken over; pass a copy to render the same value again.
template <KernelDefinition D>
std::expected<RenderResult, KernelError> render(const D& definition, std::optional<std::string_view> variant,
                                                TemplateValue value, const GuardConfig& guard) {
    auto arm = select_arm(definition, variant);
    if (!arm) return std::unexpected(std::move(arm.error()));
    UntrustedSet untrusted;
    if (guard.enabled) untrusted = untrusted_variables(definition);
    return render_arm(definition.name, *arm, untrusted, std::move(value), guard);
}

}  // namespace vantrel::core
