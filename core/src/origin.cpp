#include "vantrel/core/origin.h"

#include "vantrel/engine/lexical.h"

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

using engine::lexical::npos;

// Characters that cut an expression into candidate names. Quotes are
// deliberately absent: a string literal that holds an untrusted name as a
// word counts as mentioning it, which over-wraps but never under-wraps.
// Braces and the colon cut too, so that a name in a map literal (`{user: 1}`,
// `{'q': user}`) is seen; so does all the white space the engine skips
// inside a tag (engine::lexical::space_at).
constexpr std::array<bool, 128> kSeparatorTable = [] {
    std::array<bool, 128> table{};
    for (unsigned char c : std::string_view("!%()*+,-/<=>[]|~{}:")) table[c] = true;
    for (unsigned char c = 0; c < 128; ++c)
        if (engine::lexical::is_ascii_space(static_cast<char>(c))) table[c] = true;
    return table;
}();

}  // namespace

GuardedTags::GuardedTags(const UntrustedSet& names) : names_(names) {
    for (std::string_view n : names) {
        min_len_ = std::min(min_len_, n.size());
        max_len_ = std::max(max_len_, n.size());
    }
}

std::size_t GuardedTags::end_of_last(std::string_view text) const {
    if (names_.size() > kSearched) return text.size();
    std::size_t last = 0;
    for (std::string_view n : names_) {
        if (n.empty()) continue;
        if (const std::size_t at = text.rfind(n); at != npos) last = std::max(last, at + n.size());
    }
    return last;
}

// The names are looked up by a root's text: a binary search in the sorted
// set, after a length check that settles most roots at once.
bool GuardedTags::contains(std::string_view root) const {
    if (root.size() < min_len_ || root.size() > max_len_) return false;
    return engine::lexical::is_name(root) && std::ranges::binary_search(names_, root);
}

bool GuardedTags::mentions_untrusted(std::string_view tag_text) const {
    const std::string_view inner = engine::lexical::trim_space(tag_text);
    if (inner.empty()) return false;
    // For a few names, a search for each settles most tags before they are
    // cut into tokens.
    if (names_.size() <= kSearched &&
        std::ranges::none_of(names_, [&](std::string_view n) { return !n.empty() && inner.find(n) != npos; }))
        return false;
    // Byte length of the separator at inner[j], or 0.
    auto separator = [&](std::size_t j) -> std::size_t {
        const auto c = static_cast<unsigned char>(inner[j]);
        if (c < 0x80) return kSeparatorTable[c] ? 1 : 0;
        return engine::lexical::space_at(inner, j);
    };
    std::size_t j = 0;
    while (j < inner.size()) {
        if (const std::size_t skip = separator(j); skip != 0) {
            j += skip;
            continue;
        }
        const std::size_t token = j;
        std::size_t root_end = npos;
        for (; j < inner.size() && separator(j) == 0; ++j)
            if (inner[j] == '.' && root_end == npos) root_end = j;
        if (contains(inner.substr(token, (root_end == npos ? j : root_end) - token))) return true;
    }
    return false;
}

namespace {

constexpr std::string_view kWrapOpen = " (";
constexpr std::string_view kWrapClose = ") | vn_guard_wrap";

// What a byte does inside a tag, outside string literals.
enum class TagRole : std::uint8_t { None, Quote, Open, Close, MayEnd };
constexpr std::array<TagRole, 256> kTagRole = [] {
    std::array<TagRole, 256> table{};
    table['\''] = table['"'] = TagRole::Quote;
    table['('] = table['['] = table['{'] = TagRole::Open;
    table[')'] = table[']'] = table['}'] = TagRole::Close;  // `}` may also end a print tag
    table['-'] = table['+'] = table['%'] = TagRole::MayEnd;
    return table;
}();

// The rewrite walks the source as the engine's lexer does (the rules it
// shares with it are engine::lexical's): template data up to the next tag
// opening, comments and raw blocks skipped whole, statement and print tags
// read up to their end outside string literals and brackets. Only print tags
// are rewritten. Every byte is looked at a bounded number of times, so the
// walk is linear in the source, and each root costs a search of the names.
//
// Where the lexer would fail (an unclosed string, comment, raw block or tag,
// a bracket closed by the wrong one), the rest of the source is copied as it
// is: the engine stops at the same place, so the rewritten source fails to
// compile as the original does, and nothing after that point has a meaning
// to keep.
class Rewriter {
public:
    Rewriter(std::string_view source, const UntrustedSet& untrusted)
        : source_(source), s_(engine::lexical::drop_trailing_newline(source)), tags_(untrusted) {
        out_.reserve(source.size() + 64);
    }

    std::string run() {
        // Past the end of the last name that occurs in the source no tag
        // can mention one: the rest is copied as it is.
        const std::size_t last = tags_.end_of_last(s_);
        std::size_t i = 0;
        while (i != npos && i < s_.size() && i < last) i = step(i);
        out_.append(source_.substr(copied_));
        return std::move(out_);
    }

private:
    // From template data at `from`: handles the next tag, returns where the
    // data after it starts, or npos when the walk is over.
    std::size_t step(std::size_t from) {
        const std::size_t open = next_tag(from);
        if (open == npos) return npos;
        const char kind = s_[open + 1];
        if (kind == '#') return engine::lexical::comment_end(s_, open);
        if (kind == '%' && engine::lexical::is_raw_begin(s_, open)) {
            return engine::lexical::raw_end(s_, engine::lexical::raw_begin_end(s_, open)).end;
        }
        const bool print = kind == '{';
        std::size_t body = open + 2;
        if (body < s_.size() && engine::lexical::is_strip_marker(s_[body])) ++body;
        const std::size_t close = tag_end(body, print);
        if (close == npos) return npos;
        const std::size_t end = close + engine::lexical::tag_end_at(s_, close, print);
        if (print) wrap_if_mentioned(body, close, end);
        return end;
    }

    // The first `{` at or after `from` that opens a tag, or npos.
    std::size_t next_tag(std::size_t from) const {
        while (from + 1 < s_.size()) {
            const void* hit = std::memchr(s_.data() + from, '{', s_.size() - from - 1);
            if (hit == nullptr) return npos;
            const auto p = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
            if (engine::lexical::opens_tag(s_[p + 1])) return p;
            from = p + 1;
        }
        return npos;
    }

    // The first byte at or after `p` with a role in a tag, or the end.
    std::size_t next_in_tag(std::size_t p) const {
        const std::size_t n = s_.size();
#if defined(__SSE2__)
        for (; p + 16 <= n; p += 16) {
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s_.data() + p));
            auto eq = [&b](char c) { return _mm_cmpeq_epi8(b, _mm_set1_epi8(c)); };
            const __m128i hits =
                _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('\''), eq('"')), _mm_or_si128(eq('('), eq(')'))),
                             _mm_or_si128(_mm_or_si128(_mm_or_si128(eq('['), eq(']')), _mm_or_si128(eq('{'), eq('}'))),
                                          _mm_or_si128(_mm_or_si128(eq('-'), eq('+')), eq('%'))));
            if (const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0)
                return p + static_cast<std::size_t>(std::countr_zero(mask));
        }
#endif
        while (p < n && kTagRole[static_cast<unsigned char>(s_[p])] == TagRole::None) ++p;
        return p;
    }

    // Where the tag whose body starts at `p` ends (its end marker), or npos
    // where the lexer would fail first. Only quotes, brackets and the bytes
    // an end marker starts with move the walk; the rest is stepped over.
    std::size_t tag_end(std::size_t p, bool print) {
        const std::size_t n = s_.size();
        const char* const d = s_.data();
        brackets_.clear();
        for (; (p = next_in_tag(p)) < n; ++p) {
            const char c = d[p];
            const TagRole role = kTagRole[static_cast<unsigned char>(c)];
            if (brackets_.empty() && role != TagRole::Quote && role != TagRole::Open &&
                engine::lexical::tag_end_at(s_, p, print) != 0)
                return p;
            switch (role) {
                case TagRole::Quote:
                    for (++p; p < n && d[p] != c; ++p)
                        if (d[p] == '\\' && ++p == n) break;
                    if (p >= n) return npos;  // unclosed string literal
                    break;
                case TagRole::Open: brackets_.push_back(c == '(' ? ')' : c == '[' ? ']' : '}'); break;
                case TagRole::Close:
                    if (brackets_.empty() || brackets_.back() != c) return npos;
                    brackets_.pop_back();
                    break;
                default: break;
            }
        }
        return npos;
    }

    // The print tag that ends at `end`, whose expression lies in
    // [body, close), routed through the guard filter if it mentions an
    // untrusted name. The white-space control markers stay where they were;
    // the line breaks of the trimmed white space stay too, so that the lines
    // engine errors name do not move.
    void wrap_if_mentioned(std::size_t body, std::size_t close, std::size_t end) {
        const std::string_view whole = s_.substr(body, close - body);
        const std::string_view inner = engine::lexical::trim_space(whole);
        if (!tags_.mentions_untrusted(inner)) return;
        const std::string_view leading = whole.substr(0, static_cast<std::size_t>(inner.data() - whole.data()));
        const std::string_view trailing = whole.substr(leading.size() + inner.size());
        out_.append(s_.substr(copied_, body - copied_));  // up to and with `{{` and its marker
        append_line_breaks(leading);
        out_.append(kWrapOpen);
        out_.append(inner);
        out_.append(kWrapClose);
        append_line_breaks(trailing);
        out_ += ' ';
        out_.append(s_.substr(close, end - close));
        copied_ = end;
    }

    void append_line_breaks(std::string_view space) {
        for (char c : space)
            if (c == '\n' || c == '\r') out_ += c;
    }

    std::string_view source_;
    std::string_view s_;  // what the lexer reads of it
    GuardedTags tags_;
    std::string out_;
    std::string brackets_;    // closing brackets the tag still expects, innermost last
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
    const __m128i hits = _mm_or_si128(
        _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&')),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))));
    return static_cast<unsigned>(_mm_movemask_epi8(hits));
}
#endif

// Writes the escape of `c` (one of the three) at `p`; returns the end.
char* put_escaped(char* p, char c) {
    if (c == '&') {
        std::memcpy(p, "&amp;", 5);
        return p + 5;
    }
    std::memcpy(p, c == '<' ? "&lt;" : "&gt;", 4);
    return p + 4;
}

// Escapes [from, end) to `p`, which has room for five bytes a byte; returns
// the end. Values hold few of the three characters: with SSE2 a block of
// sixteen bytes is tested and copied whole, then written again from its
// first special character on.
char* put_escaped_text(char* p, const char* from, const char* end) {
#if defined(__SSE2__)
    while (end - from >= 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm_loadu_si128(reinterpret_cast<const __m128i*>(from)));
        const unsigned mask = special_mask(from);
        if (mask == 0) {
            from += 16;
            p += 16;
            continue;
        }
        const auto at = static_cast<std::size_t>(std::countr_zero(mask));
        p = put_escaped(p + at, from[at]);
        from += at + 1;
    }
#endif
    for (; from < end; ++from) {
        if (is_special(*from))
            p = put_escaped(p, *from);
        else
            *p++ = *from;
    }
    return p;
}

// Past this size a value is counted first, so that the output is not sized
// for five times the value.
constexpr std::size_t kSizedForWorstCase = 4096;

std::size_t count_special(const char* from, const char* end) {
    std::size_t count = 0;
    for (; from < end; ++from) count += is_special(*from);
    return count;
}

}  // namespace

void append_guarded(std::string& out, std::string_view text) {
    const char* const from = text.data();
    const char* const end = from + text.size();
    // Each escaped character grows by at most four bytes ("&amp;"); the
    // output is sized once for the escaped value and trimmed to what it took.
    const std::size_t worst = text.size() <= kSizedForWorstCase ? 4 * text.size() : 4 * count_special(from, end);
    const std::size_t kept = out.size();
    out.resize_and_overwrite(kept + kOpenDelimiter.size() + text.size() + worst + kCloseDelimiter.size(),
                             [&](char* buf, std::size_t) {
                                 char* p = buf + kept;
                                 std::memcpy(p, kOpenDelimiter.data(), kOpenDelimiter.size());
                                 p = put_escaped_text(p + kOpenDelimiter.size(), from, end);
                                 std::memcpy(p, kCloseDelimiter.data(), kCloseDelimiter.size());
                                 return static_cast<std::size_t>(p + kCloseDelimiter.size() - buf);
                             });
}

std::expected<engine::Value, engine::Error> vn_guard_wrap(const engine::Value& input) {
    // The print step escapes and delimits the marked value (append_guarded):
    // only there is it known whether the text goes to the output or into a
    // capture that a filter may still change.
    engine::Value out = input.is_string()      ? input
                        : input.is_undefined() ? engine::Value(std::string())
                                               : engine::Value(engine::printed(input));
    out.add_mark(engine::Mark::Untrusted);
    return out;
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
