// Definition records read from JSON text and from document values, the shape
// messages with their positions, the positional form, and the written form.

#include <gtest/gtest.h>

#include "test_support.h"
#include "vantrel/library/json.h"

namespace vantrel::library {
namespace {

// Reads a definition from JSON text and renders either "ok" followed by its written form or the
// error text, so each Case row compares against a single string.
std::string read(std::string_view text) {
    return testing::written_or_error(read_definition_json(text), write_definition_json);
}

using testing::Case;

// The field list that top-level unknown-field messages append, in sorted order rather than the
// order the fields are read.
constexpr std::string_view kDefinitionFields =
    "one of `body`, `metadata`, `name`, `output_model`, `role`, `variables`, `variants`";

// Only body, name and role are required. The written form leaves out empty maps and an absent
// output model, and writes keys sorted (body, name, role) rather than in input order.
TEST(DefinitionJson, SmallestDefinitionWritesBackItsThreeFields) {
    auto d = read_definition_json(R"({"role":"user","name":"n","body":"Hi {{ x }}"})");
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(d->role, PromptDefinitionRole::User);
    EXPECT_TRUE(d->metadata.empty() && d->variables.empty() && d->variants.empty());
    EXPECT_FALSE(d->output_model);
    EXPECT_EQ(write_definition_json(*d), R"({"body":"Hi {{ x }}","name":"n","role":"user"})");
}

// Column 46 is the closing quote of the `version` key. Positions name the last byte consumed, so
// an unknown field is reported before its value is read.
TEST(DefinitionJson, ShapeMessagesAndPositions) {
    const std::string unknown_top =
        "unknown field `version`, expected " + std::string(kDefinitionFields) + " at line 1 column 46";
    // Missing fields are reported at the closing brace and name the first absent field in
    // declaration order: `{"body":"b","name":"n"}` reports `role` at column 23. Scalars of the
    // wrong type are reported at their last byte, so `null` at 9–12 gives column 12. Containers
    // are reported before they are entered: `{"body":[1]}` gives column 8, the colon. Role names
    // are case-sensitive.
    const Case<> cases[] = {
        // Missing fields: the first in declaration order, at the end of the record.
        {"{}", "missing field `body` at line 1 column 2"},
        {R"({"body":"b","name":"n"})", "missing field `role` at line 1 column 23"},
        {"{\"body\":\"b\",\n\"role\":\"user\"\n}", "missing field `name` at line 3 column 1"},
        // Unknown and duplicate fields: right after the key.
        {R"({"body":"b","name":"n","role":"user","version":1})", unknown_top},
        {R"({"body":"b","body":"c"})", "duplicate field `body` at line 1 column 18"},
        {R"({"body":"b","output_model":null,"output_model":null})",
         "duplicate field `output_model` at line 1 column 46"},
        // Wrong JSON types: after the offending scalar, before a container.
        {R"({"body":null})", "invalid type: null, expected a string at line 1 column 12"},
        {R"({"body":5})", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {R"({"body":-5})", "invalid type: integer `-5`, expected a string at line 1 column 10"},
        {R"({"body":2.0})", "invalid type: floating point `2.0`, expected a string at line 1 column 11"},
        {R"({"body":true})", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {R"({"body":[1]})", "invalid type: sequence, expected a string at line 1 column 8"},
        {R"({"body":"b","metadata":null})", "invalid type: null, expected a map at line 1 column 27"},
        {R"({"body":"b","variables":[]})", "invalid type: sequence, expected a map at line 1 column 24"},
        {R"({"body":"b","output_model":7})", "invalid type: integer `7`, expected a string at line 1 column 28"},
        {"null", "invalid type: null, expected struct PromptDefinition at line 1 column 4"},
        {R"("x")", "invalid type: string \"x\", expected struct PromptDefinition at line 1 column 3"},
        {R"({"body":"b","name":"n","role":"user","variables":{"v":"x\ty"}})",
         "invalid type: string \"x\\ty\", expected struct PromptVariable at line 1 column 60"},
        {R"({"body":"b","name":"n","role":"user","variables":{"v":{"trusted":1}}})",
         "invalid type: integer `1`, expected a boolean at line 1 column 66"},
        // Name, role and type.
        {R"({"body":"b","name":"","role":"user"})", "shorter than 1 characters at line 1 column 21"},
        {R"({"body":"b","role":"user","name":""})", "shorter than 1 characters at line 1 column 36"},
        {R"({"body":"b","name":"n","role":"System"})",
         "unknown variant `System`, expected one of `system`, `user`, `assistant` at line 1 column 38"},
        {R"({"body":"b","name":"n","role":"tool"})",
         "unknown variant `tool`, expected one of `system`, `user`, `assistant` at line 1 column 36"},
        {R"({"body":"b","name":"n","role":5})", "expected value at line 1 column 31"},
        {R"({"body":"b","name":"n","role":"user","variables":{"x":{"trusted":true,"type":"null"}}})",
         "data did not match any variant of untagged enum PromptVariableType at line 1 column 84"},
        {R"({"body":"b","name":"n","role":"user","variables":{"x":{"type":["string",1],"trusted":true}}})",
         "data did not match any variant of untagged enum PromptVariableType at line 1 column 74"},
        // Nested records.
        {R"({"body":"b","name":"n","role":"user","variables":{"x":{"type":"string"}}})",
         "missing field `trusted` at line 1 column 71"},
        {R"({"body":"b","name":"n","role":"user","variables":{"x":{}}})",
         "missing field `trusted` at line 1 column 56"},
        {R"({"body":"b","name":"n","role":"user","variants":{"v":{"metadata":{}}}})",
         "missing field `body` at line 1 column 68"},
        {R"({"body":"b","name":"n","role":"user","variants":{"v":{"body":"x","meta":1}}})",
         "unknown field `meta`, expected `body` or `metadata` at line 1 column 71"},
        {R"({"body":"b","name":"n","role":"user","variables":{"x":{"trusted":true,"kind":1}}})",
         "unknown field `kind`, expected one of `description`, `trusted`, `type`, "
         "`validation_required` at line 1 column 76"},
        // Syntax errors keep their own message and place.
        {R"({"body":"b",})", "trailing comma at line 1 column 13"},
        {R"({"body":"b","name":"n","role":"user"} {})", "trailing characters at line 1 column 39"},
        {"{\"body\":\"b\",\"name\":\"n\",\"role\":\"user\"}\n  \n",
         "ok {\"body\":\"b\",\"name\":\"n\",\"role\":\"user\"}"},
    };
    // Every row goes through `read`, so failures are compared on the full message including its
    // position.
    testing::expect_each(cases, read);
}

// A record may also be an array of its fields in declaration order: body, metadata, name,
// output_model, role, variables, variants. Five elements already suffice because the two trailing
// maps may be left out. Nested variables and variants take the same positional form.
TEST(DefinitionJson, PositionalForm) {
    // In these rows the reported length is the index of the first required element that is absent.
    // `["b",{},"n"]` reports 4, where role belongs. An empty array reports 0, where body belongs.
    // A lone `[null]` variable reports 1, the place of `trusted`.
    const Case<> cases[] = {
        {R"(["b",{},"n"])", "invalid length 4, expected struct PromptDefinition with 7 elements at line 1 column 12"},
        {R"([])", "invalid length 0, expected struct PromptDefinition with 7 elements at line 1 column 2"},
        {R"(["b",{},"n",null,"user"])", R"(ok {"body":"b","name":"n","role":"user"})"},
        {R"(["b",{"k":1},"n","M","user",{"v":[null,true,"string"]},{"w":["wb"]}])",
         R"(ok {"body":"b","metadata":{"k":1},"name":"n","output_model":"M","role":"user",)"
         R"("variables":{"v":{"trusted":true,"type":"string","validation_required":false}},)"
         R"("variants":{"w":{"body":"wb"}}})"},
        {R"(["b",{},"n",null,"user",{"v":[null]}])",
         "invalid length 1, expected struct PromptVariable with 4 elements at line 1 column 35"},
        {R"(["b",{},"n",null,"user",{},{"w":[]}])",
         "invalid length 0, expected struct PromptVariant with 2 elements at line 1 column 34"},
        {R"(["b",{},"n",null,"user",{},{},1])", "trailing characters at line 1 column 31"},
        {R"(["b",{},"n",null,"user",{},{},])", "trailing comma at line 1 column 31"},
        {R"(["b",{},"",null,"user"])", "shorter than 1 characters at line 1 column 11"},
    };
    // An eighth element, or a comma after the seventh, is a text-level error at that byte rather
    // than a length error.
    testing::expect_each(cases, read);
}

// Description defaults to absent and validation_required to false. Type is either a single name or
// a list of names, and an empty list is accepted.
TEST(DefinitionJson, VariableDefaultsAndTypeForms) {
    auto d = read_definition_json(
        R"({"body":"b","name":"n","role":"system","variables":{)"
        R"("a":{"trusted":true,"type":"string"},)"
        R"("b":{"trusted":false,"type":["string","null"],"description":"d","validation_required":true},)"
        R"("c":{"trusted":true,"type":[]},)"
        R"("d":{"trusted":true,"type":["array","array"],"description":null}}})");
    ASSERT_TRUE(d) << d.error();
    const auto& a = d->variables.at("a");
    EXPECT_FALSE(a.description);
    EXPECT_FALSE(a.validation_required);
    // A single type name reads as the string alternative of PromptVariableType, and a list reads
    // as a vector of array items kept in input order.
    EXPECT_EQ(a.type, PromptVariableType{PromptVariableTypeString::String});
    EXPECT_EQ(
        d->variables.at("b").type,
        (PromptVariableType{std::vector{PromptVariableTypeArrayItem::String, PromptVariableTypeArrayItem::Null}}));
    // Written variable records always include validation_required, even at its default, but leave
    // out an absent description.
    EXPECT_EQ(write_json(to_document(a)), R"({"trusted":true,"type":"string","validation_required":false})");
    EXPECT_EQ(write_json(to_document(d->variables.at("b"))),
              R"({"description":"d","trusted":false,"type":["string","null"],"validation_required":true})");
    EXPECT_EQ(write_json(to_document(d->variables.at("c"))),
              R"({"trusted":true,"type":[],"validation_required":false})");
    // An explicit null description reads the same as an omitted one.
    EXPECT_FALSE(d->variables.at("d").description);
}

TEST(DefinitionJson, WrittenFormReadsBackEqual) {
    // The input mixes escapes, an escaped non-ASCII key, a control character, a one-space name, an
    // empty variable name and the largest 64-bit unsigned integer. It also puts its keys out of
    // sorted order, so that writing must reorder them.
    const std::string text =
        R"({"body":"Hello {{ who }}","metadata":{"z":[1,-2,2.5,null,{"b":false}],"guard":"on",)"
        R"("\u00e9":"\u0001\"\\"},"name":" ","output_model":"pkg.Model","role":"assistant",)"
        R"("variables":{"":{"trusted":false,"type":"object"},"who":{"description":"d","trusted":true,)"
        R"("type":["integer","number","boolean","array","object","null","string"]}},)"
        R"("variants":{"short":{"body":"Hi","metadata":{"k":18446744073709551615}},"plain":{"body":"x"}}})";
    auto first = read_definition_json(text);
    ASSERT_TRUE(first) << first.error();
    // The written form is a fixed point: it reads back equal to the first read and writes out byte
    // for byte the same again.
    const std::string written = write_definition_json(*first);
    auto again = read_definition_json(written);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(write_definition_json(*again), written);
    // Metadata keys in byte order; declaration order of the record fields.
    EXPECT_EQ(written,
              R"({"body":"Hello {{ who }}","metadata":{"guard":"on","z":[1,-2,2.5,null,{"b":false}],"é":"\u0001\"\\"},)"
              R"("name":" ","output_model":"pkg.Model","role":"assistant",)"
              R"("variables":{"":{"trusted":false,"type":"object","validation_required":false},)"
              R"("who":{"description":"d","trusted":true,)"
              R"("type":["integer","number","boolean","array","object","null","string"],"validation_required":false}},)"
              R"("variants":{"plain":{"body":"x"},"short":{"body":"Hi","metadata":{"k":18446744073709551615}}}})");
    // The document reader agrees with the text reader.
    auto from_doc = read_definition_document(to_document(*first));
    // Converting the value to a document and reading it back through the document reader must give
    // the same definition as reading the text.
    ASSERT_TRUE(from_doc) << from_doc.error();
    EXPECT_EQ(*from_doc, *first);
}

// read_definition_document works on an already parsed value, so its messages carry no position. An
// eight-element array is rejected here with a length error, where the text reader reports trailing
// characters.
TEST(DefinitionDocument, MessagesCarryNoPosition) {
    const Case<> cases[] = {
        {R"({})", "missing field `body`"},
        {R"({"body":"b","role":"user"})", "missing field `name`"},
        {R"({"body":"b","name":"n","role":"user","version":1})",
         "unknown field `version`, expected one of `body`, `metadata`, `name`, `output_model`, "
         "`role`, `variables`, `variants`"},
        {R"({"body":"b","name":"","role":"user"})", "shorter than 1 characters"},
        {R"({"body":"b","name":"n","role":"System"})",
         "unknown variant `System`, expected one of `system`, `user`, `assistant`"},
        {R"({"body":"b","name":"n","role":"user","metadata":null})", "invalid type: null, expected a map"},
        {R"({"body":"b","name":"n","role":"user","variables":{"x":{"trusted":true,"type":"null"}}})",
         "data did not match any variant of untagged enum PromptVariableType"},
        {R"(["b",{},"n"])", "invalid length 4, expected struct PromptDefinition with 7 elements"},
        {R"(["b",{},"n",null,"user",{},{},1])", "invalid length 8, expected fewer elements in array"},
        {R"(7)", "invalid type: integer `7`, expected struct PromptDefinition"},
    };
    // Every source must parse as JSON; only the definition reading is expected to fail.
    for (const auto& c : cases) {
        auto v = parse_json(c.source);
        ASSERT_TRUE(v) << c.source;
        auto d = read_definition_document(*v);
        // Successful rows compare against the bare "ok", not the written form.
        EXPECT_EQ(d ? "ok" : d.error(), c.expected) << c.source;
    }
}

// Each converter takes one document value. A name needs at least one character, and a single space
// passes. output_model maps null to absent. Variable and variant maps report the failing entry's
// own message without its key.
TEST(DefinitionDocument, FieldConverters) {
    EXPECT_EQ(read_name(doc::Value("")).error(), "shorter than 1 characters");
    EXPECT_EQ(read_name(doc::Value(" ")).value(), " ");
    EXPECT_EQ(read_name(doc::Value(nullptr)).error(), "invalid type: null, expected a string");
    EXPECT_EQ(read_role(doc::Value("assistant")).value(), PromptDefinitionRole::Assistant);
    EXPECT_EQ(read_role(doc::Value("tool")).error(),
              "unknown variant `tool`, expected one of `system`, `user`, `assistant`");
    EXPECT_EQ(read_output_model(doc::Value(nullptr)).value(), std::nullopt);
    EXPECT_EQ(read_body(doc::Value(1.5)).error(), "invalid type: floating point `1.5`, expected a string");
    EXPECT_EQ(read_metadata(doc::Value(doc::Array{})).error(), "invalid type: sequence, expected a map");
    EXPECT_EQ(read_variables(doc::Value(doc::Object{{"x", doc::Value(true)}})).error(),
              "invalid type: boolean `true`, expected struct PromptVariable");
    EXPECT_EQ(read_variants(doc::Value(doc::Object{{"x", doc::Value(doc::Object{})}})).error(), "missing field `body`");
}

// Integers compare by value whether they were built signed or unsigned, and a non-negative signed
// value reports is_unsigned. An integer never equals a float of the same value or a string of its
// digits.
TEST(Document, IntegersCompareByValueWhicheverFormBuiltThem) {
    EXPECT_EQ(doc::Value(std::int64_t{5}), doc::Value(std::uint64_t{5}));
    EXPECT_TRUE(doc::Value(std::int64_t{0}).is_unsigned());
    EXPECT_TRUE(doc::Value(-1).is_signed());
    EXPECT_NE(doc::Value(1), doc::Value(1.0));
    EXPECT_NE(doc::Value("1"), doc::Value(1));
    // Object keys are written in byte order: uppercase before lowercase, and the multibyte UTF-8
    // key last because its lead byte is above 0x7F.
    EXPECT_EQ(write_json(doc::Value(doc::Object{{"b", 1}, {"B", 2}, {"\xC3\xA9", 3}, {"a", 4}})),
              "{\"B\":2,\"a\":4,\"b\":1,\"\xC3\xA9\":3}");
}

}  // namespace
}  // namespace vantrel::library
