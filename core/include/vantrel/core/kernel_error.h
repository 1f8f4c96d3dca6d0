#pragma once
// The kernel's one failure value. Every kernel operation returns either its
// result or one of these; nothing in the kernel throws or aborts.

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/engine/error.h"

namespace vantrel::core {

class KernelError {
public:
    // The order is part of the contract: callers switch over it and the
    // Python layer exposes the numeric values.
    enum class Kind {
        UnknownVariant,     // payload: the requested variant name, unchanged
        ExcludedFeature,    // payload: the engine's full syntax-error text
        Parse,              // payload: the engine's full syntax-error text
        UndefinedVariable,  // payload: the engine's detail, else its full text
        Render,             // payload: the engine's full error text
        GuardAdvisory,      // payload: the reason the advisory override was refused
    };

    // An engine failure as data beside the payload, so that callers never read the
    // payload back: the engine's kind, its words without the location, the line
    // within the arm's template (0 when the engine gave none), and for an excluded
    // statement its name as written (empty when the text names none).
    struct Cause {
        engine::ErrorKind kind = engine::ErrorKind::InvalidOperation;
        std::string message;
        int line = 0;
        std::string statement;
    };

    KernelError(Kind kind, std::string text, std::optional<Cause> cause = std::nullopt)
        : kind_(kind), text_(std::move(text)), cause_(std::move(cause)) {}

    static KernelError unknown_variant(std::string name) { return {Kind::UnknownVariant, std::move(name)}; }
    static KernelError excluded_feature(std::string text) { return {Kind::ExcludedFeature, std::move(text)}; }
    static KernelError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    static KernelError undefined_variable(std::string text) { return {Kind::UndefinedVariable, std::move(text)}; }
    static KernelError render(std::string text) { return {Kind::Render, std::move(text)}; }
    static KernelError guard_advisory(std::string text) { return {Kind::GuardAdvisory, std::move(text)}; }

    Kind kind() const { return kind_; }
    const std::string& text() const { return text_; }
    // Present when the engine failed; absent for the kernel's own failures.
    const std::optional<Cause>& cause() const { return cause_; }

    // The contract's identity: kind and payload. The cause is read from the same
    // engine failure as the payload, so it adds nothing to compare.
    friend bool operator==(const KernelError& a, const KernelError& b) {
        return a.kind_ == b.kind_ && a.text_ == b.text_;
    }

private:
    Kind kind_;
    std::string text_;
    std::optional<Cause> cause_;
};

// Stable lower-case name of a kind, for diagnostics and test output.
constexpr std::string_view kind_name(KernelError::Kind kind) {
    switch (kind) {
        case KernelError::Kind::UnknownVariant: return "unknown_variant";
        case KernelError::Kind::ExcludedFeature: return "excluded_feature";
        case KernelError::Kind::Parse: return "parse";
        case KernelError::Kind::UndefinedVariable: return "undefined_variable";
        case KernelError::Kind::Render: return "render";
        case KernelError::Kind::GuardAdvisory: return "guard_advisory";
    }
    return "unknown";
}

}  // namespace vantrel::core
