#pragma once
// Kernel failures as library rows. Render-time engine detail may quote bound
// values, so it stays out of a row unless the caller opted in; names of
// variants and variables and template-syntax detail are always shown.

#include "vantrel/core/kernel_error.h"
#include "vantrel/library/error.h"

namespace vantrel::library {

// After a render, a source lookup or a composition entry. `reveal_render_detail`
// only changes the row of a Render failure.
PromptError from_kernel(const core::KernelError& error, bool reveal_render_detail);

// After source analysis during construction: parse detail is dropped and an
// undefined value is reported against the template.
PromptError from_analysis(const core::KernelError& error);

}  // namespace vantrel::library
