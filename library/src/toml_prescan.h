#pragma once
// The TOML pre-scan: a light lexical pass over TOML text that runs before toml++
// sees it.
//
// toml++ 3.3.0, in the configuration we use, has flaws this pass keeps away:
// - it accepts non-ASCII bare keys (a withdrawn TOML 1.1 draft feature);
// - it enters its key parser asserting, or under NDEBUG assuming, that the next
//   character can start a key, which a header such as `[$]` breaks;
// - its generated test for non-ASCII blanks reaches __builtin_unreachable for most
//   code points up to U+0499 and around U+3000, and it asks that test about the
//   character after a backslash in a multi-line basic string.
// - it asserts that a digit follows the `T` of a date-time it has recognised, and
//   that a `}` never stands where an array expects a value;
// - it looks ahead through a bare value up to a blank or bracket, so a quote glued
//   to a value does not start a string for it;
// - it recurses without bound over deeply nested tables;
// - it finds the tables that headers and dotted keys name again by linear search, so
//   a document can make it take time quadratic in the number of such names
//   (minutes for 10 MB).
//
// The pass finds the first hazard, puts a stand-in there that the parser rejects
// safely at the same line and column, and cuts the text after it (the parser looks
// ahead through a value, and what follows might hold the next hazard). It also
// rewrites the one valid construct that reaches the blank test (a non-ASCII
// character right after a line-ending backslash) as a \u escape.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reader_limits.h"

namespace vantrel::library::toml_prescan {

using limits::kMaxDepth;
using limits::kMaxTableNames;

// TOML's blank, the white space between tokens on a line: space and tab.
constexpr bool is_blank(char c) { return c == ' ' || c == '\t'; }

struct Hazard {
    enum class Kind {
        // A non-ASCII character outside strings and comments (never valid there), or
        // right after a backslash in a multi-line basic string (never a valid escape).
        NonAscii,
        // The first character after a table header's `[` or `[[` (and blanks) that
        // can neither start a key nor close the header.
        HeaderKeyStart,
        // A table or array nested deeper than kMaxDepth (headers, dotted keys and
        // inline values together).
        TooDeep,
        // A character other than a digit right after the `T` of a local date: toml++
        // asserts that a time follows there.
        TimeStart,
        // A `}` inside an array, where toml++ asserts that no value starts with it;
        // a quote glued to a bare value such as `1"…"`, which toml++ looks ahead
        // through as part of the value (the pass would take it for a string); or the
        // lone digit of `YYYY-MM-DD d,`, where it asserts that a longer time follows.
        Stray,
        // More than kMaxTableNames table headers and dotted-key segments.
        TooManyTables,
    };
    Kind kind;
    std::size_t offset;  // byte offset of the character in the original text
    std::size_t length;  // its length in bytes
    // Position as toml++ counts it: lines from 1, columns in code points from 1.
    std::uint32_t line;
    std::uint32_t column;
};

// An escape written in place of one character: on `line`, columns after `column` in
// the parser's text lie `extra` columns right of where they are in the original.
struct Shift {
    std::uint32_t line;
    std::uint32_t column;
    std::uint32_t extra;
};

struct Prescan {
    std::string text;  // what the parser reads, when `edited`
    bool edited = false;
    std::vector<Shift> shifts;  // in text order
    // The first hazard; the parser's text ends with its stand-in and a line break.
    std::optional<Hazard> hazard;
};

// The scan is exact up to the first syntax error, which is fine: the parser stops there.
Prescan prescan(std::string_view text);

// A column of the parser's text on `line` as a column of the original text.
std::uint32_t original_column(const std::vector<Shift>& shifts, std::uint32_t line, std::uint32_t column);

// The message for an error the parser reported at the hazard's position: the
// parser's own wording, with the stand-in character replaced by the real one.
std::string hazard_message(std::string_view text, const Hazard& hazard, std::string_view parser_message);

}  // namespace vantrel::library::toml_prescan
