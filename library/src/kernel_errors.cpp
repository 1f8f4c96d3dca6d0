/*
 * Converts kernel errors into the library's PromptError values, choosing a field, code and message
 * for each error kind. translate does the mapping with two wordings. The Kernel path is used for
 * renders and source lookups. The Analysis path is used while constructing a prompt; it withholds
 * parse payloads and files undefined variables under "template". analysis_site and analysis_note
 * add where a construction failure happened (the variant arm, a line and a detail), and
 * from_construction combines all three.
 */
#include "vantrel/library/kernel_errors.h"

#include <cstdint>
#include <optional>
#include <string>

namespace vantrel::library {
namespace {

using Kind = core::KernelError::Kind;

FieldError row(std::string field, std::string code, std::string message) {
    return FieldError{std::move(field), std::move(code), std::move(message)};
}

// Example: lead "unknown variant: " with name "x" gives the message "unknown variant: `x`".
FieldError backticked(std::string field, std::string code, std::string_view lead, std::string_view name) {
    std::string message(lead);
    message += '`';
    message += name;
    message += '`';
    return row(std::move(field), std::move(code), std::move(message));
}

enum class Path { Kernel, Analysis };

// reveal only affects Render errors; when it is false the payload is replaced by the fixed text
// "render error".
FieldError translate(const core::KernelError& error, Path path, bool reveal) {
    const std::string& payload = error.text();
    switch (error.kind()) {
        case Kind::UnknownVariant: return backticked("variant", "unknown_variant", "unknown variant: ", payload);
        case Kind::ExcludedFeature: return row("template", "excluded_feature", "template uses an excluded feature");
        case Kind::Parse:
            if (path == Path::Analysis) return row("template", "parse", "template parse error");
            return row("template", "parse", "template parse error: " + payload);
        case Kind::UndefinedVariable:
            // On the kernel path the field is the variable's own name, taken from the payload; on
            // the analysis path it is "template".
            return backticked(path == Path::Analysis ? std::string("template") : payload, "undefined_variable",
                              "undefined variable at render: ", payload);
        case Kind::Render: return row("template", "render", reveal ? payload : std::string("render error"));
        case Kind::GuardAdvisory: return row("guard", "render", "guard advisory override is invalid: " + payload);
    }
    // Reached only if kind holds a value outside the enumerators listed above.
    return row("", "render", "render error");
}

}  // namespace

// A site is returned for Parse and ExcludedFeature errors, and for a Render error only when its
// cause carries a positive line; every other kind gives nullopt. The line stays 0 when there is no
// cause or its line is not positive. A Parse detail comes from the cause's message, or from the
// error text when there is no cause.
std::optional<ErrorSite> analysis_site(const core::KernelError& error, std::string_view arm) {
    const auto& cause = error.cause();
    ErrorSite site;
    site.arm = std::string(arm);
    if (cause && cause->line > 0) site.line = static_cast<std::uint32_t>(cause->line);
    switch (error.kind()) {
        case Kind::Parse: site.detail = cause ? cause->message : error.text(); break;
        case Kind::ExcludedFeature:
            if (cause && !cause->statement.empty()) site.detail = "excluded statement `" + cause->statement + "`";
            break;
        case Kind::Render:
            // A compile failure's detail stays out like every render detail; where it
            // happened is still worth saying.
            if (site.line == 0) return std::nullopt;
            break;
        default: return std::nullopt;
    }
    return site;
}

std::string analysis_note(const core::KernelError& error, std::string_view arm) {
    const std::optional<ErrorSite> site = analysis_site(error, arm);
    if (!site) return {};
    std::string note = "variant `";
    note += arm;
    note += '`';
    if (site->line > 0) note += ", line " + std::to_string(site->line);
    if (!site->detail.empty()) note += ": " + site->detail;
    return note;
}

PromptError from_kernel(const core::KernelError& error, bool reveal_render_detail) {
    PromptError out = PromptError::render(translate(error, Path::Kernel, reveal_render_detail));
    // A limit's words are fixed and quote nothing, so the note names it whatever the
    // caller chose to reveal.
    const auto& cause = error.cause();
    if (error.kind() == Kind::Render && cause && cause->kind == engine::ErrorKind::LimitExceeded)
        return std::move(out).with_note(cause->message);
    return out;
}

PromptError from_construction(const core::KernelError& error, std::string_view arm) {
    // The base error comes from the analysis wording. The note and the site are built from the
    // same error and arm, so they name the same place.
    return from_analysis(error).with_note(analysis_note(error, arm)).with_site(analysis_site(error, arm));
}

PromptError from_analysis(const core::KernelError& error) {
    return PromptError::render(translate(error, Path::Analysis, false));
}

}  // namespace vantrel::library
