/*
 * Tests that Prompt::check reports one `untrusted_without_guard` finding for each variable whose
 * `trusted` flag is false, unless the prompt's own metadata carries a `guard` key. The `make`
 * helper builds a definition named "support" with a fixed body and one variable per map entry,
 * then converts it with Prompt::from_definition. Each test then runs check() and inspects passed()
 * and the findings.
 */
#include <gtest/gtest.h>

#include "vantrel/library/prompt.h"

namespace vantrel::library {
namespace {

// The map argument supplies both the variable names and their `trusted` flags; all other variable
// fields keep their defaults, and metadata and variants are passed through unchanged.
Prompt make(std::map<std::string, bool> trusted, doc::Object metadata = {},
            std::map<std::string, PromptVariant> variants = {}) {
    PromptDefinition d;
    d.name = "support";
    d.body = "static";
    for (const auto& [name, flag] : trusted) {
        PromptVariable v;
        v.trusted = flag;
        d.variables.emplace(name, v);
    }
    d.metadata = std::move(metadata);
    d.variants = std::move(variants);
    auto p = Prompt::from_definition(std::move(d));
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
}

// Builds the exact detail text expected for one finding, so any change to the message wording in
// check() must be mirrored here.
std::string detail(const std::string& name) {
    return "field `" + name +
           "` is declared untrusted (`trusted: false`) but the prompt configures no guard (add a `guard` key under "
           "the prompt's `metadata`)";
}

TEST(Check, PassesWithoutUntrustedVariables) {
    EXPECT_TRUE(make({}).check().passed());
    EXPECT_TRUE(make({{"a", true}, {"b", true}}).check().passed());
}

// The names make byte order differ from dictionary order: uppercase 'A' sorts before every
// lowercase letter, so the expected order is Alpha, beta, zeta. The true-flagged `safe` yields no
// finding, which leaves three.
TEST(Check, OneFindingPerUntrustedNameInByteOrder) {
    const Prompt p = make({{"zeta", false}, {"Alpha", false}, {"beta", false}, {"safe", true}});
    const CheckReport report = p.check();
    ASSERT_EQ(report.findings.size(), 3u);
    EXPECT_FALSE(report.passed());
    const char* order[] = {"Alpha", "beta", "zeta"};
    for (std::size_t i = 0; i < 3; ++i) {
        const Finding& f = report.findings[i];
        EXPECT_EQ(f.prompt, "support");
        EXPECT_FALSE(f.variant.has_value());
        EXPECT_EQ(f.kind.text(), "untrusted_without_guard");
        EXPECT_EQ(f.kind.name, order[i]);
        EXPECT_EQ(f.detail, detail(order[i]));
    }
    // A second run must give an equal report, so the findings must not depend on run-to-run state.
    EXPECT_EQ(p.check(), report);
}

// The marker is the mere presence of the exact key `guard` in the prompt's top-level metadata. Its
// value is ignored, the key match is case-sensitive, and a `guard` in a variant's metadata does
// not count.
TEST(Check, GuardMarker) {
    struct Case {
        const char* label;
        doc::Object metadata;
        std::map<std::string, PromptVariant> variants;
        bool passed;
    };
    PromptVariant marked;
    marked.body = "v";
    marked.metadata = {{"guard", doc::Value(true)}};
    const Case cases[] = {
        {"value false still marks", {{"guard", doc::Value(false)}}, {}, true},
        {"null value still marks", {{"guard", doc::Value(nullptr)}}, {}, true},
        {"empty map still marks", {{"guard", doc::Value(doc::Object{})}}, {}, true},
        {"other keys do not", {{"Guard", doc::Value(true)}}, {}, false},
        {"variant metadata does not", {}, {{"v", marked}}, false},
    };
    // Each case has one untrusted variable, `ticket`, so passed() is true exactly when the marker
    // is recognised.
    for (const auto& c : cases)
        EXPECT_EQ(make({{"ticket", false}}, c.metadata, c.variants).check().passed(), c.passed) << c.label;
}

}  // namespace
}  // namespace vantrel::library
