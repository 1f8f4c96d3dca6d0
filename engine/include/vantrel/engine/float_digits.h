#pragma once
// The shortest decimal digits that read back as a double: what both printed
// forms of a float (the template's and Python's repr) lay out.

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel::engine::detail {

struct FloatDigits {
    bool negative = false;
    char digits[32];  // no sign, no point, no leading zero (but for 0.0 itself)
    std::size_t size = 0;
    int exponent = 0;  // of the first digit: d = digits[0].digits[1..] × 10^exponent
};

// `d` must be finite.
FloatDigits shortest_digits(double d);
// Writes `f` in plain positional form, with at least one digit after the
// point: 0.001, 1e+22 as 10000000000000000000000.0.
void append_positional(std::string& out, const FloatDigits& f);
// Writes NaN (as `nan`) and the infinities (as inf, -inf); false, writing
// nothing, for a finite `d`.
bool append_non_finite(std::string& out, double d, std::string_view nan);

}  // namespace vantrel::engine::detail
