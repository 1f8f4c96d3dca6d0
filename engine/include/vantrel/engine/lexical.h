#pragma once
// The template language's lexical rules that code outside the lexer must
// apply exactly as the lexer does: white space, name bytes, where tags,
// comments and raw blocks begin and end. The lexer and the text helpers use
// them, and so does the kernel's guard rewrite, which has to find every tag
// where the engine will find it: one definition, so the two cannot drift.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vantrel::engine::lexical {

inline constexpr std::size_t npos = std::string_view::npos;

// Python's str.isspace set, which is what `\s` matches in Jinja's patterns:
// what the lexer skips inside tags and what strip() and split() remove.
constexpr bool is_space(char32_t cp) {
    switch (cp) {
        case 0x09:
        case 0x0A:
        case 0x0B:
        case 0x0C:
        case 0x0D:
        case 0x1C:
        case 0x1D:
        case 0x1E:
        case 0x1F:
        case 0x20:
        case 0x85:
        case 0xA0:
        case 0x1680:
        case 0x2028:
        case 0x2029:
        case 0x202F:
        case 0x205F:
        case 0x3000: return true;
        default: return cp >= 0x2000 && cp <= 0x200A;
    }
}

// The ASCII members of that set.
constexpr bool is_ascii_space(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u == ' ' || (u >= 0x09 && u <= 0x0d) || (u >= 0x1c && u <= 0x1f);
}

// Python's string.whitespace: space, \t, \n, \v, \f and \r. It is what `\s`
// matches in a pattern compiled with re.ASCII and where textwrap breaks
// lines; narrower than is_ascii_space, which adds the separators 0x1c-0x1f.
constexpr bool is_string_whitespace(char32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Byte length of the white space character that starts at s[p] (its UTF-8
// form; a malformed sequence is none), or 0. `p` must be < s.size().
constexpr std::size_t space_at(std::string_view s, std::size_t p) {
    const auto c = static_cast<unsigned char>(s[p]);
    if (c < 0x80) return is_ascii_space(static_cast<char>(c)) ? 1 : 0;
    auto b = [&](std::size_t i) -> unsigned { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
    if (c == 0xc2 && (b(p + 1) == 0x85 || b(p + 1) == 0xa0)) return 2;
    if (c == 0xe1 && b(p + 1) == 0x9a && b(p + 2) == 0x80) return 3;
    if (c == 0xe2 && b(p + 1) == 0x80) {
        const unsigned d = b(p + 2);
        if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
    }
    if (c == 0xe2 && b(p + 1) == 0x81 && b(p + 2) == 0x9f) return 3;
    if (c == 0xe3 && b(p + 1) == 0x80 && b(p + 2) == 0x80) return 3;
    return 0;
}

// Length of the white space character that ends `s`, or 0.
constexpr std::size_t space_before(std::string_view s) {
    const std::size_t n = s.size();
    for (std::size_t len = 1; len <= 3 && len <= n; ++len) {
        const auto c = static_cast<unsigned char>(s[n - len]);
        if (len > 1 && c < 0xc0) continue;  // not a lead byte
        if (space_at(s, n - len) == len) return len;
    }
    return 0;
}

// Where white space starting at `p` ends.
constexpr std::size_t skip_space(std::string_view s, std::size_t p) {
    while (p < s.size()) {
        const std::size_t k = space_at(s, p);
        if (k == 0) break;
        p += k;
    }
    return p;
}

// `s` without white space at either end.
constexpr std::string_view trim_space(std::string_view s) {
    // ASCII ends, the usual case, without decoding.
    while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
    if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80))
        return s;
    s.remove_prefix(skip_space(s, 0));
    while (const std::size_t k = space_before(s)) s.remove_suffix(k);
    return s;
}

// Name bytes: a name starts with an ASCII letter, `_` or any non-ASCII byte
// and goes on with those and digits. Every byte of a non-ASCII character is
// a name byte, Unicode white space included: inside a name only ASCII ends it.
inline constexpr std::uint8_t kNameStart = 1;
inline constexpr std::uint8_t kNameContinue = 2;
inline constexpr std::array<std::uint8_t, 256> kNameClass = [] {
    std::array<std::uint8_t, 256> t{};
    for (int c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        t[c] =
            static_cast<std::uint8_t>((start ? kNameStart : 0) | (start || (c >= '0' && c <= '9') ? kNameContinue : 0));
    }
    return t;
}();
constexpr bool is_name_start(char c) { return kNameClass[static_cast<unsigned char>(c)] & kNameStart; }
constexpr bool is_name_char(char c) { return kNameClass[static_cast<unsigned char>(c)] & kNameContinue; }

// Whether `s` is one whole name.
constexpr bool is_name(std::string_view s) {
    if (s.empty() || !is_name_start(s[0])) return false;
    for (char c : s)
        if (!is_name_char(c)) return false;
    return true;
}

// The source the lexer reads: one line break ("\n", "\r\n" or "\r") at the
// very end is dropped.
constexpr std::string_view drop_trailing_newline(std::string_view s) {
    if (s.ends_with("\r\n"))
        s.remove_suffix(2);
    else if (s.ends_with('\n') || s.ends_with('\r'))
        s.remove_suffix(1);
    return s;
}

// Tags. A `{` followed by one of these opens a tag: `{{` a print tag, `{%` a
// statement, `{#` a comment. The first `{` that does is where the next tag
// begins; nothing else in template data matters.
constexpr bool opens_tag(char c) { return c == '{' || c == '%' || c == '#'; }
// A white-space control marker right after a tag's opening (`{{-`, `{%+`).
constexpr bool is_strip_marker(char c) { return c == '-' || c == '+'; }

// Where the comment whose `{#` is at `p` ends (just past its `#}`), or npos.
// Nothing inside a comment has a role; its first `#}` ends it.
constexpr std::size_t comment_end(std::string_view s, std::size_t p) {
    std::size_t content = p + 2;
    if (content < s.size() && is_strip_marker(s[content])) ++content;
    const std::size_t k = s.find("#}", content);
    return k == npos ? npos : k + 2;
}

// Whether the statement tag whose `{%` is at `p` opens a raw block:
// "{%" [-+] ws* "raw" ws* ("-%}" | "%}").
constexpr bool is_raw_begin(std::string_view s, std::size_t p) {
    p += 2;
    if (p < s.size() && is_strip_marker(s[p])) ++p;
    p = skip_space(s, p);
    if (s.substr(p, 3) != "raw") return false;
    p = skip_space(s, p + 3);
    return s.substr(p, 3) == "-%}" || s.substr(p, 2) == "%}";
}

// The end of a raw block's opening tag at `p` (is_raw_begin), just past its
// `%}`.
constexpr std::size_t raw_begin_end(std::string_view s, std::size_t p) {
    p += 2;
    if (p < s.size() && is_strip_marker(s[p])) ++p;
    p = skip_space(s, skip_space(s, p) + 3);
    return p + (s[p] == '-' ? 3 : 2);
}

// The closing tag of a raw block whose content starts at `from`: the first
// "{%" [-+] ws* "endraw" ws* ("-%}" | "+%}" | "%}"). Its start and its end
// (just past `%}`), or {npos, npos} when the block never ends.
struct Span {
    std::size_t begin;
    std::size_t end;
};
constexpr Span raw_end(std::string_view s, std::size_t from) {
    for (std::size_t q = from; (q = s.find("{%", q)) != npos; q += 2) {
        std::size_t r = q + 2;
        if (r < s.size() && is_strip_marker(s[r])) ++r;
        r = skip_space(s, r);
        if (s.substr(r, 6) != "endraw") continue;
        r = skip_space(s, r + 6);
        if (s.substr(r, 3) == "-%}" || s.substr(r, 3) == "+%}") return {q, r + 3};
        if (s.substr(r, 2) == "%}") return {q, r + 2};
    }
    return {npos, npos};
}

// Inside a print or statement tag, outside string literals and brackets,
// the tag ends at the first of these: `}}` or `-}}` in a print tag, `%}`,
// `-%}` or `+%}` in a statement. Returns the end marker's length at s[p], or
// 0. (A number never takes in a `-` that these could start: an exponent's
// sign is only part of it when digits follow.)
constexpr std::size_t tag_end_at(std::string_view s, std::size_t p, bool print) {
    auto at = [&](std::size_t i) { return i < s.size() ? s[i] : '\0'; };
    const char c = s[p];
    if (print) {
        if (c == '}' && at(p + 1) == '}') return 2;
        if (c == '-' && at(p + 1) == '}' && at(p + 2) == '}') return 3;
    } else {
        if (c == '%' && at(p + 1) == '}') return 2;
        if ((c == '-' || c == '+') && at(p + 1) == '%' && at(p + 2) == '}') return 3;
    }
    return 0;
}

}  // namespace vantrel::engine::lexical
