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
        case Kind::UnknownVariant: return backticked("variant", "unknown_variant", "unknown variant: ", payload);
        case Kind::ExcludedFeature: return row("template", "excluded_feature", "template uses an excluded feature");
        case Kind::Parse:
            if (path == Path::Analysis) return row("template", "parse", "template parse error");
            return row("template", "parse", "template parse error: " + payload);
        case Kind::UndefinedVariable:
            return backticked(path == Path::Analysis ? std::string("template") : payload, "undefined_variable",
                              "undefined variable at render: ", payload);
        case Kind::Render: return row("template", "render", reveal ? payload : std::string("render error"));
        case Kind::GuardAdvisory: return row("guard", "render", "guard advisory override is invalid: " + payload);
    }
    return row("", "render", "render error");
}

// The engine words a failure as "<kind>[: <detail>][ (in <template>:<line>)]".
struct Located {
    std::string_view text;  // without the location suffix
    std::size_t line = 0;   // 0 when the engine gave none
};

Located split_location(std::string_view text) {
    constexpr std::string_view kLead = " (in ";
    if (!text.ends_with(')')) return {text};
    const auto at = text.rfind(kLead);
    if (at == std::string_view::npos) return {text};
    const std::string_view inner = text.substr(at + kLead.size(), text.size() - 1 - at - kLead.size());
    const auto colon = inner.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == inner.size() || inner.size() - colon > 10) return {text};
    std::size_t line = 0;
    for (char c : inner.substr(colon + 1)) {
        if (c < '0' || c > '9') return {text};
        line = line * 10 + static_cast<std::size_t>(c - '0');
    }
    return {text.substr(0, at), line};
}

// The statement word after "unknown statement ", as the engine reported it.
std::string excluded_statement(std::string_view text) {
    constexpr std::string_view kLead = "unknown statement ";
    std::string lowered(text);
    for (char& c : lowered)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    const auto at = lowered.find(kLead);
    if (at == std::string::npos) return {};
    std::string_view rest = text.substr(at + kLead.size());
    const auto stop = rest.find_first_of(" \t\r\n");
    return std::string(rest.substr(0, stop));
}

}  // namespace

std::string analysis_note(const core::KernelError& error, std::string_view arm) {
    const Located located = split_location(error.text());
    std::string detail;
    switch (error.kind()) {
        case Kind::Parse: detail = std::string(located.text); break;
        case Kind::ExcludedFeature: {
            std::string statement = excluded_statement(located.text);
            if (!statement.empty()) detail = "excluded statement `" + statement + "`";
            break;
        }
        case Kind::Render:
            // A compile failure's detail stays out like every render detail; where it
            // happened is still worth saying.
            if (located.line == 0) return {};
            break;
        default: return {};
    }
    std::string note = "variant `";
    note += arm;
    note += '`';
    if (located.line > 0) note += ", line " + std::to_string(located.line);
    if (!detail.empty()) note += ": " + detail;
    return note;
}

PromptError from_kernel(const core::KernelError& error, bool reveal_render_detail) {
    return PromptError::render(translate(error, Path::Kernel, reveal_render_detail));
}

PromptError from_analysis(const core::KernelError& error) {
    return PromptError::render(translate(error, Path::Analysis, false));
}

}  // namespace vantrel::library
