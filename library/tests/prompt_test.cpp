/*
 * Checks that Prompt::from_definition either keeps a PromptDefinition unchanged or rejects it with
 * exactly one render-kind error row. It also checks that get_source returns the root body or a
 * variant's body. The JSON, YAML and TOML entry points must report a reader failure as a Load
 * error carrying the reader's own text, and a text that reads but breaks a rule as a construction
 * row. Every case is built by `definition`, which fixes the name "p" and the user role, so the
 * cases differ only in body, declared names and variants.
 */
#include "vantrel/library/prompt.h"

#include <gtest/gtest.h>

#include "test_support.h"
#include "vantrel/library/json.h"
#include "vantrel/library/toml.h"
#include "vantrel/library/yaml.h"

namespace vantrel::library {
namespace {

using testing::Row;
using testing::slurp;
using testing::undeclared;
using testing::var;
using testing::variant;

// Each declared name gets the default `var()`: trusted, with no description. The names are moved
// out of the by-value vector.
PromptDefinition definition(std::string body, std::vector<std::string> declared = {},
                            std::map<std::string, PromptVariant> variants = {}) {
    PromptDefinition d;
    d.name = "p";
    d.role = PromptDefinitionRole::User;
    d.body = std::move(body);
    for (auto& name : declared) d.variables.emplace(std::move(name), var());
    d.variants = std::move(variants);
    return d;
}

// ASSERT_FALSE ends the test before `error()` is called on an expected that holds a value.
void expect_single_row(const std::expected<Prompt, PromptError>& got, const Row& row, const std::string& label) {
    ASSERT_FALSE(got.has_value()) << label;
    testing::expect_row(got.error(), row, label);
}

// The row expected when a variant is named exactly `default`, the name that also selects the root
// body.
const Row kReserved{
    "variant", "undefined_variable",
    "variant `default` uses the reserved name for the root body; rename it or move its body to the root"};

TEST(PromptFromDefinition, Violations) {
    struct Case {
        const char* label;
        PromptDefinition definition;
        Row row;
    };
    // In the first case, the reserved-name row wins even though the root's unclosed tag and the
    // variant's include would each fail on their own. In "first undeclared by bytes", `zeta` comes
    // first in the source and `Beta` is declared, yet `alpha` is reported because it sorts first
    // by byte. In "root before variants", the root's `b` is reported ahead of the variant's `a`.
    const Case cases[] = {
        {"reserved name wins over broken templates",
         definition("{{ nope", {}, {{"default", variant("{% include 'x' %}")}}), kReserved},
        {"undeclared in root",
         definition("Hi {{ user }}"),
         {"user", "undefined_variable", undeclared("user", "default")}},
        {"first undeclared by bytes",
         definition("{{ zeta }}{{ alpha }}{{ Beta }}", {"Beta"}),
         {"alpha", "undefined_variable", undeclared("alpha", "default")}},
        {"root before variants",
         definition("{{ b }}", {}, {{"v", variant("{{ a }}")}}),
         {"b", "undefined_variable", undeclared("b", "default")}},
        {"undeclared in variant names it",
         definition("ok", {}, {{"brief", variant("{{ topic }}")}}),
         {"topic", "undefined_variable", undeclared("topic", "brief")}},
        {"parse error drops detail and arm",
         definition("ok", {}, {{"v", variant("{% if %}")}}),
         {"template", "parse", "template parse error"}},
        {"excluded feature",
         definition("{% include 'other' %}"),
         {"template", "excluded_feature", "template uses an excluded feature"}},
    };
    // Each case must yield one row, since expect_row asserts the row count is exactly 1.
    for (const auto& c : cases) expect_single_row(Prompt::from_definition(c.definition), c.row, c.label);
}

TEST(PromptFromDefinition, Accepted) {
    struct Case {
        const char* label;
        PromptDefinition definition;
    };
    // "Default" is accepted because the reserved-name check is case-sensitive. Names bound by
    // `set` or `for`, and the `loop` object, are not counted as reads of undeclared variables.
    const Case cases[] = {
        {"capitalised Default is ordinary", definition("{{ a }}", {"a"}, {{"Default", variant("{{ a }}!")}})},
        {"declared but unreferenced", definition("static", {"unused", "other"})},
        {"no variables, reads none", definition("static {% set x = 1 %}{{ x }}{{ range(2) | list }}")},
        {"empty bodies", definition("", {}, {{"v", variant("")}})},
        {"loop variables are not references",
         definition("{% for i in items %}{{ i }}{{ loop.index }}{% endfor %}", {"items"})},
    };
    for (const auto& c : cases) {
        auto got = Prompt::from_definition(c.definition);
        // On failure this prints the first row's message; `at(0)` throws rather than reading past
        // an empty row list.
        ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().rows().at(0).message;
        // Construction must not rewrite anything, so the stored definition equals the input field
        // for field.
        EXPECT_EQ(got->definition(), c.definition) << c.label;
    }
}

TEST(PromptGetSource, Arms) {
    auto prompt = Prompt::from_definition(definition("root {{ a }}", {"a"}, {{"v", variant("  {{ a }}\n")}}));
    ASSERT_TRUE(prompt.has_value());
    // Both `nullopt` and "default" select the root body, and a variant body comes back byte for
    // byte, including its leading spaces and newline.
    EXPECT_EQ(*prompt->get_source(std::nullopt), "root {{ a }}");
    EXPECT_EQ(*prompt->get_source("default"), "root {{ a }}");
    EXPECT_EQ(*prompt->get_source("v"), "  {{ a }}\n");
    // An unknown arm is an error, not an empty source.
    auto missing = prompt->get_source("w");
    ASSERT_FALSE(missing.has_value());
    ASSERT_EQ(missing.error().rows().size(), 1u);
    EXPECT_EQ(missing.error().rows()[0].field, "variant");
    EXPECT_EQ(missing.error().rows()[0].code, "unknown_variant");
    EXPECT_EQ(missing.error().rows()[0].message, "unknown variant: `w`");
}

TEST(PromptFromJson, ReadsThenConstructs) {
    auto ok = Prompt::from_json(
        R"({"name":"n","role":"user","body":"Hi {{ who }}","variables":{"who":{"trusted":true,"type":"string"}}})");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->definition().name, "n");

    // Reader failures pass the reader's text through unchanged.
    const std::string bad = R"({"name":"n","role":"user"})";
    // The text has no body, so the reader fails. from_json must pass that failure through as a
    // Load error with the same text, not reword it into rows.
    auto load = Prompt::from_json(bad);
    ASSERT_FALSE(load.has_value());
    EXPECT_EQ(load.error().kind(), PromptError::Kind::Load);
    EXPECT_EQ(load.error().text(), read_definition_json(bad).error());

    // A text that reads but breaks an invariant is a construction error.
    auto construct = Prompt::from_json(R"({"name":"n","role":"user","body":"{{ x }}"})");
    expect_single_row(construct, {"x", "undefined_variable", undeclared("x", "default")}, "undeclared from json");
}

TEST(PromptFromText, LoadErrorsCarryReaderText) {
    const std::string yaml = "name: n\nrole: user\n";
    auto y = Prompt::from_yaml(yaml);
    ASSERT_FALSE(y.has_value());
    EXPECT_EQ(y.error().kind(), PromptError::Kind::Load);
    EXPECT_EQ(y.error().text(), read_definition_yaml(yaml).error());

    const std::string toml = "name = \"n\"\nrole = \"user\"\n";
    auto t = Prompt::from_toml(toml);
    ASSERT_FALSE(t.has_value());
    EXPECT_EQ(t.error().kind(), PromptError::Kind::Load);
    EXPECT_EQ(t.error().text(), read_definition_toml(toml).error());
}

TEST(PromptFromText, ReferenceDefinitionInEveryNotation) {
    // VANTREL_SOURCE_DIR is given at build time, and the reference files sit under bench/workload
    // in the source tree.
    const std::string dir = std::string(VANTREL_SOURCE_DIR) + "/bench/workload/";
    auto json = Prompt::from_json(slurp(dir + "definition.json"));
    auto yaml = Prompt::from_yaml(slurp(dir + "definition.yaml"));
    auto toml = Prompt::from_toml(slurp(dir + "definition.toml"));
    ASSERT_TRUE(json.has_value());
    ASSERT_TRUE(yaml.has_value());
    ASSERT_TRUE(toml.has_value());
    EXPECT_EQ(json->definition(), yaml->definition());
    EXPECT_EQ(json->definition(), toml->definition());
    // The root body must equal the standalone template file exactly.
    EXPECT_EQ(*json->get_source(std::nullopt), slurp(dir + "template.j2"));
    // The reference prompt declares `question` untrusted and carries the guard marker.
    EXPECT_TRUE(json->check().passed());
}

}  // namespace
}  // namespace vantrel::library
