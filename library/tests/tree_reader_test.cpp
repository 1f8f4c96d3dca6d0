/*
 * Tests read_definition_tree directly on hand-built node trees, with no text parser in front.
 * Builder gives each node it creates the next line number, so a test can name the node an error
 * points at by that number. The parameterised suite checks the message, the dotted path and that
 * node together. Options from toml() turn on the array form of variables and variants. Other tests
 * cover date-time markers in metadata, path steps that keep dots inside a key, and a Stop node
 * whose text ends reading as a complete error.
 */
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>

#include "tree.h"

namespace vantrel::library::tree {
namespace {

// Builds trees the way a reader of a strict notation (TOML) would: keys are text,
// every node gets its own line so a test can tell which node an error points at.
class Builder {
public:
    const Node& str(std::string text) { return tree_.make_string(std::move(text), next()); }
    const Node& boolean(bool b) { return leaf(Kind::Bool, &Node::boolean, b); }
    const Node& uint(std::uint64_t v) { return leaf(Kind::Unsigned, &Node::uint_value, v); }
    const Node& real(double v) { return leaf(Kind::Float, &Node::float_value, v); }
    const Node& datetime(std::string text) { return leaf(Kind::Datetime, &Node::text, std::move(text)); }
    const Node& map(std::initializer_list<std::pair<std::string, const Node*>> entries) {
        Node& n = tree_.make(Kind::Mapping, next());
        for (const auto& [k, v] : entries) Tree::insert(n, str(k), *v);
        return n;
    }
    const Node& seq(std::initializer_list<const Node*> items) {
        Node& n = tree_.make(Kind::Sequence, next());
        for (const Node* i : items) Tree::append(n, *i);
        return n;
    }
    // The three required fields plus whatever else is given.
    const Node& definition(std::initializer_list<std::pair<std::string, const Node*>> extra) {
        Node& n = tree_.make(Kind::Mapping, next());
        Tree::insert(n, str("body"), str("Hi"));
        Tree::insert(n, str("name"), str("n"));
        Tree::insert(n, str("role"), str("user"));
        for (const auto& [k, v] : extra) Tree::insert(n, str(k), *v);
        return n;
    }

private:
    Mark next() { return Mark{++line_, 1, 0}; }
    template <class T>
    const Node& leaf(Kind kind, T Node::*field, T value) {
        Node& n = tree_.make(kind, next());
        n.*field = std::move(value);
        return n;
    }
    Tree tree_;
    std::uint32_t line_ = 0;
};

// Positional nested records are the reading mode under test in most cases here.
Options toml() {
    Options o;
    o.positional_nested_records = true;
    return o;
}

// A three-element variable and a one-element variant leave validation_required false and metadata
// empty.
TEST(TreeReader, PositionalVariableAndVariantTakeDefaults) {
    Builder b;
    const Node& root = b.definition({
        {"variables", &b.map({{"t", &b.seq({&b.str("about"), &b.boolean(true), &b.str("string")})}})},
        {"variants", &b.map({{"v", &b.seq({&b.str("Short")})}})},
    });
    auto r = read_definition_tree(root, toml());
    ASSERT_TRUE(r) << r.error().message;
    const PromptVariable& t = r->variables.at("t");
    EXPECT_EQ(t.description, "about");
    EXPECT_TRUE(t.trusted);
    EXPECT_FALSE(t.validation_required);
    EXPECT_EQ(r->variants.at("v").body, "Short");
    EXPECT_TRUE(r->variants.at("v").metadata.empty());
}

struct ErrorCase {
    const char* label;
    std::string message;
    std::string path;
    std::uint32_t line;  // of the node the error points at
};

// Each case builds its own tree; the expected node is named by its line.
struct TreeCase {
    ErrorCase expect;
    // build must return a node made by the Builder it is given, which stays alive for the whole
    // read.
    const Node& (*build)(Builder&);
};

class TreeReaderError : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeReaderError, ReportsMessagePathAndNode) {
    Builder b;
    const Node& root = GetParam().build(b);
    auto r = read_definition_tree(root, toml());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, GetParam().expect.message);
    EXPECT_EQ(r.error().path, GetParam().expect.path);
    ASSERT_NE(r.error().node, nullptr);
    EXPECT_EQ(r.error().node->start.line, GetParam().expect.line);
    // Shape errors are not complete; the last test shows a Stop node producing a complete one.
    EXPECT_FALSE(r.error().complete);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, TreeReaderError,
    ::testing::Values(
        // Lines: each node takes the next line in construction order (children first).
        TreeCase{
            {"short_variable", "invalid length 1, expected struct PromptVariable with 4 elements", "variables.t", 2},
            [](Builder& b) -> const Node& {
                return b.definition({{"variables", &b.map({{"t", &b.seq({&b.str("d")})}})}});
            }},
        TreeCase{{"empty_variant", "invalid length 0, expected struct PromptVariant with 2 elements", "variants.v", 1},
                 [](Builder& b) -> const Node& {
                     return b.definition({{"variants", &b.map({{"v", &b.seq({})}})}});
                 }},
        TreeCase{
            {"surplus_variant", "invalid length 3, expected struct PromptVariant with 2 elements", "variants.v", 4},
            [](Builder& b) -> const Node& {
                return b.definition({{"variants", &b.map({{"v", &b.seq({&b.str("x"), &b.map({}), &b.str("y")})}})}});
            }},
        TreeCase{{"no_text_from_integer", "invalid type: integer `5`, expected a string", "body", 1},
                 [](Builder& b) -> const Node& {
                     Builder& bb = b;
                     const Node& five = bb.uint(5);
                     return bb.map({{"body", &five}, {"name", &bb.str("n")}, {"role", &bb.str("user")}});
                 }},
        TreeCase{{"missing_type", "missing field `type`", "variables.t", 2},
                 [](Builder& b) -> const Node& {
                     return b.definition({{"variables", &b.map({{"t", &b.map({{"trusted", &b.boolean(true)}})}})}});
                 }},
        TreeCase{{"untagged_at_type", "data did not match any variant of untagged enum PromptVariableType",
                  "variables.t.type", 2},
                 [](Builder& b) -> const Node& {
                     return b.definition(
                         {{"variables",
                           &b.map({{"t", &b.map({{"trusted", &b.boolean(true)}, {"type", &b.real(1.5)}})}})}});
                 }},
        TreeCase{{"float_found", "invalid type: floating point `2.0`, expected a boolean", "variables.t.trusted", 1},
                 [](Builder& b) -> const Node& {
                     return b.definition({{"variables", &b.map({{"t", &b.map({{"trusted", &b.real(2.0)}})}})}});
                 }},
        TreeCase{
            {"datetime_is_no_text", "invalid type: map, expected a string", "variants.v.body", 1},
            [](Builder& b) -> const Node& {
                // A datetime leaf reads as the marker map, so where text is wanted it is reported
                // as a map.
                return b.definition({{"variants", &b.map({{"v", &b.map({{"body", &b.datetime("1979-05-27")}})}})}});
            }},
        TreeCase{{"role_not_text", "wanted string or table", "role", 1},
                 [](Builder& b) -> const Node& {
                     const Node& role = b.boolean(true);
                     return b.map({{"body", &b.str("x")}, {"name", &b.str("n")}, {"role", &role}});
                 }}),
    [](const auto& info) { return std::string(info.param.expect.label); });

TEST(TreeReader, DatetimeInMetadataBecomesMarkerObject) {
    Builder b;
    const Node& root =
        b.definition({{"metadata", &b.map({{"when", &b.datetime("1979-05-27T07:32:00Z")}, {"n", &b.real(0.5)}})}});
    auto r = read_definition_tree(root, toml());
    ASSERT_TRUE(r) << r.error().message;
    doc::Object marker;
    marker.emplace("$__toml_private_datetime", doc::Value("1979-05-27T07:32:00Z"));
    EXPECT_EQ(r->metadata.at("when"), doc::Value(marker));
    EXPECT_EQ(r->metadata.at("n"), doc::Value(0.5));
}

TEST(TreeReader, PathStepsNameEveryLevel) {
    Builder b;
    // The key a.b is one string node, so the path keeps it as one step even though it contains a
    // dot.
    const Node& root = b.definition({{"variables", &b.map({{"a.b", &b.map({{"trusted", &b.str("no")}})}})}});
    auto r = read_definition_tree(root, toml());
    ASSERT_FALSE(r);
    ASSERT_EQ(r.error().steps.size(), 3u);
    EXPECT_EQ(r.error().steps[0].key, "variables");
    EXPECT_EQ(r.error().steps[1].key, "a.b");  // a key with a dot stays one step
    EXPECT_EQ(r.error().steps[2].key, "trusted");
}

TEST(TreeReader, StopNodeEndsReadingWithItsText) {
    Tree t;
    // Every Mark is zero here; the error is checked by its text and completeness, not by position.
    Node& root = t.make(Kind::Mapping, Mark{});
    Node& stop = t.make(Kind::Stop, Mark{});
    stop.text = "something broke at line 9 column 1";
    Tree::insert(root, t.make_string("body", Mark{}), stop);
    auto r = read_definition_tree(root, Options{});
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().complete);
    EXPECT_EQ(r.error().message, "something broke at line 9 column 1");
}

}  // namespace
}  // namespace vantrel::library::tree
