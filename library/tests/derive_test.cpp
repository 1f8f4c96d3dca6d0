/*
 * Tests Prompt::derive_with, which applies a DefinitionOverlay to a prompt under
 * MergeStrategy::Replace or Merge and returns either a new prompt or an error. `base` sets every
 * field so that each overlay entry has an effect. Scalars replace under both strategies, and
 * output_model can also be cleared. Maps are swapped whole under Replace but merged by top-level
 * key under Merge. The result is validated again, and failures leave the base as it was.
 */
#include <gtest/gtest.h>

#include "test_support.h"
#include "vantrel/library/prompt.h"

namespace vantrel::library {
namespace {

using testing::var;
using testing::variant;

// A base with every field present, so each overlay entry has something to act on.
Prompt base() {
    PromptDefinition d;
    d.name = "base";
    d.role = PromptDefinitionRole::System;
    d.body = "Hello {{ who }}";
    d.output_model = "Answer";
    // `who` is referenced by the body and `topic` by the `brief` variant, so both variables are in
    // use.
    d.variables = {{"who", var(true, "the reader")}, {"topic", var(false)}};
    d.variants = {{"brief", variant("{{ topic }}")}};
    // `limits` holds a nested object so the Merge test can show that a metadata value is replaced
    // whole, not merged into.
    d.metadata = {{"owner", doc::Value("team")}, {"limits", doc::Value(doc::Object{{"a", doc::Value(1)}})}};
    auto p = Prompt::from_definition(std::move(d));
    EXPECT_TRUE(p.has_value());
    return std::move(*p);
}

// An unset overlay changes nothing under either strategy.
TEST(Derive, EmptyOverlayKeepsEverything) {
    const Prompt b = base();
    for (auto strategy : {MergeStrategy::Replace, MergeStrategy::Merge}) {
        auto d = b.derive_with({}, strategy);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->definition(), b.definition());
    }
}

TEST(Derive, ScalarsReplaceUnderBothStrategies) {
    const Prompt b = base();
    for (auto strategy : {MergeStrategy::Replace, MergeStrategy::Merge}) {
        DefinitionOverlay o;
        o.name = "child";
        o.role = PromptDefinitionRole::Assistant;
        o.body = "Bye {{ who }}";
        o.output_model = "Other";
        auto d = b.derive_with(std::move(o), strategy);
        ASSERT_TRUE(d.has_value());
        EXPECT_EQ(d->definition().name, "child");
        EXPECT_EQ(d->definition().role, PromptDefinitionRole::Assistant);
        EXPECT_EQ(d->definition().body, "Bye {{ who }}");
        EXPECT_EQ(d->definition().output_model, "Other");
        // Variables stay equal to the base's because the overlay leaves that map unset.
        EXPECT_EQ(d->definition().variables, b.definition().variables);
    }
}

// output_model has three overlay states: unset keeps the base's "Answer", clear_output_model()
// removes it, and a string replaces it.
TEST(Derive, OutputModelThreeStates) {
    const Prompt b = base();
    for (auto strategy : {MergeStrategy::Replace, MergeStrategy::Merge}) {
        DefinitionOverlay clear;
        clear.output_model = DefinitionOverlay::clear_output_model();
        auto cleared = b.derive_with(std::move(clear), strategy);
        ASSERT_TRUE(cleared.has_value());
        EXPECT_FALSE(cleared->definition().output_model.has_value());

        DefinitionOverlay keep;
        keep.name = "other";
        EXPECT_EQ(b.derive_with(std::move(keep), strategy)->definition().output_model, "Answer");
    }
}

// Under Replace a set map replaces the base's entirely. Keeping only `topic` drops `who`, which
// the body still uses, so derivation fails with an undefined_variable row for `who`.
TEST(Derive, MapsUnderReplace) {
    const Prompt b = base();
    DefinitionOverlay drop_used;
    drop_used.variables = std::map<std::string, PromptVariable>{{"topic", var(false)}};
    auto failed = b.derive_with(std::move(drop_used), MergeStrategy::Replace);
    ASSERT_FALSE(failed.has_value());
    testing::expect_row(failed.error(), {"who", "undefined_variable", testing::undeclared("who", "default")},
                        "variable in use dropped");

    // An empty map under Replace empties the field, whereas under Merge it leaves the base's
    // entries.
    DefinitionOverlay empty;
    empty.variants = std::map<std::string, PromptVariant>{};
    empty.metadata = doc::Object{};
    auto emptied = b.derive_with(std::move(empty), MergeStrategy::Replace);
    ASSERT_TRUE(emptied.has_value());
    EXPECT_TRUE(emptied->definition().variants.empty());
    EXPECT_TRUE(emptied->definition().metadata.empty());
}

// Merge inserts or replaces by key at the top level only. `who` takes the overlay's record with no
// description, `topic` survives, and `extra` is added. Metadata `limits` becomes {b:2}, losing
// a:1, while `owner` is kept.
TEST(Derive, MapsUnderMerge) {
    const Prompt b = base();
    DefinitionOverlay o;
    // Same name: the overlay's record replaces the base's whole, description included.
    o.variables = std::map<std::string, PromptVariable>{{"who", var(false)}, {"extra", var(true)}};
    o.variants = std::map<std::string, PromptVariant>{};
    o.metadata = doc::Object{{"limits", doc::Value(doc::Object{{"b", doc::Value(2)}})}};
    auto d = b.derive_with(std::move(o), MergeStrategy::Merge);
    ASSERT_TRUE(d.has_value()) << d.error().rows().at(0).message;
    const auto& vars = d->definition().variables;
    ASSERT_EQ(vars.size(), 3u);
    EXPECT_EQ(vars.at("who"), var(false));
    EXPECT_EQ(vars.at("topic"), var(false));
    EXPECT_EQ(vars.at("extra"), var(true));
    EXPECT_EQ(d->definition().variants, b.definition().variants);  // empty map merges nothing
    const doc::Object expected_meta{{"owner", doc::Value("team")},
                                    {"limits", doc::Value(doc::Object{{"b", doc::Value(2)}})}};
    EXPECT_EQ(d->definition().metadata, expected_meta);
}

// Merging into a map the base never set acts as inserting into an empty map.
TEST(Derive, MergeIntoAbsentMap) {
    PromptDefinition plain;
    plain.name = "plain";
    plain.body = "x";
    auto b = Prompt::from_definition(plain);
    ASSERT_TRUE(b.has_value());
    DefinitionOverlay o;
    o.variants = std::map<std::string, PromptVariant>{{"v", variant("y")}};
    auto d = b->derive_with(std::move(o), MergeStrategy::Merge);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->definition().variants, (std::map<std::string, PromptVariant>{{"v", variant("y")}}));
}

// Both failures below are checked against a copy taken first, so any change to the base would
// show.
TEST(Derive, FailuresLeaveBaseUntouched) {
    const Prompt b = base();
    const PromptDefinition before = b.definition();

    // A variant named `default` is refused with a row whose field is `variant` and whose code is
    // undefined_variable.
    DefinitionOverlay reserved;
    reserved.variants = std::map<std::string, PromptVariant>{{"default", variant("x")}};
    auto r = b.derive_with(std::move(reserved), MergeStrategy::Merge);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().rows().at(0).field, "variant");
    EXPECT_EQ(r.error().rows().at(0).code, "undefined_variable");

    // An empty name cannot read back: reported as an internal load error.
    DefinitionOverlay unnamed;
    unnamed.name = "";
    auto u = b.derive_with(std::move(unnamed), MergeStrategy::Replace);
    ASSERT_FALSE(u.has_value());
    // The empty name passes the overlay step and is caught when the merged definition is read
    // back. The error is therefore of kind Load, with the name converter's message behind an
    // internal prefix.
    EXPECT_EQ(u.error().kind(), PromptError::Kind::Load);
    EXPECT_EQ(u.error().text(), "internal: failed to deserialize merged definition: shorter than 1 characters");

    // Neither failure altered the base: its definition and its `brief` source are still as built.
    EXPECT_EQ(b.definition(), before);
    EXPECT_EQ(*b.get_source("brief"), "{{ topic }}");
}

}  // namespace
}  // namespace vantrel::library
