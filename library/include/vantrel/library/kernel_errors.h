#pragma once
// Kernel failures as library rows. Render-time engine detail may quote bound
// values, so it stays out of a row unless the caller opted in; names of
// variants and variables and template-syntax detail are always shown.

#include <optional>
#include <string>
#include <string_view>

#include "vantrel/core/kernel_error.h"
#include "vantrel/library/error.h"

namespace vantrel::library {

// After a render, a source lookup or a composition entry. `reveal_render_detail`
// only changes the row of a Render failure. A render stopped by a limit carries the
// limit's fixed words ("limit exceeded: template does too much work", ...) as its note.
PromptError from_kernel(const core::KernelError& error, bool reveal_render_detail);

// After source analysis during construction: parse detail is dropped and an
// undefined value is reported against the template.
PromptError from_analysis(const core::KernelError& error);

// What the fixed construction row leaves out, for the author of arm `arm`: the line
// within the arm and the parser's detail, or the excluded statement's name, as
// "variant `NAME`, line N: DETAIL" (", line N" only when the engine gave a line).
// Empty for failures that have nothing to add. Construction binds no values, so the
// texts describe template syntax only.
std::string analysis_note(const core::KernelError& error, std::string_view arm);

// The same as data: the arm, the line within it, and the detail; absent where the
// note is empty.
std::optional<ErrorSite> analysis_site(const core::KernelError& error, std::string_view arm);

// A construction failure of arm `arm`: from_analysis with its note and site.
PromptError from_construction(const core::KernelError& error, std::string_view arm);

}  // namespace vantrel::library
