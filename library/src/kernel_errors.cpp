#include "vantrel/library/kernel_errors.h"

#include <string>

namespace vantrel::library {
namespace {

using Kind = core::KernelError::Kind;

FieldError row(std::string field, std::string code, std::string message) {
    return FieldError{std::move(field), std::move(code), std::move(message)};
}

FieldError backticked(std::string field, std::string code, std::string_view lead, std::string_view name) {
    std::string message(lead);
    message += '`';
    message += name;
    message += '`';
    return row(std::move(field), std::move(code), std::move(message));
}

enum class Path { Kernel, Analysis };

FieldError translate(const core::KernelError& error, Path path, bool reveal) {
    const std::string& payload = error.text();
    switch (error.kind()) {
        case Kind::UnknownVariant:
            return backticked("variant", "unknown_variant", "unknown variant: ", payload);
        case Kind::ExcludedFeature:
            return row("template", "excluded_feature", "template uses an excluded feature");
        case Kind::Parse:
            if (path == Path::Analysis) return row("template", "parse", "template parse error");
            return row("template", "parse", "template parse error: " + payload);
        case Kind::UndefinedVariable:
            return backticked(path == Path::Analysis ? std::string("template") : payload, "undefined_variable",
                              "undefined variable at render: ", payload);
        case Kind::Render:
            return row("template", "render", reveal ? payload : std::string("render error"));
        case Kind::GuardAdvisory:
            return row("guard", "render", "guard advisory override is invalid: " + payload);
    }
    return row("", "render", "render error");
}

}  // namespace

PromptError from_kernel(const core::KernelError& error, bool reveal_render_detail) {
    return PromptError::render(translate(error, Path::Kernel, reveal_render_detail));
}

PromptError from_analysis(const core::KernelError& error) {
    return PromptError::render(translate(error, Path::Analysis, false));
}

}  // namespace vantrel::library
