// The lexer's data mode, which finds the tags in template data and hands
// each to its mode: comments and raw blocks here, print and statement tags
// to the tag mode (lexer_tag.h). Also the Lexer interface over them.
#include "lexer.h"

#include <cstring>
#include <string>
#include <utility>

#include "lexer_tag.h"
#include "vantrel/engine/lexical.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::engine::detail {

namespace {

std::string_view rstrip(std::string_view s) {
    while (std::size_t k = lexical::space_before(s)) s.remove_suffix(k);
    return s;
}

// False for bytes that never start white space: printable ASCII but ' '.
bool may_be_space(char c) { return static_cast<unsigned char>(c) <= ' ' || static_cast<unsigned char>(c) > '~'; }

class Scanner : public LexTag {
public:
    Scanner() = default;
    Scanner(std::string_view src, bool readable_past_end) { start(src, readable_past_end); }

    // About 12 KiB of tokens: the buffer stays in the cache, and most
    // templates are a single stretch.
    static constexpr std::size_t kStretchTokens = 512;

    // Writes the next stretch over `out`'s first elements: the whole rest of
    // the source when `whole`, else up to the end of the next print or
    // statement tag (see Lexer::fill). False on a syntax error, which error()
    // then holds.
    bool fill(std::vector<Token>& out, bool whole) {
        target(out);
        while (pos_ < s_.size()) {
            const std::size_t tag = data();
            if (tag == std::string_view::npos) break;
            const char kind = s_[tag + 1];
            bool ok, print_or_statement = false;
            if (kind == '#') {
                ok = comment();
            } else if (kind == '%' && raw_begin()) {
                ok = raw();
            } else {
                ok = scan_tag(kind == '{' ? Tok::VarBegin : Tok::BlockBegin);
                print_or_statement = true;
            }
            if (!ok) return false;
            // Stretches end after a tag, once long enough to make the call worth
            // it. A tag left open at the end of the source ends none: Eof follows.
            if (print_or_statement && !whole && next_ - base_ >= static_cast<std::ptrdiff_t>(kStretchTokens) &&
                pos_ < s_.size())
                return guarded();
        }
        push(Tok::Eof, pos_, 0);
        return whole || guarded();
    }

private:
    // The stretch ends at a tag end or Eof. One more Eof after it keeps a
    // parser that went past that token (a fault) on Eof, not on stale tokens.
    bool guarded() {
        push(Tok::Eof, pos_, 0);
        return true;
    }

    // --- data mode -------------------------------------------------------

    // Writes the template data up to the next tag (stripped at its end when
    // the tag opens with '-') and moves to the tag. Returns the tag's
    // position, npos when the data runs to the end.
    std::size_t data() {
        int breaks = 0;
        const std::size_t tag = has_cr_ ? find_tag(pos_) : find_tag_counting_breaks(pos_, breaks);
        const std::size_t end = tag == std::string_view::npos ? s_.size() : tag;
        if (end == pos_) return tag;
        push(Tok::Data, pos_, end - pos_);
        if (has_cr_) {
            advance_to(end);
        } else {
            line_ += breaks;
            pos_ = end;
        }
        if (tag != std::string_view::npos && tag + 2 < s_.size() && s_[tag + 2] == '-') {
            Token& data = next_[-1];
            data.text = rstrip(data.text);
            if (data.text.empty()) --next_;
        }
        return tag;
    }

    std::size_t find_tag(std::size_t from) const {
        while (from + 1 < s_.size()) {
            const void* hit = std::memchr(s_.data() + from, '{', s_.size() - from - 1);
            if (!hit) return std::string_view::npos;
            std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
            char n = s_[p + 1];
            if (lexical::opens_tag(n)) return p;
            from = p + 1;
        }
        return std::string_view::npos;
    }

    // As find_tag, for sources without '\r', also counting the line breaks
    // before the tag (or the end) into `breaks`: one pass over template data,
    // sixteen bytes a step where the machine allows, instead of a library
    // search for the tag and another for each line break.
    std::size_t find_tag_counting_breaks(std::size_t from, int& breaks) const {
        const char* const src = s_.data();
        const std::size_t n = s_.size();
        using lexical::opens_tag;
        std::size_t p = from;
#if defined(__SSE2__)
        const __m128i brace = _mm_set1_epi8('{');
        const __m128i newline = _mm_set1_epi8('\n');
        for (; p + 16 <= n; p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + p));
            auto braces = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, brace)));
            auto lines = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, newline)));
            for (; braces != 0; braces &= braces - 1) {
                const auto i = static_cast<unsigned>(__builtin_ctz(braces));
                if (p + i + 1 < n && opens_tag(src[p + i + 1])) {
                    for (lines &= (1u << i) - 1; lines != 0; lines &= lines - 1) ++breaks;
                    return p + i;
                }
            }
            for (; lines != 0; lines &= lines - 1) ++breaks;
        }
#endif
        for (; p < n; ++p) {
            if (src[p] == '\n')
                ++breaks;
            else if (src[p] == '{' && p + 1 < n && opens_tag(src[p + 1]))
                return p;
        }
        return std::string_view::npos;
    }

    // --- comment mode ----------------------------------------------------

    // At "{#": skips the comment, and the white space after it for "-#}".
    bool comment() {
        const int begin_line = line_;
        std::size_t content = pos_ + 2;
        if (content < s_.size() && lexical::is_strip_marker(s_[content])) ++content;
        const std::size_t end = lexical::comment_end(s_, pos_);
        if (end == lexical::npos) return fail(begin_line, "missing end of comment tag");
        const std::size_t k = end - 2;
        const bool strip_after = k > content && s_[k - 1] == '-';
        advance_to(end);
        if (strip_after) skip_space();
        return true;
    }

    // --- raw mode --------------------------------------------------------

    // "{%" [-+] ws* "raw" ws* ("-%}" | "%}") at pos_.
    bool raw_begin() const {
        std::size_t p = pos_ + 2;
        if (p < s_.size() && lexical::is_strip_marker(s_[p])) ++p;
        while (p < s_.size() && s_[p] == ' ') ++p;
        // Every statement tag comes here: settle the usual "not raw" at once.
        if (p < s_.size() && s_[p] != 'r' && !may_be_space(s_[p])) return false;
        return lexical::is_raw_begin(s_, pos_);
    }

    // At a raw tag: writes what lies up to its "endraw" tag as template data.
    bool raw() {
        const int begin_line = line_;
        const std::size_t p = lexical::raw_begin_end(s_, pos_);
        const bool strip_after = s_[p - 3] == '-';
        advance_to(p);
        if (strip_after) skip_space();
        const std::size_t content = pos_;
        const lexical::Span end = lexical::raw_end(s_, content);
        if (end.begin == lexical::npos) return fail(begin_line, "missing end of raw directive");
        std::string_view text = s_.substr(content, end.begin - content);
        if (s_[end.begin + 2] == '-') text = rstrip(text);
        if (!text.empty()) push(Tok::Data, static_cast<std::size_t>(text.data() - s_.data()), text.size());
        advance_to(end.end);
        // "-%}" strips after; "+%}" and "%}" do not ("endraw" and white space
        // cannot put a '-' three bytes before the end of "%}").
        if (s_[end.end - 3] == '-') skip_space();
        return true;
    }
};

}  // namespace

class Lexer::Impl : public Scanner {
    using Scanner::Scanner;
};

std::string_view keyword_text(Kw kw) { return tag_mode::kKeywordText[static_cast<std::size_t>(kw)]; }

std::string_view drop_trailing_newline(std::string_view s) { return lexical::drop_trailing_newline(s); }

Lexer::Lexer() : impl_(std::make_unique<Impl>()) {}
Lexer::~Lexer() = default;
Lexer::Lexer(Lexer&&) noexcept = default;
Lexer& Lexer::operator=(Lexer&&) noexcept = default;

void Lexer::start(std::string_view source, bool readable_past_end) {
    impl_->start(source, readable_past_end);
    failed_ = false;
    at_end_ = false;
}

bool Lexer::fill(std::vector<Token>& buffer) {
    if (!failed_ && impl_->fill(buffer, false)) [[likely]] {
        at_end_ = impl_->at_end();
        return true;
    }
    failed_ = true;
    impl_->only_eof();  // stops the parser; the caller reports error()
    return false;
}

Error& Lexer::error() { return impl_->error(); }
bool Lexer::source_has_cr() const { return impl_->has_cr(); }

std::expected<void, Error> tokenize(std::string_view source, std::vector<Token>& out, bool readable_past_end) {
    Scanner lexer(source, readable_past_end);
    const bool ok = lexer.fill(out, true);
    lexer.finish();
    if (!ok) return std::unexpected(std::move(lexer.error()));
    return {};
}

std::string_view describe_token(const Token& t) {
    switch (t.type) {
        case Tok::Eof: return "end of template";
        case Tok::Data: return "template data";
        case Tok::VarBegin: return "begin of print statement";
        case Tok::VarEnd: return "end of print statement";
        case Tok::BlockBegin: return "begin of statement block";
        case Tok::BlockEnd: return "end of statement block";
        case Tok::String: return "string";
        case Tok::Integer: return "integer";
        case Tok::Float: return "float";
        default: return t.text;
    }
}

}  // namespace vantrel::engine::detail
