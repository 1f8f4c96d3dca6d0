#include "vantrel/core/origin.h"
#include "vantrel/library/prompt.h"

namespace vantrel::library {

CheckReport Prompt::check() const {
    CheckReport report;
    // Only the prompt-level key counts; its value is deliberately not examined,
    // the key is a declaration that renders are meant to be guarded.
    if (definition_.metadata.contains("guard")) return report;
    for (std::string_view name : core::untrusted_variables(definition_)) {
        std::string detail = "field `";
        detail += name;
        detail +=
            "` is declared untrusted (`trusted: false`) but the prompt configures no guard (add a `guard` key "
            "under the prompt's `metadata`)";
        report.findings.push_back(Finding{definition_.name, std::nullopt,
                                          FindingKind{FindingKind::Tag::UntrustedWithoutGuard, std::string(name)},
                                          std::move(detail)});
    }
    return report;
}

}  // namespace vantrel::library
