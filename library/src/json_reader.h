#pragma once
// The streaming JSON reader behind parse_json and read_definition_json. Its error
// texts and the exact place each error is reported at are part of the contract, so
// every step keeps track of whether an error belongs to the byte just consumed
// (error) or to the byte about to be looked at (peek_error).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "read_error.h"
#include "reader_limits.h"
#include "vantrel/library/document.h"

namespace vantrel::library::json {

inline constexpr std::string_view kEofList = "EOF while parsing a list";
inline constexpr std::string_view kEofObject = "EOF while parsing an object";
inline constexpr std::string_view kEofString = "EOF while parsing a string";
inline constexpr std::string_view kEofValue = "EOF while parsing a value";
inline constexpr std::string_view kExpectedColon = "expected `:`";
inline constexpr std::string_view kExpectedListCommaOrEnd = "expected `,` or `]`";
inline constexpr std::string_view kExpectedObjectCommaOrEnd = "expected `,` or `}`";
inline constexpr std::string_view kExpectedIdent = "expected ident";
inline constexpr std::string_view kExpectedValue = "expected value";
inline constexpr std::string_view kInvalidEscape = "invalid escape";
inline constexpr std::string_view kInvalidNumber = "invalid number";
inline constexpr std::string_view kNumberOutOfRange = "number out of range";
inline constexpr std::string_view kInvalidCodePoint = "invalid unicode code point";
inline constexpr std::string_view kKeyMustBeString = "key must be a string";
inline constexpr std::string_view kLoneLeadingSurrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view kTrailingComma = "trailing comma";
inline constexpr std::string_view kTrailingCharacters = "trailing characters";
inline constexpr std::string_view kUnexpectedEndOfHexEscape = "unexpected end of hex escape";
inline constexpr std::string_view kRecursionLimit = limits::kDepthExceeded;
// Raw control characters inside a string have no message of their own in the closed
// set of syntax messages; they are reported like any other byte sequence that is not
// an acceptable character of a JSON string.
inline constexpr std::string_view kControlCharacter = kInvalidCodePoint;

// A failure; `at` is the byte offset whose line and column are reported, absent for
// record-level failures until the enclosing record stamps where the reader stopped.
struct Error {
    std::string message;
    std::optional<std::size_t> at;
};

template <class T>
using Result = std::expected<T, Error>;

struct Number {
    enum class Kind { Unsigned, Signed, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
    doc::Value value() const;
    std::string found() const;  // the invalid-type description
};

class Reader {
public:
    explicit Reader(std::string_view text) : s_(text) {}

    // Generic values (duplicate keys: last wins).
    Result<doc::Value> parse_any();
    // After the top-level value: only whitespace may follow.
    Result<void> end();

    std::optional<unsigned char> peek() const {
        if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_]);
        return std::nullopt;
    }
    void eat() { ++i_; }
    std::optional<unsigned char> next() {
        if (i_ < s_.size()) return static_cast<unsigned char>(s_[i_++]);
        return std::nullopt;
    }
    std::optional<unsigned char> skip_whitespace();

    Error error(std::string_view message) const { return {std::string(message), i_}; }
    Error peek_error(std::string_view message) const {
        return {std::string(message), i_ + 1 < s_.size() ? i_ + 1 : s_.size()};
    }
    void fix_position(Error& e) const {
        if (!e.at) e.at = i_;
    }

    Result<void> parse_ident(std::string_view rest);
    // Call with the sign already consumed (and positive false when it was "-").
    Result<Number> parse_number(bool positive);
    // Call with the opening quote consumed.
    Result<std::string> parse_string();
    Result<void> parse_object_colon();
    Result<void> end_seq();
    Result<void> end_map();
    // Consumes a scalar to describe it, or reports "expected value".
    Error peek_invalid_type(std::string_view expected);
    // Counts one level of nesting; fails once limits::kMaxDepth levels are open.
    Result<void> enter();
    void leave() { ++remaining_depth_; }

    // Map and sequence element access following the streaming conventions.
    // next_key: true when a key (in `key`) follows, false at the closing brace.
    Result<bool> next_key(bool& first, std::string& key);
    // next_element: true when an element follows (not yet consumed).
    Result<bool> next_element(bool& first);

    // The failure's text (its message " at line L column C") and position.
    ReadError failure(const Error& e) const;

private:
    // Skips white space, then consumes `expected` if it comes next (and says so);
    // `c` is the byte found there.
    bool take(unsigned char expected, std::optional<unsigned char>& c);

    // Where the next item of a list or object starts: past its `,` (none before the
    // first item) and white space, or at the `close` that ends the list or object.
    struct ItemStart {
        bool closed;
        std::optional<unsigned char> c;  // the byte there; none at the end of the text
    };
    Result<ItemStart> item_start(bool& first, unsigned char close, std::string_view comma_or_end, std::string_view eof);

    // The parts of a number, each called at its first byte.
    Result<void> scan_integer_part();
    Result<void> scan_fraction(std::string& mantissa);
    // The exponent; none when it needs more than 32 bits and the value it scales
    // shrinks to zero (or is zero).
    Result<std::optional<std::int64_t>> scan_exponent(std::string_view mantissa);
    // The number from `start` to here as a double; `mantissa` holds its digits, the
    // first `int_len` of them before the decimal point.
    Result<Number> parse_float(std::size_t start, bool positive, std::string_view mantissa, std::size_t int_len,
                               std::int64_t exp);

    Result<void> parse_escape(std::string& out);
    Result<std::uint16_t> decode_hex_escape();
    Result<doc::Value> parse_array();
    Result<doc::Value> parse_object();

    std::string_view s_;
    std::size_t i_ = 0;
    std::size_t remaining_depth_ = limits::kMaxDepth;
};

}  // namespace vantrel::library::json
