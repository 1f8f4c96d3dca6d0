#include "environment.h"

#include <array>

namespace vantrel::core {
namespace {

constexpr std::array<std::string_view, 6> kExcludedNeedles = {
    "unknown statement include", "unknown statement extends", "unknown statement import",
    "unknown statement from",    "unknown statement macro",   "unknown statement block",
};

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

}  // namespace

KernelError classify(const engine::Error& error) {
    switch (error.kind) {
        case engine::ErrorKind::Syntax: {
            std::string text = error.full_text();
            const std::string lowered = ascii_lower(text);
            // A substring test on purpose: `{% includes %}` is refused like
            // `{% include %}`, so near-miss spellings never slip through as
            // mere parse errors.
            for (std::string_view needle : kExcludedNeedles)
                if (lowered.find(needle) != std::string::npos) return KernelError::excluded_feature(std::move(text));
            return KernelError::parse(std::move(text));
        }
        case engine::ErrorKind::Undefined:
            return KernelError::undefined_variable(error.detail ? *error.detail : error.full_text());
        default: return KernelError::render(error.full_text());
    }
}

std::expected<engine::Template, KernelError> compile_arm(const engine::Environment& env, std::string source) {
    auto compiled = env.compile(kTemplateName, std::move(source));
    if (!compiled) return std::unexpected(classify(compiled.error()));
    return std::move(*compiled);
}

}  // namespace vantrel::core
