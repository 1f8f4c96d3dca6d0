#pragma once
// A constant format string (`'%.2f' | format(x)`, the usual use) read once,
// when the template compiles; each render then only converts. Formats whose
// reading depends on the arguments (`*` fields) are left to the run-time
// reader.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "ast.h"
#include "vantrel/engine/context.h"

namespace vantrel::engine::detail {

// One % conversion: its flags, width, precision and conversion letter.
struct PercentConversion {
    bool left = false, zero = false, space = false, plus = false, alt = false;
    std::int64_t width = 0;
    std::int64_t precision = -1;
    char conv = 's';
};

// A stretch of literal text and what follows it. A format the reader
// rejects keeps what comes before the fault and ends in Fail: the error is
// raised where the render reaches it, after the conversions before it.
struct FormatStep {
    enum class Then : std::uint8_t { End, Convert, Percent, Fail };
    std::string_view text;
    Then then;
    PercentConversion conversion;  // Convert
    ErrorKind error_kind;          // Fail
    std::string_view error;        // Fail: the error's detail
};

struct FormatPlan {
    Span<FormatStep> steps;  // the last one Ends or Fails
};

// Null when the format has a `*` field.
const FormatPlan* plan_format(Arena& arena, std::string_view fmt);
// What the `format` filter appends for the plan's format and these
// positional arguments, errors included.
std::expected<void, Error> append_planned_format(Context& ctx, std::string& out, const FormatPlan& plan,
                                                 std::span<const Value> values);

}  // namespace vantrel::engine::detail
