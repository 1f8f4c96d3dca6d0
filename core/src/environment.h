#pragma once
// The kernel's fixed template environment and the mapping from engine
// failures to kernel failures. Shared by analysis and rendering.

#include <expected>
#include <string>
#include <string_view>

#include "vantrel/core/kernel_error.h"
#include "vantrel/engine/environment.h"

namespace vantrel::core {

// Every arm is compiled under this name; it shows in engine error texts.
inline constexpr std::string_view kTemplateName = "kernel";

// Classification looks at the engine's error kind only; the one text test is
// the excluded-statement check on syntax errors, which the engine reports as
// "unknown statement <name>".
KernelError classify(const engine::Error& error);

std::expected<engine::Template, KernelError> compile_arm(const engine::Environment& env, std::string source);

}  // namespace vantrel::core
