// The TOML definition reader: error framing, record messages at the right span, the
// positional form of nested records, date-times in metadata, and the inputs toml++
// must never see.

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "vantrel/library/toml.h"

namespace vantrel::library {
namespace {

constexpr std::string_view kHead = "body = \"Hi {{ topic }}\"\nname = \"p\"\nrole = \"user\"\n";

std::string error_of(std::string_view text) {
    auto r = read_definition_toml(text);
    if (r) return "<accepted>";
    return r.error();
}

// One table row: a label printed when the row fails, the TOML input, and the exact error text
// expected, final newline included.
struct Framed {
    const char* name;
    std::string text;
    std::string error;
};

// Whole error texts: header, gutter, numbered line, carets under the span, message.
TEST(TomlReader, FramesShapeErrorsAtTheOffendingSpan) {
    const Framed cases[] = {
        {"missing field in a header table", std::string(kHead) + "\n[variables.topic]\ntype = \"string\"\n",
         "TOML parse error at line 5, column 1\n"
         "  |\n"
         "5 | [variables.topic]\n"
         "  | ^^^^^^^^^^^^^^^^^\n"
         "missing field `trusted`\n"},
        {"missing field at the root points at the start", "body = \"x\"\nrole = \"user\"\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | body = \"x\"\n"
         "  | ^\n"
         "missing field `name`\n"},
        {"unknown field at its key", std::string(kHead) + "version = 2\n",
         "TOML parse error at line 4, column 1\n"
         "  |\n"
         "4 | version = 2\n"
         "  | ^^^^^^^\n"
         "unknown field `version`, expected one of `body`, `metadata`, `name`, `output_model`, "
         "`role`, `variables`, `variants`\n"},
        {"unknown role at its value", "body = \"x\"\nname = \"p\"\nrole = \"tool\"\n",
         "TOML parse error at line 3, column 8\n"
         "  |\n"
         "3 | role = \"tool\"\n"
         "  |        ^^^^^^\n"
         "unknown variant `tool`, expected one of `system`, `user`, `assistant`\n"},
        {"wrong type inside an inline table",
         std::string(kHead) + "variables = { topic = { trusted = \"yes\", type = \"string\" } }\n",
         "TOML parse error at line 4, column 35\n"
         "  |\n"
         "4 | variables = { topic = { trusted = \"yes\", type = \"string\" } }\n"
         "  |                                   ^^^^^\n"
         "invalid type: string \"yes\", expected a boolean\n"},
        {"a table a longer header creates is shown at its key",
         std::string(kHead) + "[variants.short.metadata]\nk = 1\n",
         "TOML parse error at line 4, column 11\n"
         "  |\n"
         "4 | [variants.short.metadata]\n"
         "  |           ^^^^^\n"
         "missing field `body`\n"},
        {"an empty name at its value", "body = \"x\"\nname = \"\"\nrole = \"user\"\n",
         "TOML parse error at line 2, column 8\n"
         "  |\n"
         "2 | name = \"\"\n"
         "  |        ^^\n"
         "shorter than 1 characters\n"},
        {"a type that fits neither form at its value",
         std::string(kHead) + "[variables.topic]\ntrusted = true\ntype = \"text\"\n",
         "TOML parse error at line 6, column 8\n"
         "  |\n"
         "6 | type = \"text\"\n"
         "  |        ^^^^^^\n"
         "data did not match any variant of untagged enum PromptVariableType\n"},
        {"gutter widens with the line number",
         std::string(kHead) + "\n\n\n\n\n\n[variables.topic]\ntype = \"string\"\n",
         "TOML parse error at line 10, column 1\n"
         "   |\n"
         "10 | [variables.topic]\n"
         "   | ^^^^^^^^^^^^^^^^^\n"
         "missing field `trusted`\n"},
    };
    // The label is streamed after the assertion so a failure names its row.
    for (const Framed& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.name;
}

// A long line is quoted as a window around the column: a 200 KB line must not make a
// 200 KB message, and the carets must still sit under the offending span.
TEST(TomlReader, QuotesAWindowOfALongLine) {
    const std::string pad(200000, 'x');
    const std::string text = "body = \"" + pad + "\"\nname = \"p\"\nrole = \"tool\" # " + pad + "\n";
    const std::string error = error_of(text);
    // The bound leaves room for the header, gutters, window and message; quoting either long line
    // whole would exceed it many times over.
    EXPECT_LT(error.size(), 600u);
    EXPECT_EQ(error,
              "TOML parse error at line 3, column 8\n"
              "  |\n"
              "3 | role = \"tool\" # " +
                  std::string(120 - 16, 'x') +
                  "...\n"
                  "  |        ^^^^^^\n"
                  "unknown variant `tool`, expected one of `system`, `user`, `assistant`\n");
    // Cut on both sides: the caret follows the leading ellipsis.
    const std::string middle = "body = \"x\"\nname = \"p\"\nrole = \"user\"\nmetadata = { a = \"" + pad +
                               "\", b = 1, b = 2, c = \"" + pad + "\" }\n";
    const std::string cut = error_of(middle);
    EXPECT_LT(cut.size(), 600u);
    // quoted is the text after the gutter `4 | `, so it starts with the window itself.
    const auto quoted = cut.substr(cut.find("4 | ") + 4);
    EXPECT_TRUE(quoted.starts_with("...x")) << cut;
    // The marker line follows the next newline. Skipping `\n  | `, five characters, leaves text
    // aligned with quoted, because both gutters are four wide. Adding 4 to the position of `b = 2`
    // steps over `b = ` to the 2.
    const auto marker = cut.substr(cut.find("\n  |", cut.find("4 | ")) + 5);
    EXPECT_EQ(marker.find('^'), quoted.find("b = 2") + 4) << cut;  // toml++ points at the value
}

TEST(TomlReader, FramesSyntaxErrorsWithTheParsersMessage) {
    // Column 8 is the second '=', where a value was expected; the parser's own message follows the
    // framing unchanged.
    EXPECT_EQ(error_of("body = \"x\"\nname = = 1\n"),
              "TOML parse error at line 2, column 8\n"
              "  |\n"
              "2 | name = = 1\n"
              "  |        ^\n"
              "Error while parsing value: could not determine value type\n");
    // An error at the very end still gets one caret, past the last character.
    EXPECT_EQ(error_of("body = [1, 2"),
              "TOML parse error at line 1, column 13\n"
              "  |\n"
              "1 | body = [1, 2\n"
              "  |             ^\n"
              "Error while parsing array: encountered end-of-file\n");
}

// Inputs that toml++ 3.3.0 would accept wrongly or abort on are stopped before it.
TEST(TomlReader, GuardsInputTheParserMustNotSee) {
    // Each row expects a framed error with one caret at the first character that makes the input
    // unreadable. The quoted line repeats the input bytes unchanged. In the glued-quote row the
    // caret is at column 6, just after `a = 1`, on the quote itself, whatever comes after it.
    const Framed cases[] = {
        {"non-ASCII bare key", "\xCE\xBC = 1\n",
         "TOML parse error at line 1, column 1\n"
         "  |\n"
         "1 | \xCE\xBC = 1\n"
         "  | ^\n"
         "Error while parsing root table: expected keys, tables, whitespace or comments, saw "
         "'\xCE\xBC'\n"},
        {"non-ASCII inside a dotted key", "a = 1\nb.c\xCE\xBC = 2\n",
         "TOML parse error at line 2, column 4\n"
         "  |\n"
         "2 | b.c\xCE\xBC = 2\n"
         "  |    ^\n"
         "Error while parsing key-value pair: expected '=', saw '\xCE\xBC'\n"},
        {"header that cannot start a key", "[$]\n",
         "TOML parse error at line 1, column 2\n"
         "  |\n"
         "1 | [$]\n"
         "  |  ^\n"
         "Error while parsing key: expected bare key starting character or string delimiter, "
         "saw '$'\n"},
        {"array-of-tables header that cannot start a key", "x = 1\n[[ #\n",
         "TOML parse error at line 2, column 4\n"
         "  |\n"
         "2 | [[ #\n"
         "  |    ^\n"
         "Error while parsing key: expected bare key starting character or string delimiter, "
         "saw '#'\n"},
        {"date-time without a time after its T", "a = [1979-05-27T:00:00]\n",
         "TOML parse error at line 1, column 17\n"
         "  |\n"
         "1 | a = [1979-05-27T:00:00]\n"
         "  |                 ^\n"
         "Error while parsing array: expected comma or closing ']', saw ':'\n"},
        {"closing brace inside an array", "a = [1, }\n",
         "TOML parse error at line 1, column 9\n"
         "  |\n"
         "1 | a = [1, }\n"
         "  |         ^\n"
         "Error while parsing value: unexpected character '}'\n"},
        {"quote glued to a value", "a = 1\"\xCE\xBC\"\n",
         "TOML parse error at line 1, column 6\n"
         "  |\n"
         "1 | a = 1\"\xCE\xBC\"\n"
         "  |      ^\n"
         "Error while parsing decimal integer: expected digit, saw '\"'\n"},
        {"quote after other value characters", "a = 1979-05-27 0\"\xCE\xBC\"\n",
         "TOML parse error at line 1, column 5\n"
         "  |\n"
         "1 | a = 1979-05-27 0\"\xCE\xBC\"\n"
         "  |     ^\n"
         "Error while parsing value: could not determine value type\n"},
        {"quote after a bracket inside a value", "a = 1{\"\xCE\xBC\"}\n",
         "TOML parse error at line 1, column 6\n"
         "  |\n"
         "1 | a = 1{\"\xCE\xBC\"}\n"
         "  |      ^\n"
         "Error while parsing decimal integer: expected digit, saw '{'\n"},
        {"local date, blank, one digit", "a = [1979-05-27 0]\n",
         "TOML parse error at line 1, column 17\n"
         "  |\n"
         "1 | a = [1979-05-27 0]\n"
         "  |                 ^\n"
         "Error while parsing array: expected comma or closing ']', saw '0'\n"},
        {"a second hazard right after the first", "a = 1\xCE\xBC\xCE\xBC\n",
         "TOML parse error at line 1, column 6\n"
         "  |\n"
         "1 | a = 1\xCE\xBC\xCE\xBC\n"
         "  |      ^\n"
         "Error while parsing decimal integer: expected digit, saw '\xCE\xBC'\n"},
    };
    for (const Framed& c : cases) EXPECT_EQ(error_of(c.text), c.error) << c.name;

    // After a backslash in a multi-line basic string toml++ would test a non-ASCII
    // character with a function that is undefined for most of them.
    EXPECT_EQ(error_of("s = \"\"\"\\\xC2\xA7\"\"\"\n"),
              "TOML parse error at line 1, column 9\n"
              "  |\n"
              "1 | s = \"\"\"\\\xC2\xA7\"\"\"\n"
              "  |         ^\n"
              "Error while parsing string: unknown escape sequence '\\\xC2\xA7'\n");
    // A backslash followed by a space is read as a line-ending backslash. The non-ASCII character
    // after the space, at column 10, is then what breaks the rule that the backslash ends the
    // line.
    EXPECT_EQ(error_of("s = \"\"\"\\ \xC2\xA7\"\"\"\n"),
              "TOML parse error at line 1, column 10\n"
              "  |\n"
              "1 | s = \"\"\"\\ \xC2\xA7\"\"\"\n"
              "  |          ^\n"
              "Error while parsing string: line-ending backslashes must be the last non-whitespace character on the "
              "line\n");
    const testing::Case<> malformed[] = {
        {"s = \"\"\"\\\xFF\"\"\"\n",
         "TOML parse error at line 1, column 8\n  |\n1 | s = \"\"\"\\\xFF\"\"\"\n  |        ^\nEncountered invalid "
         "utf-8 "
         "sequence\n"},
        {"s = \"\"\"\\ \xFF\"\"\"\n",
         "TOML parse error at line 1, column 9\n  |\n1 | s = \"\"\"\\ \xFF\"\"\"\n  |         ^\nEncountered invalid "
         "utf-8 sequence\n"},
        // Malformed UTF-8 first on a line is shown on that line, not at the line break
        // before it.
        {"s = \"\"\"\\\n\xFF\"\"\"\n",
         "TOML parse error at line 2, column 1\n  |\n2 | \xFF\"\"\"\n  | ^\nEncountered invalid utf-8 sequence\n"},
        {"s = \"\"\"\\\r\n\xFF\"\"\"\n",
         "TOML parse error at line 2, column 1\n  |\n2 | \xFF\"\"\"\n  | ^\nEncountered invalid utf-8 sequence\n"},
        {"a = 1\n\xFF = 2\n",
         "TOML parse error at line 2, column 1\n  |\n2 | \xFF = 2\n  | ^\nEncountered invalid utf-8 sequence\n"},
        {"a = 1\n\xCE",
         "TOML parse error at line 2, column 1\n  |\n2 | \xCE\n  | ^\nEncountered EOF during incomplete utf-8 code "
         "point "
         "sequence\n"},
    };
    testing::expect_each(malformed, error_of);
    // ... and after a line-ending backslash, where the character is valid: it reads
    // unchanged, and positions later on its line stay those of the original text.
    auto trimmed = parse_toml_document("s = \"\"\"\\\n   \xC2\xA7x \\\n\xE3\x80\x80\"\"\"\n");
    ASSERT_TRUE(trimmed.has_value()) << trimmed.error();
    EXPECT_EQ(trimmed->as_object().at("s"), doc::Value("\xC2\xA7x \xE3\x80\x80"));
    EXPECT_EQ(error_of("s = \"\"\"\\\n\xC2\xA7\"\"\" x\n"),
              "TOML parse error at line 2, column 6\n"
              "  |\n"
              "2 | \xC2\xA7\"\"\" x\n"
              "  |      ^\n"
              "Error while parsing key-value pair: expected a comment or whitespace, saw 'x'\n");

    // The same characters are fine in strings, comments and quoted keys, and a header
    // inside a multi-line array is an array.
    auto ok = parse_toml_document(
        "\"\xCE\xBC\" = '\xCE\xBC' # \xCE\xBC\n"
        "s = \"\"\"a \"\" \\\" [$] \xCE\xBC\"\"\"\"\n"
        "arr = [\n  [1], # \xCE\xBC\n]\n"
        "t = '''\n[$]'''\n");
    ASSERT_TRUE(ok.has_value()) << ok.error();
    EXPECT_EQ(ok->as_object().at("\xCE\xBC"), doc::Value("\xCE\xBC"));
    EXPECT_EQ(ok->as_object().at("s"), doc::Value("a \"\" \" [$] \xCE\xBC\""));
}

TEST(TomlReader, LimitsNestingDepth) {
    // dotted(n) builds a key of n parts; for example, dotted(3) is `a.a.a`.
    auto dotted = [](int n) {
        std::string k = "a";
        for (int i = 1; i < n; ++i) k += ".a";
        return k;
    };
    const std::string too_deep[] = {
        dotted(200) + " = 1\n",
        "[" + dotted(200) + "]\n",
        "x = " + std::string(200, '[') + std::string(200, ']') + "\n",
        "x = {" + dotted(200) + " = 1}\n",
        // Header and key together go too deep though neither does alone.
        "[" + dotted(100) + "]\n" + dotted(100) + " = 1\n",
        // So do dotted keys through nested inline tables.
        "x = {" + dotted(60) + " = {" + dotted(60) + " = {" + dotted(60) + " = 1}}}\n",
    };
    // Each row must fail with the framed header and the limit message. Only the first 300
    // characters are printed, so a failure does not dump the whole input.
    for (const std::string& text : too_deep) {
        const std::string e = error_of(text);
        EXPECT_TRUE(e.starts_with("TOML parse error at line ")) << e.substr(0, 300);
        EXPECT_TRUE(e.ends_with("\nrecursion limit exceeded\n")) << e.substr(0, 300);
    }
    // A single key of 100 parts stays within the limit, so the limit lies above 100 levels.
    EXPECT_TRUE(parse_toml_document(dotted(100) + " = 1\n").has_value());
}

// toml++ looks tables up again by linear search; past the limit on table names a
// crafted document would keep it busy for minutes.
TEST(TomlReader, LimitsTableNames) {
    std::string text;
    for (int i = 0; i < 25000; ++i) text += "k" + std::to_string(i) + ".x = 1\n";
    EXPECT_TRUE(parse_toml_document(text).has_value());
    for (int i = 0; i < 25000; ++i) text += "[t" + std::to_string(i) + "]\n";
    text += "[last]\n";
    const std::string e = error_of(text);
    EXPECT_TRUE(e.starts_with("TOML parse error at line 50001, column 1\n")) << e.substr(0, 200);
    EXPECT_TRUE(e.ends_with("\nmore than 50000 table headers and dotted keys in one document\n")) << e;
}

TEST(TomlReader, ReadsNestedRecordsInPositionalForm) {
    // In the array form a variable is [description, trusted, type, validation_required] and a
    // variant is [body, metadata]. In each, the last element may be left out.
    auto def = read_definition_toml(std::string(kHead) +
                                    "variables.topic = [\"what to write about\", false, [\"string\", \"null\"]]\n"
                                    "variables.other = [\"x\", true, \"integer\", true]\n"
                                    "variants.short = [\"Short {{ topic }}\"]\n"
                                    "variants.long = [\"Long {{ topic }}\", { k = 1 }]\n");
    ASSERT_TRUE(def.has_value()) << def.error();
    const PromptVariable& topic = def->variables.at("topic");
    EXPECT_EQ(topic.description, "what to write about");
    EXPECT_FALSE(topic.trusted);
    ASSERT_FALSE(topic.type.is_single());
    EXPECT_EQ(topic.type.list(), (std::vector{PromptVariableTypeArrayItem::String, PromptVariableTypeArrayItem::Null}));
    // topic leaves out its fourth element, so validation_required falls back to false; other gives
    // true explicitly.
    EXPECT_FALSE(topic.validation_required);
    EXPECT_TRUE(def->variables.at("other").validation_required);
    EXPECT_EQ(def->variants.at("short").body, "Short {{ topic }}");
    EXPECT_TRUE(def->variants.at("short").metadata.empty());
    EXPECT_EQ(def->variants.at("long").metadata.at("k"), doc::Value(1));

    // Arrays shorter than allowed fail with a message that names the full count, 4 for a variable
    // and 2 for a variant, even though 3 and 1 elements are accepted.
    const std::pair<const char*, const char*> short_arrays[] = {
        {"variables.topic = [\"d\"]\n", "invalid length 1, expected struct PromptVariable with 4 elements\n"},
        {"variables.topic = [\"d\", true]\n", "invalid length 2, expected struct PromptVariable with 4 elements\n"},
        {"variants.v = []\n", "invalid length 0, expected struct PromptVariant with 2 elements\n"},
    };
    for (const auto& [line, message] : short_arrays) {
        const std::string e = error_of(std::string(kHead) + line);
        EXPECT_TRUE(e.starts_with("TOML parse error at line 4, column ")) << e;
        EXPECT_TRUE(e.ends_with(message)) << e;
    }
    // A third element in a variant is refused rather than ignored.
    EXPECT_NE(error_of(std::string(kHead) + "variants.v = [\"b\", {}, 3]\n"), "<accepted>");
}

TEST(TomlReader, WritesDateTimesInMetadataAsMarkers) {
    // Each TOML date-time kind is kept as text inside a one-key marker object rather than as a
    // plain string.
    auto def = read_definition_toml(std::string(kHead) +
                                    "[metadata]\n"
                                    "offset = 1979-05-27T07:32:00.500-07:30\n"
                                    "utc = 1979-05-27 07:32:00Z\n"
                                    "local = 1979-05-27T07:32\n"
                                    "day = 1979-05-27\n"
                                    "clock = 00:32:00.999999\n"
                                    "plain = [1, -2, 2.5, true, \"s\", { inner = nan }]\n");
    ASSERT_TRUE(def.has_value()) << def.error();
    auto marker = [](const char* text) { return doc::Value(doc::Object{{"$__toml_private_datetime", text}}); };
    const doc::Object& m = def->metadata;
    // The text is normalised. The fraction .500 becomes .5, a space between date and time becomes
    // T, and a time without seconds gains :00.
    EXPECT_EQ(m.at("offset"), marker("1979-05-27T07:32:00.5-07:30"));
    EXPECT_EQ(m.at("utc"), marker("1979-05-27T07:32:00Z"));
    EXPECT_EQ(m.at("local"), marker("1979-05-27T07:32:00"));
    EXPECT_EQ(m.at("day"), marker("1979-05-27"));
    EXPECT_EQ(m.at("clock"), marker("00:32:00.999999"));
    // Values other than date-times convert directly; nan has no counterpart in the document model
    // and reads as null.
    EXPECT_EQ(m.at("plain"), doc::Value(doc::Array{1, -2, 2.5, true, "s", doc::Object{{"inner", nullptr}}}));
}

TEST(TomlReader, ReadsAFullDefinition) {
    // The multi-line literal body has a newline right after its opening delimiter, which TOML
    // drops, so body begins at `Write`.
    auto def = read_definition_toml(
        "name = \"brief\"\nrole = \"system\"\nbody = '''\nWrite about {{ topic }}.'''\n"
        "output_model = \"Summary\"\n\n[variables.topic]\ndescription = \"d\"\ntrusted = false\n"
        "type = \"string\"\nvalidation_required = true\n\n[variants.terse]\nbody = \"{{ topic }}\"\n");
    ASSERT_TRUE(def.has_value()) << def.error();
    EXPECT_EQ(def->body, "Write about {{ topic }}.");
    EXPECT_EQ(def->role, PromptDefinitionRole::System);
    EXPECT_EQ(def->output_model, "Summary");
    EXPECT_TRUE(def->variables.at("topic").validation_required);
    EXPECT_EQ(def->variants.at("terse").body, "{{ topic }}");
}

}  // namespace
}  // namespace vantrel::library
