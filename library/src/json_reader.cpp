/*
 * Parses JSON text into a doc::Value tree by recursive descent, moving a byte cursor `i_` over the
 * view `s_`. parse_any looks at the first non-whitespace byte and hands off to the reader for a
 * literal, string, number, array or object; arrays and objects call parse_any again for each item,
 * and enter/leave bound how deep they nest. A number is scanned in parts (integer, fraction,
 * exponent) and then kept as a 64-bit integer or converted to a double from its full text span.
 * Each error carries a byte offset, which failure turns into a line and column. parse_json reads
 * one value and then calls end, so only whitespace may follow it.
 */
#include "json_reader.h"

#include <charconv>
#include <limits>

#include "shape.h"
#include "vantrel/engine/utf8.h"
#include "vantrel/library/json.h"

namespace vantrel::library::json {

namespace {

// An absent byte (end of text) counts as no digit, so digit loops stop at the end of input.
bool is_digit(std::optional<unsigned char> c) { return c && *c >= '0' && *c <= '9'; }

// A result of -1 means the byte is not a hex digit; decode_hex_escape reports that as an invalid
// escape.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Whether the decimal number written as `digits` (integer and fraction digits run
// together, the decimal point after `int_len` of them) times 10^exp is at least 1.
bool magnitude_at_least_one(std::string_view digits, std::size_t int_len, std::int64_t exp) {
    // The first nonzero digit at index p has decimal place int_len-1-p+exp. For example, digits
    // "0012" with int_len 1 (that is 0.012) and exp 2 give p=2 and 1-1-2+2=0, so 1.2 is at least
    // one.
    for (std::size_t p = 0; p < digits.size(); ++p)
        if (digits[p] != '0') return static_cast<std::int64_t>(int_len) - 1 - static_cast<std::int64_t>(p) + exp >= 0;
    // Every digit is zero, so the value is zero whatever the exponent.
    return false;
}

Number float_number(double value) {
    Number n;
    n.kind = Number::Kind::Float;
    n.f = value;
    return n;
}

// The integer written as `digits` (with a sign when not `positive`), when it fits
// 64 bits.
std::optional<Number> integer_number(std::string_view digits, bool positive) {
    std::uint64_t sig = 0;
    // The digits never include a sign. Anything above 2^64-1 fails with result_out_of_range, and
    // the caller then falls back to a float.
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), sig);
    if (r.ec != std::errc{}) return std::nullopt;
    Number n;
    if (positive) {
        n.kind = Number::Kind::Unsigned;
        n.u = sig;
        return n;
    }
    // A negative magnitude may reach 2^63, because int64 goes down to -2^63.
    if (sig > (std::uint64_t{1} << 63)) return std::nullopt;
    n.kind = Number::Kind::Signed;
    // The unsigned subtraction wraps and the conversion is modular. For example, sig 5 becomes
    // 2^64-5, which converts to -5.
    n.i = static_cast<std::int64_t>(0 - sig);
    if (sig == 0) n.kind = Number::Kind::Unsigned;  // "-0" is the integer 0
    return n;
}

}  // namespace

doc::Value Number::value() const {
    switch (kind) {
        case Kind::Unsigned: return doc::Value(u);
        case Kind::Signed: return doc::Value(i);
        case Kind::Float: return doc::Value(f);
    }
    // Reached only if `kind` holds none of the three enumerators; it yields a default Value.
    return {};
}

std::string Number::found() const { return shape::found(value()); }

// Leaves the cursor on the first non-whitespace byte without consuming it. Only space, newline,
// tab and carriage return are skipped.
std::optional<unsigned char> Reader::skip_whitespace() {
    while (i_ < s_.size()) {
        char c = s_[i_];
        if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return static_cast<unsigned char>(c);
        ++i_;
    }
    return std::nullopt;
}

ReadError Reader::failure(const Error& e) const {
    // With no offset recorded, the error is placed at the current cursor. The offset is clamped to
    // the text length.
    std::size_t at = e.at.value_or(i_);
    if (at > s_.size()) at = s_.size();
    std::size_t line = 1, line_start = 0;
    for (std::size_t k = 0; k < at; ++k)
        if (s_[k] == '\n') ++line, line_start = k + 1;
    return positioned(e.message, static_cast<std::uint32_t>(line), static_cast<std::uint32_t>(at - line_start));
}

// Each byte is consumed before it is compared, so a mismatch is reported just past the wrong byte.
Result<void> Reader::parse_ident(std::string_view rest) {
    for (char expected : rest) {
        auto c = next();
        if (!c) return std::unexpected(error(kEofValue));
        if (*c != static_cast<unsigned char>(expected)) return std::unexpected(error(kExpectedIdent));
    }
    return {};
}

Result<Number> Reader::parse_number(bool positive) {
    // `start` includes the '-' so that from_chars sees the sign when the float is parsed. This
    // assumes the caller consumed exactly that one byte.
    const std::size_t start = positive ? i_ : i_ - 1;  // include the sign in the text
    const std::size_t digits_start = i_;
    if (auto ok = scan_integer_part(); !ok) return std::unexpected(ok.error());
    const std::size_t int_end = i_;
    // `mantissa` collects the integer digits followed by the fraction digits without the point. It
    // is used for the zero test in scan_exponent and the magnitude test in parse_float.
    std::string mantissa(s_.substr(digits_start, int_end - digits_start));
    bool is_float = false;
    if (peek() == '.') {
        if (auto ok = scan_fraction(mantissa); !ok) return std::unexpected(ok.error());
        is_float = true;
    }
    std::int64_t exp = 0;
    if (peek() == 'e' || peek() == 'E') {
        auto e = scan_exponent(mantissa);
        if (!e) return std::unexpected(e.error());
        // The exponent overflowed 32 bits but the value collapses to zero, so the result is a
        // signed zero.
        if (!*e) return float_number(positive ? 0.0 : -0.0);
        exp = **e;
        is_float = true;
    }
    // Only text with no fraction and no exponent can be an integer, so "1.0" and "1e0" both read
    // as floats.
    if (!is_float)
        if (auto n = integer_number(s_.substr(digits_start, int_end - digits_start), positive)) return *n;
    // Integers beyond 64 bits read as the nearest float, like any other number.
    return parse_float(start, positive, mantissa, int_end - digits_start, exp);
}

Result<void> Reader::scan_integer_part() {
    auto first = next();
    if (!first) return std::unexpected(error(kEofValue));
    if (*first == '0') {
        // A leading zero followed by another digit, as in "01", is rejected at the second digit.
        if (is_digit(peek())) return std::unexpected(peek_error(kInvalidNumber));
    } else if (*first >= '1' && *first <= '9') {
        while (is_digit(peek())) eat();
    } else {
        // The byte after the sign is not a digit, as in "-x".
        return std::unexpected(error(kInvalidNumber));
    }
    return {};
}

Result<void> Reader::scan_fraction(std::string& mantissa) {
    eat();
    // At least one digit must follow the point, so "1." fails. At end of text the error is EOF
    // instead.
    if (!is_digit(peek())) return std::unexpected(peek_error(peek() ? kInvalidNumber : kEofValue));
    const std::size_t frac_start = i_;
    while (is_digit(peek())) eat();
    mantissa.append(s_.substr(frac_start, i_ - frac_start));
    return {};
}

Result<std::optional<std::int64_t>> Reader::scan_exponent(std::string_view mantissa) {
    eat();
    bool positive_exp = true;
    if (peek() == '+') {
        eat();
    } else if (peek() == '-') {
        eat();
        positive_exp = false;
    }
    auto c = next();
    if (!c) return std::unexpected(error(kEofValue));
    if (*c < '0' || *c > '9') return std::unexpected(error(kInvalidNumber));
    std::int32_t e = *c - '0';
    while (is_digit(peek())) {
        int d = *peek() - '0';
        eat();
        constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
        // The check runs before e*10+d can overflow. kMax/10 is 214748364 and kMax%10 is 7, so
        // e=214748364 followed by the digit 8 overflows.
        if (e >= kMax / 10 && (e > kMax / 10 || d > kMax % 10)) {
            // An exponent beyond 32 bits: a nonzero value grows out of range, a
            // shrinking or zero one becomes zero.
            bool zero = mantissa.find_first_not_of('0') == std::string::npos;
            // A zero mantissa, or a negative exponent, gives zero instead of an error. The
            // remaining digits are consumed so that the cursor ends after the number.
            if (!zero && positive_exp) return std::unexpected(error(kNumberOutOfRange));
            while (is_digit(peek())) eat();
            return std::optional<std::int64_t>();
        }
        e = e * 10 + d;
    }
    // A negative exponent is widened before negation.
    return std::optional<std::int64_t>(positive_exp ? e : -static_cast<std::int64_t>(e));
}

Result<Number> Reader::parse_float(std::size_t start, bool positive, std::string_view mantissa, std::size_t int_len,
                                   std::int64_t exp) {
    double value = 0;
    // The whole span from the sign to the cursor is converted, including fraction and exponent.
    auto r = std::from_chars(s_.data() + start, s_.data() + i_, value);
    // from_chars reports both overflow and underflow this way. The magnitude test tells them
    // apart: "1e400" is an error, while "1e-400" gives p=0 and 0-400<0, so it becomes 0.0.
    if (r.ec == std::errc::result_out_of_range) {
        if (magnitude_at_least_one(mantissa, int_len, exp)) return std::unexpected(error(kNumberOutOfRange));
        value = positive ? 0.0 : -0.0;
    } else if (r.ec != std::errc{} || r.ptr != s_.data() + i_) {
        return std::unexpected(error(kInvalidNumber));  // unreachable for scanned text
    }
    // Any infinite result is also reported as out of range.
    if (value == std::numeric_limits<double>::infinity() || value == -std::numeric_limits<double>::infinity())
        return std::unexpected(error(kNumberOutOfRange));
    return float_number(value);
}

Result<std::uint16_t> Reader::decode_hex_escape() {
    // With fewer than four bytes left, the cursor moves to the end so that the EOF error is placed
    // there.
    if (i_ + 4 > s_.size()) {
        i_ = s_.size();
        return std::unexpected(error(kEofString));
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
        int v = hex_value(static_cast<unsigned char>(s_[i_]));
        ++i_;
        // The byte is already consumed, so a bad digit is reported just past it.
        if (v < 0) return std::unexpected(error(kInvalidEscape));
        // Four bits are added per digit; "00e9" becomes 0xE9.
        n = static_cast<std::uint16_t>((n << 4) + v);
    }
    return n;
}

// Called with the backslash already consumed.
Result<void> Reader::parse_escape(std::string& out) {
    auto c = next();
    if (!c) return std::unexpected(error(kEofString));
    switch (*c) {
        case '"': out += '"'; return {};
        case '\\': out += '\\'; return {};
        case '/': out += '/'; return {};
        case 'b': out += '\b'; return {};
        case 'f': out += '\f'; return {};
        case 'n': out += '\n'; return {};
        case 'r': out += '\r'; return {};
        case 't': out += '\t'; return {};
        case 'u': break;
        default: return std::unexpected(error(kInvalidEscape));
    }
    auto n1 = decode_hex_escape();
    if (!n1) return std::unexpected(n1.error());
    // A trailing surrogate (DC00–DFFF) appearing first is rejected with the same message as an
    // unpaired leading one.
    if (*n1 >= 0xDC00 && *n1 <= 0xDFFF) return std::unexpected(error(kLoneLeadingSurrogate));
    // A non-surrogate code unit is a complete code point and is appended as UTF-8.
    if (*n1 < 0xD800 || *n1 > 0xDBFF) {
        engine::utf8::append(out, *n1);
        return {};
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    for (char expected : {'\\', 'u'}) {
        auto p = peek();
        if (!p) return std::unexpected(error(kEofString));
        eat();
        // The byte is consumed even when it does not match, so the error lands just past it.
        if (*p != static_cast<unsigned char>(expected)) return std::unexpected(error(kUnexpectedEndOfHexEscape));
    }
    auto n2 = decode_hex_escape();
    if (!n2) return std::unexpected(n2.error());
    if (*n2 < 0xDC00 || *n2 > 0xDFFF) return std::unexpected(error(kLoneLeadingSurrogate));
    // For example, D83D followed by DE00 gives (0x3D<<10 | 0x200) + 0x10000 = 0x1F600.
    engine::utf8::append(out, (static_cast<char32_t>(*n1 - 0xD800) << 10 | (*n2 - 0xDC00)) + 0x10000);
    return {};
}

// Called after the opening quote. Runs of plain bytes are copied in bulk, and `start` marks the
// beginning of the run not yet copied into `out`.
Result<std::string> Reader::parse_string() {
    std::string out;
    std::size_t start = i_;
    for (;;) {
        while (i_ < s_.size()) {
            auto c = static_cast<unsigned char>(s_[i_]);
            // A run stops at a quote, a backslash or any byte below 0x20.
            if (c == '"' || c == '\\' || c < 0x20) break;
            ++i_;
        }
        if (i_ == s_.size()) return std::unexpected(error(kEofString));
        auto c = static_cast<unsigned char>(s_[i_]);
        if (c == '"') {
            out.append(s_.substr(start, i_ - start));
            ++i_;
            // UTF-8 validity is checked once, over the whole decoded string, so an invalid raw
            // byte is reported just past the closing quote.
            if (!engine::utf8::is_valid(out)) return std::unexpected(error(kInvalidCodePoint));
            return out;
        }
        if (c == '\\') {
            out.append(s_.substr(start, i_ - start));
            ++i_;
            if (auto r = parse_escape(out); !r) return std::unexpected(r.error());
            start = i_;
            continue;
        }
        // The control byte is consumed first, so the error points past it.
        ++i_;
        return std::unexpected(error(kControlCharacter));
    }
}

// `c` receives the byte found even when it does not match, so callers can choose between the EOF
// error and the wrong-byte error.
bool Reader::take(unsigned char expected, std::optional<unsigned char>& c) {
    c = skip_whitespace();
    if (c != expected) return false;
    eat();
    return true;
}

Result<void> Reader::parse_object_colon() {
    std::optional<unsigned char> c;
    if (take(':', c)) return {};
    return std::unexpected(peek_error(c ? kExpectedColon : kEofObject));
}

Result<void> Reader::end_seq() {
    std::optional<unsigned char> c;
    if (take(']', c)) return {};
    // After a comma, a closing ']' means a trailing comma; any other byte is reported as trailing
    // characters.
    if (c == ',') {
        eat();
        auto d = skip_whitespace();
        return std::unexpected(peek_error(d == ']' ? kTrailingComma : kTrailingCharacters));
    }
    return std::unexpected(peek_error(c ? kTrailingCharacters : kEofList));
}

Result<void> Reader::end_map() {
    std::optional<unsigned char> c;
    if (take('}', c)) return {};
    if (c == ',') return std::unexpected(peek_error(kTrailingComma));
    return std::unexpected(peek_error(c ? kTrailingCharacters : kEofObject));
}

Result<void> Reader::end() {
    // Any byte left after whitespace is reported as trailing characters.
    if (skip_whitespace()) return std::unexpected(peek_error(kTrailingCharacters));
    return {};
}

Result<void> Reader::enter() {
    // The counter is decremented first, so the kMaxDepth-th nested open fails and at most
    // kMaxDepth-1 levels can be open.
    if (--remaining_depth_ == 0) return std::unexpected(peek_error(kRecursionLimit));
    return {};
}

// Reads only enough of the value at the cursor to describe it in an invalid-type message. Scalars
// are consumed whole, while containers are named by their opening byte and left unconsumed.
Error Reader::peek_invalid_type(std::string_view expected) {
    std::string found;
    // At end of text the byte becomes 0, which falls to the "expected value" branch.
    auto c = peek().value_or(0);
    auto scalar = [&](std::string_view rest, std::string text) -> std::optional<Error> {
        eat();
        if (auto r = parse_ident(rest); !r) return r.error();
        found = std::move(text);
        return std::nullopt;
    };
    std::optional<Error> failed;
    switch (c) {
        case 'n': failed = scalar("ull", std::string(shape::kFoundNull)); break;
        case 't': failed = scalar("rue", shape::found_bool(true)); break;
        case 'f': failed = scalar("alse", shape::found_bool(false)); break;
        case '"': {
            eat();
            auto s = parse_string();
            if (!s) return s.error();
            found = shape::found_string(*s);
            break;
        }
        case '[': found = shape::kFoundSequence; break;
        case '{': found = shape::kFoundMap; break;
        default:
            if (c == '-' || (c >= '0' && c <= '9')) {
                bool positive = c != '-';
                if (!positive) eat();
                auto n = parse_number(positive);
                if (!n) return n.error();
                found = n->found();
            } else {
                return peek_error(kExpectedValue);
            }
    }
    // A failed literal such as "nul" reports its own syntax error instead of an invalid-type
    // message.
    if (failed) return *failed;
    Error e{shape::invalid_type(found, expected), std::nullopt};
    // After a scalar has been consumed, the stamped position is just past it.
    fix_position(e);
    return e;
}

Result<Reader::ItemStart> Reader::item_start(bool& first, unsigned char close, std::string_view comma_or_end,
                                             std::string_view eof) {
    auto c = skip_whitespace();
    // The close byte straight after the opener or after an item ends the container; "[]" ends here
    // at once.
    if (c == close) return ItemStart{true, c};
    // A comma is consumed only between items. A leading comma, as in "[,", is handed back as the
    // item's first byte, and parse_any then rejects it.
    if (c == ',' && !first) {
        eat();
        c = skip_whitespace();
    } else if (c) {
        if (!first) return std::unexpected(peek_error(comma_or_end));
        first = false;
    } else {
        return std::unexpected(peek_error(eof));
    }
    // After a comma, `c` may be the close byte or absent; next_element and next_key report those
    // cases.
    return ItemStart{false, c};
}

Result<bool> Reader::next_element(bool& first) {
    auto at = item_start(first, ']', kExpectedListCommaOrEnd, kEofList);
    if (!at) return std::unexpected(at.error());
    if (at->closed) return false;
    // A close byte right after a comma, as in "[1,]".
    if (at->c == ']') return std::unexpected(peek_error(kTrailingComma));
    if (!at->c) return std::unexpected(peek_error(kEofValue));
    return true;
}

Result<bool> Reader::next_key(bool& first, std::string& key) {
    auto at = item_start(first, '}', kExpectedObjectCommaOrEnd, kEofObject);
    if (!at) return std::unexpected(at.error());
    if (at->closed) return false;
    if (at->c == '"') {
        eat();
        auto s = parse_string();
        if (!s) return std::unexpected(s.error());
        key = std::move(*s);
        return true;
    }
    if (at->c == '}') return std::unexpected(peek_error(kTrailingComma));
    // A key must start with a quote; "{1:2}" fails here.
    if (at->c) return std::unexpected(peek_error(kKeyMustBeString));
    return std::unexpected(peek_error(kEofValue));
}

Result<doc::Value> Reader::parse_array() {
    // Depth is counted before the '[' is consumed, so a depth error is placed at the bracket.
    if (auto r = enter(); !r) return std::unexpected(r.error());
    eat();
    doc::Array items;
    bool first = true;
    for (;;) {
        auto more = next_element(first);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        auto v = parse_any();
        if (!v) return std::unexpected(v.error());
        items.push_back(std::move(*v));
    }
    // The level is left before end_seq, which consumes the ']' that next_element left in place.
    leave();
    if (auto r = end_seq(); !r) return std::unexpected(r.error());
    return doc::Value(std::move(items));
}

Result<doc::Value> Reader::parse_object() {
    if (auto r = enter(); !r) return std::unexpected(r.error());
    eat();
    doc::Object members;
    bool first = true;
    std::string key;
    for (;;) {
        auto more = next_key(first, key);
        if (!more) return std::unexpected(more.error());
        if (!*more) break;
        if (auto r = parse_object_colon(); !r) return std::unexpected(r.error());
        auto v = parse_any();
        if (!v) return std::unexpected(v.error());
        // insert_or_assign means a repeated key keeps the last value; `key` is refilled by the
        // next call to next_key.
        members.insert_or_assign(std::move(key), std::move(*v));
    }
    leave();
    if (auto r = end_map(); !r) return std::unexpected(r.error());
    return doc::Value(std::move(members));
}

Result<doc::Value> Reader::parse_any() {
    auto c = skip_whitespace();
    if (!c) return std::unexpected(peek_error(kEofValue));
    switch (*c) {
        case 'n':
            eat();
            if (auto r = parse_ident("ull"); !r) return std::unexpected(r.error());
            return doc::Value(nullptr);
        case 't':
            eat();
            if (auto r = parse_ident("rue"); !r) return std::unexpected(r.error());
            return doc::Value(true);
        case 'f':
            eat();
            if (auto r = parse_ident("alse"); !r) return std::unexpected(r.error());
            return doc::Value(false);
        case '"': {
            eat();
            auto s = parse_string();
            if (!s) return std::unexpected(s.error());
            return doc::Value(std::move(*s));
        }
        case '[': return parse_array();
        case '{': return parse_object();
        // The '-' is consumed here because parse_number(false) expects the sign to have been read
        // already.
        case '-': {
            eat();
            auto n = parse_number(false);
            if (!n) return std::unexpected(n.error());
            return n->value();
        }
        default:
            if (*c >= '0' && *c <= '9') {
                auto n = parse_number(true);
                if (!n) return std::unexpected(n.error());
                return n->value();
            }
            return std::unexpected(peek_error(kExpectedValue));
    }
}

}  // namespace vantrel::library::json

namespace vantrel::library {

std::expected<doc::Value, std::string> parse_json(std::string_view text) {
    json::Reader reader(text);
    auto v = reader.parse_any();
    // Only the message text is returned; failure appends the line and column to it.
    if (!v) return std::unexpected(reader.failure(v.error()).text);
    if (auto r = reader.end(); !r) return std::unexpected(reader.failure(r.error()).text);
    return std::move(*v);
}

}  // namespace vantrel::library
