// Arithmetic, membership, iteration and slicing with Python's semantics, as
// Jinja templates expect them. Integer results that leave the 64-bit range
// are errors, never wrapped.
#include <cmath>
#include <limits>

#include "renderer.h"
#include "text.h"
#include "value_internal.h"
#include "try.h"

namespace vantrel::engine::detail {

namespace {

using i128 = __int128;

// Bools count as integers here, as in Python, so True + 1 is 2 and "ab" * True is "ab".
bool int_like(const Value& v) { return v.is_integer() || v.is_bool(); }

// Widens any int-like value to 128 bits, where every int64 and every uint64 fits, so a sum or
// difference of two of them cannot overflow: uint64 max + uint64 max is 2^65 - 2, well inside the
// range.
i128 to_i128(const Value& v) {
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    if (v.is_uint()) return static_cast<i128>(v.as_uint());
    return v.as_int();
}

Error out_of_range() { return make_error(ErrorKind::Overflow, "integer result out of range"); }

// Narrows back to a Value, preferring int64: 5 stays signed, 2^63 becomes a uint64, and anything
// below int64 min or above uint64 max, such as -2^63 - 1, is an Overflow error rather than a
// wrapped value.
std::expected<Value, Error> from_i128(i128 x) {
    if (x >= std::numeric_limits<std::int64_t>::min() && x <= std::numeric_limits<std::int64_t>::max())
        return Value(static_cast<std::int64_t>(x));
    if (x > 0 && x <= static_cast<i128>(std::numeric_limits<std::uint64_t>::max()))
        return Value(static_cast<std::uint64_t>(x));
    return std::unexpected(out_of_range());
}

// Spells the operator for error messages; the fallback covers values outside the listed cases.
const char* op_symbol(BinOp op) {
    switch (op) {
        case BinOp::Add: return "+";
        case BinOp::Sub: return "-";
        case BinOp::Mul: return "*";
        case BinOp::Div: return "/";
        case BinOp::FloorDiv: return "//";
        case BinOp::Mod: return "%";
        case BinOp::Pow: return "**";
    }
    return "?";
}

Error unsupported(BinOp op, const Value& a, const Value& b) {
    return make_error(ErrorKind::InvalidOperation, std::string("unsupported operand types for ") + op_symbol(op) +
                                                       ": " + std::string(type_name(a)) + " and " +
                                                       std::string(type_name(b)));
}

Error div_zero() { return make_error(ErrorKind::DivisionByZero, "division by zero"); }

// Python's float divmod.
std::pair<double, double> float_divmod(double x, double y) {
    // fmod takes the sign of x, so the correction below moves a remainder of the wrong sign over
    // by one divisor. Trace x = -7, y = 2: fmod gives -1 and div is (-7 + 1) / 2 = -3; the signs
    // of y and mod differ, so mod becomes 1 and div -4.
    double mod = std::fmod(x, y);
    double div = (x - mod) / y;
    if (mod != 0.0) {
        if ((y < 0) != (mod < 0)) {
            mod += y;
            div -= 1.0;
        }
    } else {
        // A zero remainder takes the divisor's sign: 6.0 % -3.0 gives -0.0, not 0.0.
        mod = std::copysign(0.0, y);
    }
    double floordiv;
    // div is whole only up to the rounding of (x - mod) / y, so it is floored and raised by one
    // when the fraction exceeds one half. A zero quotient takes the sign of x / y: for -1.0 //
    // -3.0, div is -0.0 but the result is +0.0.
    if (div != 0.0) {
        floordiv = std::floor(div);
        if (div - floordiv > 0.5) floordiv += 1.0;
    } else {
        floordiv = std::copysign(0.0, x / y);
    }
    return {floordiv, mod};
}

// Exponentiation by squaring in 128 bits. Trace 2 ** 10: the bits of 10 are 1010, so base squares
// to 4, 16, 256 while result picks up 4 and then 4 * 256 = 1024.
std::expected<Value, Error> int_pow(i128 base, i128 exp) {
    i128 result = 1;
    const i128 limit = static_cast<i128>(std::numeric_limits<std::uint64_t>::max());
    while (exp > 0) {
        if (exp & 1) {
            // A partial result past plus or minus uint64 max cannot be represented, so the loop
            // stops there with Overflow instead of multiplying on.
            if (__builtin_mul_overflow(result, base, &result) || result > limit || result < -limit)
                return std::unexpected(out_of_range());
        }
        exp >>= 1;
        // Squaring only while bits remain avoids an overflow on an unused square: 2 ** 32 ends
        // with base at 2^32, and one more square would pass uint64 max although the answer fits.
        if (exp > 0) {
            if (__builtin_mul_overflow(base, base, &base) || base > limit) return std::unexpected(out_of_range());
        }
    }
    return from_i128(result);
}

// Repeats a string or list count times, as Python's seq * n, with a negative count acting as zero.
// Both branches check the size in 128 bits against the renderer's cap and charge it before
// allocating, so a huge count fails without building anything.
std::expected<Value, Error> repeat(Renderer& r, const Value& seq, i128 count) {
    if (count < 0) count = 0;
    if (seq.is_string()) {
        const std::string_view s = seq.as_string();
        // Multiplied in 128 bits so a count near 2^63 cannot wrap before the comparison; once it
        // passes, the size_t product below fits.
        if (count > 0 && static_cast<i128>(s.size()) * count > static_cast<i128>(r.limits().max_output_size))
            return r.over_cap(Overrun::String);
        const std::size_t total = s.size() * static_cast<std::size_t>(count);
        if (auto c = r.charge_string(total); !c) return std::unexpected(c.error());
        std::string out;
        // Needed before out = s: with a nonempty s and a zero total, out would start longer than
        // total and total - out.size() would wrap.
        if (total == 0) return Value(std::move(out));
        out.reserve(total);
        out = s;
        while (out.size() * 2 <= total) out.append(out.data(), out.size());
        out.append(out.data(), total - out.size());
        return Value(std::move(out));
    }
    // Callers pass only strings or lists, so anything not a string is read as a list.
    const List& l = seq.as_list();
    if (l.empty() || count == 0) return Value::make_list({});  // the count alone could be huge
    i128 total = static_cast<i128>(l.size()) * count;
    if (total > static_cast<i128>(r.limits().max_items)) return r.over_cap(Overrun::Items);
    if (auto c = r.charge_items(static_cast<std::size_t>(total)); !c) return std::unexpected(c.error());
    List out;
    out.reserve(static_cast<std::size_t>(total));
    // l is nonempty and total passed the cap, so count is at most max_items and the loop is
    // bounded.
    for (i128 i = 0; i < count; ++i) out.insert(out.end(), l.begin(), l.end());
    return Value::make_list(std::move(out));
}

// A safe string repeated is still safe.
std::expected<Value, Error> safe_if(const Value& seq, std::expected<Value, Error> r) {
    // Only a successful result is marked; errors pass through unchanged.
    if (r && seq.has_mark(Mark::Safe)) r->add_mark(Mark::Safe);
    return r;
}

// `a + b` of two strings under autoescape, one of them safe: the plain one
// is escaped and the sum is safe.
[[gnu::noinline]] std::expected<Value, Error> safe_sum(Renderer& r, const Value& a, const Value& b) {
    std::string out;
    for (const Value* part : {&a, &b}) CHECK(Renderer::append_autoescaped(out, *part));
    // Checked after building because escaping can make the text longer than the combined lengths
    // charged in add.
    if (out.size() > r.limits().max_output_size)
        return std::unexpected(detail::string_too_large());
    Value v(std::move(out));
    v.add_mark(Mark::Safe);
    return v;
}

bool both_ints(const Value& a, const Value& b) { return int_like(a) && int_like(b); }

bool both_numbers(const Value& a, const Value& b) {
    // Mixed ints and floats land here once both_ints has failed, so at least one side is a float
    // and so is the result: 1 + 0.5 is 1.5.
    return (int_like(a) || a.is_float()) && (int_like(b) || b.is_float());
}

std::expected<Value, Error> add(Renderer& r, const Value& a, const Value& b) {
    // Ints are tried first so 2 + 3 stays the integer 5; int64 max + 1 becomes the uint64 2^63
    // rather than an error.
    if (both_ints(a, b)) return from_i128(to_i128(a) + to_i128(b));
    if (both_numbers(a, b)) return Value(a.to_double() + b.to_double());
    if (a.is_string() && b.is_string()) {
        if (auto c = r.charge_string(a.as_string().size() + b.as_string().size()); !c)
            return std::unexpected(c.error());
        // Outside autoescape blocks a sum never escapes and is plain text,
        // whatever its parts: a safe string plus a plain one stays as written.
        if (r.autoescape() && (a.has_mark(Mark::Safe) || b.has_mark(Mark::Safe))) [[unlikely]]
            return safe_sum(r, a, b);
        return Value(concat(a.as_string(), b.as_string()));
    }
    if (a.is_list() && b.is_list()) {
        std::size_t n = a.as_list().size() + b.as_list().size();
        if (auto c = r.charge_items(n); !c) return std::unexpected(c.error());
        List out;
        out.reserve(n);
        out.insert(out.end(), a.as_list().begin(), a.as_list().end());
        out.insert(out.end(), b.as_list().begin(), b.as_list().end());
        return Value::make_list(std::move(out));
    }
    return std::unexpected(unsupported(BinOp::Add, a, b));
}

std::expected<Value, Error> subtract(const Value& a, const Value& b) {
    if (both_ints(a, b)) return from_i128(to_i128(a) - to_i128(b));
    if (both_numbers(a, b)) return Value(a.to_double() - b.to_double());
    return std::unexpected(unsupported(BinOp::Sub, a, b));
}

std::expected<Value, Error> multiply(Renderer& r, const Value& a, const Value& b) {
    if (both_ints(a, b)) {
        i128 x;
        // Unlike a sum, a product of two 64-bit magnitudes can reach 2^128 and leave the i128
        // range, so the multiply itself is checked.
        if (__builtin_mul_overflow(to_i128(a), to_i128(b), &x)) return std::unexpected(out_of_range());
        return from_i128(x);
    }
    if (both_numbers(a, b)) return Value(a.to_double() * b.to_double());
    // Repetition works in either order, "ab" * 3 or 3 * "ab"; a float count is not int-like and
    // falls through to the error.
    if ((a.is_string() || a.is_list()) && int_like(b)) return safe_if(a, repeat(r, a, to_i128(b)));
    if ((b.is_string() || b.is_list()) && int_like(a)) return safe_if(b, repeat(r, b, to_i128(a)));
    return std::unexpected(unsupported(BinOp::Mul, a, b));
}

std::expected<Value, Error> divide(const Value& a, const Value& b) {
    // True division always gives a float, as in Python: 7 / 2 is 3.5 and 4 / 2 is 2.0.
    if (!both_numbers(a, b)) return std::unexpected(unsupported(BinOp::Div, a, b));
    // Comparing the double catches 0, False, 0.0 and -0.0 alike.
    if (b.to_double() == 0.0) return std::unexpected(div_zero());
    return Value(a.to_double() / b.to_double());
}

// `a // b` or `a % b` of numbers: Python's floor division and its remainder,
// which takes the sign of the divisor.
std::expected<Value, Error> floor_divide_or_modulo(BinOp op, const Value& a, const Value& b) {
    if (both_ints(a, b)) {
        i128 x = to_i128(a), y = to_i128(b);
        if (y == 0) return std::unexpected(div_zero());
        // C++ division truncates toward zero; when remainder and divisor differ in sign the
        // quotient drops by one and the remainder moves by one divisor. Trace -7 // 2: q = -3, m =
        // -1, so q becomes -4 and m 1. In 128 bits int64 min // -1 does not trap but gives the
        // uint64 2^63.
        i128 q = x / y, m = x % y;
        if (m != 0 && ((m < 0) != (y < 0))) {
            q -= 1;
            m += y;
        }
        return from_i128(op == BinOp::FloorDiv ? q : m);
    }
    if (both_numbers(a, b)) {
        double y = b.to_double();
        if (y == 0.0) return std::unexpected(div_zero());
        auto [q, m] = float_divmod(a.to_double(), y);
        return Value(op == BinOp::FloorDiv ? q : m);
    }
    return std::unexpected(unsupported(op, a, b));
}

// `format % args`: printf-style formatting, as Python's str % args, with a
// list for the positional arguments, a map for the named ones, or one value.
std::expected<Value, Error> format_percent(Renderer& r, const Value& format, const Value& b) {
    std::vector<KeywordArg> keywords;
    CallArgs args;
    // A list supplies the positional arguments, a map's entries become keyword arguments, and any
    // other value is one positional argument viewed in place through a one-element span.
    if (b.is_list()) {
        args.positional = b.as_list();
    } else if (b.is_map()) {
        for (const auto& [k, v] : b.as_map()) keywords.emplace_back(k, v);
        args.keyword = keywords;
    } else {
        args.positional = std::span<const Value>(&b, 1);
    }
    return r.apply_filter("format", format, args);
}

std::expected<Value, Error> power(const Value& a, const Value& b) {
    // Only non-negative integer exponents stay in integer arithmetic; 2 ** -1 falls through to the
    // float path and gives 0.5.
    if (both_ints(a, b)) {
        i128 e = to_i128(b);
        if (e >= 0) return int_pow(to_i128(a), e);
    }
    if (!both_numbers(a, b)) return std::unexpected(unsupported(BinOp::Pow, a, b));
    double x = a.to_double(), y = b.to_double();
    // Zero to a negative power is an error rather than inf: 0 ** -1 and 0.0 ** -0.5 both fail.
    if (x == 0.0 && y < 0) return std::unexpected(make_error(ErrorKind::DivisionByZero, "zero to a negative power"));
    // A negative base needs a whole exponent: (-8) ** 0.5 fails while (-8) ** 2.0 is 64.0; a NaN
    // or infinite exponent skips this check and is left to pow.
    if (x < 0 && std::isfinite(y) && y != std::floor(y))
        return std::unexpected(make_error(ErrorKind::InvalidOperation, "negative number to a fractional power"));
    double v = std::pow(x, y);
    // Infinity from finite inputs, as in 10.0 ** 400, is overflow; an infinite input such as inf
    // ** 2 still gives inf.
    if (std::isinf(v) && std::isfinite(x) && std::isfinite(y))
        return std::unexpected(make_error(ErrorKind::Overflow, "numerical result out of range"));
    return Value(v);
}

}  // namespace

std::expected<Value, Error> binary_op(Renderer& r, BinOp op, const Value& a, const Value& b) {
    // An undefined operand fails before any dispatch, whatever the operator.
    if (a.is_undefined() || b.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    switch (op) {
        case BinOp::Add: return add(r, a, b);
        case BinOp::Sub: return subtract(a, b);
        case BinOp::Mul: return multiply(r, a, b);
        case BinOp::Div: return divide(a, b);
        case BinOp::FloorDiv: return floor_divide_or_modulo(op, a, b);
        case BinOp::Mod:
            // A string on the left means formatting whatever the right operand is, so "5" % 2
            // formats rather than taking a remainder.
            if (a.is_string()) return format_percent(r, a, b);
            return floor_divide_or_modulo(op, a, b);
        case BinOp::Pow: return power(a, b);
    }
    return std::unexpected(unsupported(op, a, b));
}

std::expected<Value, Error> unary_minus(const Value& v) {
    if (v.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    // Negating in 128 bits: -(int64 min) becomes the uint64 2^63, -(uint64 2^63) becomes int64
    // min, -(uint64 max) is out of range, and -True is -1.
    if (int_like(v)) return from_i128(-to_i128(v));
    if (v.is_float()) return Value(-v.as_float());
    return std::unexpected(
        make_error(ErrorKind::InvalidOperation, "bad operand type for unary -: " + std::string(type_name(v))));
}

std::expected<Value, Error> unary_plus(const Value& v) {
    if (v.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    // A bool becomes its integer, +True being 1; other numbers come back unchanged.
    if (v.is_bool()) return Value(static_cast<std::int64_t>(v.as_bool()));
    if (v.is_number()) return v;
    return std::unexpected(
        make_error(ErrorKind::InvalidOperation, "bad operand type for unary +: " + std::string(type_name(v))));
}

std::expected<bool, Error> contains(const Value& container, const Value& item) {
    if (container.is_undefined() || item.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    switch (container.kind()) {
        case Kind::String:
            if (!item.is_string())
                return std::unexpected(make_error(ErrorKind::InvalidOperation, "'in <string>' requires a string, not " +
                                                                                   std::string(type_name(item))));
            // The substring search is charged by the container's byte length before it runs.
            if (!budget::spend(cost::bytes(container.as_string().size())))
                return std::unexpected(budget::overrun_error());
            return text::find(container.as_string(), item.as_string()) != std::string::npos;
        case Kind::List:
            // Charged by the elements compared; a comparison cut short by the
            // spent budget answers false, and the overrun ends the render.
            if (!budget::spend(container.as_list().size())) return std::unexpected(budget::overrun_error());
            for (const Value& e : container.as_list())
                if (equals(e, item)) return true;
            if (budget::overrun()) return std::unexpected(budget::overrun_error());
            return false;
        case Kind::Map:
            // A non-string item is never among the keys, so the answer is false rather than an
            // error.
            if (!item.is_string()) return false;
            return container.as_map().contains(item.as_string());
        default:
            return std::unexpected(
                make_error(ErrorKind::InvalidOperation, std::string(type_name(container)) + " is not a container"));
    }
}

std::expected<std::shared_ptr<const List>, Error> iterate_items(const Value& v) {
    switch (v.kind()) {
        case Kind::Undefined: return std::unexpected(make_error(ErrorKind::Undefined));
        // A list comes back as the value's own list_ptr(), not a newly built list.
        case Kind::List: return v.list_ptr();
        case Kind::Map: {
            // A map iterates as its keys only, in the map's own order, after their bytes are
            // charged.
            if (!charge_key_bytes(v.as_map())) return std::unexpected(budget::overrun_error());
            auto out = std::make_shared<List>();
            out->reserve(v.as_map().size());
            for (const auto& kv : v.as_map()) out->emplace_back(kv.first);
            return out;
        }
        case Kind::String: {
            auto out = std::make_shared<List>();
            const std::string_view s = v.as_string();
            // One element per code point: within the caps before anything is built.
            const std::size_t n = s.size() <= 64 ? s.size() : text::length(s);
            if (!budget::items_fit(n) || !budget::spend(cost::elements(n)))
                return std::unexpected(budget::overrun_error());
            out->reserve(n);
            for (std::size_t i = 0; i < s.size();) {
                auto cp = text::decode(s, i);
                out->emplace_back(std::string_view(s).substr(i, cp.size));
                i += cp.size;
            }
            return out;
        }
        default:
            return std::unexpected(
                make_error(ErrorKind::InvalidOperation, std::string(type_name(v)) + " is not iterable"));
    }
}

std::expected<Value, Error> slice_value(const Value& v, const Value* start, const Value* stop, const Value* step) {
    // Turns a bound into an int64 or nothing: an absent pointer or none means the default, bools
    // give 0 or 1, and non-integer values are errors.
    auto bound = [](const Value* b) -> std::expected<std::optional<std::int64_t>, Error> {
        if (!b || b->is_none()) return std::optional<std::int64_t>();
        if (b->is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
        if (b->is_bool()) return std::optional<std::int64_t>(b->as_bool() ? 1 : 0);
        if (b->is_int()) return std::optional<std::int64_t>(b->as_int());
        if (b->is_uint()) return std::optional<std::int64_t>(std::numeric_limits<std::int64_t>::max());
        return std::unexpected(make_error(ErrorKind::InvalidOperation, "slice indices must be integers or none"));
    };
    TRY(b0, bound(start));
    TRY(b1, bound(stop));
    TRY(b2, bound(step));
    std::int64_t st = b2.value_or(1);
    if (st == 0) return std::unexpected(make_error(ErrorKind::InvalidOperation, "slice step cannot be zero"));
    // Strings slice through text::slice with the raw bounds; any other non-list value slices to
    // undefined rather than failing.
    if (v.is_string()) return Value(text::slice(v.as_string(), b0, b1, st));
    if (!v.is_list()) return Value::undefined();
    const List& l = v.as_list();
    // CPython's PySlice_AdjustIndices.
    const auto n = static_cast<std::int64_t>(l.size());
    // Clamps a bound into the list: negatives count from the end, and out-of-range values settle
    // on the edge the step walks from. With n = 5 and step 1, start -2 becomes 3 and stop 10
    // becomes 5, giving items 3 and 4.
    auto adjust = [&](std::optional<std::int64_t> b, std::int64_t dflt) {
        if (!b) return dflt;
        std::int64_t x = *b;
        if (x < 0) {
            x = x < -n ? (st < 0 ? -1 : 0) : x + n;
        } else if (x >= n) {
            x = st < 0 ? n - 1 : n;
        }
        return x;
    };
    // The defaults walk the whole list in the step's direction: with step -1 on 5 items, lo is 4
    // and hi -1, so all items come out reversed.
    std::int64_t lo = adjust(b0, st < 0 ? n - 1 : 0);
    std::int64_t hi = adjust(b1, st < 0 ? -1 : n);
    List out;
    if (st > 0)
        for (std::int64_t i = lo; i < hi; i += st) out.push_back(l[static_cast<std::size_t>(i)]);
    else
        for (std::int64_t i = lo; i > hi; i += st) out.push_back(l[static_cast<std::size_t>(i)]);
    return Value::make_list(std::move(out));
}

}  // namespace vantrel::engine::detail
