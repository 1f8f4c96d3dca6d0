#include "vantrel/library/repr.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "test_support.h"
#include "vantrel/library/json.h"

namespace vantrel::library {
namespace {

using QuoteCase = testing::Labelled;

class QuotedTest : public ::testing::TestWithParam<QuoteCase> {};

TEST_P(QuotedTest, WritesTheSharedReprForm) { EXPECT_EQ(quote_text(GetParam().input), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, QuotedTest,
    ::testing::Values(
        QuoteCase{"empty", "", R"("")"}, QuoteCase{"plain_and_apostrophe", "it's fine", R"("it's fine")"},
        QuoteCase{"named_escapes", "a\"b\\c\td\re\nf", R"("a\"b\\c\td\re\nf")"},
        QuoteCase{"nul", std::string("x\0y", 3), R"("x\0y")"},
        // Other controls, DEL, C1 controls, format characters, line/paragraph
        // separators and non-ASCII spaces are invisible or ambiguous in a log.
        QuoteCase{"c0_and_del", "\x01\x1b\x7f", R"("\u{1}\u{1b}\u{7f}")"},
        QuoteCase{"c1_control", "\u0085", R"("\u{85}")"},
        QuoteCase{"format_chars", "\u200b\u200e\ufeff", R"("\u{200b}\u{200e}\u{feff}")"},
        QuoteCase{"separators", "\u2028\u2029", R"("\u{2028}\u{2029}")"},
        QuoteCase{"non_ascii_spaces", "a\u00a0b\u3000c", R"("a\u{a0}b\u{3000}c")"},
        QuoteCase{"private_use_and_unassigned", "\ue000\U000e0080\U0010ffff", R"("\u{e000}\u{e0080}\u{10ffff}")"},
        // A combining mark (Mn, Mc, Me) could otherwise attach to the closing quote;
        // other characters that extend a grapheme (an emoji modifier, Sk) are not marks.
        QuoteCase{"combining_marks", "e\u0301\u0903\u20dd", R"("e\u{301}\u{903}\u{20dd}")"},
        QuoteCase{"marks_of_each_category", "\u05b0\u09be\u0488\U0001d165", R"("\u{5b0}\u{9be}\u{488}\u{1d165}")"},
        QuoteCase{"extending_but_no_mark", "\U0001f44b\U0001f3fb", "\"\U0001f44b\U0001f3fb\""},
        QuoteCase{"printable_non_ascii", "caf\u00e9 \u65e5\u672c \U0001f600", "\"caf\u00e9 \u65e5\u672c \U0001f600\""},
        QuoteCase{"invalid_utf8",
                  "a\xff"
                  "b",
                  R"("a\u{fffd}b")"}),
    testing::ByLabel());

// A reader's message quotes a found string exactly as a repr does.
TEST(QuotedTest, ReaderMessagesQuoteLikeReprs) {
    for (const std::string text : {"e\u0301", "\u0903", "\u20dd", "\U0001f44b\U0001f3fb", "a\u200b"}) {
        const auto read =
            read_definition_json(R"({"name": "n", "role": "user", "body": "x", "variables": {"v": {"trusted": ")" +
                                 text + R"(", "type": "string"}}})");
        ASSERT_FALSE(read.has_value());
        EXPECT_TRUE(read.error().starts_with("invalid type: string " + quote_text(text) + ", expected a boolean"))
            << read.error();
    }
}

TEST(QuotedOptionalTest, AbsentAndPresent) {
    EXPECT_EQ(quote_optional(std::nullopt), "None");
    EXPECT_EQ(quote_optional(std::string("x")), R"(Some("x"))");
    EXPECT_EQ(quote_optional(std::string("")), R"(Some(""))");
    EXPECT_EQ(quote_optional(std::string("a\"\n")), R"(Some("a\"\n"))");
}

TEST(QuotedTest, AppendsToExistingText) {
    std::string out = "X(field=";
    append_quoted(out, "v");
    append_quoted_optional(out, std::nullopt);
    EXPECT_EQ(out, R"(X(field="v"None)");
}

}  // namespace
}  // namespace vantrel::library
