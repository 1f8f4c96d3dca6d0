#pragma once
// UTF-8 as every layer reads and writes it: strict decoding (no overlong forms,
// no surrogates, nothing above U+10FFFF), validation and encoding. The
// engine's string helpers, the readers of definition files and the text
// quoting of messages all take their code points from here, so that no two
// of them can disagree about which bytes form a character.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantrel::engine::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

// U+FEFF as UTF-8: the byte order mark a text may open with.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

struct CodePoint {
    char32_t value;     // kReplacement when the byte sequence is invalid
    std::uint8_t size;  // bytes consumed, 1..4 (1 for an invalid byte)
    bool valid;
};

// Whether `c` continues a multi-byte sequence (10xxxxxx): every other byte
// starts a code point, or is an invalid byte of its own.
constexpr bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

// Decodes the code point starting at byte `pos`; `pos` must be < s.size().
constexpr CodePoint decode(std::string_view s, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(pos);
    if (b0 < 0x80) return {b0, 1, true};
    const CodePoint bad{kReplacement, 1, false};
    std::size_t need;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return bad;
    }
    if (s.size() - pos <= need) return bad;
    for (std::size_t i = 1; i <= need; ++i) {
        const unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return bad;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return bad;
    return {cp, static_cast<std::uint8_t>(need + 1), true};
}

// Whether all of `s` decodes. ASCII runs, nearly all text, go eight bytes
// per step.
inline bool is_valid(std::string_view s) {
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    std::size_t i = 0;
    while (i < s.size()) {
        if (i + 8 <= s.size()) {
            std::uint64_t word;
            std::memcpy(&word, s.data() + i, 8);
            if ((word & kHigh) == 0) {
                i += 8;
                continue;
            }
        }
        if (static_cast<unsigned char>(s[i]) < 0x80) {
            ++i;
            continue;
        }
        const CodePoint cp = decode(s, i);
        if (!cp.valid) return false;
        i += cp.size;
    }
    return true;
}

// Appends `cp` as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
        return;
    }
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
    char bytes[4];
    std::size_t n;
    if (cp < 0x800) {
        bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
        n = 2;
    } else if (cp < 0x10000) {
        bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        n = 3;
    } else {
        bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
        bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        n = 4;
    }
    bytes[n - 1] = static_cast<char>(0x80 | (cp & 0x3F));
    out.append(bytes, n);
}

}  // namespace vantrel::engine::utf8
