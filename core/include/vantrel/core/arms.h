#pragma once
// Arm selection: which template of a prompt a request means. The root body is
// the arm "default"; every variant is an arm of its own.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/core/definition.h"
#include "vantrel/core/kernel_error.h"

namespace vantrel::core {

inline constexpr std::string_view kDefaultArm = "default";

// A resolved arm. Both views borrow from the definition (the name from the
// variants map key, or the fixed "default"), so they live as long as it does.
struct Arm {
    std::string_view name;
    std::string_view source;
};

// No name, or exactly "default", is the root body; that rule wins before the
// variants are consulted, so a variant keyed "default" is unreachable here.
template <KernelDefinition D>
std::expected<Arm, KernelError> select_arm(const D& definition, std::optional<std::string_view> variant) {
    if (!variant || *variant == kDefaultArm) return Arm{kDefaultArm, std::string_view(definition.body)};
    auto it = detail::find_by_name(definition.variants, *variant);
    if (it == definition.variants.end()) return std::unexpected(KernelError::unknown_variant(std::string(*variant)));
    return Arm{std::string_view(it->first), std::string_view(it->second.body)};
}

// The arm's source, borrowed from the definition.
template <KernelDefinition D>
std::expected<std::string_view, KernelError> arm_source(const D& definition, std::optional<std::string_view> variant) {
    auto arm = select_arm(definition, variant);
    if (!arm) return std::unexpected(std::move(arm.error()));
    return arm->source;
}

}  // namespace vantrel::core
