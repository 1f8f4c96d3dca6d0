#pragma once
// The guard rewrite as it stood before the walker in origin.cpp was made
// cheap: slower, but built differently (library searches, and a byte scan
// that tracks quotes and tokens together), so the two agreeing byte for byte
// on every input is strong evidence that the fast one keeps every rule. The
// tests and the equivalence fuzzer compare against it; nothing else may use it.

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/origin.h"

namespace vantrel::core::reference {
namespace detail {

// Characters that cut an expression into candidate names. Quotes are
// deliberately absent: a string literal that holds an untrusted name as a
// word counts as mentioning it, which over-wraps but never under-wraps.
//
// Besides the operators and the usual blanks, every character the engine
// skips as white space inside a tag separates too (vertical tab, form feed,
// \x1c-\x1f here, the non-ASCII ones in space_length): `{{\x0buser}}` or a
// no-break space pasted before a name is read by the engine as `user`, so it
// must be guarded as `user`.
constexpr std::array<bool, 256> kSeparatorTable = [] {
    std::array<bool, 256> table{};
    for (unsigned char c : std::string_view("\t\n\r !%()*+,-/<=>[]|~\x0b\x0c\x1c\x1d\x1e\x1f")) table[c] = true;
    return table;
}();

// Byte length of the non-ASCII white space character at s[j] (U+0085, U+00A0,
// U+1680, U+2000-U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or 0.
inline std::size_t space_length(std::string_view s, std::size_t j) {
    auto at = [&](std::size_t k) -> unsigned { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
    const unsigned c = at(j);
    if (c == 0xc2) return at(j + 1) == 0x85 || at(j + 1) == 0xa0 ? 2 : 0;
    if (c == 0xe1) return at(j + 1) == 0x9a && at(j + 2) == 0x80 ? 3 : 0;
    if (c == 0xe2) {
        const unsigned d = at(j + 2);
        if (at(j + 1) == 0x80 && ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf)) return 3;
        return at(j + 1) == 0x81 && d == 0x9f ? 3 : 0;
    }
    if (c == 0xe3) return at(j + 1) == 0x80 && at(j + 2) == 0x80 ? 3 : 0;
    return 0;
}

inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Roots follow the engine's identifier shape, where every byte of a non-ASCII
// character is an identifier byte: a variable the engine can read by a
// non-ASCII name must be recognised here too, or its value would reach the
// output undelimited.
inline bool is_identifier_start(char c) { return is_ascii_alpha(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80; }

inline bool is_identifier(std::string_view s) {
    if (s.empty() || !is_identifier_start(s[0])) return false;
    for (char c : s)
        if (!(is_identifier_start(c) || is_ascii_digit(c))) return false;
    return true;
}

inline bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Decodes the sequence that starts at s[i]; returns its length (0 if malformed).
inline std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t len;
    if (b0 < 0x80) { cp = b0; return 1; }
    if ((b0 & 0xe0) == 0xc0) { cp = b0 & 0x1f; len = 2; }
    else if ((b0 & 0xf0) == 0xe0) { cp = b0 & 0x0f; len = 3; }
    else if ((b0 & 0xf8) == 0xf0) { cp = b0 & 0x07; len = 4; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (b & 0x3f);
    }
    return len;
}

inline std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        char32_t cp = 0;
        const std::size_t len = decode_at(s, begin, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xc0) == 0x80) --lead;
        char32_t cp = 0;
        const std::size_t len = decode_at(s, lead, cp);
        if (len != end - lead || !is_unicode_space(cp)) break;
        end = lead;
    }
    return s.substr(begin, end - begin);
}

// Scanner states: outside quotes, inside '...', inside "...".
inline constexpr std::uint8_t state_bit(char quote) { return quote == 0 ? 1 : quote == '\'' ? 2 : 4; }

// What a byte means to the tag scanner. kName covers every byte that is
// neither a separator nor one of the few bytes with a role of its own;
// kSpaceLead marks the lead bytes of the non-ASCII white space characters.
enum : std::uint8_t { kName, kSeparator, kQuote, kOther, kSpaceLead };
constexpr std::array<std::uint8_t, 256> kByteClass = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c)
        if (kSeparatorTable[c]) table[c] = kSeparator;
    table[static_cast<unsigned char>('\'')] = kQuote;
    table[static_cast<unsigned char>('"')] = kQuote;
    table[static_cast<unsigned char>('\\')] = kOther;
    table[static_cast<unsigned char>('}')] = kOther;
    table[static_cast<unsigned char>('.')] = kOther;
    for (unsigned char lead : {0xc2, 0xe1, 0xe2, 0xe3}) table[lead] = kSpaceLead;
    return table;
}();

struct TagScan {
    std::size_t close = std::string_view::npos;  // index of the closing `}}`
    bool mentions = false;                        // a root names an untrusted variable
};

// Finds where an expression tag ends and whether it mentions an untrusted
// name, in one pass over the tag. Quotes and backslash escapes inside quotes
// decide where the tag ends; the names are cut at separators regardless of
// quotes.
//
// A source with many unterminated `{{` would make repeated scans quadratic.
// Where a scan ends is a pure function of (position, quote state), so a failed
// scan marks every state it passed through in `dead_`, and later scans stop as
// soon as they reach a marked state: every (position, state) fails at most once.
class TagScanner {
public:
    TagScanner(std::string_view source, const UntrustedSet& untrusted) : s_(source), untrusted_(untrusted) {
        for (std::string_view name : untrusted) {
            min_len_ = std::min(min_len_, name.size());
            max_len_ = std::max(max_len_, name.size());
        }
    }

    // Most tags hold none of the untrusted names even as a substring: such a
    // tag mentions nothing, so only its end matters, and memchr-speed jumps
    // from quote to quote find that end without the byte-by-byte scan.
    // Anything else goes through scan(), which alone marks failed states.
    //
    // Linear over the source: while every quick scan succeeds, each one only
    // reads [start, close] and the next tag starts past close, and the
    // searches that can run ahead, for the next `}}` and the next quote of
    // each kind, are kept and searched again only once passed. The first
    // scan that finds no end may have read to the end of the source, so from
    // then on only quote-free tags take the quick path, whose end is simply
    // the next `}}`. That failed walk may have moved the kept positions past
    // later tag starts, so they are searched anew once.
    std::optional<TagScan> quick_scan(std::size_t start) {
        std::optional<std::size_t> close;
        if (!quick_failed_) {
            close = quote_aware_close(start);
            if (!close) {
                quick_failed_ = true;
                next_close_ = 0;
                next_quote_ = {};
                return std::nullopt;
            }
        } else {
            if (next_close_ < start) next_close_ = s_.find("}}", start);
            if (next_close_ == std::string_view::npos || first_quote(start) < next_close_) return std::nullopt;
            close = next_close_;
        }
        const std::string_view inner = s_.substr(start, *close - start);
        for (std::string_view name : untrusted_)
            if (inner.find(name) != std::string_view::npos) return std::nullopt;
        return TagScan{*close, false};
    }

    // The first `}}` at or after `from` that lies outside quotes, the same
    // end scan() finds. Inside quotes a backslash escapes the next byte, so a
    // quote ends the quoted run only after an even run of backslashes.
    std::optional<std::size_t> quote_aware_close(std::size_t from) {
        const char* data = s_.data();
        const std::size_t n = s_.size();
        for (;;) {
            if (next_close_ < from) next_close_ = s_.find("}}", from);
            if (next_close_ == std::string_view::npos) return std::nullopt;
            const std::size_t open = first_quote(from);
            if (open > next_close_) return next_close_;
            std::size_t end = open + 1;
            for (;;) {
                const void* q = end < n ? std::memchr(data + end, data[open], n - end) : nullptr;
                if (q == nullptr) return std::nullopt;
                end = static_cast<std::size_t>(static_cast<const char*>(q) - data);
                std::size_t backslashes = 0;
                while (end - backslashes > open + 1 && data[end - backslashes - 1] == '\\') ++backslashes;
                if (backslashes % 2 == 0) break;
                ++end;
            }
            from = end + 1;
        }
    }

    // The first quote at or after `from`, or npos. Each quote character's
    // next position is kept and searched again only once passed, like the
    // next `}}`: a search bounded by a far `}}` instead would read the same
    // stretch again after every quoted run.
    std::size_t first_quote(std::size_t from) {
        std::size_t first = std::string_view::npos;
        for (std::size_t k = 0; k < 2; ++k) {
            if (next_quote_[k] < from) next_quote_[k] = s_.find(kQuotes[k], from);
            first = std::min(first, next_quote_[k]);
        }
        return first;
    }

    TagScan scan(std::size_t start) {
        const std::size_t n = s_.size();
        const bool check_dead = !dead_.empty();
        char quote = 0;
        bool escaped = false;
        bool mentions = false;
        std::size_t token = std::string_view::npos;
        std::size_t dot = std::string_view::npos;
        for (std::size_t j = start; j < n; ++j) {
            const char c = s_[j];
            const std::uint8_t cls = kByteClass[static_cast<unsigned char>(c)];
            // Most tag bytes are name characters: extend or start a token and move on.
            if (cls == kName && !escaped && !check_dead) {
                if (token == std::string_view::npos) {
                    token = j;
                    dot = std::string_view::npos;
                }
                continue;
            }
            if (escaped) {
                escaped = false;
            } else {
                if (check_dead && (dead_[j] & state_bit(quote))) break;
                if (cls == kQuote) {
                    if (quote == 0) quote = c;
                    else if (c == quote) quote = 0;
                } else if (quote != 0) {
                    if (c == '\\') escaped = true;
                } else if (c == '}' && j + 1 < n && s_[j + 1] == '}') {
                    if (token != std::string_view::npos && !mentions) mentions = counts(token, dot, j);
                    return {j, mentions};
                }
            }
            // A multi-byte space never holds a quote, backslash or brace, so
            // its continuation bytes can be stepped over.
            const std::size_t space = cls == kSpaceLead ? space_length(s_, j) : 0;
            if (cls == kSeparator || space != 0) {
                if (token != std::string_view::npos && !mentions) mentions = counts(token, dot, j);
                token = std::string_view::npos;
                if (space != 0) j += space - 1;
            } else if (token == std::string_view::npos) {
                token = j;
                dot = c == '.' ? j : std::string_view::npos;
            } else if (c == '.' && dot == std::string_view::npos) {
                dot = j;
            }
        }
        mark_failed(start);
        return {};
    }

private:
    void mark_failed(std::size_t start) {
        const std::size_t n = s_.size();
        if (dead_.empty()) dead_.assign(n, 0);
        char quote = 0;
        bool escaped = false;
        for (std::size_t j = start; j < n; ++j) {
            const char c = s_[j];
            if (escaped) {
                escaped = false;
                continue;
            }
            if (dead_[j] & state_bit(quote)) return;
            dead_[j] |= state_bit(quote);
            if (quote != 0) {
                if (c == '\\') escaped = true;
                else if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            }
        }
    }

    // The token [token, end) counts through its root, the part before its first full stop.
    bool counts(std::size_t token, std::size_t dot, std::size_t end) const {
        const std::size_t root_end = dot == std::string_view::npos ? end : dot;
        const std::size_t len = root_end - token;
        if (len < min_len_ || len > max_len_) return false;
        const std::string_view root = s_.substr(token, len);
        return is_identifier(root) && std::ranges::binary_search(untrusted_, root);
    }

    std::string_view s_;
    const UntrustedSet& untrusted_;
    std::vector<std::uint8_t> dead_;
    std::size_t min_len_ = std::string_view::npos;
    std::size_t max_len_ = 0;
    std::size_t next_close_ = 0;  // see quick_scan
    static constexpr char kQuotes[2] = {'\'', '"'};
    std::array<std::size_t, 2> next_quote_{};  // see first_quote
    bool quick_failed_ = false;
};

constexpr std::string_view kWrapOpen = "{{ (";
constexpr std::string_view kWrapClose = ") | vn_guard_wrap }}";

inline std::string reference_rewrite_for_guard(std::string_view source, const UntrustedSet& untrusted) {
    std::string out;
    out.reserve(source.size() + 64);
    if (untrusted.empty()) {
        out.append(source);
        return out;
    }
    TagScanner scanner(source, untrusted);
    const std::size_t n = source.size();
    // Source before `copied` is in `out` already. Text that stays as it is
    // is copied in runs, only up to the next wrapped tag or the end.
    std::size_t copied = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t open = source.find("{{", i);
        if (open == std::string_view::npos || open + 2 >= n) break;
        const std::optional<TagScan> quick = scanner.quick_scan(open + 2);
        const TagScan tag = quick ? *quick : scanner.scan(open + 2);
        if (tag.close == std::string_view::npos) {
            // Not a tag: keep this brace and look again from the next byte.
            i = open + 1;
            continue;
        }
        const std::size_t close = tag.close;
        if (tag.mentions) {
            out.append(source.substr(copied, open - copied));
            out.append(kWrapOpen);
            out.append(trim_unicode_space(source.substr(open + 2, close - open - 2)));
            out.append(kWrapClose);
            copied = close + 2;
        }
        i = close + 2;
    }
    out.append(source.substr(copied));
    return out;
}

}  // namespace detail

using detail::reference_rewrite_for_guard;

// Untrusted sets the comparisons run with, each ordered by bytes: a long name
// and short ones, names that are prefixes of others, names that can never be
// a root beside ones that can, non-ASCII names, and more names than the
// rewrite keeps in place before it spills to the heap.
inline const std::vector<UntrustedSet>& comparison_sets() {
    static const std::vector<UntrustedSet> sets = [] {
        std::vector<UntrustedSet> all = {
            {"question"},
            {"a", "user", "x"},
            {"q", "qu", "question", "user"},
            {"", "a b", "u.x", "user", "{{"},
            {"_x", "a1", "\xc3\xb1" "ame", "\xe3\x80\x80user", "\xc2\xa0"},
            {"a", "b", "e", "i", "n", "o", "q", "s", "t", "u", "us", "user"},
        };
        for (UntrustedSet& set : all) std::ranges::sort(set);
        return all;
    }();
    return sets;
}

}  // namespace vantrel::core::reference
