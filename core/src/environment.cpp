/*
 * Compiles arm sources and turns engine failures into kernel failures. compile_arm compiles under
 * kTemplateName and hands any engine error to classify, which chooses the kernel kind from the
 * engine kind alone, except that a syntax error whose lowered text holds an excluded-statement
 * needle becomes ExcludedFeature instead of Parse. Each result carries a Cause with the engine's
 * kind, message and line.
 */
#include "environment.h"

#include <array>

namespace vantrel::core {
namespace {

// All lower case, since they are matched against the lowered error text.
constexpr std::array<std::string_view, 6> kExcludedNeedles = {
    "unknown statement include", "unknown statement extends", "unknown statement import",
    "unknown statement from",    "unknown statement macro",   "unknown statement block",
};

// Only A to Z change, so the result keeps the input's length and byte offsets.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The statement word after "unknown statement " in the engine's words, as written.
std::string statement_named(std::string_view message, std::string_view lowered) {
    constexpr std::string_view kLead = "unknown statement ";
    const auto at = lowered.find(kLead);
    if (at == std::string_view::npos) return {};
    // The offset found in the lowered text is valid in `message` because lowering keeps every byte
    // position; "Unknown statement Include x" gives "Include".
    const std::string_view rest = message.substr(at + kLead.size());
    // With no white space after the word, find_first_of gives npos and the rest of the message is
    // returned whole.
    return std::string(rest.substr(0, rest.find_first_of(" \t\r\n")));
}

}  // namespace

KernelError classify(const engine::Error& error) {
    KernelError::Cause cause{error.kind, error.message(), error.line, {}};
    switch (error.kind) {
        case engine::ErrorKind::Syntax: {
            std::string text = error.full_text();
            const std::string lowered = ascii_lower(text);
            // A substring test on purpose: `{% includes %}` is refused like
            // `{% include %}`, so near-miss spellings never slip through as
            // mere parse errors.
            for (std::string_view needle : kExcludedNeedles) {
                if (lowered.find(needle) == std::string::npos) continue;
                cause.statement = statement_named(text, lowered);
                return {KernelError::Kind::ExcludedFeature, std::move(text), std::move(cause)};
            }
            return {KernelError::Kind::Parse, std::move(text), std::move(cause)};
        }
        // The engine's detail, when present, is the payload; otherwise its full text is.
        case engine::ErrorKind::Undefined:
            return {KernelError::Kind::UndefinedVariable, error.detail ? *error.detail : error.full_text(),
                    std::move(cause)};
        default: return {KernelError::Kind::Render, error.full_text(), std::move(cause)};
    }
}

std::expected<engine::Template, KernelError> compile_arm(const engine::Environment& env, std::string source) {
    auto compiled = env.compile(kTemplateName, std::move(source));
    if (!compiled) return std::unexpected(classify(compiled.error()));
    return std::move(*compiled);
}

}  // namespace vantrel::core
