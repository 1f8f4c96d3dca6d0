#pragma once
// The lint report: advisory findings about a constructed prompt.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel::library {

struct FindingKind {
    enum class Tag { UntrustedWithoutGuard };
    Tag tag = Tag::UntrustedWithoutGuard;
    std::string name;  // the variable the finding is about

    // Stable text that callers match on.
    std::string_view text() const { return "untrusted_without_guard"; }

    friend bool operator==(const FindingKind&, const FindingKind&) = default;
};

struct Finding {
    std::string prompt;                  // the prompt's name
    std::optional<std::string> variant;  // none for prompt-level findings
    FindingKind kind;
    std::string detail;  // built from names only, never from values

    friend bool operator==(const Finding&, const Finding&) = default;
};

struct CheckReport {
    std::vector<Finding> findings;

    bool passed() const { return findings.empty(); }

    friend bool operator==(const CheckReport&, const CheckReport&) = default;
};

}  // namespace vantrel::library
