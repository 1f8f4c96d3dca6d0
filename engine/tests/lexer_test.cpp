#include "lexer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "test_support.h"
#include "vantrel/engine/builtins.h"

namespace vantrel::engine {
namespace {

using testing::Case;
using testing::run;

TEST(Lexer, WhitespaceControlAndComments) {
    const Case<> cases[] = {
        {"a  {{- 1 -}}  b", "a1b"},
        {"a \n {%- if true -%} \n b {%- endif -%} \n c", "abc"},
        {"a {#- note -#} b", "ab"},
        {"a {# note #} b", "a  b"},
        {"a {#-#} b", "a b"},  // the "-" belongs to the opening delimiter
        {"a {%+ if true +%} b{% endif %}", "a  b"},
        {"x\n{{ 1 }}\n", "x\n1"},  // only the last line break goes
        {"x\n\n", "x\n"},
        {"x\r\n", "x"},
        {"x\r", "x"},
        {"a\r\nb\rc", "a\nb\nc"},                  // line breaks in data come out as "\n"
        {"{{ {'a': {'b': 1}}['a']['b'] }}", "1"},  // "}}" inside brackets is two braces
        {"{% raw %}{{ x }}{% if %}{% endraw %}", "{{ x }}{% if %}"},
        {"a {%- raw -%} {{ x }} {%- endraw -%} b", "a{{ x }}b"},
        {"{", "{"},
        {"a { b } {x", "a { b } {x"},
        {"\xc2\xa0{{- 1 }}", "1"},  // Unicode white space is stripped too
    };
    testing::expect_renders(cases);
}

TEST(Lexer, Literals) {
    const Case<> cases[] = {
        {"{{ 1_000 }} {{ 0x1F }} {{ 0b101 }} {{ 0o17 }}", "1000 31 5 15"},
        {"{{ 1e3 }} {{ 1.5E-3 }} {{ 2.0 }} {{ 1_0.5 }}", "1000.0 0.0015 2.0 10.5"},
        {R"({{ "a\tb" }}|{{ 'it\'s' }}|{{ "\x41\u00e9\U0001F600" }}|{{ '\d' }}|{{ '\101' }})",
         "a\tb|it's|A\xc3\xa9\xf0\x9f\x98\x80|\\d|A"},
        {"{{ 'a' \"b\" 'c' }}", "abc"},
        {"{{ user.0 is defined }}", "false"},
        {"{{ l.0 }}", "3"},
    };
    testing::expect_renders(cases);
}

TEST(Lexer, ErrorsCarryTheirLine) {
    const Case<> cases[] = {
        {"a\n{{ 'unclosed }}", "!syntax error: unclosed string literal (in kernel:2)"},
        {"a\r\nb\r\n{# open", "!syntax error: missing end of comment tag (in kernel:3)"},
        {"{% raw %}x", "!syntax error: missing end of raw directive (in kernel:1)"},
        {"{{ ) }}", "!syntax error: unexpected ')' (in kernel:1)"},
        {"{{ (1] }}", "!syntax error: unexpected ']', expected ')' (in kernel:1)"},
        {"\n\n{{ 1 ! 2 }}", "!syntax error: unexpected character '!' (in kernel:3)"},
        {"{{ 'a\nb\nc' }}{{ x }}", "!undefined value (in kernel:3)"},
        {"{{ 'a\\\nb\\\\' }}\n{{ x }}", "!undefined value (in kernel:3)"},  // an escaped break counts too
    };
    testing::expect_renders(cases);
}

// Nesting deeper than the bracket stack's first capacity must still name
// the innermost expected bracket.
TEST(Lexer, DeepBracketsReportTheInnermostOpen) {
    std::string nested;
    for (int i = 0; i < 41; ++i) nested += i % 3 == 0 ? "[" : i % 3 == 1 ? "(" : "{";
    EXPECT_EQ(run("{{ " + nested + "] }}"), "!syntax error: unexpected ']', expected ')' (in kernel:1)");
}

TEST(Lexer, TokensAreViewsWithLines) {
    std::vector<detail::Token> toks;
    std::string_view src = "a\n{{ x.y }}";
    ASSERT_TRUE(detail::tokenize(src, toks));
    ASSERT_EQ(toks.size(), 7u);  // data, {{, x, ., y, }}, eof
    EXPECT_EQ(toks[2].text, "x");
    EXPECT_EQ(toks[2].text.data(), src.data() + 5);
    EXPECT_EQ(toks[4].line, 2);
    EXPECT_EQ(toks.back().type, detail::Tok::Eof);
}

TEST(Lexer, NamesCarryTheirKeyword) {
    std::vector<detail::Token> toks;
    ASSERT_TRUE(detail::tokenize("{{ if If in endautoescape loops True none x }}", toks));
    const detail::Kw expected[] = {
        detail::Kw::If,   detail::Kw::None,      detail::Kw::In,        detail::Kw::Endautoescape,
        detail::Kw::None, detail::Kw::TrueTitle, detail::Kw::NoneLower, detail::Kw::None};
    ASSERT_EQ(toks.size(), std::size(expected) + 3);
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(toks[i + 1].type, detail::Tok::Name);
        EXPECT_EQ(toks[i + 1].kw, expected[i]) << toks[i + 1].text;
    }
}

// The keyword hash table: every keyword's text is found and spells the
// keyword back; a word near one (a byte off, a prefix, longer, another case)
// is a plain name, as are the global functions' names.
TEST(Lexer, KeywordTableFindsExactlyTheKeywords) {
    const auto keyword_of = [](const std::string& word) {
        std::vector<detail::Token> toks;
        const std::string src = "{{ " + word + " }}";
        EXPECT_TRUE(detail::tokenize(src, toks)) << word;
        EXPECT_EQ(toks.size(), 4u) << word;                       // {{, the name, }}, eof
        return toks.size() == 4 ? toks[1].kw : detail::Kw::None;  // a wrong count fails above
    };
    std::set<std::string> keywords;
    for (int k = static_cast<int>(detail::Kw::None) + 1; k <= static_cast<int>(detail::Kw::Loop); ++k) {
        const auto kw = static_cast<detail::Kw>(k);
        const std::string text(detail::keyword_text(kw));
        EXPECT_EQ(keyword_of(text), kw) << text;
        keywords.insert(text);
    }
    EXPECT_EQ(keywords.size(), static_cast<std::size_t>(detail::Kw::Loop));  // no two spell alike
    const auto near_misses = [](const std::string& w) {
        std::vector<std::string> out = {w.substr(0, w.size() - 1), w + "s", "_" + w, w + "1"};
        for (std::size_t i = 0; i < w.size(); ++i) {
            std::string off = w, other_case = w;
            off[i] = off[i] == 'z' ? 'a' : off[i] == 'Z' ? 'A' : static_cast<char>(off[i] + 1);
            other_case[i] = static_cast<char>(other_case[i] ^ 0x20);
            out.push_back(off);
            out.push_back(other_case);
        }
        return out;
    };
    for (const std::string& k : keywords) {
        for (const std::string& miss : near_misses(k)) {
            if (keywords.contains(miss)) continue;
            EXPECT_EQ(keyword_of(miss), detail::Kw::None) << miss << " near " << k;
        }
    }
    for (const auto& g : global_functions()) EXPECT_EQ(keyword_of(std::string(g.name)), detail::Kw::None) << g.name;
}

// Template data is searched for tags many bytes at a time. Wherever tags,
// stray braces and line breaks fall, every tag must be found and every token
// must carry the line it starts on.
TEST(Lexer, TagsAndLinesAnywhereInData) {
    std::vector<detail::Token> toks;
    for (std::size_t len = 0; len < 40; ++len) {
        for (std::size_t period = 2; period < 6; ++period) {
            std::string run;
            for (std::size_t i = 0; i < len; ++i) run += i % period == 0 ? '\n' : i % 7 == 3 && i + 1 < len ? '{' : 'a';
            const std::string src = run + "{{ x }}" + run + "{%x%}{a" + run + "{# c\n #}" + run + "\n{";
            ASSERT_TRUE(detail::tokenize(src, toks)) << src;
            int tags = 0;
            for (const detail::Token& t : toks) {
                const auto at = static_cast<std::size_t>(t.text.data() - src.data());
                EXPECT_EQ(t.line, 1 + std::count(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(at), '\n'))
                    << "len " << len << " period " << period << " token at " << at;
                if (t.type == detail::Tok::VarBegin || t.type == detail::Tok::BlockBegin) ++tags;
            }
            EXPECT_EQ(tags, 2) << src;
            EXPECT_EQ(toks.back().type, detail::Tok::Eof);
        }
    }
}

// Scans must stop at the end of the view even when the bytes after it would
// continue the name or the blanks.
TEST(Lexer, ScansStopAtTheEndOfTheSource) {
    const std::string buffer = "{{ abc  d}}";
    std::vector<detail::Token> toks;
    ASSERT_TRUE(detail::tokenize(std::string_view(buffer).substr(0, 4), toks));
    ASSERT_EQ(toks.size(), 3u);  // {{, a, eof
    EXPECT_EQ(toks[1].text, "a");
    ASSERT_TRUE(detail::tokenize(std::string_view(buffer).substr(0, 7), toks));
    ASSERT_EQ(toks.size(), 3u);  // {{, abc, eof
    EXPECT_EQ(toks[1].text, "abc");
}

// Compiled sources are read up to the byte past their end (a NUL or the
// dropped last line break); a tag left open at the end must still end there.
TEST(Lexer, OpenTagsEndAtTheEndOfTheSource) {
    const std::string_view missing_end =
        "!syntax error: unexpected end of template, expected 'end of print statement' (in kernel:1)";
    const Case<> cases[] = {
        {"{{ n", missing_end},
        {"{{ n   ", missing_end},
        {"{{ n \n", missing_end},
        {"{{ n  \r\n", missing_end},
        {"{{ n\r", missing_end},
        {"{{ n\t", missing_end},
        {"{{ n\n\n", "!syntax error: unexpected end of template, expected 'end of print statement' (in kernel:2)"},
        {"{{ n\r\r", "!syntax error: unexpected end of template, expected 'end of print statement' (in kernel:2)"},
        {"{{ n | upper", missing_end},
        {"{{ 1 +", "!syntax error: unexpected end of template (in kernel:1)"},
        {"{{ n -}}  ", "7"},
    };
    testing::expect_renders(cases);
    // Other bytes past the end are never relied on.
    const std::string buffer = "{{ ab}} ";
    std::vector<detail::Token> toks;
    for (std::size_t len : {5u, 7u}) {
        ASSERT_TRUE(detail::tokenize(std::string_view(buffer).substr(0, len), toks, true));
        EXPECT_EQ(toks[1].text, "ab");
        EXPECT_EQ(toks.size(), len == 5 ? 3u : 4u);  // {{, ab, [}},] eof
    }
}

// A reused vector keeps stale tokens beyond what the new source yields; none may leak.
TEST(Lexer, ReusedVectorHoldsOnlyNewTokens) {
    std::vector<detail::Token> toks;
    ASSERT_TRUE(detail::tokenize("{{ a + b * c }}{% if x %}y{% endif %}", toks));
    ASSERT_TRUE(detail::tokenize("{{ z }}", toks));
    ASSERT_EQ(toks.size(), 4u);
    EXPECT_EQ(toks[1].text, "z");
    EXPECT_EQ(toks.back().type, detail::Tok::Eof);
    EXPECT_FALSE(detail::tokenize("{{ 'open", toks));
    std::vector<detail::Token> fresh;
    (void)detail::tokenize("{{ 'open", fresh);
    EXPECT_EQ(toks.size(), fresh.size());
}

// Pathological inputs must stay linear: a quadratic lexer needs minutes here.
TEST(Lexer, LongRunsStayLinear) {
    const std::size_t n = 1u << 20;
    const std::string inputs[] = {
        "{{" + std::string(n, ' '),     "{{ '" + std::string(n, 'a'),
        "{{ \"" + std::string(n, '\\'), std::string(n, '{'),
        "{%- " + std::string(n, '\n'),  std::string(n, ' ') + "{{- 1 }}",
        "{# " + std::string(n, '#'),    "{% raw %}" + std::string(n / 2, ' ') + std::string(n / 4, '{') + "{%",
    };
    for (const std::string& in : inputs) {
        auto start = std::chrono::steady_clock::now();
        std::vector<detail::Token> toks;
        (void)detail::tokenize(in, toks);
        auto secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(secs, 2.0) << in.substr(0, 8);
    }
}

}  // namespace
}  // namespace vantrel::engine
