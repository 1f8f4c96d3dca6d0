/*
 * Checks analyze, which compiles one arm of a definition and reports the arm's name and the
 * variables it reads from outside. It also checks classify, which turns an engine error into a
 * kernel error. Each test runs a table of cases through one call apiece, feeding a
 * testing::Definition whose body or variants hold the template source. classify is given
 * hand-built engine errors directly, so its mapping is checked without compiling, and failure
 * messages carry the source or the engine's full text so a broken row names itself.
 */
#include "vantrel/core/analyze.h"

#include <gtest/gtest.h>

#include "environment.h"
#include "test_support.h"

namespace vantrel::core {
namespace {

using testing::Definition;
using Names = std::vector<std::string>;
using Kind = KernelError::Kind;

// Only names read before any local binding count. Set, for and with targets, loop, and the globals
// range, dict, namespace and debug are left out, while a name printed before its set (third row)
// and an unknown callee such as f are kept. Comments, raw blocks, filter names and test names add
// nothing, and each name appears once.
TEST(Analyze, ReferencedNames) {
    const testing::Case<Names> cases[] = {
        {"Hello {{ user.name }}{% for i in items %}{{ i }}{{ loop.index }}{% endfor %}{{ range(3) }}",
         {"items", "user"}},
        {"{% set x = 1 %}{{ x }}", {}},
        {"{{ x }}{% set x = 1 %}", {"x"}},
        {"", {}},
        {"{{ user['name'] }}{{ f(a) }}", {"a", "f", "user"}},
        {"{{ dict(a=1) }}{{ namespace() }}{{ debug() }}", {}},
        {"{# {{ hidden }} #}{% raw %}{{ raw }}{% endraw %}{{ x | upper }}{% if y is defined %}{% endif %}", {"x", "y"}},
        {"{% with w = v %}{{ w }}{% endwith %}", {"v"}},
        // Byte order: upper case before lower case, '_' (0x5f) after 'B' (0x42).
        {"{{ a }}{{ a_b }}{{ aB }}{{ B }}", {"B", "a", "aB", "a_b"}},
    };
    for (const auto& c : cases) {
        Definition d;
        d.body = std::string(c.source);
        auto got = analyze(d, std::nullopt);
        ASSERT_TRUE(got.has_value()) << c.source << ": " << got.error().text();
        EXPECT_EQ(got->variant, "default");
        // The vector is compared as a whole, so order matters: the expected lists are sorted by
        // byte value, as the last row shows.
        EXPECT_EQ(got->variables, c.expected) << c.source;
    }
}

// Naming a variant makes analyze read that variant's body; d.body is left empty here, so topic can
// only come from the brief arm. An unknown name fails with unknown_variant carrying that name.
TEST(Analyze, VariantArm) {
    Definition d;
    d.variants = {{"brief", {"{{ topic }}"}}};
    auto got = analyze(d, "brief");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->variant, "brief");
    EXPECT_EQ(got->variables, Names{"topic"});
    EXPECT_EQ(analyze(d, "other").error(), KernelError::unknown_variant("other"));
}

// The six excluded statements are refused whatever their case, and also when the statement word
// merely contains one of them, and become ExcludedFeature. call and break produce the same engine
// wording but stay Parse. Every payload is the engine message with a syntax error prefix and the
// kernel:1 location appended.
TEST(Analyze, CompileFailures) {
    struct Case {
        const char* source;
        Kind kind;
        const char* text;
    };
    const Case cases[] = {
        {"{% include \"x\" %}", Kind::ExcludedFeature, "syntax error: unknown statement include (in kernel:1)"},
        {"{% Extends \"x\" %}", Kind::ExcludedFeature, "syntax error: unknown statement Extends (in kernel:1)"},
        {"{% MACRO m() %}{% endmacro %}", Kind::ExcludedFeature, "syntax error: unknown statement MACRO (in kernel:1)"},
        {"{% import 'x' as y %}", Kind::ExcludedFeature, "syntax error: unknown statement import (in kernel:1)"},
        {"{% from 'x' import y %}", Kind::ExcludedFeature, "syntax error: unknown statement from (in kernel:1)"},
        {"{% block b %}{% endblock %}", Kind::ExcludedFeature, "syntax error: unknown statement block (in kernel:1)"},
        // A substring test: a longer statement name is refused the same way.
        {"{% includes %}", Kind::ExcludedFeature, "syntax error: unknown statement includes (in kernel:1)"},
        {"{% blocks %}", Kind::ExcludedFeature, "syntax error: unknown statement blocks (in kernel:1)"},
        {"{% call x() %}{% endcall %}", Kind::Parse, "syntax error: unknown statement call (in kernel:1)"},
        {"{% for i in x %}{% break %}{% endfor %}", Kind::Parse, "syntax error: unknown statement break (in kernel:1)"},
        {"{% endif %}", Kind::Parse, "syntax error: unexpected 'endif' (in kernel:1)"},
        {"{{ x", Kind::Parse,
         "syntax error: unexpected end of template, expected 'end of print statement' (in kernel:1)"},
    };
    for (const auto& c : cases) {
        Definition d;
        d.body = c.source;
        auto got = analyze(d, std::nullopt);
        ASSERT_FALSE(got.has_value()) << c.source;
        EXPECT_EQ(got.error().kind(), c.kind) << c.source << ": " << got.error().text();
        EXPECT_EQ(got.error().text(), c.text) << c.source;
    }
}

// Matching ignores case, but the payload repeats the statement as written, here Include, so the
// message shows the template's own text.
TEST(Analyze, ExcludedPayloadKeepsOriginalCase) {
    Definition d;
    d.body = "{% Include 'x' %}";
    auto got = analyze(d, std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), KernelError::excluded_feature("syntax error: unknown statement Include (in kernel:1)"));
}

TEST(Analyze, UnterminatedExpressionPayload) {
    Definition d;
    d.body = "{{ x";
    auto got = analyze(d, std::nullopt);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().text(),
              "syntax error: unexpected end of template, expected 'end of print statement' (in kernel:1)");
}

TEST(Classify, ByKindNotText) {
    using engine::ErrorKind;
    struct Case {
        engine::Error error;
        KernelError expected;
    };
    const Case cases[] = {
        {{ErrorKind::Syntax, "unknown statement FROM", "kernel", 2},
         KernelError::excluded_feature("syntax error: unknown statement FROM (in kernel:2)")},
        {{ErrorKind::Syntax, "unexpected end of template", "kernel", 1},
         KernelError::parse("syntax error: unexpected end of template (in kernel:1)")},
        {{ErrorKind::Undefined, std::nullopt, "kernel", 3},
         KernelError::undefined_variable("undefined value (in kernel:3)")},
        {{ErrorKind::Undefined, "'x' is undefined", "kernel", 3}, KernelError::undefined_variable("'x' is undefined")},
        // Text that merely looks like another kind does not change the class.
        {{ErrorKind::InvalidOperation, "unknown statement include", "kernel", 1},
         KernelError::render("invalid operation: unknown statement include (in kernel:1)")},
        {{ErrorKind::UnknownFilter, "vn_guard_wrap", "kernel", 0},
         KernelError::render("unknown filter: vn_guard_wrap")},
    };
    for (const auto& c : cases) EXPECT_EQ(classify(c.error), c.expected) << c.error.full_text();
}

// Beside the payload the kernel keeps the engine's kind, its words without the
// location, the line, and an excluded statement's name as written.
TEST(Classify, KeepsTheCauseAsData) {
    using engine::ErrorKind;
    // In the rows, unknown statement FROM x yields the statement FROM, the single word after
    // unknown statement, while includes keeps its whole word. A syntax error naming no statement
    // and a LimitExceeded error leave the statement empty, and LimitExceeded gets a limit exceeded
    // prefix.
    struct Case {
        engine::Error error;
        KernelError::Cause cause;
    };
    const Case cases[] = {
        {{ErrorKind::Syntax, "unknown statement FROM x", "kernel", 2},
         {ErrorKind::Syntax, "syntax error: unknown statement FROM x", 2, "FROM"}},
        {{ErrorKind::Syntax, "unknown statement includes", "kernel", 1},
         {ErrorKind::Syntax, "syntax error: unknown statement includes", 1, "includes"}},
        {{ErrorKind::Syntax, "unexpected end of template", "kernel", 4},
         {ErrorKind::Syntax, "syntax error: unexpected end of template", 4, ""}},
        {{ErrorKind::LimitExceeded, "template does too much work", "kernel", 0},
         {ErrorKind::LimitExceeded, "limit exceeded: template does too much work", 0, ""}},
    };
    for (const auto& c : cases) {
        const auto cause = classify(c.error).cause();
        ASSERT_TRUE(cause.has_value()) << c.error.full_text();
        EXPECT_EQ(cause->kind, c.cause.kind) << c.error.full_text();
        EXPECT_EQ(cause->message, c.cause.message) << c.error.full_text();
        EXPECT_EQ(cause->line, c.cause.line) << c.error.full_text();
        EXPECT_EQ(cause->statement, c.cause.statement) << c.error.full_text();
    }
    // Errors made without an engine error, such as unknown_variant, carry no cause at all.
    EXPECT_FALSE(KernelError::unknown_variant("v").cause().has_value());
}

}  // namespace
}  // namespace vantrel::core
