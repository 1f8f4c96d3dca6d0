#include "vantrel/engine/json_text.h"

#include "text.h"

namespace vantrel::engine::json {

namespace {

void append_u_escape(std::string& out, unsigned v) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\u";
    out += kHex[(v >> 12) & 15];
    out += kHex[(v >> 8) & 15];
    out += kHex[(v >> 4) & 15];
    out += kHex[v & 15];
}

// A code point past ASCII as \u escapes: a surrogate pair past U+FFFF.
void append_u_escapes(std::string& out, char32_t c) {
    if (c < 0x10000) {
        append_u_escape(out, c);
        return;
    }
    // For example, U+1F600 gives v = 0xF600, so the pair is 0xD83D then 0xDE00.
    const char32_t v = c - 0x10000;
    append_u_escape(out, 0xD800 + (v >> 10));
    append_u_escape(out, 0xDC00 + (v & 0x3FF));
}

bool html_special(unsigned char b) { return b == '<' || b == '>' || b == '&' || b == '\''; }

// The letter of the two-character escape for `b`, or 0 where `b` has none in this style.
char escape_letter(unsigned char b, const StringStyle& style) {
    // Only controls, the quote and the backslash can have a short escape, and \b and \f get one
    // only with short_bf.
    if (b >= 0x20 && b != '"' && b != '\\') return 0;
    if (!style.short_bf && (b == '\b' || b == '\f')) return 0;
    const std::size_t at = kEscapedChars.find(static_cast<char>(b));
    return at == std::string_view::npos ? 0 : kEscapeLetters[at];
}

}  // namespace

void append_string(std::string& out, std::string_view s, const StringStyle& style) {
    out += '"';
    std::size_t copied = 0;  // s[copied, i) goes out as it is
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b >= 0x80) {
            // With neither ascii_only nor replace_invalid set, non-ASCII bytes pass through
            // undecoded.
            if (!style.ascii_only && !style.replace_invalid) {
                ++i;
                continue;
            }
            const text::CodePoint cp = text::decode(s, i);  // U+FFFD where not UTF-8
            if (cp.valid && !style.ascii_only) {
                i += cp.size;
                continue;
            }
            out.append(s, copied, i - copied);
            append_u_escapes(out, cp.value);
            i += cp.size;
            copied = i;
            continue;
        }
        const char letter = escape_letter(b, style);
        // A byte with no escape letter is kept raw unless it is a control, DEL under ascii_only,
        // or an HTML-special byte under html_safe.
        if (letter == 0 && b >= 0x20 && !(style.ascii_only && b == 0x7F) && !(style.html_safe && html_special(b))) {
            ++i;
            continue;
        }
        out.append(s, copied, i - copied);
        if (letter != 0) {
            out += '\\';
            out += letter;
        } else {
            append_u_escape(out, b);
        }
        copied = ++i;
    }
    // Flushes the last run of bytes that needed no escape.
    out.append(s, copied);
    out += '"';
}

}  // namespace vantrel::engine::json
