/*
 * Sorts a plain (unquoted) scalar's text into null, boolean, integer, float or string, writing the
 * result into the node's kind and value fields. resolve_plain tries the forms in a fixed order:
 * null words, booleans, 0x/0o/0b integers, leading-zero text, decimal integers, infinities, NaN,
 * then decimal floats. Text that matches none of them stays a String. Integers are checked for
 * 64-bit overflow; a decimal integer too large for 64 bits becomes the nearest double.
 */
#include "yaml_scalar.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace vantrel::library::yaml {

namespace {

using tree::Kind;
using tree::Node;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!is_digit(c)) return false;
    return true;
}

int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    // 99 is larger than every base used here (2, 8, 10, 16), so any character that is not a letter
    // or digit fails the `d >= base` check in parse_magnitude.
    return 99;
}

// Magnitude of an unsigned number in the given base: at least one digit, no
// separators, nothing beyond 2^64-1. An optional '+' is allowed where `plus` says.
std::optional<std::uint64_t> parse_magnitude(std::string_view s, int base, bool plus) {
    if (plus && !s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        int d = digit_value(c);
        if (d >= base) return std::nullopt;
        // Rejects the digit before `v * base + d` can wrap. For example, in base 10 with v =
        // 1844674407370955161: d = 5 passes and gives exactly 2^64-1, while d = 6 fails because
        // (max-6)/10 = 1844674407370955160 < v.
        if (v > (std::numeric_limits<std::uint64_t>::max() - static_cast<unsigned>(d)) / static_cast<unsigned>(base))
            return std::nullopt;
        v = v * static_cast<unsigned>(base) + static_cast<unsigned>(d);
    }
    return v;
}

// 2^63 is the magnitude of the most negative int64, which has no positive int64 counterpart.
constexpr std::uint64_t kMinSignedMagnitude = std::uint64_t{1} << 63;

void set_unsigned(Node& n, std::uint64_t v) {
    n.kind = Kind::Unsigned;
    n.uint_value = v;
}

void set_negative(Node& n, std::uint64_t magnitude) {
    n.kind = Kind::Signed;
    // Negating 2^63 as an int64 would overflow, so that one magnitude is mapped straight to the
    // minimum.
    n.int_value = magnitude == kMinSignedMagnitude ? std::numeric_limits<std::int64_t>::min()
                                                   : -static_cast<std::int64_t>(magnitude);
}

void set_float(Node& n, double v) {
    n.kind = Kind::Float;
    n.float_value = v;
}

// "0x1f", "+0x1f" and "-0x1f" in base 16; likewise 0o and 0b.
bool radix_integer(Node& n, std::string_view v, std::string_view prefix, int base) {
    std::string with_plus = "+" + std::string(prefix);
    std::string with_minus = "-" + std::string(prefix);
    std::string_view rest;
    if (v.starts_with(prefix))
        rest = v.substr(prefix.size());
    else if (v.starts_with(with_plus))
        rest = v.substr(with_plus.size());
    else if (v.starts_with(with_minus)) {
        auto m = parse_magnitude(v.substr(with_minus.size()), base, false);
        // A negative radix value is accepted only up to 2^63. For example, "-0x8000000000000000"
        // gives the int64 minimum, while anything larger returns false and later checks leave the
        // node as text.
        if (m && *m <= kMinSignedMagnitude) {
            set_negative(n, *m);
            return true;
        }
        return false;
    } else
        return false;
    if (auto m = parse_magnitude(rest, base, true)) {
        set_unsigned(n, *m);
        return true;
    }
    return false;
}

// Decimal float grammar: sign? (digits ('.' digits?)? | '.' digits) ([eE] sign? digits)?
bool float_syntax(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t int_digits = 0, frac_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++int_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && is_digit(s[i])) ++i, ++frac_digits;
    }
    // Needs at least one digit on either side of the point: "5." and ".5" pass, but "." and "+."
    // do not.
    if (int_digits + frac_digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && is_digit(s[i])) ++i, ++exp_digits;
        if (exp_digits == 0) return false;
    }
    return i == s.size();
}

// Whether an out-of-range decimal is too large (rather than too small) for a double:
// the position of its first significant digit relative to the decimal point.
bool overflows(std::string_view s) {
    // Called only after from_chars reports out of range, so s has already passed float_syntax.
    // Each integer digit from the first non-zero one adds 1, and each leading zero after the point
    // subtracts 1. For example, "1e400" gives 1+400 > 0 (too large), and "0.001e-400" gives -2-400
    // (too small).
    std::size_t i = (s[0] == '+' || s[0] == '-') ? 1 : 0;
    long long magnitude = 0;
    bool significant = false;
    bool after_point = false;
    for (; i < s.size() && s[i] != 'e' && s[i] != 'E'; ++i) {
        if (s[i] == '.') {
            after_point = true;
            continue;
        }
        if (!significant && s[i] != '0') significant = true;
        if (!after_point && significant) ++magnitude;
        if (after_point && !significant) --magnitude;
    }
    if (i < s.size()) {
        ++i;
        bool negative = s[i] == '-';
        if (s[i] == '+' || s[i] == '-') ++i;
        long long e = 0;
        // Clamping keeps a long exponent string from overflowing; only the sign of the total
        // matters.
        for (; i < s.size(); ++i) e = std::min<long long>(e * 10 + (s[i] - '0'), 100000);
        magnitude += negative ? -e : e;
    }
    return magnitude > 0;
}

std::optional<double> decimal_float(std::string_view s) {
    if (!float_syntax(s)) return std::nullopt;
    // from_chars does not accept a leading '+', so it is stripped; a leading '-' is accepted.
    std::string_view digits = s[0] == '+' ? s.substr(1) : s;
    double v = 0;
    auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range) {
        if (overflows(s)) return std::nullopt;
        // Underflow becomes a zero that keeps the text's sign, while overflow leaves the scalar as
        // text.
        return s[0] == '-' ? -0.0 : 0.0;
    }
    if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

}  // namespace

void resolve_plain(Node& n) {
    std::string_view v = n.text;
    // Reset first, so a node that matches none of the rules ends up a String.
    n.kind = Kind::String;
    if (v.empty() || v == "~" || v == "null") {
        n.kind = Kind::Null;
        return;
    }
    if (v == "true" || v == "false") {
        n.kind = Kind::Bool;
        n.boolean = v == "true";
        return;
    }
    // Radix forms are tried before the leading-zero rule because "0x1f" also starts with '0'.
    if (radix_integer(n, v, "0x", 16) || radix_integer(n, v, "0o", 8) || radix_integer(n, v, "0b", 2)) return;
    // A leading zero followed by more digits is text in YAML 1.2, not octal.
    std::string_view unsigned_part = v;
    while (!unsigned_part.empty() && (unsigned_part[0] == '+' || unsigned_part[0] == '-'))
        unsigned_part.remove_prefix(1);
    // For example, "007" and "-012" stay text, but "0" alone (size 1) goes on to become the
    // integer 0.
    if (unsigned_part.size() > 1 && unsigned_part[0] == '0' && all_digits(unsigned_part.substr(1))) return;
    if (v[0] != '-') {
        std::string_view d = v[0] == '+' ? v.substr(1) : v;
        if (all_digits(d)) {
            // "18446744073709551616" fails parse_magnitude and so becomes the double
            // 1.8446744073709552e19.
            if (auto m = parse_magnitude(d, 10, false))
                set_unsigned(n, *m);
            else if (auto f = decimal_float(v))
                set_float(n, *f);  // beyond 64 bits: kept as the nearest double
            return;
        }
    } else if (all_digits(v.substr(1))) {
        auto m = parse_magnitude(v.substr(1), 10, false);
        // "-9223372036854775808" becomes the int64 minimum; "-9223372036854775809" becomes a
        // double.
        if (m && *m <= kMinSignedMagnitude)
            set_negative(n, *m);
        else if (auto f = decimal_float(v))
            set_float(n, *f);
        return;
    }
    std::string_view unsigned_inf = v;
    while (!unsigned_inf.empty() && unsigned_inf[0] == '+') unsigned_inf.remove_prefix(1);
    // Accepts ".inf" with or without a leading '+'.
    if (unsigned_inf == ".inf" || unsigned_inf == ".Inf" || unsigned_inf == ".INF") {
        set_float(n, std::numeric_limits<double>::infinity());
        return;
    }
    if (v == "-.inf" || v == "-.Inf" || v == "-.INF") {
        set_float(n, -std::numeric_limits<double>::infinity());
        return;
    }
    if (v == ".nan" || v == ".NaN" || v == ".NAN") {
        set_float(n, std::numeric_limits<double>::quiet_NaN());
        return;
    }
    // Anything else with float syntax becomes a double, for example "1.5e3" or "-.5"; all other
    // text stays a String.
    if (auto f = decimal_float(v)) set_float(n, *f);
}

}  // namespace vantrel::library::yaml
