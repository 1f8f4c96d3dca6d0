// printf-style formatting with Python's `%` operator semantics, for the
// `format` filter.
#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <span>
#include <cstdio>

#include "filters_common.h"
#include "format_plan.h"
#include "text.h"

namespace vantrel::engine::builtin {

namespace {

// Every width and precision is at most this: digits() stops reading past it, and a value taken
// from a '*' argument is checked against it once read, so "%100001d" fails with LimitExceeded.
constexpr std::int64_t kMaxField = 100000;  // width and precision bound

using Conversion = detail::PercentConversion;

// Callers pass `body_len` in their own unit: code points for %s and %r, 1 for %c, bytes for
// integers, where bytes and code points agree. A width of 0 appends the body unpadded.
void pad(std::string& out, std::string_view body, const Conversion& how, std::size_t body_len) {
    const std::size_t width = static_cast<std::size_t>(how.width);
    if (body_len >= width) {
        out += body;
        return;
    }
    if (how.left) {
        out += body;
        out.append(width - body_len, ' ');
    } else {
        out.append(width - body_len, ' ');
        out += body;
    }
}

// Sign and magnitude are kept apart so that INT64_MIN is handled: -(x + 1) + 1 gives
// 9223372036854775808 as uint64 with no signed overflow. Floats are accepted only for d, i and u,
// truncated toward zero (-3.9 becomes -3); for o, x and X they fail as non-numbers.
std::expected<void, Error> format_integer(std::string& out, const Conversion& how, const Value& v) {
    bool negative = false;
    std::uint64_t magnitude = 0;
    if (v.is_bool()) {
        magnitude = v.as_bool() ? 1 : 0;
    } else if (v.is_int()) {
        negative = v.as_int() < 0;
        magnitude =
            negative ? static_cast<std::uint64_t>(-(v.as_int() + 1)) + 1 : static_cast<std::uint64_t>(v.as_int());
    } else if (v.is_uint()) {
        magnitude = v.as_uint();
    } else if (v.is_float() && (how.conv == 'd' || how.conv == 'i' || how.conv == 'u')) {
        const double d = std::trunc(v.as_float());
        if (std::isnan(d)) return fail(ErrorKind::InvalidOperation, "cannot convert float NaN to integer");
        // 2^64 is the first magnitude a uint64 cannot hold; infinities fail here too.
        if (std::fabs(d) >= 18446744073709551616.0) {
            return fail(ErrorKind::Overflow, "float too large to format as an integer");
        }
        negative = d < 0;
        magnitude = static_cast<std::uint64_t>(std::fabs(d));
    } else if (v.is_undefined()) {
        return fail_undefined();
    } else {
        return fail(ErrorKind::InvalidOperation,
                    std::string("%") + how.conv + " format: a number is required, not " + std::string(type_name(v)));
    }
    std::string digits;
    // d, i and u are all base 10.
    const int base = how.conv == 'o' ? 8 : (how.conv == 'x' || how.conv == 'X') ? 16 : 10;
    const char* alphabet = how.conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    // Digits are produced least significant first and inserted at the front; the do-while makes
    // zero give "0" rather than an empty string.
    do {
        digits.insert(digits.begin(), alphabet[magnitude % static_cast<unsigned>(base)]);
        magnitude /= static_cast<unsigned>(base);
    } while (magnitude > 0);
    // Precision is a minimum digit count: "%.5d" of 42 gives "00042".
    if (how.precision > static_cast<std::int64_t>(digits.size())) {
        digits.insert(0, static_cast<std::size_t>(how.precision) - digits.size(), '0');
    }
    // A negative sign wins over the '+' flag, and '+' wins over ' '.
    std::string prefix = negative ? "-" : how.plus ? "+" : how.space ? " " : "";
    // The alternate prefix follows the sign: "%#o" of -8 gives "-0o10".
    if (how.alt && base == 8) prefix += "0o";
    if (how.alt && base == 16) prefix += how.conv == 'X' ? "0X" : "0x";
    // Zero fill goes between prefix and digits: "%#08x" of 255 gives "0x" plus "0000ff". The body
    // then equals the width, so pad adds nothing; with '-' the zero flag is ignored and pad fills
    // with spaces.
    if (how.zero && !how.left && how.width > static_cast<std::int64_t>(prefix.size() + digits.size())) {
        digits.insert(0, static_cast<std::size_t>(how.width) - prefix.size() - digits.size(), '0');
    }
    const std::string body = prefix + digits;
    pad(out, body, how, body.size());
    return {};
}

// "00" "01" ... "99": the decimal digits of 0 to 99, two characters each.
constexpr auto kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int n = 0; n < 100; ++n) {
        pairs[2 * n] = static_cast<char>('0' + n / 10);
        pairs[2 * n + 1] = static_cast<char>('0' + n % 10);
    }
    return pairs;
}();

// x / 2^shift rounded half to even, for 0 < shift < the bits of U.
template <class U>
U shift_rounded(U x, int shift) {
    // The bits shifted out decide the rounding against half. Example: x = 6, shift 2 gives q 1,
    // rest 2 == half, q odd, so 2 (1.5 rounds to 2); x = 10 gives q 2 and stays 2 (2.5 rounds to
    // even).
    U q = x >> shift;
    const U half = U{1} << (shift - 1);
    const U rest = x & ((half << 1) - 1);
    if (rest > half || (rest == half && (q & 1) != 0)) ++q;
    return q;
}

// `a` (finite, >= 0) in fixed notation with `precision` decimals, rounded
// as printf rounds: the exact binary value, ties to even. Covers the usual
// small precisions and magnitudes with integer arithmetic; returns nullptr
// otherwise, and the caller falls back on to_chars.
char* fixed_fast(char* buf, double a, int precision) {
    // 10^0 to 10^17, so a precision from 0 to 17 indexes it.
    static constexpr std::uint64_t kPow10[] = {1ull,
                                               10ull,
                                               100ull,
                                               1000ull,
                                               10000ull,
                                               100000ull,
                                               1000000ull,
                                               10000000ull,
                                               100000000ull,
                                               1000000000ull,
                                               10000000000ull,
                                               100000000000ull,
                                               1000000000000ull,
                                               10000000000000ull,
                                               100000000000000ull,
                                               1000000000000000ull,
                                               10000000000000000ull,
                                               100000000000000000ull};
    // The negated comparison also rejects NaN; precisions past the table and magnitudes of 1e15 or
    // more go to to_chars.
    if (precision < 0 || precision >= static_cast<int>(std::size(kPow10)) || !(a < 1e15)) return nullptr;
    // a = mantissa * 2^exponent exactly, read off the IEEE 754 fields.
    const auto bits = std::bit_cast<std::uint64_t>(a);
    // `a` is non-negative, so the sign bit is clear and the top bits are just the exponent field.
    const auto biased = static_cast<int>(bits >> 52);
    std::uint64_t mantissa = bits & ((1ull << 52) - 1);
    // Normal numbers get the implicit 53rd bit; 1.0 has biased 1023, so mantissa 2^52 and exponent
    // -52 give 2^52 * 2^-52.
    int exponent = -1074;  // subnormal
    if (biased != 0) {
        mantissa |= 1ull << 52;
        exponent = biased - 1075;
    }
    // digits ends as a * 10^precision rounded, the integer and fraction digits together.
    const std::uint64_t scale = kPow10[precision];
    std::uint64_t digits;
    // Here -exponent is below 64, as shift_rounded needs. Example: 0.125 with "%.2f" is 2^52 *
    // 2^-55; times 100, shifted by 55, gives 12.5, a tie rounded to the even 12, so "0.12", the
    // exact-binary result printf gives.
    if (exponent < 0 && exponent > -64 && precision <= 3) {
        // Up to three decimals (the usual formats) the product stays below
        // 2^63 (2^53 * 10^3): plain 64-bit arithmetic.
        digits = shift_rounded(mantissa * scale, -exponent);
    } else {
        // Below 2^110: a 53-bit mantissa times at most 10^17 (< 2^57).
        const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * scale;
        // The 128-bit product is rounded back to an integer count of 10^-precision units.
        unsigned __int128 q;
        if (exponent >= 0) {
            q = scaled << exponent;  // a < 1e15 keeps exponent below 0 in practice
        } else if (-exponent >= 120) {
            q = 0;  // scaled < 2^110 is far below half of 2^-exponent
        } else {
            q = shift_rounded(scaled, -exponent);
        }
        // to_chars below takes a uint64; e.g. "%.17f" of 100000 needs about 10^22 units and falls
        // back.
        if (q > static_cast<unsigned __int128>(UINT64_MAX)) return nullptr;
        digits = static_cast<std::uint64_t>(q);
    }
    // The integer part, at most 15 digits since a < 1e15, fits the 24 bytes given.
    char* p = std::to_chars(buf, buf + 24, digits / scale).ptr;
    if (precision > 0) {
        *p++ = '.';
        // frac holds exactly `precision` digits, leading zeros included: digits 12345 with scale
        // 100 gives "123" and frac 45.
        std::uint64_t frac = digits % scale;
        // Two digits a step from the right (the usual '%.2f' takes one).
        int i = precision;
        // Filled from the right end of the fraction: precision 3 and frac 45 write "45" at p + 1,
        // then i is 1 and p[0] gets '0', giving ".045".
        for (; i >= 2; i -= 2) {
            std::memcpy(p + i - 2, &kDigitPairs[2 * (frac % 100)], 2);
            frac /= 100;
        }
        if (i == 1) p[0] = static_cast<char>('0' + frac);
        p += precision;
    }
    return p;
}

// The digits of |d| in an alternate (#) form. They are rare; printf knows them.
[[gnu::noinline]] std::expected<std::string_view, Error> alternate_digits(std::string& buffer, char conv, int precision,
                                                                          double a) {
    // `conv` is one of e, E, f, F, g, G, and `a` is already |d|, so the sign is added by the
    // caller.
    const std::string fmt = std::string("%#.*") + conv;
    // A first call with no buffer measures the length; the second writes it, with one byte more
    // for the terminator that is then trimmed off.
    const int n = std::snprintf(nullptr, 0, fmt.c_str(), precision, a);
    // A negative return is snprintf's error signal.
    if (n < 0) return fail(ErrorKind::InvalidOperation, "cannot format number");
    buffer.resize(static_cast<std::size_t>(n) + 1);
    std::snprintf(buffer.data(), buffer.size(), fmt.c_str(), precision, a);
    buffer.resize(static_cast<std::size_t>(n));
    return std::string_view(buffer);
}

// The digits of a finite |d| for f, e or g (either case) that fixed_fast
// does not cover: in `small`, or in `large` for long precisions; empty when
// they do not fit. to_chars rounds exactly as printf does, without the
// printf machinery.
[[gnu::noinline]] std::string_view chars_digits(std::span<char, 512> small, std::string& large, char conv,
                                                int precision, double a) {
    // to_chars with a precision formats as printf does in the C locale, so g keeps %g's rules for
    // style and trailing zeros.
    const std::chars_format style = (conv == 'f' || conv == 'F')   ? std::chars_format::fixed
                                    : (conv == 'e' || conv == 'E') ? std::chars_format::scientific
                                                                   : std::chars_format::general;
    char* buf = small.data();
    std::size_t size = small.size();
    // 512 bytes hold the 309 integer digits of the largest double plus up to 100 decimals, the
    // point and an exponent; longer precisions get a buffer sized to them.
    if (precision > 100) {  // room for 309 integer digits plus the fraction
        large.resize(static_cast<std::size_t>(precision) + 400);
        buf = large.data();
        size = large.size();
    }
    const auto r = std::to_chars(buf, buf + size, a, style, precision);
    // An error means the buffer was too small; the caller turns the empty view into LimitExceeded.
    if (r.ec != std::errc()) return {};
    // to_chars writes a lowercase exponent letter; infinities and NaN never reach here, so only
    // 'e' needs raising.
    if (conv == 'E' || conv == 'F' || conv == 'G') {
        for (char* c = buf; c != r.ptr; ++c) {
            if (*c == 'e') *c = 'E';
        }
    }
    return std::string_view(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Sign and digits padded to the width: zeros go between them where asked
// for (and the number is finite), spaces before or after them otherwise.
void append_padded_number(std::string& out, const Conversion& how, std::string_view sign, std::string_view body,
                          bool zero_fill) {
    // Example: "%08.2f" of -3.5 has sign "-" and body "3.50", length 5 against width 8, so three
    // zeros between them: "-0003.50".
    const std::size_t len = sign.size() + body.size();
    const auto width = static_cast<std::size_t>(how.width);
    if (len >= width) {
        if (!sign.empty()) out += sign;
        out += body;
    } else if (how.left) {
        out += sign;
        out += body;
        out.append(width - len, ' ');
    } else if (how.zero && zero_fill) {
        out += sign;
        out.append(width - len, '0');
        out += body;
    } else {
        out.append(width - len, ' ');
        out += sign;
        out += body;
    }
}

// Bools count as numbers: True formats as 1.0.
std::expected<void, Error> format_float(std::string& out, const Conversion& how, const Value& v) {
    if (!(v.is_number() || v.is_bool())) {
        if (v.is_undefined()) return fail_undefined();
        return fail(ErrorKind::InvalidOperation,
                    std::string("%") + how.conv + " format: a number is required, not " + std::string(type_name(v)));
    }
    const double d = v.to_double();
    const char conv = how.conv;
    const bool upper = conv == 'E' || conv == 'F' || conv == 'G';
    // A negative precision means none was given; printf and Python default to 6.
    const int precision = how.precision < 0 ? 6 : static_cast<int>(how.precision);
    // The digits land in `small` (or `large` for long precisions and the
    // alternate forms) and are appended from there: no intermediate string
    // for the common case.
    char small[512];
    std::string large;
    std::string_view body;
    // signbit keeps the sign of -0.0 and of -inf, as Python prints them.
    bool negative = std::signbit(d);
    if (std::isnan(d)) {
        body = upper ? "NAN" : "nan";  // Python prints every NaN without a sign
        negative = false;
    } else if (std::isinf(d)) {
        body = upper ? "INF" : "inf";
    } else if (how.alt) {
        auto digits = alternate_digits(large, conv, precision, std::fabs(d));
        if (!digits) return std::unexpected(std::move(digits.error()));
        body = *digits;
    } else if (char* end = conv == 'f' || conv == 'F' ? fixed_fast(small, std::fabs(d), precision) : nullptr) {
        body = std::string_view(small, static_cast<std::size_t>(end - small));
    } else {
        body = chars_digits(small, large, conv, precision, std::fabs(d));
        if (body.empty()) return fail(ErrorKind::LimitExceeded, "number too long to format");
    }
    // The sign rule is the one format_integer uses.
    append_padded_number(out, how, negative ? "-" : how.plus ? "+" : how.space ? " " : "", body, std::isfinite(d));
    return {};
}

// '%' itself never reaches here: both callers handle "%%" before converting.
std::expected<void, Error> format_one(std::string& out, const Conversion& how, const Value& v) {
    switch (how.conv) {
        case 's':
        case 'r':
        case 'a': {
            if (v.is_undefined()) return fail_undefined();
            // Plain %s with no width or precision appends straight to `out`, with no temporary
            // string.
            if (how.conv == 's' && how.width == 0 && how.precision < 0) {
                if (v.is_string())
                    out += v.as_string();
                else
                    append_printed(out, v);
                return {};
            }
            // r and a both give repr.
            std::string s = how.conv == 's' ? to_text(v) : repr(v);
            // Precision cuts at code points, not bytes: "%.3s" of "héllo" keeps "hél"; the width
            // is then also counted in code points.
            if (how.precision >= 0) s.resize(text::offset_of(s, static_cast<std::size_t>(how.precision)));
            pad(out, s, how, text::length(s));
            return {};
        }
        case 'c': {
            std::string s;
            // Only a one-code-point string or an int (not a bool or uint) in the Unicode range is
            // accepted.
            if (v.is_string() && text::length(v.as_string()) == 1) {
                s = v.as_string();
            } else if (v.is_int() && v.as_int() >= 0 && v.as_int() <= 0x10FFFF) {
                text::append_utf8(s, static_cast<char32_t>(v.as_int()));
            } else {
                return fail(ErrorKind::InvalidOperation, "%c requires an integer in range or a single character");
            }
            pad(out, s, how, 1);
            return {};
        }
        case 'd':
        case 'i':
        case 'u':
        case 'o':
        case 'x':
        case 'X': return format_integer(out, how, v);
        case 'e':
        case 'E':
        case 'f':
        case 'F':
        case 'g':
        case 'G': return format_float(out, how, v);
        // Any other character, such as 'q' in "%q", fails.
        default: return fail(ErrorKind::BadArgument, std::string("unsupported format character '") + how.conv + "'");
    }
}

// Shared with plan_format so both paths report a dangling '%' alike.
std::unexpected<Error> incomplete_format() { return fail(ErrorKind::BadArgument, "incomplete format"); }

// Reads a conversion from fmt[i] (just past the '%' and any mapping key)
// through its conversion character: flags, width, precision, length
// modifiers. `star(field)` fills a `*` width or precision from the arguments.
template <class Star>
std::expected<void, Error> read_conversion(std::string_view fmt, std::size_t& i, Conversion& how, Star&& star) {
    // Flags come in any order and may repeat.
    for (; i < fmt.size(); ++i) {
        const char c = fmt[i];
        if (c == '-')
            how.left = true;
        else if (c == '0')
            how.zero = true;
        else if (c == ' ')
            how.space = true;
        else if (c == '+')
            how.plus = true;
        else if (c == '#')
            how.alt = true;
        else
            break;
    }
    // No digits leaves the field 0; checking against kMaxField before each multiply keeps the
    // int64 far from overflow.
    const auto digits = [&](std::int64_t& field) {  // false past kMaxField
        field = 0;
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            field = field * 10 + (fmt[i] - '0');
            if (field > kMaxField) return false;
            ++i;
        }
        return true;
    };
    const auto too_large = [] { return fail(ErrorKind::LimitExceeded, "format field width or precision too large"); };
    // A width or precision: '*' takes it from the arguments (rare), else digits.
    if (i < fmt.size() && fmt[i] == '*') {
        ++i;
        if (auto r = star(how.width); !r) return r;
    } else if (!digits(how.width)) {
        return too_large();
    }
    if (how.width < 0) {
        how.left = true;
        how.width = -how.width;
    }
    if (i < fmt.size() && fmt[i] == '.') {
        ++i;
        if (i < fmt.size() && fmt[i] == '*') {
            ++i;
            if (auto r = star(how.precision); !r) return r;
        } else if (!digits(how.precision)) {
            return too_large();
        }
        // A negative '*' precision counts as 0, as does "." with no digits.
        if (how.precision < 0) how.precision = 0;
    }
    // '*' values never pass through digits(), so their bound is checked here, after a negative
    // width has been flipped.
    if (how.width > kMaxField || how.precision > kMaxField) return too_large();
    while (i < fmt.size() && (fmt[i] == 'h' || fmt[i] == 'l' || fmt[i] == 'L')) ++i;
    if (i >= fmt.size()) return incomplete_format();
    how.conv = fmt[i++];
    return {};
}

}  // namespace

// A fresh string for append_percent_format; on failure the partial text is dropped.
std::expected<std::string, Error> percent_format(Context& ctx, std::string_view fmt, std::span<const Value> values,
                                                 bool is_tuple) {
    std::string out;
    if (auto r = append_percent_format(ctx, out, fmt, values, is_tuple); !r)
        return std::unexpected(std::move(r.error()));
    return out;
}

std::expected<void, Error> append_percent_format(Context& ctx, std::string& out, std::string_view fmt,
                                                 std::span<const Value> values, bool is_tuple) {
    // The size limit and the charge count only what this call appends.
    const std::size_t start = out.size();
    // A lone non-tuple map serves %(key)s lookups; take() can still hand it to a plain "%s", which
    // prints the map.
    const Map* mapping = !is_tuple && values.size() == 1 && values[0].is_map() ? &values[0].as_map() : nullptr;
    std::size_t next = 0;
    const auto take = [&]() -> std::expected<const Value*, Error> {
        // A single non-tuple argument stands for one positional value.
        if (next >= values.size()) return fail(ErrorKind::BadArgument, "not enough arguments for format string");
        return &values[next++];
    };
    // Literal text between conversions is copied as it stands.
    for (std::size_t i = 0; i < fmt.size();) {
        const std::size_t pct = fmt.find('%', i);
        if (pct == std::string_view::npos) {
            out += fmt.substr(i);
            break;
        }
        if (pct > i) out += fmt.substr(i, pct - i);
        i = pct + 1;
        // A '%' as the last character has nothing to convert.
        if (i >= fmt.size()) return incomplete_format();
        const Value* keyed = nullptr;
        // Keys may hold balanced parentheses: "%(a(b))s" looks up "a(b)". For "%(name)s", j ends
        // one past ')', so the key is j - i - 2 = 4 bytes long.
        if (fmt[i] == '(') {
            if (mapping == nullptr) return fail(ErrorKind::BadArgument, "format requires a mapping");
            std::size_t depth = 1, j = i + 1;
            for (; j < fmt.size() && depth > 0; ++j) {
                if (fmt[j] == '(')
                    ++depth;
                else if (fmt[j] == ')')
                    --depth;
            }
            if (depth > 0) return fail(ErrorKind::BadArgument, "incomplete format key");
            const std::string key(fmt.substr(i + 1, j - i - 2));
            const auto it = mapping->find(key);
            if (it == mapping->end()) return fail(ErrorKind::BadArgument, "format key '" + key + "' not found");
            keyed = &it->second;
            i = j;
        }
        Conversion how;
        // A '*' consumes the next positional value, which must be an int; a bool or uint is
        // rejected.
        const auto from_argument = [&](std::int64_t& field) -> std::expected<void, Error> {
            auto v = take();
            if (!v) return std::unexpected(v.error());
            if (!(*v)->is_int()) return fail(ErrorKind::BadArgument, "* wants an integer");
            field = (*v)->as_int();
            return {};
        };
        if (auto r = read_conversion(fmt, i, how, from_argument); !r) return r;
        // "%%" consumes no argument, even with flags or a key before it.
        if (how.conv == '%') {
            out += '%';
            continue;
        }
        // A keyed conversion reads the mapping and leaves `next` where it is.
        const Value* v = keyed;
        if (!v) {
            auto t = take();
            if (!t) return std::unexpected(t.error());
            v = *t;
        }
        if (auto r = format_one(out, how, *v); !r) return std::unexpected(r.error());
        // The limit is checked after each conversion, so a run of wide fields stops at the first
        // that crosses it.
        if (auto ok = check_size(ctx, out.size() - start); !ok) return std::unexpected(ok.error());
    }
    // Leftover arguments are an error, except a mapping used for %(key)s
    // references or never referenced at all (Python ignores it then).
    if (next < values.size() && !(mapping != nullptr && next == 0)) {
        return fail(ErrorKind::BadArgument, "not all arguments converted during string formatting");
    }
    // The arguments are text the call's charge leaves out: what formatting
    // wrote of them (quoted, padded) is charged as text a filter transforms.
    return ctx.charge((out.size() - start) / detail::cost::kInputBytesPerUnit);
}

}  // namespace vantrel::engine::builtin

namespace vantrel::engine::detail {

// Turns the format into an arena-held list of steps, literal text followed by an action, for
// positional arguments only. A '*' field returns nullptr since its value exists only at call time;
// other format errors become Fail steps, so they surface at run time after the output that
// precedes them.
const FormatPlan* plan_format(Arena& arena, std::string_view format) {
    // Each '%' ends at most one step; one more holds the text after the last.
    const auto percents = static_cast<std::size_t>(std::count(format.begin(), format.end(), '%'));
    // Copied into the arena so the steps' views outlive `format`.
    const std::string_view fmt = arena.copy_text(format);
    auto* steps = static_cast<FormatStep*>(arena.allocate(sizeof(FormatStep) * (percents + 1), alignof(FormatStep)));
    std::size_t n = 0;
    const auto add = [&](std::string_view text, FormatStep::Then then) -> FormatStep& {
        // The arena hands out raw memory, so each step is constructed in place; BadArgument is the
        // default kind.
        return *new (&steps[n++]) FormatStep{text, then, {}, ErrorKind::BadArgument, {}};
    };
    const auto fail_with = [&](std::string_view text, const Error& e) {
        FormatStep& s = add(text, FormatStep::Then::Fail);
        s.error_kind = e.kind;
        // The detail is copied so the plan does not point into the Error.
        s.error = arena.copy_text(e.detail.value_or(""));
    };
    std::size_t i = 0;
    while (true) {
        const std::size_t pct = fmt.find('%', i);
        if (pct == std::string_view::npos) {
            add(fmt.substr(i), FormatStep::Then::End);
            break;
        }
        const std::string_view text = fmt.substr(i, pct - i);
        i = pct + 1;
        // The text before the dangling '%' is kept in the Fail step, so it is still written before
        // the error, as in append_percent_format.
        if (i >= fmt.size()) {
            fail_with(text, builtin::incomplete_format().error());
            break;
        }
        if (fmt[i] == '(') {  // the filter's arguments are positional: no mapping to look in
            add(text, FormatStep::Then::Fail).error = "format requires a mapping";
            break;
        }
        PercentConversion how;
        bool star = false;
        // The callback only records that a '*' was met; returning an error ends the read at once.
        auto r = builtin::read_conversion(fmt, i, how, [&](std::int64_t&) -> std::expected<void, Error> {
            star = true;
            return builtin::incomplete_format();  // any error: the read stops here
        });
        if (star) return nullptr;
        // Other read errors, such as a field over kMaxField, become a Fail step.
        if (!r) {
            fail_with(text, r.error());
            break;
        }
        if (how.conv == '%') {
            add(text, FormatStep::Then::Percent);
        } else {
            add(text, FormatStep::Then::Convert).conversion = how;
        }
    }
    // n counts the steps actually built, at most percents + 1.
    return arena.make<FormatPlan>(Span<FormatStep>{steps, static_cast<std::uint32_t>(n)});
}

// Replays a plan: each step's text, then its action; the errors, size check and charge match
// append_percent_format.
std::expected<void, Error> append_planned_format(Context& ctx, std::string& out, const FormatPlan& plan,
                                                 std::span<const Value> values) {
    const std::size_t start = out.size();
    std::size_t next = 0;
    for (const FormatStep& step : plan.steps) {
        out += step.text;
        // Percent and Convert continue with the next step; End leaves the switch and reaches the
        // break below.
        switch (step.then) {
            case FormatStep::Then::End: break;
            case FormatStep::Then::Percent: out += '%'; continue;
            case FormatStep::Then::Fail: return builtin::fail(step.error_kind, std::string(step.error));
            case FormatStep::Then::Convert:
                if (next >= values.size())
                    return builtin::fail(ErrorKind::BadArgument, "not enough arguments for format string");
                if (auto r = builtin::format_one(out, step.conversion, values[next++]); !r) return r;
                if (auto ok = builtin::check_size(ctx, out.size() - start); !ok) return ok;
                continue;
        }
        break;
    }
    // A plan has no mapping, so every leftover argument is an error.
    if (next < values.size())
        return builtin::fail(ErrorKind::BadArgument, "not all arguments converted during string formatting");
    // Charged as append_percent_format charges.
    return ctx.charge((out.size() - start) / cost::kInputBytesPerUnit);
}

}  // namespace vantrel::engine::detail
