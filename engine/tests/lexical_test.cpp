#include "vantrel/engine/lexical.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lexer.h"
#include "text.h"

namespace vantrel::engine {
namespace {

using detail::Tok;
using detail::Token;

// Python's str.isspace set, written out.
const std::set<char32_t> kPythonSpace = {
    0x09,   0x0a,   0x0b,   0x0c,   0x0d,   0x1c,   0x1d,   0x1e,   0x1f,   0x20,
    0x85,   0xa0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006,
    0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000,
};

std::vector<Token> lex(std::string_view source) {
    std::vector<Token> tokens;
    EXPECT_TRUE(detail::tokenize(source, tokens).has_value()) << source;
    return tokens;
}

// Every code point in every form the rules take it: the class, its UTF-8
// form at the start and at the end of a text, and what the lexer makes of it
// before a name inside a tag (skipped white space, or part of the name).
TEST(Lexical, WhiteSpaceIsPythonsSet) {
    for (std::uint32_t n = 1; n <= 0x10ffff; ++n) {
        if (n >= 0xd800 && n <= 0xdfff) continue;
        const auto cp = static_cast<char32_t>(n);
        const bool space = kPythonSpace.contains(cp);
        ASSERT_EQ(lexical::is_space(cp), space) << n;
        std::string enc;
        text::append_utf8(enc, cp);
        ASSERT_EQ(lexical::space_at(enc, 0), space ? enc.size() : 0) << n;
        ASSERT_EQ(lexical::space_before("a" + enc), space ? enc.size() : 0) << n;
        if (cp < 0x80) {
            ASSERT_EQ(lexical::is_ascii_space(static_cast<char>(cp)), space) << n;
        }
        if (cp >= 0x80 && cp > 0x3000) continue;         // past the last space the lexer's answer cannot change
        if (cp < 0x80 && !space) continue;               // ASCII bytes other than space have roles of their own
        const std::string source = "{{" + enc + "a }}";  // the tokens view it
        const auto tokens = lex(source);
        ASSERT_EQ(tokens.size(), 4u) << n;
        EXPECT_EQ(tokens[1].type, Tok::Name);
        EXPECT_EQ(tokens[1].text, space ? std::string("a") : enc + "a") << n;
    }
}

TEST(Lexical, NameBytes) {
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        const bool letter = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b >= 0x80;
        const bool digit = b >= '0' && b <= '9';
        EXPECT_EQ(lexical::is_name_start(c), letter) << b;
        EXPECT_EQ(lexical::is_name_char(c), letter || digit) << b;
        if (!(letter || digit)) continue;
        const std::string source = std::string("{{ a") + c + "b }}";
        const auto tokens = lex(source);
        ASSERT_EQ(tokens.size(), 4u) << b;
        EXPECT_EQ(tokens[1].text, std::string("a") + c + "b") << b;
    }
}

// Where tags, comments and raw blocks end, as the rules say and as the
// lexer reads the same sources.
TEST(Lexical, TagsCommentsAndRawBlocks) {
    using lexical::npos;
    EXPECT_EQ(lexical::comment_end("{# a #} b", 0), 7u);
    EXPECT_EQ(lexical::comment_end("{#}#}", 0), 5u);
    EXPECT_EQ(lexical::comment_end("{#-#}", 0), 5u);
    EXPECT_EQ(lexical::comment_end("{# a", 0), npos);

    struct Raw {
        std::string_view source;
        bool begins;
        std::size_t content;
        std::size_t end;
        std::string_view data;
    };
    const Raw raws[] = {
        {"{% raw %}{{ x }}{% endraw %}", true, 9, 28, "{{ x }}"},
        {"{%- raw -%}{{ x }}{%+ endraw +%}", true, 11, 32, "{{ x }}"},
        {"{%\u00a0raw\u3000%}x{%\tendraw\n%}", true, 12, 25, "x"},
        {"{% raw %}{% endraw x %}{% endraw %}", true, 9, 35, "{% endraw x %}"},
        {"{% rawx %}", false, 0, 0, ""},
        {"{% raw +%}", false, 0, 0, ""},
    };
    for (const auto& r : raws) {
        ASSERT_EQ(lexical::is_raw_begin(r.source, 0), r.begins) << r.source;
        if (!r.begins) continue;
        EXPECT_EQ(lexical::raw_begin_end(r.source, 0), r.content) << r.source;
        const lexical::Span end = lexical::raw_end(r.source, r.content);
        EXPECT_EQ(end.end, r.end) << r.source;
        const auto tokens = lex(r.source);
        ASSERT_EQ(tokens.size(), 2u) << r.source;
        EXPECT_EQ(tokens[0].text, r.data) << r.source;
    }
    EXPECT_EQ(lexical::raw_end("x{% endraw", 0).end, npos);

    struct End {
        std::string_view text;
        bool print;
        std::size_t length;
    };
    const End ends[] = {
        {"}}", true, 2},  {"-}}", true, 3},  {"+}}", true, 0},  {"%}", true, 0},  {"} }", true, 0},
        {"%}", false, 2}, {"-%}", false, 3}, {"+%}", false, 3}, {"}}", false, 0}, {"- %}", false, 0},
    };
    for (const auto& e : ends) EXPECT_EQ(lexical::tag_end_at(e.text, 0, e.print), e.length) << e.text;
    EXPECT_EQ(lexical::trim_space("\u3000 a b\x1c\u00a0"), "a b");
    EXPECT_EQ(lexical::drop_trailing_newline("a\r\n"), "a");
}

}  // namespace
}  // namespace vantrel::engine
