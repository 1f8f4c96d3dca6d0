#include "vantrel/library/kernel_errors.h"

#include <gtest/gtest.h>

#include "test_support.h"

namespace vantrel::library {
namespace {

using core::KernelError;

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

// The note names the arm and the line, keeps the parser's words and only the name of an
// excluded statement; a render-kind detail (which may quote values) never reaches it.
TEST(KernelErrors, AnalysisNoteSaysWhereAndWhy) {
    struct NoteCase {
        KernelError error;
        std::string note;
    };
    const NoteCase cases[] = {
        {KernelError::parse("syntax error: unexpected end of template (in kernel:12)"),
         "variant `v`, line 12: syntax error: unexpected end of template"},
        {KernelError::parse("syntax error: odd (in kernel) text"), "variant `v`: syntax error: odd (in kernel) text"},
        {KernelError::excluded_feature("syntax error: unknown statement Include (in kernel:2)"),
         "variant `v`, line 2: excluded statement `Include`"},
        {KernelError::render(kSecret), "variant `v`, line 1"},
        {KernelError::render("invalid operation: cannot add 'hunter2' and 1"), ""},
        {KernelError::unknown_variant("v"), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(analysis_note(c.error, "v"), c.note) << c.error.text();
}

}  // namespace
}  // namespace vantrel::library
