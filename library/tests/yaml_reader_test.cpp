/*
 * Tests read_definition_yaml and parse_yaml on whole documents. Successful reads are checked field
 * by field. Failing ones go through read_error, where "<read>" marks an unexpected success, and
 * are compared with the exact error text. That text carries a dotted path prefix when the fault
 * lies below the root and ends with the line and column. Further tests bound nesting depth, alias
 * expansion by count and by bytes, and reading time, and pin down how plain scalars and keys
 * resolve.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "test_support.h"
#include "vantrel/library/yaml.h"

namespace vantrel::library {
namespace {

constexpr const char* kHead = "body: Hello\nname: greet\nrole: user\n";

std::string read_error(const std::string& text) {
    auto r = read_definition_yaml(text);
    if (r) return "<read>";
    return r.error();
}

TEST(YamlReader, SmallestDefinitionReads) {
    auto r = read_definition_yaml(kHead);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "Hello");
    EXPECT_EQ(r->name, "greet");
    EXPECT_EQ(r->role, PromptDefinitionRole::User);
    EXPECT_TRUE(r->variables.empty());
    EXPECT_TRUE(r->variants.empty());
    EXPECT_TRUE(r->metadata.empty());
    // output_model is optional and absent here.
    EXPECT_FALSE(r->output_model);
}

TEST(YamlReader, FullDefinitionReads) {
    // A block literal keeps its final newline, and `~` leaves output_model unset. An empty type
    // list is allowed, .inf reads as null, and an unquoted date stays text. The document markers
    // --- and ... are accepted.
    auto r = read_definition_yaml(R"(---
body: |
  Write about {{ topic }}.
name: essay
role: system
output_model: ~
variables:
  topic: {trusted: false, type: string, validation_required: true, description: "The subject"}
  count: {trusted: true, type: [integer, "null"]}
  any: {trusted: true, type: []}
variants:
  short: {body: "Short {{ topic }}", metadata: {tone: dry}}
metadata:
  guard: {enabled: true}
  n: -3
  big: 18446744073709551615
  f: 2.5
  inf: .inf
  when: 2024-01-01
...
)");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "Write about {{ topic }}.\n");
    EXPECT_EQ(r->role, PromptDefinitionRole::System);
    EXPECT_FALSE(r->output_model);
    const PromptVariable& topic = r->variables.at("topic");
    EXPECT_FALSE(topic.trusted);
    EXPECT_TRUE(topic.validation_required);
    EXPECT_EQ(topic.description, "The subject");
    EXPECT_EQ(topic.type.single(), PromptVariableTypeString::String);
    EXPECT_EQ(r->variables.at("count").type.list(),
              (std::vector{PromptVariableTypeArrayItem::Integer, PromptVariableTypeArrayItem::Null}));
    EXPECT_TRUE(r->variables.at("any").type.list().empty());
    EXPECT_EQ(r->variants.at("short").metadata.at("tone"), doc::Value("dry"));
    EXPECT_EQ(r->metadata.at("n"), doc::Value(-3));
    EXPECT_EQ(r->metadata.at("big"), doc::Value(std::uint64_t{18446744073709551615u}));
    EXPECT_EQ(r->metadata.at("f"), doc::Value(2.5));
    EXPECT_TRUE(r->metadata.at("inf").is_null());  // no infinity in the document model
    EXPECT_EQ(r->metadata.at("when"), doc::Value("2024-01-01"));
}

TEST(YamlReader, AliasRepeatsAnchoredVariable) {
    auto r = read_definition_yaml(std::string(kHead) + R"(variables:
  first: &v {trusted: false, type: [string, "null"], description: shared}
  second: *v
)");
    ASSERT_TRUE(r) << r.error();
    // The alias yields an equal variable; reusing an anchor is not an error.
    EXPECT_EQ(r->variables.at("first"), r->variables.at("second"));
    EXPECT_EQ(r->variables.at("second").description, "shared");
}

TEST(YamlReader, AnyScalarIsTextWhereTextIsWanted) {
    // Plain scalars of any kind are taken as their written text wherever a string field is
    // expected.
    auto r = read_definition_yaml("body: 12\nname: true\nrole: user\noutput_model: 1.5\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body, "12");
    EXPECT_EQ(r->name, "true");
    EXPECT_EQ(r->output_model, "1.5");
    // A quoted "null" is text; a plain one is no model at all.
    EXPECT_EQ(read_definition_yaml(std::string(kHead) + "output_model: 'null'\n")->output_model, "null");
    EXPECT_FALSE(read_definition_yaml(std::string(kHead) + "output_model: null\n")->output_model);
}

using ErrorCase = testing::Labelled;  // the text read and the error it gives

class YamlReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(YamlReaderError, FailsWithMessage) { EXPECT_EQ(read_error(GetParam().input), GetParam().expected); }

// A std::string, so the case lists below can append to it with +.
const std::string head = kHead;

INSTANTIATE_TEST_SUITE_P(
    Documents, YamlReaderError,
    ::testing::Values(ErrorCase{"empty", "", "EOF while parsing a value"},
                      ErrorCase{"comment_only", "# nothing here\n", "EOF while parsing a value"},
                      ErrorCase{"two_documents", head + "---\nbody: again\n",
                                "deserializing from YAML containing more than one document is not supported"},
                      ErrorCase{"explicit_empty_document", "---\n",
                                "invalid type: null, expected struct PromptDefinition at line 2 column 1"},
                      // The first document's own error wins over the second document.
                      ErrorCase{"error_before_second_document", "body: x\n---\nbody: y\n",
                                "missing field `name` at line 1 column 1"}),
    testing::ByLabel());

INSTANTIATE_TEST_SUITE_P(
    Shapes, YamlReaderError,
    ::testing::Values(ErrorCase{"missing_role", "body: a\nname: n\n", "missing field `role` at line 1 column 1"},
                      ErrorCase{"missing_body_first", "variants: {}\n", "missing field `body` at line 1 column 1"},
                      ErrorCase{"missing_trusted", head + "variables:\n  topic:\n    type: string\n",
                                "variables.topic: missing field `trusted` at line 6 column 5"},
                      ErrorCase{"unknown_top_level", head + "version: 2\n",
                                "unknown field `version`, expected one of `body`, `metadata`, `name`, "
                                "`output_model`, `role`, `variables`, `variants` at line 4 column 1"},
                      ErrorCase{"duplicate", "body: a\nbody: b\nname: n\nrole: user\n",
                                "duplicate field `body` at line 1 column 1"},
                      ErrorCase{"string_for_boolean", head + "variables:\n  t: {trusted: \"yes\", type: string}\n",
                                "variables.t.trusted: invalid type: string \"yes\", expected a boolean at line 5 "
                                "column 16"},
                      ErrorCase{"integer_for_boolean", head + "variables: {t: {trusted: 1, type: string}}\n",
                                "variables.t.trusted: invalid type: integer `1`, expected a boolean at line 4 "
                                "column 26"},
                      ErrorCase{"capital_role", "body: a\nname: n\nrole: System\n",
                                "role: unknown variant `System`, expected one of `system`, `user`, `assistant` "
                                "at line 3 column 7"},
                      ErrorCase{"empty_name", "body: a\nname: ''\nrole: user\n",
                                "name: shorter than 1 characters at line 2 column 7"},
                      ErrorCase{"type_null", head + "variables:\n  t: {trusted: true, type: null}\n",
                                "variables.t.type: data did not match any variant of untagged enum PromptVariableType "
                                "at line 5 column 28"},
                      ErrorCase{"type_list_of_unknown", head + "variables:\n  t: {trusted: true, type: [text]}\n",
                                "variables.t.type: data did not match any variant of untagged enum PromptVariableType "
                                "at line 5 column 28"},
                      ErrorCase{"metadata_null", head + "metadata: ~\n",
                                "metadata: invalid type: null, expected a map at line 4 column 11"},
                      ErrorCase{"variables_as_list", head + "variables: [a]\n",
                                "variables: invalid type: sequence, expected a map at line 4 column 12"},
                      ErrorCase{"no_positional_definition", "- a\n- {}\n- n\n- null\n- user\n",
                                "invalid type: sequence, expected struct PromptDefinition at line 1 column 1"},
                      ErrorCase{"no_positional_variable", head + "variables:\n  t: [null, true, string]\n",
                                "variables.t: invalid type: sequence, expected struct PromptVariable at line 5 "
                                "column 6"},
                      ErrorCase{"scalar_for_variant", head + "variants: {short: 3}\n",
                                "variants.short: invalid type: integer `3`, expected struct PromptVariant at "
                                "line 4 column 19"},
                      ErrorCase{"merge_key_in_variant",
                                head + "variants:\n  a: &base {body: one}\n  b:\n    <<: *base\n    body: two\n",
                                "variants.b: unknown field `<<`, expected `body` or `metadata` at line 7 column 5"},
                      ErrorCase{"collection_as_key", "? [body]\n: x\n",
                                "invalid type: sequence, expected field identifier at line 1 column 3"}),
    testing::ByLabel());

// Syntax errors keep the scanner's wording and may add the position of the construct being read.
// Explicit tags, core or local, are refused at the tag itself.
INSTANTIATE_TEST_SUITE_P(
    Syntax, YamlReaderError,
    ::testing::Values(ErrorCase{"unclosed_flow", "metadata: {k: [a\n",
                                "did not find expected ',' or ']' at line 2 column 1, while parsing a flow "
                                "sequence at line 1 column 15"},
                      ErrorCase{"bad_indentation", "body: a\n  name: b\n",
                                "mapping values are not allowed in this context at line 2 column 7"},
                      // A shape error met before the syntax error is reported first.
                      ErrorCase{"shape_before_syntax", "version: 1\nbody: [\n",
                                "unknown field `version`, expected one of `body`, `metadata`, `name`, "
                                "`output_model`, `role`, `variables`, `variants` at line 1 column 1"},
                      ErrorCase{"syntax_after_document", head + "]\n",
                                "did not find expected key at line 4 column 1, while parsing a block mapping"},
                      ErrorCase{"unknown_anchor", "body: *nowhere\n", "unknown anchor at line 1 column 7"},
                      ErrorCase{"tag_refused", "body: !!str 5\nname: n\nrole: user\n",
                                "explicit tag `tag:yaml.org,2002:str` is not supported at line 1 column 7"},
                      ErrorCase{"local_tag_refused", "body: a\nname: n\nrole: !r user\n",
                                "explicit tag `!r` is not supported at line 3 column 7"}),
    testing::ByLabel());

std::string nested(int depth) {
    return "metadata: {k: " + std::string(static_cast<std::size_t>(depth), '[') +
           std::string(static_cast<std::size_t>(depth), ']') + "}\n" + kHead;
}

TEST(YamlReader, DepthLimitCountsTheRootMapping) {
    // The root and metadata mappings are two levels, so 126 nested sequences still read.
    EXPECT_TRUE(read_definition_yaml(nested(126)));
    // The root and metadata mappings plus 127 sequences make one level too many, and 14 + 127
    // gives column 141.
    EXPECT_EQ(read_error(nested(127)), "recursion limit exceeded at line 1 column 141");
    // Far deeper input fails the same way, quickly.
    auto start = std::chrono::steady_clock::now();
    // The same error at the same column shows reading stops at the first bracket over the limit
    // instead of going through the remaining millions.
    EXPECT_EQ(read_error(nested(5'000'000)), "recursion limit exceeded at line 1 column 141");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(YamlReader, DepthLimitAppliesThroughAliases) {
    // Each level of `b` is shallow on its own; repeating it inside itself is not.
    std::string text = "metadata:\n  a: &a [" + std::string(100, '[') + std::string(100, ']') +
                       "]\n  b: [[[[[[[[[[[[[[[[[[[[[[[[[[[[[*a]]]]]]]]]]]]]]]]]]]]]]]]]]]]]\n" + kHead;
    // rfind with position 0 tests only the prefix; the exact position is not pinned down.
    EXPECT_EQ(read_error(text).rfind("recursion limit exceeded at line ", 0), 0u) << read_error(text);
}

TEST(YamlReader, SelfReferenceEnds) {
    // The anchored mapping contains an alias of itself, so expansion ends only through the depth
    // limit.
    EXPECT_EQ(read_error("metadata: &a {k: [*a]}\n").rfind("recursion limit exceeded", 0), 0u);
}

TEST(YamlReader, BillionLaughsStopsQuickly) {
    // a holds 9 scalars, and each of b to i holds nine aliases of the one before, so i alone would
    // expand to 9^9 = 387,420,489 scalars.
    std::string text = "metadata:\n  a: &a [lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
    char prev = 'a';
    for (char c = 'b'; c <= 'i'; ++c) {
        text += std::string("  ") + c + ": &" + c + " [";
        // Only the first alias in the list has no leading comma.
        for (int k = 0; k < 9; ++k) text += std::string(k ? ", *" : "*") + prev;
        text += "]\n";
        prev = c;
    }
    text += kHead;
    auto start = std::chrono::steady_clock::now();
    // The message has no byte clause, so the count limit stops this input, not the byte limit.
    EXPECT_EQ(read_error(text), "repetition limit exceeded");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(YamlReader, WideAliasOfLargeAnchorIsBounded) {
    // Few jumps, each repeating a large subtree: bounded by the nodes visited.
    std::string text = "metadata:\n  a: &a [";
    // a holds 2,001 scalars and b holds 501 aliases of it, about a million nodes from a document
    // of a few kilobytes.
    for (int i = 0; i < 2000; ++i) text += "x, ";
    text += "x]\n  b: [";
    for (int i = 0; i < 500; ++i) text += "*a, ";
    text += "*a]\n";
    EXPECT_EQ(read_error(text + kHead), "repetition limit exceeded");
}

// A large scalar under an anchor, repeated by `aliases` aliases: each copy is
// charged in full, whatever the count of jumps.
std::string repeated_scalar(std::size_t size, std::size_t aliases) {
    std::string text = "metadata:\n  a: &a " + std::string(size, 'x') + "\n  b: [";
    // Aliases are comma-separated; the first has no comma.
    for (std::size_t i = 0; i < aliases; ++i) text += i ? ", *a" : "*a";
    return text + "]\n" + kHead;
}

TEST(YamlReader, AliasExpansionIsBoundedByBytes) {
    constexpr std::string_view kTooLarge =
        "repetition limit exceeded: aliases expand the document past the larger of 16 times its size and 16 MiB";
    struct Case {
        std::size_t size, aliases;
        bool reads;
    };
    // 16 MiB holds 167 copies of a 100,000-byte scalar (8 bytes more for each node):
    // the anchored one and 166 aliases; 16 times a document of 2 MiB holds 16 copies
    // of its scalar. One alias more is too many.
    for (const Case& c :
         {Case{100'000, 166, true}, Case{100'000, 167, false}, Case{2u << 20, 15, true}, Case{2u << 20, 16, false}}) {
        // For 2u << 20, which is 2,097,152 bytes, 16 times the document is just over 32 MiB. That
        // is larger than 16 MiB, so it sets the bound.
        std::string text = repeated_scalar(c.size, c.aliases);
        SCOPED_TRACE(std::to_string(c.size) + " bytes, " + std::to_string(c.aliases) + " aliases");
        auto r = read_definition_yaml(text);
        if (c.reads) {
            ASSERT_TRUE(r) << r.error();
            // Every alias became an element of b, so none was dropped to stay under the limit.
            EXPECT_EQ(r->metadata.at("b").if_array()->size(), c.aliases);
        } else {
            EXPECT_EQ(read_error(text), kTooLarge);
        }
    }
}

TEST(YamlReader, LargeDocumentReads) {
    // A 10 MiB scalar in an ordinary document is read whole, with no bound cutting it.
    std::string body(10 * 1024 * 1024, 'x');
    auto r = read_definition_yaml("body: " + body + "\nname: n\nrole: user\n");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->body.size(), body.size());
}

TEST(YamlReader, EmptyViewIsAnEmptyStream) {
    // A default string_view, with no data at all, reads like empty text.
    EXPECT_EQ(read_definition_yaml(std::string_view()).error(), "EOF while parsing a value");
}

TEST(YamlReader, InvalidInputIsASyntaxError) {
    EXPECT_NE(read_error(std::string("body: a\xff\n")), "<read>");
    // The explicit length keeps the NUL byte and the b after it inside the 10-character text.
    EXPECT_NE(read_error(std::string("body: a\0b\n", 10)), "<read>");
}

struct ScalarCase {
    const char* text;
    doc::Value value;
};

TEST(YamlScalars, PlainScalarsResolveLikeTheCoreSchema) {
    // Only lowercase null and true resolve. Capitalised forms, an uppercase 0X, leading zeros,
    // underscores and colon-separated numbers stay text. -2^63 fits a signed integer and 2^64 - 1
    // an unsigned one, while 2^64 becomes a double. 1e400 overflows and stays text, 1e-400
    // underflows to 0.0, and the .inf and .nan forms read as null.
    const ScalarCase cases[] = {
        {"", nullptr},
        {"~", nullptr},
        {"null", nullptr},
        {"Null", "Null"},
        {"true", true},
        {"True", "True"},
        {"yes", "yes"},
        {"0", 0},
        {"-0", 0},
        {"+7", 7},
        {"-9223372036854775808", std::int64_t{-9223372036854775807 - 1}},
        {"18446744073709551615", std::uint64_t{18446744073709551615u}},
        {"18446744073709551616", 18446744073709551616.0},
        {"0x1f", 31},
        {"-0x10", -16},
        {"0o17", 15},
        {"0b101", 5},
        {"0X1F", "0X1F"},
        {"007", "007"},
        {"-012", "-012"},
        {"1.5", 1.5},
        {"1e3", 1000.0},
        {".5", 0.5},
        {"-1.", -1.0},
        {"1e400", "1e400"},
        {"1e-400", 0.0},
        {".inf", nullptr},
        {"-.Inf", nullptr},
        {".NaN", nullptr},
        {"inf", "inf"},
        {"nan", "nan"},
        {"1_000", "1_000"},
        {"12:30", "12:30"},
        {"'quoted 5'", "quoted 5"},
        {"\"true\"", "true"},
    };
    for (const auto& c : cases) {
        // Each scalar is read as the value of key k in a one-line mapping.
        auto v = parse_yaml(std::string("k: ") + c.text + "\n");
        ASSERT_TRUE(v) << c.text << ": " << v.error();
        EXPECT_EQ(v->as_object().at("k"), c.value) << c.text;
    }
}

TEST(YamlScalars, KeysAreTheirWrittenText) {
    // 'x' and x name the same key, so the later value e replaces d.
    auto v = parse_yaml("1: a\ntrue: b\n~: c\n'x': d\nx: e\n");
    ASSERT_TRUE(v) << v.error();
    const auto& o = v->as_object();
    EXPECT_EQ(o.at("1"), doc::Value("a"));
    EXPECT_EQ(o.at("true"), doc::Value("b"));
    EXPECT_EQ(o.at("~"), doc::Value("c"));
    EXPECT_EQ(o.at("x"), doc::Value("e"));  // the last duplicate wins
}

}  // namespace
}  // namespace vantrel::library
