// JSON string literals: the one writer of them for the engine (`tojson`) and
// for the layers above, in the few styles they need, and the meaning of the
// two-character escapes for readers.
#pragma once

#include <string>
#include <string_view>

namespace vantrel::engine::json {

struct StringStyle {
    // Code points outside ' '..'~' as \u escapes (surrogate pairs past
    // U+FFFF), as Python's json.dumps with ensure_ascii.
    bool ascii_only = false;
    // < > & ' as \u escapes too, so that the text can stand in a script
    // block or an HTML attribute.
    bool html_safe = false;
    // Bytes that are not UTF-8 as \ufffd; otherwise copied as they are.
    bool replace_invalid = false;
    // Backspace and form feed as \b and \f; otherwise as \u0008 and \u000c.
    bool short_bf = true;
};

// Appends `s` as a quoted JSON string.
void append_string(std::string& out, std::string_view s, const StringStyle& style = {});

// The characters that have a two-character escape, and the letter after the
// backslash of each, in the same order.
inline constexpr std::string_view kEscapedChars = "\"\\\n\r\t\b\f";
inline constexpr std::string_view kEscapeLetters = "\"\\nrtbf";

// What `\letter` stands for in a JSON string (other than \u): one of the
// escapes above, or the letter itself (\/ and the lenient readers' rest).
constexpr char unescaped(char letter) {
    const std::size_t at = kEscapeLetters.find(letter);
    return at == std::string_view::npos ? letter : kEscapedChars[at];
}

}  // namespace vantrel::engine::json
