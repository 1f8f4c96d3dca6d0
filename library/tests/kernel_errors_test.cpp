#include "vantrel/library/kernel_errors.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vantrel::library {
namespace {

using core::KernelError;
using Kind = KernelError::Kind;

using testing::expect_row;
using testing::Row;

struct Case {
    const char* label;
    KernelError error;
    Row kernel;                   // from_kernel, reveal flag clear
    std::optional<Row> revealed;  // from_kernel, reveal flag set; the same as `kernel` where absent
    std::optional<Row> analysis;  // from_analysis; the same as `kernel` where absent
};

const std::string kSecret = "invalid operation: cannot add 'hunter2' and 1 (in kernel:1)";

const Case kCases[] = {
    {"unknown variant",
     KernelError::unknown_variant("brief"),
     {"variant", "unknown_variant", "unknown variant: `brief`"},
     {},
     {}},
    {"excluded feature",
     KernelError::excluded_feature("syntax error: unknown statement include (in kernel:1)"),
     {"template", "excluded_feature", "template uses an excluded feature"},
     {},
     {}},
    {"parse",
     KernelError::parse("syntax error: unexpected end of template (in kernel:1)"),
     {"template", "parse", "template parse error: syntax error: unexpected end of template (in kernel:1)"},
     {},
     Row{"template", "parse", "template parse error"}},
    {"undefined",
     KernelError::undefined_variable("undefined value (in kernel:3)"),
     {"undefined value (in kernel:3)", "undefined_variable",
      "undefined variable at render: `undefined value (in kernel:3)`"},
     {},
     Row{"template", "undefined_variable", "undefined variable at render: `undefined value (in kernel:3)`"}},
    {"render",
     KernelError::render(kSecret),
     {"template", "render", "render error"},
     Row{"template", "render", kSecret},
     {}},
    {"guard advisory",
     KernelError::guard_advisory("missing: x"),
     {"guard", "render", "guard advisory override is invalid: missing: x"},
     {},
     {}},
};

TEST(KernelErrors, Rows) {
    for (const auto& c : kCases) {
        expect_row(from_kernel(c.error, false), c.kernel, std::string(c.label) + " / kernel");
        expect_row(from_kernel(c.error, true), c.revealed.value_or(c.kernel), std::string(c.label) + " / revealed");
        expect_row(from_analysis(c.error), c.analysis.value_or(c.kernel), std::string(c.label) + " / analysis");
    }
}

TEST(KernelErrors, ScrubbedRowsNeverQuoteTheRenderDetail) {
    for (const auto& error :
         {from_kernel(KernelError::render(kSecret), false), from_analysis(KernelError::render(kSecret))}) {
        for (const auto& row : error.rows()) {
            EXPECT_EQ(row.field.find("hunter2"), std::string::npos);
            EXPECT_EQ(row.message.find("hunter2"), std::string::npos);
        }
    }
}

// An engine failure as the kernel hands it over: the payload and, beside it, the cause.
KernelError engine_failure(KernelError::Kind kind, engine::Error error, std::string statement = {}) {
    std::string text = error.full_text();
    return KernelError(kind, std::move(text), KernelError::Cause{error.kind, error.message(), error.line, statement});
}

using engine::ErrorKind;

// The note names the arm and the line, keeps the parser's words and only the name of an
// excluded statement; a render-kind detail (which may quote values) never reaches it.
// The site says the same as data.
TEST(KernelErrors, AnalysisNoteSaysWhereAndWhy) {
    struct NoteCase {
        KernelError error;
        std::string note;
        std::optional<ErrorSite> site;
    };
    const NoteCase cases[] = {
        {engine_failure(Kind::Parse, {ErrorKind::Syntax, "unexpected end of template", "kernel", 12}),
         "variant `v`, line 12: syntax error: unexpected end of template",
         ErrorSite{"v", 12, 0, "syntax error: unexpected end of template"}},
        {engine_failure(Kind::Parse, {ErrorKind::Syntax, "odd (in kernel) text", "kernel", 0}),
         "variant `v`: syntax error: odd (in kernel) text", ErrorSite{"v", 0, 0, "syntax error: odd (in kernel) text"}},
        {engine_failure(Kind::ExcludedFeature, {ErrorKind::Syntax, "unknown statement Include", "kernel", 2},
                        "Include"),
         "variant `v`, line 2: excluded statement `Include`", ErrorSite{"v", 2, 0, "excluded statement `Include`"}},
        {engine_failure(Kind::Render, {ErrorKind::InvalidOperation, "cannot add 'hunter2' and 1", "kernel", 1}),
         "variant `v`, line 1", ErrorSite{"v", 1, 0, ""}},
        {engine_failure(Kind::Render, {ErrorKind::InvalidOperation, "cannot add 'hunter2' and 1", "kernel", 0}), "",
         std::nullopt},
        {KernelError::unknown_variant("v"), "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(analysis_note(c.error, "v"), c.note) << c.error.text();
        EXPECT_EQ(analysis_site(c.error, "v"), c.site) << c.error.text();
        EXPECT_EQ(from_construction(c.error, "v").note(), c.note) << c.error.text();
    }
}

// A render stopped by a limit keeps its scrubbed row and names the limit in its note, in
// the limit's fixed words; no other failure gets a note on the render path.
TEST(KernelErrors, ALimitNamesItself) {
    const KernelError limit =
        engine_failure(Kind::Render, {ErrorKind::LimitExceeded, "template does too much work", "kernel", 3});
    for (bool reveal : {false, true}) {
        const PromptError e = from_kernel(limit, reveal);
        EXPECT_EQ(e.note(), "limit exceeded: template does too much work");
        expect_row(e, {"template", "render", reveal ? limit.text() : std::string("render error")}, "limit");
    }
    EXPECT_EQ(from_kernel(engine_failure(Kind::Render, {ErrorKind::InvalidOperation, "cannot add", "kernel", 1}), false)
                  .note(),
              "");
    EXPECT_EQ(from_kernel(KernelError::render(kSecret), false).note(), "");
}

}  // namespace
}  // namespace vantrel::library
