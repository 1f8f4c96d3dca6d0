#include "vantrel/core/origin.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::core {
namespace {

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
std::size_t space_length(std::string_view s, std::size_t j) {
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

// Roots follow the engine's identifier shape, where every byte of a non-ASCII
// character is an identifier byte: a variable the engine can read by a
// non-ASCII name must be recognised here too, or its value would reach the
// output undelimited.
enum : std::uint8_t { kIdentifierByte = 1, kIdentifierStart = 2 };
constexpr std::array<std::uint8_t, 256> kIdentifierTable = [] {
    std::array<std::uint8_t, 256> table{};
    for (std::size_t c = 0; c < 256; ++c) {
        const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
        if (start) table[c] = kIdentifierByte | kIdentifierStart;
        else if (c >= '0' && c <= '9') table[c] = kIdentifierByte;
    }
    return table;
}();

bool is_identifier(std::string_view s) {
    if (s.empty() || !(kIdentifierTable[static_cast<unsigned char>(s[0])] & kIdentifierStart)) return false;
    for (char c : s)
        if (!(kIdentifierTable[static_cast<unsigned char>(c)] & kIdentifierByte)) return false;
    return true;
}

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f || c == 0x205f ||
           c == 0x3000;
}

// Decodes the sequence that starts at s[i]; returns its length (0 if malformed).
std::size_t decode_at(std::string_view s, std::size_t i, char32_t& cp) {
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

bool is_ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

// Tags are mostly ASCII: only a non-ASCII byte at either edge pays for decoding.
std::string_view trim_unicode_space(std::string_view s) {
    std::size_t begin = 0;
    while (begin < s.size()) {
        const auto c = static_cast<unsigned char>(s[begin]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            ++begin;
            continue;
        }
        char32_t cp;
        const std::size_t len = decode_at(s, begin, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        begin += len;
    }
    std::size_t end = s.size();
    while (end > begin) {
        const auto c = static_cast<unsigned char>(s[end - 1]);
        if (c < 0x80) {
            if (!is_ascii_space(c)) break;
            --end;
            continue;
        }
        std::size_t lead = end - 1;
        while (lead > begin && end - lead < 4 && (static_cast<unsigned char>(s[lead]) & 0xc0) == 0x80) --lead;
        char32_t cp;
        const std::size_t len = decode_at(s, lead, cp);
        if (len != end - lead || !is_unicode_space(cp)) break;
        end = lead;
    }
    return s.substr(begin, end - begin);
}

constexpr std::size_t npos = std::string_view::npos;

#if defined(__SSE2__)
__m128i load16(const char* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
unsigned mask_of(__m128i hits) { return static_cast<unsigned>(_mm_movemask_epi8(hits)); }
#endif

// The first j >= from where s[j] and s[j + 1] are both `c`, or npos.
std::size_t find_pair(std::string_view s, std::size_t from, char c) {
    const char* d = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    const __m128i want = _mm_set1_epi8(c);
    for (; from + 17 <= n; from += 16) {
        const __m128i pairs = _mm_and_si128(_mm_cmpeq_epi8(load16(d + from), want),
                                            _mm_cmpeq_epi8(load16(d + from + 1), want));
        if (const unsigned mask = mask_of(pairs); mask != 0) return from + std::countr_zero(mask);
    }
#endif
    for (; from + 1 < n; ++from)
        if (d[from] == c && d[from + 1] == c) return from;
    return npos;
}

// Bit k set when p[k] can move the tag walk: it starts a `{{` or a `}}`, or
// it is a quote. Reads p[0..kBlock]: a block and the byte after it, which
// completes a pair that starts on its last byte.
constexpr std::size_t kBlock = 32;
std::uint32_t structural_mask(const char* p) {
#if defined(__SSE2__)
    auto half = [](const char* q) {
        const __m128i bytes = load16(q);
        const __m128i doubled = _mm_cmpeq_epi8(bytes, load16(q + 1));
        const __m128i braces = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('{')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('}')));
        const __m128i quotes = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\'')),
                                            _mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')));
        return mask_of(_mm_or_si128(_mm_and_si128(doubled, braces), quotes));
    };
    return half(p) | half(p + 16) << 16;
#else
    std::uint32_t mask = 0;
    for (std::size_t k = 0; k < kBlock; ++k) {
        const char c = p[k];
        if (((c == '{' || c == '}') && p[k + 1] == c) || c == '\'' || c == '"') mask |= std::uint32_t{1} << k;
    }
    return mask;
#endif
}

// A source with many unterminated `{{` would make repeated walks quadratic.
// Where a walk ends is a pure function of (position, quote state), so from
// the first tag without an end on, the rewrite walks byte by byte, marking
// every state it passes through and stopping at a marked one: that state was
// seen by a walk that failed. A walk that succeeds marks states too, but they
// all lie before its `}}`, where no later walk ever starts, so every mark a
// walk can meet is a failure's and each (position, state) is passed at most
// once.
class MarkingWalker {
public:
    explicit MarkingWalker(std::string_view source) : s_(source), seen_(source.size(), 0) {}

    std::size_t tag_close(std::size_t start) {
        const char* d = s_.data();
        const std::size_t n = s_.size();
        char quote = 0;
        for (std::size_t j = start; j < n; ++j) {
            const std::uint8_t state = quote == 0 ? 1 : quote == '\'' ? 2 : 4;
            if (seen_[j] & state) return npos;
            seen_[j] |= state;
            const char c = d[j];
            if (quote != 0) {
                if (c == '\\') ++j;  // the escaped byte has no role
                else if (c == quote) quote = 0;
            } else if (c == '\'' || c == '"') {
                quote = c;
            } else if (c == '}' && j + 1 < n && d[j + 1] == '}') {
                return j;
            }
        }
        return npos;
    }

private:
    std::string_view s_;
    std::vector<std::uint8_t> seen_;
};

// Where `name` (not empty) next occurs at or after `from`, or npos. Names
// are short, and memchr on the first byte is the cheapest search for them;
// a long name goes to memmem, which stays linear where this loop could read
// the source once per byte of a name like "aaaa...b".
std::size_t find_name(std::string_view s, std::string_view name, std::size_t from) {
    const char* d = s.data();
    const std::size_t n = s.size();
    const std::size_t m = name.size();
    if (m > 64) {
        if (from >= n) return npos;
        const void* hit = memmem(d + from, n - from, name.data(), m);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - d) : npos;
    }
    while (from + m <= n) {
        const void* hit = std::memchr(d + from, name[0], n - m + 1 - from);
        if (hit == nullptr) return npos;
        const auto at = static_cast<std::size_t>(static_cast<const char*>(hit) - d);
        if (std::memcmp(d + at + 1, name.data() + 1, m - 1) == 0) return at;
        from = at + 1;
    }
    return npos;
}

// The untrusted names as the rewrite looks them up: each one's next
// occurrence in the source, searched again only once the walk has passed it,
// and the earliest of them. Most tags then cost a comparison or two, and once
// no name occurs further on no later tag can mention one. Names that could
// never be a root (not an identifier) are left out from the start.
class NameOccurrences {
public:
    NameOccurrences(std::string_view source, const UntrustedSet& names) : s_(source), names_(names) {
        if (names.size() <= local_.size()) {
            next_ = std::span(local_).first(names.size());
        } else {
            spill_.resize(names.size());
            next_ = spill_;
        }
        for (std::size_t k = 0; k < names.size(); ++k) {
            next_[k] = is_identifier(names[k]) ? find_name(source, names[k], 0) : npos;
            earliest_ = std::min(earliest_, next_[k]);
            min_len_ = std::min(min_len_, names[k].size());
            max_len_ = std::max(max_len_, names[k].size());
        }
    }
    NameOccurrences(const NameOccurrences&) = delete;
    NameOccurrences& operator=(const NameOccurrences&) = delete;

    // Whether any name occurs at or after `from`.
    bool any_from(std::size_t from) {
        if (earliest_ < from) advance(from);
        return earliest_ != npos;
    }

    // Whether some name occurs wholly inside [begin, end).
    bool any_within(std::size_t begin, std::size_t end) {
        if (earliest_ < begin) advance(begin);
        if (earliest_ >= end) return false;
        for (std::size_t k = 0; k < next_.size(); ++k)
            if (next_[k] != npos && next_[k] + names_[k].size() <= end) return true;
        return false;
    }

    // Whether [begin, end) is an identifier that names an untrusted variable.
    bool is_name(std::size_t begin, std::size_t end) const {
        const std::size_t len = end - begin;
        if (len < min_len_ || len > max_len_) return false;
        const std::string_view root = s_.substr(begin, len);
        return is_identifier(root) && std::ranges::binary_search(names_, root);
    }

private:
    // Moves every occurrence the walk has passed to the next one at or after `from`.
    void advance(std::size_t from) {
        earliest_ = npos;
        for (std::size_t k = 0; k < next_.size(); ++k) {
            if (next_[k] < from) next_[k] = find_name(s_, names_[k], from);
            earliest_ = std::min(earliest_, next_[k]);
        }
    }

    std::string_view s_;
    const UntrustedSet& names_;
    std::array<std::size_t, 8> local_{};
    std::vector<std::size_t> spill_;
    std::span<std::size_t> next_;
    std::size_t earliest_ = npos;
    std::size_t min_len_ = npos;
    std::size_t max_len_ = 0;
};

// Whether the tag text [begin, end) mentions an untrusted name: some token,
// cut at separators regardless of quotes, whose root (the part before its
// first full stop) is one.
bool mentions(std::string_view s, std::size_t begin, std::size_t end, const NameOccurrences& names) {
    // Byte length of the separator at s[j], or 0.
    auto separator = [&](std::size_t j) -> std::size_t {
        const auto c = static_cast<unsigned char>(s[j]);
        return kSeparatorTable[c] ? 1 : c >= 0xc2 ? space_length(s, j) : 0;
    };
    std::size_t j = begin;
    while (j < end) {
        if (const std::size_t skip = separator(j); skip != 0) {
            j += skip;
            continue;
        }
        const std::size_t token = j;
        std::size_t root_end = npos;
        for (; j < end && separator(j) == 0; ++j)
            if (s[j] == '.' && root_end == npos) root_end = j;
        if (names.is_name(token, root_end == npos ? j : root_end)) return true;
    }
    return false;
}

constexpr std::string_view kWrapOpen = "{{ (";
constexpr std::string_view kWrapClose = ") | vn_guard_wrap }}";

// Builds the rewritten source: the text between wrapped tags is copied in
// runs, only up to the next wrapped tag or the end.
class Rewriter {
public:
    Rewriter(std::string_view source, const UntrustedSet& untrusted) : s_(source), names_(source, untrusted) {
        out_.reserve(source.size() + 64);
    }

    // Walks the whole source, then hands the result over.
    std::string run() {
        const std::size_t resume = names_.any_from(0) ? walk_fast() : npos;
        if (resume != npos) walk_marking(resume);
        out_.append(s_.substr(copied_));
        return std::move(out_);
    }

private:
    // The walk for a source whose every `{{` finds its end, which is what real
    // templates are: one pass over blocks of bytes, each reduced to a
    // mask of the bytes that can change what the walk is inside (text, tag,
    // quoted run), and only those bytes are looked at. Returns npos when
    // done, or the `{{` whose tag has no end: see walk_marking.
    std::size_t walk_fast() {
        enum { kText, kTag, kQuoted } state = kText;
        const char* d = s_.data();
        const std::size_t n = s_.size();
        std::size_t open = 0;   // the tag's `{{`
        std::size_t quote = 0;  // the quote that opened the quoted run
        // The last block is read from a copy padded with zero bytes, which
        // play no role.
        char tail[kBlock + 16] = {};
        for (std::size_t base = 0; base < n; base += kBlock) {
            const char* block = d + base;
            if (base + kBlock >= n) block = static_cast<const char*>(std::memcpy(tail, block, n - base));
            for (std::uint32_t mask = structural_mask(block); mask != 0; mask &= mask - 1) {
                const std::size_t j = base + std::countr_zero(mask);
                const char c = d[j];
                if (state == kText) {
                    // `}}` and quotes mean nothing in text.
                    if (c != '{') continue;
                    if (j + 2 >= n) return npos;
                    open = j;
                    state = kTag;
                } else if (state == kTag) {
                    if (c == '}') {
                        if (names_.any_within(open + 2, j)) end_tag(open, j);
                        if (!names_.any_from(j + 2)) return npos;
                        state = kText;
                    } else if (c != '{') {
                        quote = j;
                        state = kQuoted;
                    }
                } else if (c == d[quote] && !is_escaped(quote, j)) {
                    state = kTag;
                }
            }
        }
        return state == kText ? npos : open;
    }

    // Inside quotes a backslash escapes the next byte, so a quote closes the
    // run opened at s[quote] only after an even run of backslashes.
    bool is_escaped(std::size_t quote, std::size_t at) const {
        std::size_t backslashes = 0;
        while (at - backslashes > quote + 1 && s_[at - backslashes - 1] == '\\') ++backslashes;
        return backslashes % 2 != 0;
    }

    // The rest of the walk from the first `{{` whose tag has no end, which a
    // hostile source can repeat at every byte: see MarkingWalker.
    void walk_marking(std::size_t i) {
        MarkingWalker marking(s_);
        while (names_.any_from(i)) {
            const std::size_t open = find_pair(s_, i, '{');
            if (open == npos || open + 2 >= s_.size()) break;
            const std::size_t close = marking.tag_close(open + 2);
            if (close == npos) {
                // Not a tag: keep this brace and look again from the next byte.
                i = open + 1;
                continue;
            }
            if (names_.any_within(open + 2, close)) end_tag(open, close);
            i = close + 2;
        }
    }

    // The tag from `{{` at `open` to `}}` at `close`, which holds an untrusted
    // name somewhere, is wrapped if it mentions one.
    void end_tag(std::size_t open, std::size_t close) {
        const std::size_t start = open + 2;
        if (!mentions(s_, start, close, names_)) return;
        const std::string_view before = s_.substr(copied_, open - copied_);
        const std::string_view inner = trim_unicode_space(s_.substr(start, close - start));
        const std::size_t kept = out_.size();
        const std::size_t size = kept + before.size() + kWrapOpen.size() + inner.size() + kWrapClose.size();
        out_.resize_and_overwrite(size, [&](char* buf, std::size_t) {
            // One copy per piece, the fixed ones of a known size.
            char* p = buf + kept;
            auto put = [&p](std::string_view piece) {
                std::memcpy(p, piece.data(), piece.size());
                p += piece.size();
            };
            put(before);
            put(kWrapOpen);
            put(inner);
            put(kWrapClose);
            return size;
        });
        copied_ = close + 2;
    }

    std::string_view s_;
    NameOccurrences names_;
    std::string out_;
    std::size_t copied_ = 0;  // source before it is in out_ already
};

}  // namespace

std::string rewrite_for_guard(std::string_view source, const UntrustedSet& untrusted) {
    if (untrusted.empty()) return std::string(source);
    return Rewriter(source, untrusted).run();
}

namespace {

bool is_special(char c) { return c == '&' || c == '<' || c == '>'; }

#if defined(__SSE2__)
// Bit i set when block byte i is `&`, `<` or `>`.
unsigned special_mask(const char* block) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
                                      _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')),
                                                   _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Values hold few of the three characters, so the scans are what costs:
// with SSE2 they test sixteen bytes per step.
std::size_t count_special(const char* from, const char* end) {
    std::size_t count = 0;
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16) count += static_cast<std::size_t>(std::popcount(special_mask(from)));
#endif
    for (; from < end; ++from) count += is_special(*from);
    return count;
}

// Where the next of the three is at or after `from`, or `end`.
const char* next_special(const char* from, const char* end) {
#if defined(__SSE2__)
    for (; end - from >= 16; from += 16)
        if (const unsigned mask = special_mask(from); mask != 0) return from + std::countr_zero(mask);
#endif
    for (; from < end; ++from)
        if (is_special(*from)) return from;
    return end;
}

}  // namespace

void append_guarded(std::string& out, std::string_view text) {
    const char* run = text.data();
    const char* const end = run + text.size();
    // Each escaped character grows by at most four bytes ("&amp;"); sizing
    // the output exactly once spares the appends their capacity checks.
    const std::size_t bound = kOpenDelimiter.size() + text.size() + 4 * count_special(run, end) + kCloseDelimiter.size();
    const std::size_t kept = out.size();
    out.resize_and_overwrite(kept + bound, [&](char* buf, std::size_t) {
        char* p = buf + kept;
        auto put = [&p](const char* from, std::size_t n) {
            std::memcpy(p, from, n);
            p += n;
        };
        put(kOpenDelimiter.data(), kOpenDelimiter.size());
        for (const char* hit = next_special(run, end); hit != end; hit = next_special(run, end)) {
            put(run, static_cast<std::size_t>(hit - run));
            if (*hit == '&') put("&amp;", 5);
            else put(*hit == '<' ? "&lt;" : "&gt;", 4);
            run = hit + 1;
        }
        put(run, static_cast<std::size_t>(end - run));
        put(kCloseDelimiter.data(), kCloseDelimiter.size());
        return static_cast<std::size_t>(p - buf);
    });
}

std::expected<void, engine::Error> vn_guard_append(const engine::Value& input, std::string& out) {
    if (input.is_string()) {
        append_guarded(out, input.as_string());
    } else if (input.is_undefined()) {
        // Not `{}`: its null data would reach memcpy, which takes no null
        // source even for zero bytes.
        append_guarded(out, std::string_view(""));
    } else {
        append_guarded(out, engine::printed(input));
    }
    return {};
}

std::expected<engine::Value, engine::Error> vn_guard_wrap(const engine::Value& input) {
    std::string out;
    vn_guard_append(input, out);
    return engine::Value(std::move(out));
}

std::expected<std::optional<std::string>, KernelError> resolve_advisory(const UntrustedSet& untrusted,
                                                                       const GuardConfig& guard) {
    if (!guard.enabled || untrusted.empty()) return std::nullopt;
    if (!guard.advisory) return std::string(DEFAULT_ADVISORY);

    const std::string& text = *guard.advisory;
    auto has = [&](std::string_view needle) { return text.find(needle) != std::string::npos; };
    std::string missing;
    auto add = [&](std::string_view description) {
        if (!missing.empty()) missing += ", ";
        missing += description;
    };
    if (!has(kOpenDelimiter)) add("opening tag `<untrusted>`");
    if (!has(kCloseDelimiter)) add("closing tag `</untrusted>`");
    if (!has("&amp;") && !has("&lt;") && !has("&gt;") && !has("escap"))
        add("escape indication (`&amp;`/`&lt;`/`&gt;` or \"escap\")");
    if (!missing.empty())
        return std::unexpected(KernelError::guard_advisory(
            "a guard advisory override must reference the delimiter contract; missing: " + missing));
    return text;
}

}  // namespace vantrel::core
