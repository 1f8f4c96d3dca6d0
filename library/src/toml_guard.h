#pragma once
// A light lexical pass over TOML text that runs before toml++ sees it.
//
// toml++ 3.3.0 with its unreleased-features switch accepts non-ASCII bare keys
// (a withdrawn TOML 1.1 draft feature), and it enters its key parser with an
// assertion, or with an optimiser assumption under NDEBUG, that the next character
// can start a key, which a table header such as `[$]` breaks. The pass finds the
// first character of either kind so that the parser never reaches it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel::library::toml_guard {

// Tables and arrays below the root, the same limit the JSON and YAML readers keep.
inline constexpr std::size_t kMaxDepth = 128;

struct Hazard {
    enum class Kind {
        // A non-ASCII character outside strings and comments: never valid TOML there.
        NonAscii,
        // The first character after a table header's `[` or `[[` (and blanks) that
        // can neither start a key nor close the header.
        HeaderKeyStart,
        // A table or array nested deeper than kMaxDepth (dotted keys, headers and
        // inline values together): toml++ recurses over such trees without bound.
        TooDeep,
    };
    Kind kind;
    std::size_t offset;  // byte offset of the character
    std::size_t length;  // its length in bytes (0 at end of text)
    // Position as toml++ counts it: lines from 1, columns in code points from 1.
    std::uint32_t line;
    std::uint32_t column;
};

// The first hazard in the text, or none. The scan is only exact up to the first
// syntax error, which is fine: the parser stops there.
std::optional<Hazard> find_hazard(std::string_view text);

// A copy of the text with the hazard replaced by one ASCII character that the parser
// rejects safely at the same line and column.
std::string defuse(std::string_view text, const Hazard& hazard);

// The message for an error the parser reported at the hazard's position: the
// parser's own wording, with the stand-in character replaced by the real one.
std::string hazard_message(std::string_view text, const Hazard& hazard,
                           std::string_view parser_message);

}  // namespace vantrel::library::toml_guard
