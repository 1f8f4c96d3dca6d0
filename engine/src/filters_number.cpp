// Numeric filters.
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "filter_table.h"
#include "filters_common.h"
#include "text.h"

namespace vantrel::engine::builtin {

namespace {

Result f_abs(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "abs"); !ok) return std::unexpected(ok.error());
    switch (input.kind()) {
        case Kind::Bool: return Value(static_cast<std::int64_t>(input.as_bool() ? 1 : 0));
        case Kind::Int: {
            const std::int64_t i = input.as_int();
            if (i >= 0) return input;
            return Value(static_cast<std::uint64_t>(-(i + 1)) + 1);  // |INT64_MIN| fits the unsigned range
        }
        case Kind::UInt: return input;
        case Kind::Float: return Value(std::fabs(input.as_float()));
        default:
            return fail(ErrorKind::InvalidOperation, "bad operand type for abs(): " + std::string(type_name(input)));
    }
}

// Python's numeric literal text rules for int()/float(): surrounding
// whitespace allowed, single underscores allowed between digits.
std::optional<std::string> strip_underscores(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            const auto alnum = [](char c) {
                return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            };
            if (i == 0 || i + 1 >= s.size() || !alnum(s[i - 1]) || !alnum(s[i + 1])) return std::nullopt;
            continue;
        }
        out += s[i];
    }
    return out;
}

std::optional<double> parse_float(std::string_view raw) {
    const std::string_view trimmed = text::strip(raw, text::Side::Both);
    auto cleaned = strip_underscores(trimmed);
    if (!cleaned || cleaned->empty()) return std::nullopt;
    std::string_view s = *cleaned;
    bool negative = false;
    if (s.front() == '+' || s.front() == '-') {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    std::string lower = text::lower(s);
    if (lower == "inf" || lower == "infinity") return negative ? -HUGE_VAL : HUGE_VAL;
    if (lower == "nan") return negative ? -NAN : NAN;
    // Python accepts digits with an optional point and exponent, nothing else.
    std::size_t i = 0, digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        std::size_t exp_digits = 0;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i, ++exp_digits;
        if (exp_digits == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    double d = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), d);
    if (r.ec == std::errc::result_out_of_range) {
        // from_chars reports over- and underflow without a value; strtod saturates as Python does.
        d = std::strtod(std::string(s).c_str(), nullptr);
    } else if (r.ec != std::errc() || r.ptr != s.data() + s.size()) {
        return std::nullopt;
    }
    return negative ? -d : d;
}

enum class IntParse { Ok, Invalid, TooLarge };

// Takes the base's prefix (0x, 0o, 0b) off `s`; base 0 reads the base from
// it (10 without one). False where base 0 meets a decimal with a leading zero.
bool take_base_prefix(std::string_view& s, int& base) {
    const auto has_prefix = [&](char p) { return s.size() >= 2 && s[0] == '0' && (s[1] == p || s[1] == p - 32); };
    if (base == 0) {
        if (has_prefix('x'))
            base = 16;
        else if (has_prefix('o'))
            base = 8;
        else if (has_prefix('b'))
            base = 2;
        else {
            base = 10;
            // Base 0 rejects leading zeros on non-zero decimals ("010").
            return !(s.size() > 1 && s[0] == '0' && s.find_first_not_of("0_") != std::string_view::npos);
        }
        s.remove_prefix(2);
    } else if ((base == 16 && has_prefix('x')) || (base == 8 && has_prefix('o')) || (base == 2 && has_prefix('b'))) {
        s.remove_prefix(2);
        if (!s.empty() && s.front() == '_') s.remove_prefix(1);
    }
    return true;
}

// The digits of `s` in `base`, single underscores allowed between them.
IntParse read_magnitude(std::string_view s, int base, std::uint64_t& magnitude) {
    if (s.empty()) return IntParse::Invalid;
    magnitude = 0;
    bool overflow = false;
    char previous = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (c == '_') {
            if (i == 0 || previous == '_' || i + 1 == s.size()) return IntParse::Invalid;
            previous = c;
            continue;
        }
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            return IntParse::Invalid;
        if (d >= base) return IntParse::Invalid;
        if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &magnitude) ||
            __builtin_add_overflow(magnitude, static_cast<std::uint64_t>(d), &magnitude)) {
            overflow = true;
        }
        previous = c;
    }
    return overflow ? IntParse::TooLarge : IntParse::Ok;
}

// int(text, base) for bases 0 and 2..36; the magnitude must fit uint64.
IntParse parse_int(std::string_view raw, int base, Value& out) {
    std::string_view s = text::strip(raw, text::Side::Both);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!take_base_prefix(s, base)) return IntParse::Invalid;
    std::uint64_t magnitude;
    if (const IntParse r = read_magnitude(s, base, magnitude); r != IntParse::Ok) return r;
    if (!negative) {
        out = Value(magnitude);
        return IntParse::Ok;
    }
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX) + 1) return IntParse::TooLarge;
    out = Value(magnitude == static_cast<std::uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                       : -static_cast<std::int64_t>(magnitude));
    return IntParse::Ok;
}

Result int_of_double(double d) {
    if (std::isnan(d)) return fail(ErrorKind::InvalidOperation, "cannot convert float NaN to integer");
    if (std::isinf(d)) return fail(ErrorKind::Overflow, "cannot convert float infinity to integer");
    const double t = std::trunc(d);
    if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) return Value(static_cast<std::int64_t>(t));
    if (t >= 0 && t < 18446744073709551616.0) return Value(static_cast<std::uint64_t>(t));
    return fail(ErrorKind::Overflow, "integer out of range");
}

Result f_int(Context&, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"default", "base"}, "int");
    if (!b) return std::unexpected(b.error());
    const Value fallback = b->has(0) ? *(*b)[0] : Value(std::int64_t{0});
    auto base = args::to_int((*b)[1], 10, "base");
    if (!base) return std::unexpected(base.error());
    switch (input.kind()) {
        case Kind::Bool: return Value(static_cast<std::int64_t>(input.as_bool() ? 1 : 0));
        case Kind::Int:
        case Kind::UInt: return input;
        case Kind::Float: {
            const double d = input.as_float();
            // Python's int(nan) is caught and answered with the default; int(inf) is not.
            if (std::isnan(d)) return fallback;
            return int_of_double(d);
        }
        case Kind::String: {
            // An impossible base fails like unparsable text: Jinja2 then retries through float.
            const bool base_ok = *base == 0 || (*base >= 2 && *base <= 36);
            Value out;
            switch (base_ok ? parse_int(input.as_string(), static_cast<int>(*base), out) : IntParse::Invalid) {
                case IntParse::Ok: return out;
                case IntParse::TooLarge: return fail(ErrorKind::Overflow, "integer out of range");
                case IntParse::Invalid: break;
            }
            // "42.23" gives 42, as Jinja2 retries through float.
            const auto d = parse_float(input.as_string());
            if (!d || std::isnan(*d) || std::isinf(*d)) return fallback;
            return int_of_double(*d);
        }
        default: return fallback;
    }
}

Result f_float(Context&, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"default"}, "float");
    if (!b) return std::unexpected(b.error());
    const Value fallback = b->has(0) ? *(*b)[0] : Value(0.0);
    switch (input.kind()) {
        case Kind::Bool:
        case Kind::Int:
        case Kind::UInt:
        case Kind::Float: return Value(input.to_double());
        case Kind::String: {
            const auto d = parse_float(input.as_string());
            if (!d) return fallback;
            return Value(*d);
        }
        default: return fallback;
    }
}

Result f_filesizeformat(Context&, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"binary"}, "filesizeformat");
    if (!b) return std::unexpected(b.error());
    auto binary = args::to_bool((*b)[0], false);
    if (!binary) return std::unexpected(binary.error());
    double bytes;
    if (input.is_number() || input.is_bool()) {
        bytes = input.to_double();
    } else if (const auto d = input.is_string() ? parse_float(input.as_string()) : std::nullopt) {
        bytes = *d;
    } else if (input.is_string()) {
        return fail(ErrorKind::BadArgument, "could not convert string to float: " + repr(input));
    } else {
        return fail(ErrorKind::InvalidOperation, "filesizeformat needs a number, not " + std::string(type_name(input)));
    }
    const double base = *binary ? 1024.0 : 1000.0;
    if (bytes == 1.0) return Value("1 Byte");
    char buf[400];  // room for every integer digit of a double (309 at most), a sign and a unit
    if (bytes < base) {
        // Whole bytes, truncated toward zero; printf writes a double's exact digits.
        const double whole = std::trunc(bytes);
        if (std::isinf(whole)) return fail(ErrorKind::Overflow, "cannot convert float infinity to integer");
        std::snprintf(buf, sizeof buf, "%.0f Bytes", whole == 0 ? 0.0 : whole);
        return Value(std::string(buf));
    }
    // Units from kB / KiB up; a size past the last unit is still written in it.
    static constexpr const char* kDecimal[] = {"kB", "MB", "GB", "TB", "PB", "EB", "ZB", "YB"};
    static constexpr const char* kBinary[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB", "ZiB", "YiB"};
    // base ** (i + 2) as the nearest double (what Python divides by). The
    // size is compared with the exact integer, as Python compares a float
    // with an int: 10**24 lies above its double, 10**27 below; the other
    // units are exact.
    static constexpr double kDecimalUnit[] = {1e6, 1e9, 1e12, 1e15, 1e18, 1e21, 1e24, 1e27};
    static constexpr bool kDecimalAbove[] = {false, false, false, false, false, false, true, false};
    std::size_t i = 0;
    double unit = 0;
    for (; i < std::size(kDecimal); ++i) {
        unit = *binary ? std::ldexp(1.0, 10 * static_cast<int>(i + 2)) : kDecimalUnit[i];
        if (bytes < unit || (bytes == unit && !*binary && kDecimalAbove[i])) break;
    }
    if (i == std::size(kDecimal)) --i;
    const double scaled = base * bytes / unit;
    const char* prefix = *binary ? kBinary[i] : kDecimal[i];
    if (std::isnan(scaled))
        std::snprintf(buf, sizeof buf, "nan %s", prefix);
    else
        std::snprintf(buf, sizeof buf, "%.1f %s", scaled, prefix);
    return Value(std::string(buf));
}

// Python's round(x, n) for floats: correctly rounded, ties to even on the
// exact binary value. printf rounds the exact value the same way.
double round_float(double x, std::int64_t n) {
    if (!std::isfinite(x) || x == 0) return x;
    if (n > 330) return x;
    if (n < -330) return std::copysign(0.0, x);
    if (n >= 0) {
        char buf[512];
        std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(n), x);
        return std::strtod(buf, nullptr);
    }
    const double p = std::pow(10.0, static_cast<double>(-n));
    const double r = std::nearbyint(x / p) * p;
    return std::isfinite(r) ? r : x;
}

Result f_round(Context&, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"precision", "method"}, "round");
    if (!b) return std::unexpected(b.error());
    auto precision = args::to_int((*b)[0], 0, "precision");
    if (!precision) return std::unexpected(precision.error());
    auto method = args::to_str((*b)[1], "common", "method");
    if (!method) return std::unexpected(method.error());
    if (*method != "common" && *method != "ceil" && *method != "floor") {
        return fail(ErrorKind::BadArgument, "method must be common, ceil or floor");
    }
    if (!(input.is_number() || input.is_bool())) {
        return fail(ErrorKind::InvalidOperation, "cannot round " + std::string(type_name(input)));
    }
    if (*method == "common") {
        if (input.is_float()) return Value(round_float(input.as_float(), *precision));
        // Integers stay integers; a negative precision rounds to tens, hundreds... half to even.
        if (input.is_bool()) return Value(static_cast<std::int64_t>(input.as_bool() ? 1 : 0));
        if (*precision >= 0 || input.is_uint()) {
            if (*precision >= 0) return input;
            // Values above INT64_MAX: go through double; the rounding granularity dwarfs the error.
            return int_of_double(round_float(input.to_double(), *precision));
        }
        if (*precision < -18) return Value(std::int64_t{0});
        std::int64_t p = 1;
        for (std::int64_t i = 0; i < -*precision; ++i) p *= 10;
        const std::int64_t x = input.as_int();
        std::int64_t q = x / p, r = x % p;
        if (r < 0) {
            r += p;
            --q;
        }
        if (r * 2 > p || (r * 2 == p && (q & 1))) ++q;
        // Rounding up near INT64_MAX can leave the signed range but not the unsigned one.
        const __int128 out = static_cast<__int128>(q) * p;
        if (out > static_cast<__int128>(UINT64_MAX) || out < static_cast<__int128>(INT64_MIN)) {
            return fail(ErrorKind::Overflow, "integer result out of range");
        }
        if (out > static_cast<__int128>(INT64_MAX)) return Value(static_cast<std::uint64_t>(out));
        return Value(static_cast<std::int64_t>(out));
    }
    // ceil/floor: Jinja2 computes f(value * 10**precision) / 10**precision, always a float.
    const double scale = std::pow(10.0, static_cast<double>(*precision));
    const double scaled = input.to_double() * scale;
    // Python's ceil/floor give integers, so a zero result has no sign.
    const double r = (*method == "ceil" ? std::ceil(scaled) : std::floor(scaled)) + 0.0;
    return Value(r / scale);
}

Result f_sum(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"attribute", "start"}, "sum");
    if (!b) return std::unexpected(b.error());
    std::optional<AttrPath> path;
    if (b->given(0)) {
        auto p = parse_attr_path(*(*b)[0]);
        if (!p) return std::unexpected(p.error());
        path = std::move(*p);
    }
    Value total = b->has(1) ? *(*b)[1] : Value(std::int64_t{0});
    if (total.is_string()) return fail(ErrorKind::InvalidOperation, "sum() can't sum strings");
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    for (const Value& item : **items) {
        auto term = follow_if(ctx, item, path);
        if (!term) return term;
        auto next = add(total, *term);
        if (!next) return next;
        total = std::move(*next);
    }
    return total;
}

}  // namespace

std::span<const FilterEntry> number_filters() {
    static constexpr FilterEntry kSlice[] = {
        filter("abs", f_abs),     filter("filesizeformat", f_filesizeformat),
        filter("float", f_float), filter("int", f_int),
        filter("round", f_round), filter("sum", f_sum),
    };
    static_assert(valid_slice(kSlice));
    return kSlice;
}

}  // namespace vantrel::engine::builtin
