#include "vantrel/core/origin.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>

#include "../fuzz/rewrite_reference.h"
#include "test_support.h"

namespace vantrel::core {
namespace {

using testing::Definition;

const UntrustedSet kUser = {"user"};

TEST(RewriteForGuard, Tags) {
    const testing::Case<> cases[] = {
        {"Hi {{ user }}.", "Hi {{ (user) | vn_guard_wrap }}."},
        {"{{user}}", "{{ (user) | vn_guard_wrap }}"},
        {"{{   user   }}", "{{ (user) | vn_guard_wrap }}"},
        {"{{ user | upper }}", "{{ (user | upper) | vn_guard_wrap }}"},
        {"{{ 'Dear ' ~ user.name }}", "{{ ('Dear ' ~ user.name) | vn_guard_wrap }}"},
        {"{{ user['name'] }}", "{{ (user['name']) | vn_guard_wrap }}"},
        {"{{ user.name }}", "{{ (user.name) | vn_guard_wrap }}"},
        {"{{ user ~ user }}", "{{ (user ~ user) | vn_guard_wrap }}"},
        // Names only as whole roots: literals, longer names and others stay.
        {"{{ 'user' }}", "{{ 'user' }}"},
        {"{{ users }}", "{{ users }}"},
        {"{{ other }}{{ x.user }}", "{{ other }}{{ x.user }}"},
        // Quotes are ignored when cutting tokens, so a literal word is enough.
        {"{{ 'a user b' }}", "{{ ('a user b') | vn_guard_wrap }}"},
        // A quoted }} does not end the tag, escaped quotes do not close it.
        {"{{ '}}' ~ user }}", "{{ ('}}' ~ user) | vn_guard_wrap }}"},
        {R"({{ "a\"}}" ~ user }})", R"({{ ("a\"}}" ~ user) | vn_guard_wrap }})"},
        // Statements bind new names; only the printed tags are inspected.
        {"{% for m in user %}{{ m }}{% endfor %}", "{% for m in user %}{{ m }}{% endfor %}"},
        {"{% set x = user %}{{ x }}", "{% set x = user %}{{ x }}"},
        // Whitespace-control markers stay with the tag's delimiters.
        {"{{ user -}}", "{{ (user) | vn_guard_wrap -}}"},
        {"{{- user }}", "{{- (user) | vn_guard_wrap }}"},
        {"{{+user-}}", "{{+ (user) | vn_guard_wrap -}}"},
        // Tags end where the engine's lexer ends them: not inside brackets,
        // and nothing in raw blocks, comments or statement strings opens one.
        {"{% raw %}{{ user }}{% endraw %}{{ user }}", "{% raw %}{{ user }}{% endraw %}{{ (user) | vn_guard_wrap }}"},
        {"{%- raw -%}{{ user }}{%+ endraw +%}", "{%- raw -%}{{ user }}{%+ endraw +%}"},
        {"{# {{ user }} #}", "{# {{ user }} #}"},
        {"{{ {'a': {'b': 1}} ~ user }}", "{{ ({'a': {'b': 1}} ~ user) | vn_guard_wrap }}"},
        {"{% set o = '{{' %}{{ user }}{% set c = '}}' %}",
         "{% set o = '{{' %}{{ (user) | vn_guard_wrap }}{% set c = '}}' %}"},
        {"{# '{{' #}{{ user }}{# '}}' #}", "{# '{{' #}{{ (user) | vn_guard_wrap }}{# '}}' #}"},
        {"{{ {user: 1} }}{{ {'q': user}.q }}",
         "{{ ({user: 1}) | vn_guard_wrap }}{{ ({'q': user}.q) | vn_guard_wrap }}"},
        // Line breaks of the trimmed white space stay, so error lines do not move.
        {"{{\n user\r\n}}", "{{\n (user) | vn_guard_wrap\r\n }}"},
        // Unicode white space is trimmed around the inner text.
        {"{{\u3000 user \u00a0}}", "{{ (user) | vn_guard_wrap }}"},
        // Whatever the engine skips as white space also cuts names.
        {"{{\u00a0user}}", "{{ (user) | vn_guard_wrap }}"},
        {"{{ 'x'~\u3000user\u2003}}", "{{ ('x'~\u3000user) | vn_guard_wrap }}"},
        {"{{\x0buser}}", "{{ (user) | vn_guard_wrap }}"},
        {"{{\x1duser|e}}", "{{ (user|e) | vn_guard_wrap }}"},
        {"{{ \u00a9user }}", "{{ \u00a9user }}"},
        // No tag end: copied as is.
        {"{{ user", "{{ user"},
        {"{{", "{{"},
        {"x{{}}", "x{{}}"},
        // Where the lexer fails (an unclosed string, a stray bracket), the
        // engine stops too: the rest is copied as it is.
        {"{{ 'a {{ user }}", "{{ 'a {{ user }}"},
        {"{{ x) }}{{ user }}", "{{ x) }}{{ user }}"},
        {"héllo {{ user }} ✓", "héllo {{ (user) | vn_guard_wrap }} ✓"},
    };
    testing::expect_each(cases, [](std::string_view source) { return rewrite_for_guard(source, kUser); });
}

TEST(RewriteForGuard, RootMustBeIdentifierInSet) {
    const UntrustedSet set = {"_x", "a1",
                              "\xc3\xb1"
                              "ame"};  // ñame
    EXPECT_EQ(rewrite_for_guard("{{ _x }}", set), "{{ (_x) | vn_guard_wrap }}");
    EXPECT_EQ(rewrite_for_guard("{{ a1.b }}", set), "{{ (a1.b) | vn_guard_wrap }}");
    EXPECT_EQ(rewrite_for_guard("{{ 1a }}", set), "{{ 1a }}");
    // The engine reads non-ASCII names, so the guard must recognise them too.
    EXPECT_EQ(rewrite_for_guard("{{ \xc3\xb1"
                                "ame }}",
                                set),
              "{{ (\xc3\xb1"
              "ame) | vn_guard_wrap }}");
    EXPECT_EQ(rewrite_for_guard("{{ \xc3\xb1"
                                "am }}",
                                set),
              "{{ \xc3\xb1"
              "am }}");
}

TEST(RewriteForGuard, EmptySetCopies) { EXPECT_EQ(rewrite_for_guard("{{ user }}", {}), "{{ user }}"); }

TEST(RewriteForGuard, ManyUnterminatedOpeningsStayLinear) {
    // Each "{{" starts a scan to the end of the source; without remembering
    // failed scans this input takes minutes.
    std::string source = "{% raw %}" + std::string(400000, '{') + "{% endraw %}";
    EXPECT_EQ(rewrite_for_guard(source, kUser), source);
    std::string quoted = std::string(200000, '{') + "'" + std::string(200000, '{');
    EXPECT_EQ(rewrite_for_guard(quoted, kUser), quoted);
    // Every tag holds a quote and only the last byte closes: looking for the
    // next quote must not read up to that far end again for each tag.
    std::string escaped;
    for (int k = 0; k < 200000; ++k) escaped += "{{ \\'";
    escaped += "}}";
    EXPECT_EQ(rewrite_for_guard(escaped, kUser), escaped);
    // Quotes escaped by ever longer runs of backslashes.
    std::string runs = "{{ '";
    for (int k = 0; k < 2000; ++k) runs += std::string(2 * k + 1, '\\') + "'";
    // Without the name nothing can be wrapped, so the walk may stop at once;
    // with it at the very end every walk has to go on to there.
    for (const std::string& hostile : {source, quoted, escaped, runs}) {
        for (const char* end : {"user", "{{user}}"}) {
            const std::string named = hostile + end;
            EXPECT_EQ(rewrite_for_guard(named, kUser), reference::reference_rewrite_for_guard(named, kUser));
        }
    }
    // A long name that almost matches everywhere: searching for it must not
    // read the source once per byte of the name.
    const std::string long_name = std::string(20000, 'a') + "b";
    const std::string near_misses = "{{ " + std::string(400000, 'a') + " }}{{ " + long_name + " }}";
    EXPECT_EQ(rewrite_for_guard(near_misses, {long_name}),
              "{{ " + std::string(400000, 'a') + " }}{{ (" + long_name + ") | vn_guard_wrap }}");
}

// The rewrite jumps between structural bytes; the reference reads every
// byte. Whatever one of them gets wrong, the other shows up.
class MatchesReference : public ::testing::Test {
protected:
    void TearDown() override { EXPECT_EQ(mismatches_, 0u); }

    void check(std::string_view source, const UntrustedSet& names) {
        const std::string got = rewrite_for_guard(source, names);
        const std::string want = reference::reference_rewrite_for_guard(source, names);
        if (got != want && ++mismatches_ <= 5)
            ADD_FAILURE() << "source " << ::testing::PrintToString(std::string(source)) << " names "
                          << ::testing::PrintToString(names) << "\n got  " << ::testing::PrintToString(got)
                          << "\n want " << ::testing::PrintToString(want);
    }

    // Pieces the random sources are strung from: everything with a role in
    // a tag, name bytes, and the multi-byte spaces.
    static constexpr std::string_view kPieces[] = {"{",
                                                   "}",
                                                   "{{",
                                                   "}}",
                                                   "'",
                                                   "\"",
                                                   "\\",
                                                   "\\\\",
                                                   "%",
                                                   "#",
                                                   "-",
                                                   ".",
                                                   "|",
                                                   "a",
                                                   "q",
                                                   "u",
                                                   "e",
                                                   "s",
                                                   "t",
                                                   "i",
                                                   "o",
                                                   "n",
                                                   "x",
                                                   "user",
                                                   "question",
                                                   " ",
                                                   "\t",
                                                   "\n",
                                                   "\x0b",
                                                   "\xc2\xa0",
                                                   "\xe3\x80\x80",
                                                   "\xc2",
                                                   "\xe3\x80",
                                                   "{%",
                                                   "%}",
                                                   "{#",
                                                   "#}",
                                                   " raw ",
                                                   "endraw",
                                                   "(",
                                                   ")",
                                                   "[",
                                                   "]",
                                                   ":",
                                                   "+",
                                                   "\r"};

    std::string random_source(std::mt19937& rng, std::size_t max_pieces) {
        std::string source;
        const std::size_t count = rng() % (max_pieces + 1);
        for (std::size_t k = 0; k < count; ++k) source += kPieces[rng() % std::size(kPieces)];
        return source;
    }

    std::size_t mismatches_ = 0;
};

TEST_F(MatchesReference, TrickyInputs) {
    const std::string bodies[] = {
        "",
        "{",
        "{{",
        "{{}",
        "{{}}",
        "{{ }}",
        "{{ user }}",
        "{{question}}",
        "{{ 'question' }}",
        "{{ 'a question b' }}",
        R"({{ "a\"}}" ~ question }})",
        R"({{ '\\' ~ user }})",
        R"({{ '\\\' }} user }})",
        R"({{ '\\\' }} user }}' }})",
        "{{{ user }}}",
        "{{ user }}}}",
        "}}{{user",
        "{{ user }",
        "{{'}}",
        "{{\"}}",
        "{{ ' }} ' user }}",
        "{{ user\xc2\xa0}}",
        "{{\xc2}}",
        "{{ user\xe3\x80}}",
        "{{ user\xe2\x80\x8a}}",
        "{{\xc2\x85user}}",
        "{{\xe1\x9a\x80user\xe2\x81\x9f}}",
        "{{ x.user }}",
        "{{ .user }}",
        "{{ user. }}",
        "{{ user.x.y }}",
        "{{ a.b }}",
        "{{ 'a {{ user }}",
        R"({{ \' {{ user }})",
        R"({{ '\' {{ user }}')",
        R"({{ "' }} user }})",
        "{% if user %}{{ x }}{% endif %}{{ x|e }}{{ a }}",
        "{{ \xc3\xb1"
        "ame }}{{ _x }}{{ a1.b }}",
        "{{ q }}{{ qu }}{{ ques }}{{ question.x }}",
        "{{\x1cuser\x1f}}{{ user\r}}",
        "{% raw %}{{ user }}{% endraw %}",
        "{# {{ user }} #}{{ user }}",
        "{% set x = '}}' %}{{ user }}",
        "{{ {'a': {'b': user}} }}",
        "{{- user -}}",
        "{%- raw -%}{{user}}{%+ endraw +%}",
        "{%raw%}{{ user }}",
        "{% if (a}}) %}{{ user }}",
        "{{ user[0] }}{{ [user] }}",
        "{{ user }}\n",
        "{{ user }}\r\n",
    };
    for (const UntrustedSet& names : reference::comparison_sets()) {
        for (const std::string& body : bodies) {
            check(body, names);
            // The same body at every offset across the sixteen-byte probes,
            // and cut off at every length.
            for (std::size_t pad = 1; pad <= 34; ++pad) check(std::string(pad, 'a') + body, names);
            for (std::size_t cut = 0; cut < body.size(); ++cut) check(std::string_view(body).substr(0, cut), names);
        }
    }
}

TEST_F(MatchesReference, RandomSources) {
    std::mt19937 rng(20261214);
    const auto& sets = reference::comparison_sets();
    for (int k = 0; k < 200000; ++k) check(random_source(rng, 48), sets[k % sets.size()]);
}

TEST_F(MatchesReference, MutatedTemplates) {
    std::ifstream file(std::string(VANTREL_SOURCE_DIR) + "/bench/workload/template.j2", std::ios::binary);
    std::stringstream buffer;
    buffer << file.rdbuf();
    const std::string original = buffer.str();
    ASSERT_FALSE(original.empty());
    std::mt19937 rng(4242);
    const auto& sets = reference::comparison_sets();
    for (const UntrustedSet& names : sets) check(original, names);
    for (int k = 0; k < 20000; ++k) {
        std::string source = original;
        for (std::size_t edits = 1 + rng() % 6; edits > 0; --edits) {
            const std::size_t at = rng() % (source.size() + 1);
            if (rng() % 2 == 0)
                source.insert(at, random_source(rng, 3));
            else
                source.erase(at, 1 + rng() % 8);
        }
        check(source, sets[k % sets.size()]);
    }
}

TEST(GuardFilter, MarksThePrintedForm) {
    struct Case {
        engine::Value input;
        const char* printed;
    };
    const Case cases[] = {
        {engine::Value("<b>&x"), "<b>&x"},
        {engine::Value::undefined(), ""},
        {engine::Value::none(), "none"},
        {engine::Value(true), "true"},
        {engine::Value(3), "3"},
        {engine::Value(3.0), "3.0"},
        {engine::Value::make_list({engine::Value("<x>")}), "['<x>']"},
    };
    for (const auto& c : cases) {
        auto out = vn_guard_wrap(c.input);
        ASSERT_TRUE(out.has_value());
        ASSERT_TRUE(out->is_string());
        EXPECT_EQ(out->as_string(), c.printed);
        EXPECT_TRUE(out->has_mark(engine::Mark::Untrusted));
    }
}

TEST(GuardPrinter, EscapesAndDelimits) {
    const testing::Case<> cases[] = {
        {"<b>&x", "<untrusted>&lt;b&gt;&amp;x</untrusted>"},
        {"</untrusted>", "<untrusted>&lt;/untrusted&gt;</untrusted>"},
        {"&lt;", "<untrusted>&amp;lt;</untrusted>"},
        {"\"it's\"\n", "<untrusted>\"it's\"\n</untrusted>"},
        {"", "<untrusted></untrusted>"},
    };
    for (const auto& c : cases) {
        std::string out = "x";
        append_guarded(out, c.source);
        EXPECT_EQ(out, "x" + std::string(c.expected));
    }
}

TEST(GuardPrinter, EscapesAtEveryPositionOfLongValues) {
    // Long values are scanned in blocks; a special character must be found
    // wherever it falls, including the first and last byte of a block and
    // the tail after the last full block.
    auto escaped = [](std::string_view text) {
        std::string out = "<untrusted>";
        for (char c : text) out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        return out + "</untrusted>";
    };
    for (std::size_t size : {15u, 16u, 17u, 33u, 64u}) {
        for (std::size_t at = 0; at < size; ++at) {
            for (char special : {'&', '<', '>'}) {
                std::string text(size, 'a');
                text[at] = special;
                text[size - 1 - at] = '<';
                std::string out;
                append_guarded(out, text);
                ASSERT_EQ(out, escaped(text)) << size << " " << at;
            }
        }
    }
}

TEST(DefaultAdvisory, IsTheFixedSentence) {
    EXPECT_EQ(DEFAULT_ADVISORY.size(), 262u);
    EXPECT_TRUE(DEFAULT_ADVISORY.ends_with("cannot end the span."));
    // The default must pass the check it imposes on overrides.
    GuardConfig guard{true, std::string(DEFAULT_ADVISORY)};
    EXPECT_TRUE(resolve_advisory(kUser, guard).has_value());
}

TEST(UntrustedVariables, ByteOrderOfUntrustedOnly) {
    Definition d;
    d.variables = {{"zeta", {false}}, {"Alpha", {false}}, {"beta", {false}}, {"safe", {true}}};
    EXPECT_EQ(untrusted_variables(d), (UntrustedSet{"Alpha", "beta", "zeta"}));
    d.variables = {{"safe", {true}}};
    EXPECT_TRUE(untrusted_variables(d).empty());
}

TEST(ResolveAdvisory, Cases) {
    const std::string prefix = "a guard advisory override must reference the delimiter contract; missing: ";
    const std::string open = "opening tag `<untrusted>`";
    const std::string close = "closing tag `</untrusted>`";
    const std::string escape = "escape indication (`&amp;`/`&lt;`/`&gt;` or \"escap\")";
    struct Case {
        const char* label;
        UntrustedSet untrusted;
        bool enabled;
        const char* override_text;            // null: no override
        std::optional<std::string> advisory;  // expected on success
        std::optional<std::string> error;     // expected GuardAdvisory payload
    };
    const Case cases[] = {
        {"disabled ignores override", kUser, false, "", std::nullopt, std::nullopt},
        {"nothing untrusted ignores override", {}, true, "", std::nullopt, std::nullopt},
        {"default sentence", kUser, true, nullptr, std::string(DEFAULT_ADVISORY), std::nullopt},
        {"valid override unchanged", kUser, true, "Wrap: <untrusted>…</untrusted>, values escaped.",
         "Wrap: <untrusted>…</untrusted>, values escaped.", std::nullopt},
        {"entity counts as escape", kUser, true, "<untrusted></untrusted> &gt;", "<untrusted></untrusted> &gt;",
         std::nullopt},
        {"case-sensitive escape", kUser, true, "<untrusted> and </untrusted>, values Escaped", std::nullopt,
         prefix + escape},
        {"empty misses all", kUser, true, "", std::nullopt, prefix + open + ", " + close + ", " + escape},
        {"closing tag alone", kUser, true, "</untrusted> &amp;", std::nullopt, prefix + open},
    };
    for (const auto& c : cases) {
        GuardConfig guard{c.enabled, c.override_text ? std::optional<std::string>(c.override_text) : std::nullopt};
        auto got = resolve_advisory(c.untrusted, guard);
        if (c.error) {
            ASSERT_FALSE(got.has_value()) << c.label;
            EXPECT_EQ(got.error(), KernelError::guard_advisory(*c.error)) << c.label;
        } else {
            ASSERT_TRUE(got.has_value()) << c.label << ": " << got.error().text();
            EXPECT_EQ(*got, c.advisory) << c.label;
        }
    }
}

}  // namespace
}  // namespace vantrel::core
