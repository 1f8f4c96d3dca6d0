#include "text.h"

#include <utf8proc.h>

#include "vantrel/engine/lexical.h"
#include "vantrel/engine/text_rules.h"

#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::engine::text {

// Out of line: the callers are rare paths (format conversions, escapes) of
// functions whose hot paths should stay small.
void append_utf8(std::string& out, char32_t cp) { utf8::append(out, cp); }

namespace {

// Length of the all-ASCII prefix of `s`, 32 then 8 bytes at a time: template
// text is mostly ASCII, and this keeps lengths and offsets cheap for it.
std::size_t ascii_prefix(std::string_view s) {
    std::size_t i = 0;
    for (; i + 32 <= s.size(); i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, s.data() + i, 32);
        if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) break;
    }
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        if (word & 0x8080808080808080ull) break;
    }
    while (i < s.size() && static_cast<unsigned char>(s[i]) < 0x80) ++i;
    return i;
}

}  // namespace

bool is_ascii(std::string_view s) {
    // Only the verdict matters here, not where the first other byte is: OR
    // the blocks together and test once; the tail is one overlapping word.
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::size_t n = s.size();
    if (n < 8) {
        for (char c : s)
            if (static_cast<unsigned char>(c) >= 0x80) return false;
        return true;
    }
    std::size_t i = 0;
#if defined(__SSE2__)
    // Long texts (documents, answers) go 32 bytes per step in vector registers.
    if (n >= 32) {
        __m128i any = _mm_setzero_si128();
        for (; i + 32 <= n; i += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i + 16));
            any = _mm_or_si128(any, _mm_or_si128(a, b));
        }
        if (_mm_movemask_epi8(any) != 0) return false;
    }
#endif
    std::uint64_t any = 0;
    for (; i + 32 <= n; i += 32) {
        std::uint64_t words[4];
        std::memcpy(words, s.data() + i, 32);
        any |= words[0] | words[1] | words[2] | words[3];
    }
    for (; i + 8 <= n; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, s.data() + i, 8);
        any |= word;
    }
    std::uint64_t last;
    std::memcpy(&last, s.data() + n - 8, 8);
    return ((any | last) & kHigh) == 0;
}

std::size_t length(std::string_view s) {
    if (is_ascii(s)) return s.size();
    std::size_t i = ascii_prefix(s);
    std::size_t n = i;
    for (; i < s.size(); ++n) {
        i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode(s, i).size;
    }
    return n;
}

std::size_t offset_of(std::string_view s, std::size_t index) {
    const std::size_t ascii = ascii_prefix(s.substr(0, std::min(s.size(), index)));
    std::size_t i = ascii;
    index -= ascii;
    for (; i < s.size() && index > 0; --index) {
        i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : decode(s, i).size;
    }
    return i;
}

std::size_t index_of(std::string_view s, std::size_t offset) { return length(s.substr(0, std::min(offset, s.size()))); }

namespace {

// Start of the code point that ends at byte `end` (end > 0). Walking back
// this way meets the same code points as decoding forward: a valid sequence
// starts with a lead byte, which no other sequence contains, and every other
// byte decodes as one code point of its own.
std::size_t previous_start(std::string_view s, std::size_t end) {
    if (static_cast<unsigned char>(s[end - 1]) < 0x80) return end - 1;
    // A valid sequence is at most 4 bytes; try the longest one that decodes to
    // exactly reach `end`, else treat the last byte as a lone invalid byte.
    for (std::size_t len = 2; len <= 4 && len <= end; ++len) {
        const std::size_t start = end - len;
        const CodePoint cp = decode(s, start);
        if (cp.valid && cp.size == len) return start;
    }
    return end - 1;
}

// Byte offset `count` code points after / before the one starting at `pos`
// (clamped to the ends).
std::size_t advance(std::string_view s, std::size_t pos, std::uint64_t count) {
    for (; pos < s.size() && count > 0; --count) pos += decode(s, pos).size;
    return pos;
}
std::size_t retreat(std::string_view s, std::size_t pos, std::uint64_t count) {
    for (; pos > 0 && count > 0; --count) pos = previous_start(s, pos);
    return pos;
}

}  // namespace

// Only the code points between the end the index counts from and the index
// are read: s[0] and s[-1] cost one code point however long the string is.
std::optional<std::string_view> at(std::string_view s, std::int64_t index) {
    if (index >= 0) {
        const std::size_t off = offset_of(s, static_cast<std::uint64_t>(index));
        if (off >= s.size()) return std::nullopt;
        return s.substr(off, decode(s, off).size);
    }
    std::size_t end = s.size();
    // -index code points back; written so that INT64_MIN does not overflow.
    const std::uint64_t back = static_cast<std::uint64_t>(-(index + 1)) + 1;
    end = retreat(s, end, back - 1);
    if (end == 0) return std::nullopt;
    const std::size_t start = previous_start(s, end);
    return s.substr(start, end - start);
}

namespace {

// Python's slice.indices(): clamps start/stop for a sequence of length n.
void slice_bounds(std::int64_t n, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                  std::int64_t step, std::int64_t& lo, std::int64_t& hi) {
    const auto adjust = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
        if (!v) return dflt;
        std::int64_t x = *v;
        if (x < 0) {
            x += n;
            if (x < 0) x = step < 0 ? -1 : 0;
        } else if (x >= n) {
            x = step < 0 ? n - 1 : n;
        }
        return x;
    };
    lo = adjust(start, step < 0 ? n - 1 : 0);
    hi = adjust(stop, step < 0 ? -1 : n);
}

}  // namespace

std::string slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                  std::int64_t step) {
    if (step == 0) return {};
    // One pass counts the code points; the slice is then cut by walking from
    // its first code point, without a table of every code point's offset
    // (eight bytes per character of a long text).
    const bool ascii = is_ascii(s);
    const auto n = static_cast<std::int64_t>(ascii ? s.size() : length(s));
    std::int64_t lo, hi;
    slice_bounds(n, start, stop, step, lo, hi);
    const auto forward = [&](std::size_t pos, std::uint64_t count) {
        return ascii ? std::min<std::uint64_t>(pos + count, s.size()) : advance(s, pos, count);
    };
    const auto backward = [&](std::size_t pos, std::uint64_t count) {
        return ascii ? (pos > count ? pos - count : 0) : retreat(s, pos, count);
    };
    const auto size_at = [&](std::size_t pos) -> std::size_t { return ascii ? 1 : decode(s, pos).size; };
    std::string out;
    if (step > 0 ? lo >= hi : lo <= hi) return out;
    std::size_t pos = ascii ? static_cast<std::size_t>(lo) : offset_of(s, static_cast<std::uint64_t>(lo));
    if (step == 1) {
        out.assign(s.substr(pos, forward(pos, static_cast<std::uint64_t>(hi - lo)) - pos));
        return out;
    }
    if (step > 0) {
        for (std::int64_t i = lo; i < hi; i += step) {
            out.append(s.substr(pos, size_at(pos)));
            if (hi - i <= step) break;  // avoids overflow of i + step
            pos = forward(pos, static_cast<std::uint64_t>(step));
        }
    } else {
        const std::uint64_t back = static_cast<std::uint64_t>(-(step + 1)) + 1;
        for (std::int64_t i = lo; i > hi; i += step) {
            out.append(s.substr(pos, size_at(pos)));
            if (i - hi + step <= 0) break;  // avoids overflow of i + step and of -step
            pos = backward(pos, back);
        }
    }
    return out;
}

bool is_space(char32_t cp) { return lexical::is_space(cp); }

namespace {

utf8proc_category_t category(char32_t cp) { return utf8proc_category(static_cast<utf8proc_int32_t>(cp)); }

}  // namespace

bool is_alpha(char32_t cp) {
    if (cp < 0x80) return (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
    switch (category(cp)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO: return true;
        default: return false;
    }
}

bool is_digit(char32_t cp) {
    if (cp < 0x80) return cp >= '0' && cp <= '9';
    return category(cp) == UTF8PROC_CATEGORY_ND;
}

bool is_alnum(char32_t cp) {
    if (cp < 0x80) return is_alpha(cp) || is_digit(cp);
    if (is_alpha(cp)) return true;
    const auto c = category(cp);
    return c == UTF8PROC_CATEGORY_ND || c == UTF8PROC_CATEGORY_NL || c == UTF8PROC_CATEGORY_NO;
}

bool is_word(char32_t cp) { return cp == '_' || is_alnum(cp); }

bool is_upper_cp(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z';
    const auto c = category(cp);
    return c == UTF8PROC_CATEGORY_LU ||
           (c != UTF8PROC_CATEGORY_LL && utf8proc_isupper(static_cast<utf8proc_int32_t>(cp)));
}

bool is_lower_cp(char32_t cp) {
    if (cp < 0x80) return cp >= 'a' && cp <= 'z';
    const auto c = category(cp);
    return c == UTF8PROC_CATEGORY_LL ||
           (c != UTF8PROC_CATEGORY_LU && utf8proc_islower(static_cast<utf8proc_int32_t>(cp)));
}

bool is_cased(char32_t cp) {
    return is_upper_cp(cp) || is_lower_cp(cp) || (cp >= 0x80 && category(cp) == UTF8PROC_CATEGORY_LT);
}

namespace {

enum class Case { Lower, Upper, Title };

// Appends the mapping of one code point. The single full (one-to-many) mapping
// worth having is the German sharp s, which Python upper-cases to "SS".
void append_mapped(std::string& out, char32_t cp, Case to) {
    if (cp < 0x80) {
        char c = static_cast<char>(cp);
        if (to == Case::Lower) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
        out.push_back(c);
        return;
    }
    const auto c = static_cast<utf8proc_int32_t>(cp);
    if (to == Case::Lower) {
        append_utf8(out, static_cast<char32_t>(utf8proc_tolower(c)));
        return;
    }
    if (cp == 0xDF) {
        out += to == Case::Upper ? "SS" : "Ss";
        return;
    }
    append_utf8(out, static_cast<char32_t>(to == Case::Upper ? utf8proc_toupper(c) : utf8proc_totitle(c)));
}

// Walks `s` calling `f(cp, raw)` per code point; `raw` is the code point's
// bytes (a single byte for an invalid sequence).
template <typename F>
void for_each_cp(std::string_view s, F&& f) {
    for (std::size_t i = 0; i < s.size();) {
        const CodePoint cp = decode(s, i);
        f(cp, s.substr(i, cp.size));
        i += cp.size;
    }
}

// The ASCII letters of `word` (8 bytes, all below 0x80) in the other case,
// when they are in the range starting at `from` ('a' or 'A'). Each byte
// gets 0x80 added past its bound; as no byte exceeds 0x7F, no sum carries
// into the next byte.
std::uint64_t flip_case(std::uint64_t word, unsigned char from) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const std::uint64_t at_least_from = word + kOnes * (0x80 - from);
    const std::uint64_t past_range = word + kOnes * (0x80 - from - 26);
    const std::uint64_t in_range = at_least_from & ~past_range & kHigh;
    return word ^ (in_range >> 2);  // 0x80 >> 2 is the case bit
}

void append_mapped_all(std::string& out, std::string_view s, Case to) {
    std::size_t i = 0;
    if (to != Case::Title) {
        // ASCII text (nearly all of it) is copied once and mapped in place, a
        // word at a time; decoding starts at the first other byte, if any.
        const std::size_t start = out.size();
        out.append(s);
        char* p = out.data() + start;
        const unsigned char from = to == Case::Lower ? 'A' : 'a';
        for (; i + 8 <= s.size(); i += 8) {
            std::uint64_t word;
            std::memcpy(&word, p + i, 8);
            if (word & 0x8080808080808080ull) break;
            word = flip_case(word, from);
            std::memcpy(p + i, &word, 8);
        }
        for (; i < s.size(); ++i) {
            const unsigned c = static_cast<unsigned char>(p[i]);
            if (c >= 0x80) break;
            if (c - from < 26) p[i] = static_cast<char>(c ^ 0x20);
        }
        if (i == s.size()) return;
        out.resize(start + i);
    }
    for_each_cp(s.substr(i), [&](CodePoint cp, std::string_view raw) {
        if (cp.valid) {
            append_mapped(out, cp.value, to);
        } else {
            out += raw;
        }
    });
}

std::string map_all(std::string_view s, Case to) {
    std::string out;
    out.reserve(s.size());
    append_mapped_all(out, s, to);
    return out;
}

}  // namespace

void append_lower(std::string& out, std::string_view s) { append_mapped_all(out, s, Case::Lower); }
void append_upper(std::string& out, std::string_view s) { append_mapped_all(out, s, Case::Upper); }

std::string lower(std::string_view s) { return map_all(s, Case::Lower); }
std::string upper(std::string_view s) { return map_all(s, Case::Upper); }

namespace {

// `s` with each code point mapped to the case `to(cp)` picks, or kept as it is
// where it picks none; invalid bytes are always kept (`to` still sees them).
template <typename F>
std::string map_each(std::string_view s, F&& to) {
    std::string out;
    out.reserve(s.size());
    for_each_cp(s, [&](CodePoint cp, std::string_view raw) {
        const std::optional<Case> c = to(cp);
        if (cp.valid && c)
            append_mapped(out, cp.value, *c);
        else
            out += raw;
    });
    return out;
}

}  // namespace

std::string title(std::string_view s) {
    bool previous_cased = false;
    return map_each(s, [&](CodePoint cp) -> std::optional<Case> {
        if (!cp.valid) {
            previous_cased = false;
            return std::nullopt;
        }
        const Case to = previous_cased ? Case::Lower : Case::Title;
        previous_cased = is_cased(cp.value);
        return to;
    });
}

std::string capitalize(std::string_view s) {
    bool first = true;
    return map_each(s, [&](CodePoint) -> std::optional<Case> {
        const Case to = first ? Case::Title : Case::Lower;
        first = false;
        return to;
    });
}

std::string swapcase(std::string_view s) {
    return map_each(s, [](CodePoint cp) -> std::optional<Case> {
        if (is_upper_cp(cp.value)) return Case::Lower;
        if (is_lower_cp(cp.value)) return Case::Upper;
        return std::nullopt;
    });
}

namespace {

// str.islower and str.isupper: some code point of the `wanted` case and none
// of the `other` case or titlecase.
bool cased_only_as(std::string_view s, bool (*wanted)(char32_t), bool (*other)(char32_t)) {
    bool cased = false;
    bool ok = true;
    for_each_cp(s, [&](CodePoint cp, std::string_view) {
        if (!cp.valid) return;
        if (other(cp.value) || (cp.value >= 0x80 && category(cp.value) == UTF8PROC_CATEGORY_LT)) ok = false;
        if (wanted(cp.value)) cased = true;
    });
    return ok && cased;
}

}  // namespace

bool is_lower(std::string_view s) { return cased_only_as(s, is_lower_cp, is_upper_cp); }
bool is_upper(std::string_view s) { return cased_only_as(s, is_upper_cp, is_lower_cp); }

namespace {

// The code points of a `chars` argument, looked up in time independent of
// its length: stripping a long text by a long `chars` reads each once.
class CharSet {
public:
    explicit CharSet(std::string_view chars) {
        for (std::size_t i = 0; i < chars.size();) {
            // An invalid byte stands for the value it decodes to, as in the
            // comparison of code points it replaces.
            const CodePoint c = decode(chars, i);
            if (c.value < 128)
                ascii_[c.value / 64] |= std::uint64_t{1} << (c.value % 64);
            else
                others_.push_back(c.value);
            i += c.size;
        }
        std::sort(others_.begin(), others_.end());
    }
    bool contains(char32_t cp) const {
        if (cp < 128) return (ascii_[cp / 64] >> (cp % 64)) & 1;
        return std::binary_search(others_.begin(), others_.end(), cp);
    }

private:
    std::uint64_t ascii_[2] = {0, 0};
    std::vector<char32_t> others_;
};

}  // namespace

std::string_view strip(std::string_view s, Side side, std::optional<std::string_view> chars) {
    std::optional<CharSet> set;
    if (chars) set.emplace(*chars);
    const auto strippable = [&](const CodePoint& cp) {
        if (set) return cp.valid && set->contains(cp.value);
        return cp.valid && is_space(cp.value);
    };
    std::size_t begin = 0;
    std::size_t end = s.size();
    if (!chars) {
        // ASCII whitespace first, byte by byte: the usual case needs no decoding.
        // An ASCII byte is always a whole code point, at either end, and these
        // are all the ASCII whitespace there is: an ASCII byte left at an end
        // ends the stripping there.
        const auto ascii_space = lexical::is_ascii_space;
        const auto ascii = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
        if (side != Side::Right)
            while (begin < end && ascii_space(s[begin])) ++begin;
        if (side != Side::Left)
            while (end > begin && ascii_space(s[end - 1])) --end;
        if (begin == end || (ascii(s[begin]) && ascii(s[end - 1]))) return s.substr(begin, end - begin);
    }
    if (side != Side::Right) {
        while (begin < end) {
            const CodePoint cp = decode(s, begin);
            if (!strippable(cp)) break;
            begin += cp.size;
        }
    }
    if (side != Side::Left) {
        while (end > begin) {
            const std::size_t start = previous_start(s, end);
            if (start < begin || !strippable(decode(s, start))) break;
            end = start;
        }
    }
    return s.substr(begin, end - begin);
}

std::vector<std::string_view> split_whitespace(std::string_view s, std::int64_t maxsplit) {
    std::vector<std::string_view> parts;
    std::size_t i = 0;
    const auto space_at = [&](std::size_t pos, std::size_t& size) {
        const CodePoint cp = decode(s, pos);
        size = cp.size;
        return cp.valid && is_space(cp.value);
    };
    std::size_t size = 0;
    while (i < s.size()) {
        while (i < s.size() && space_at(i, size)) i += size;
        if (i >= s.size()) break;
        if (maxsplit >= 0 && static_cast<std::int64_t>(parts.size()) >= maxsplit) {
            // Python keeps the remainder as is, trailing whitespace included.
            parts.push_back(s.substr(i));
            return parts;
        }
        const std::size_t start = i;
        while (i < s.size() && !space_at(i, size)) i += size;
        parts.push_back(s.substr(start, i - start));
    }
    return parts;
}

namespace {

// A needle this short keeps the plain backward scan's worst case (text x
// needle comparisons) within a small multiple of the text.
constexpr std::size_t kShortNeedle = 16;

// Knuth-Morris-Pratt run from the end of the text towards its start, over
// the reversed needle: time linear in the bytes it reads plus the needle.
class BackwardSearch {
public:
    explicit BackwardSearch(std::string_view needle) : needle_(needle), border_(needle.size() + 1, 0) {
        // border_[k]: the longest proper border of the needle's last k bytes
        // (read backwards), which is how far a mismatch after k matched bytes
        // falls back.
        const std::size_t m = needle.size();
        std::size_t k = 0;
        for (std::size_t i = 1; i < m; ++i) {
            while (k > 0 && at(i) != at(k)) k = border_[k];
            if (at(i) == at(k)) ++k;
            border_[i + 1] = k;
        }
    }
    // Start of the last occurrence that ends at or before byte `end`, else npos.
    std::size_t last_before(std::string_view s, std::size_t end) const {
        const std::size_t m = needle_.size();
        std::size_t k = 0;
        for (std::size_t j = end; j > 0; --j) {
            const char c = s[j - 1];
            while (k > 0 && c != at(k)) k = border_[k];
            if (c == at(k)) ++k;
            if (k == m) return j - 1;
        }
        return std::string_view::npos;
    }

private:
    // The needle's k-th byte from its end.
    char at(std::size_t k) const { return needle_[needle_.size() - 1 - k]; }
    std::string_view needle_;
    std::vector<std::size_t> border_;
};

}  // namespace

std::vector<std::string_view> rsplit_whitespace(std::string_view s, std::int64_t maxsplit) {
    std::vector<std::string_view> parts;
    std::size_t end = s.size();
    const auto space_before = [&](std::size_t pos, std::size_t& start) {
        start = previous_start(s, pos);
        const CodePoint cp = decode(s, start);
        return cp.valid && is_space(cp.value);
    };
    std::size_t start = 0;
    while (end > 0) {
        while (end > 0 && space_before(end, start)) end = start;
        if (end == 0) break;
        if (maxsplit >= 0 && static_cast<std::int64_t>(parts.size()) >= maxsplit) {
            parts.push_back(s.substr(0, end));
            break;
        }
        std::size_t word_end = end;
        while (end > 0 && !space_before(end, start)) end = start;
        parts.push_back(s.substr(end, word_end - end));
    }
    std::reverse(parts.begin(), parts.end());
    return parts;
}

std::vector<std::string_view> split(std::string_view s, std::string_view sep, std::int64_t maxsplit) {
    std::vector<std::string_view> parts;
    if (sep.empty()) return {s};
    std::size_t start = 0;
    while (maxsplit < 0 || static_cast<std::int64_t>(parts.size()) < maxsplit) {
        const std::size_t pos = find(s, sep, start);
        if (pos == std::string_view::npos) break;
        parts.push_back(s.substr(start, pos - start));
        start = pos + sep.size();
    }
    parts.push_back(s.substr(start));
    return parts;
}

std::vector<std::string_view> rsplit(std::string_view s, std::string_view sep, std::int64_t maxsplit) {
    std::vector<std::string_view> parts;
    if (sep.empty()) return {s};
    std::size_t end = s.size();
    // One searcher for every split: it resumes where the last match began,
    // so that the splits together read the text once.
    std::optional<BackwardSearch> search;
    while (maxsplit < 0 || static_cast<std::int64_t>(parts.size()) < maxsplit) {
        if (end < sep.size()) break;
        std::size_t pos;
        if (sep.size() <= kShortNeedle) {
            pos = s.substr(0, end).rfind(sep);
        } else {
            if (!search) search.emplace(sep);
            pos = search->last_before(s, end);
        }
        if (pos == std::string_view::npos) break;
        parts.push_back(s.substr(pos + sep.size(), end - pos - sep.size()));
        end = pos;
    }
    parts.push_back(s.substr(0, end));
    std::reverse(parts.begin(), parts.end());
    return parts;
}

std::vector<std::string_view> splitlines(std::string_view s, bool keepends) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    std::size_t i = 0;
    while (i < s.size()) {
        const CodePoint cp = decode(s, i);
        std::size_t brk = 0;
        if (cp.valid) {
            switch (cp.value) {
                case '\r': brk = (i + 1 < s.size() && s[i + 1] == '\n') ? 2 : 1; break;
                case '\n':
                case 0x0B:
                case 0x0C:
                case 0x1C:
                case 0x1D:
                case 0x1E:
                case 0x85:
                case 0x2028:
                case 0x2029: brk = cp.size; break;
                default: break;
            }
        }
        if (brk == 0) {
            i += cp.size;
            continue;
        }
        lines.push_back(s.substr(start, (keepends ? i + brk : i) - start));
        i += brk;
        start = i;
    }
    if (start < s.size()) lines.push_back(s.substr(start));
    return lines;
}

std::size_t count(std::string_view s, std::string_view sub) {
    if (sub.empty()) return length(s) + 1;
    std::size_t n = 0;
    for (std::size_t pos = find(s, sub); pos != std::string_view::npos; pos = find(s, sub, pos + sub.size())) ++n;
    return n;
}

std::size_t find(std::string_view s, std::string_view sub, std::size_t from) {
    if (from > s.size()) return std::string_view::npos;
    if (sub.empty()) return from;
    // glibc's memmem stays linear in the text whatever the needle, where
    // std::string_view::find compares the needle at each candidate and can
    // take text x needle steps.
    const void* hit = memmem(s.data() + from, s.size() - from, sub.data(), sub.size());
    return hit == nullptr ? std::string_view::npos : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
}

std::size_t rfind(std::string_view s, std::string_view sub, std::size_t end) {
    end = std::min(end, s.size());
    if (sub.size() > end) return std::string_view::npos;
    if (sub.empty()) return end;
    if (sub.size() <= kShortNeedle) return s.substr(0, end).rfind(sub);
    return BackwardSearch(sub).last_before(s, end);
}

std::string replace(std::string_view s, std::string_view old, std::string_view with, std::int64_t limit) {
    std::string out;
    if (limit == 0) return std::string(s);
    std::int64_t done = 0;
    if (old.empty()) {
        out.reserve(s.size() + with.size() * (s.size() + 1));
        std::size_t i = 0;
        while (true) {
            if (limit < 0 || done < limit) {
                out += with;
                ++done;
            }
            if (i >= s.size()) break;
            const std::size_t n = decode(s, i).size;
            out += s.substr(i, n);
            i += n;
        }
        return out;
    }
    std::size_t start = 0;
    for (std::size_t pos = find(s, old); pos != std::string_view::npos && (limit < 0 || done < limit);
         pos = find(s, old, start)) {
        out += s.substr(start, pos - start);
        out += with;
        start = pos + old.size();
        ++done;
    }
    out += s.substr(start);
    return out;
}

}  // namespace vantrel::engine::text

namespace vantrel::engine::text_rules {

bool is_printable(char32_t cp) {
    if (cp == U' ') return true;
    switch (text::category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS: return false;
        default: return true;
    }
}

bool is_mark(char32_t cp) {
    const auto c = text::category(cp);
    return c == UTF8PROC_CATEGORY_MN || c == UTF8PROC_CATEGORY_MC || c == UTF8PROC_CATEGORY_ME;
}

}  // namespace vantrel::engine::text_rules
