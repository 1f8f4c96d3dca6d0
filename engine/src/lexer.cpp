#include "lexer.h"

#include "vantrel/engine/lexical.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vantrel::engine::detail {

namespace {

using lexical::space_at;
using lexical::space_before;

std::string_view rstrip(std::string_view s) {
    while (std::size_t k = space_before(s)) s.remove_suffix(k);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The keyword `w` spells, or Kw::None.
Kw keyword_of(std::string_view w) {
    // Dispatch on length and first byte: most names are no keyword and leave
    // after at most one comparison.
    // memcmp with the keyword's constant length compiles to a few loads; the
    // generic string_view comparison calls the library.
    auto is = [&](std::string_view k) {
        return w.size() == k.size() && std::memcmp(w.data(), k.data(), k.size()) == 0;
    };
    switch (w.size()) {
        case 2:
            switch (w[0]) {
                case 'i': return is("if") ? Kw::If : is("in") ? Kw::In : is("is") ? Kw::Is : Kw::None;
                case 'o': return is("or") ? Kw::Or : Kw::None;
                case 'd': return is("do") ? Kw::Do : Kw::None;
                default: return Kw::None;
            }
        case 3:
            switch (w[0]) {
                case 'f': return is("for") ? Kw::For : Kw::None;
                case 's': return is("set") ? Kw::Set : Kw::None;
                case 'n': return is("not") ? Kw::Not : Kw::None;
                case 'a': return is("and") ? Kw::And : Kw::None;
                default: return Kw::None;
            }
        case 4:
            switch (w[0]) {
                case 'e': return is("elif") ? Kw::Elif : is("else") ? Kw::Else : Kw::None;
                case 'w': return is("with") ? Kw::With : Kw::None;
                case 'l': return is("loop") ? Kw::Loop : Kw::None;
                case 't': return is("true") ? Kw::True : Kw::None;
                case 'T': return is("True") ? Kw::TrueTitle : Kw::None;
                case 'n': return is("none") ? Kw::NoneLower : Kw::None;
                case 'N': return is("None") ? Kw::NoneTitle : Kw::None;
                default: return Kw::None;
            }
        case 5:
            switch (w[0]) {
                case 'e': return is("endif") ? Kw::Endif : Kw::None;
                case 'f': return is("false") ? Kw::False : Kw::None;
                case 'F': return is("False") ? Kw::FalseTitle : Kw::None;
                case 'd': return is("debug") ? Kw::Debug : Kw::None;
                default: return Kw::None;
            }
        case 6:
            switch (w[0]) {
                case 'e':
                    return is("endfor") ? Kw::Endfor : is("endset") ? Kw::Endset : is("endraw") ? Kw::Endraw : Kw::None;
                case 'f': return is("filter") ? Kw::Filter : Kw::None;
                default: return Kw::None;
            }
        case 7: return is("endwith") ? Kw::Endwith : Kw::None;
        case 9: return is("endfilter") ? Kw::Endfilter : is("recursive") ? Kw::Recursive : Kw::None;
        case 10: return is("autoescape") ? Kw::Autoescape : Kw::None;
        case 13: return is("endautoescape") ? Kw::Endautoescape : Kw::None;
        default: return Kw::None;
    }
}

// How the byte that starts a token inside a tag is handled.
enum class TagByte : std::uint8_t {
    Other,    // controls (some of them white space), DEL and non-ASCII bytes
    Symbol,   // the rest of printable ASCII: digits, quotes, brackets, operators
    Blank,    // ' ' and '\t'
    Newline,  // '\n'
    Name,     // ASCII name start
    MayEnd,   // '}', '%', '-', '+': may end the tag
};

constexpr auto kTagByte = [] {
    std::array<TagByte, 256> t{};
    for (int c = '!'; c <= '~'; ++c) t[c] = TagByte::Symbol;
    t[' '] = t['\t'] = TagByte::Blank;
    t['\n'] = TagByte::Newline;
    for (int c = 'a'; c <= 'z'; ++c) t[c] = t[c - 'a' + 'A'] = TagByte::Name;
    t['_'] = TagByte::Name;
    t['}'] = t['%'] = t['-'] = t['+'] = TagByte::MayEnd;
    return t;
}();

// Operators that are always one byte long (none of them starts a longer
// one); Eof marks every other byte.
constexpr auto kOneByteOperator = [] {
    std::array<Tok, 256> t{};
    t['+'] = Tok::Add;
    t['-'] = Tok::Sub;
    t['%'] = Tok::Mod;
    t['~'] = Tok::Tilde;
    t['.'] = Tok::Dot;
    t[':'] = Tok::Colon;
    t['|'] = Tok::Pipe;
    t[','] = Tok::Comma;
    t[';'] = Tok::Semicolon;
    return t;
}();

using lexical::is_name_char;
using lexical::is_name_start;

// The lexer proper. It lives in this file's unnamed namespace so that the
// compiler may fold its small members into the scanning loops.
class Scanner {
public:
    Scanner() = default;
    Scanner(std::string_view src, bool readable_past_end) { start(src, readable_past_end); }

    // Begins on `src`, keeping the bracket stack's storage.
    void start(std::string_view src, bool readable_past_end) {
        s_ = src;
        pos_ = 0;
        line_ = 1;
        has_cr_ = !src.empty() && std::memchr(src.data(), '\r', src.size()) != nullptr;
        bounded_scans_ = (!src.empty() && !is_name_char(src.back()) && src.back() != ' ') ||
                         (readable_past_end && ends_source(src.data()[src.size()]));
        next_nl_known_ = false;  // found when first needed: most sources never need it
    }

    // About 12 KiB of tokens: the buffer stays in the cache, and most
    // templates are a single stretch.
    static constexpr std::size_t kStretchTokens = 512;

    // Writes the next stretch over `out`'s first elements: the whole rest of
    // the source when `whole`, else up to the end of the next print or
    // statement tag (see Lexer::fill). False on a syntax error, which error()
    // then holds.
    bool fill(std::vector<Token>& out, bool whole) {
        out_ = &out;
        next_ = out.data();
        end_ = out.data() + out.size();
        base_ = out.data();
        while (pos_ < s_.size()) {
            int breaks = 0;
            std::size_t tag = has_cr_ ? find_tag(pos_) : find_tag_counting_breaks(pos_, breaks);
            std::size_t end = tag == std::string_view::npos ? s_.size() : tag;
            Token* data = nullptr;  // this run's token; no other is written before its use below
            if (end > pos_) {
                push(Tok::Data, pos_, end - pos_);
                data = next_ - 1;
                if (has_cr_) {
                    advance_to(end);
                } else {
                    line_ += breaks;
                    pos_ = end;
                }
            }
            if (tag == std::string_view::npos) break;
            char kind = s_[tag + 1];
            char sign = tag + 2 < s_.size() ? s_[tag + 2] : '\0';
            if (sign == '-' && data) {
                data->text = rstrip(data->text);
                if (data->text.empty()) --next_;
            }
            bool ok, print_or_statement = false;
            if (kind == '#') {
                ok = comment();
            } else if (kind == '%' && raw_begin()) {
                ok = raw();
            } else {
                ok = tag_body(kind == '{' ? Tok::VarBegin : Tok::BlockBegin);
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

    // The stretch ends at a tag end or Eof. One more Eof after it keeps a
    // parser that went past that token (a fault) on Eof, not on stale tokens.
    bool guarded() {
        push(Tok::Eof, pos_, 0);
        return true;
    }

    // Cuts the output to the tokens written.
    void finish() { out_->resize(count()); }

    // Puts a lone Eof at the start of the output.
    void only_eof() {
        next_ = out_->data();
        push(Tok::Eof, pos_, 0);
    }
    bool at_end() const { return pos_ >= s_.size(); }
    bool has_cr() const { return has_cr_; }

    Error& error() { return error_; }

private:
    std::string_view s_;
    // Tokens are written over out_'s existing elements (a reused vector keeps
    // its size from the last run), so the common push is a store and a count.
    std::vector<Token>* out_ = nullptr;
    Token* next_ = nullptr;  // where the next token goes
    Token* end_ = nullptr;   // end of out_'s elements
    Token* base_ = nullptr;  // out_'s first element, spared the load through out_
    std::size_t count() const { return static_cast<std::size_t>(next_ - out_->data()); }
    std::size_t pos_ = 0;
    int line_ = 1;
    // Without a '\r' anywhere, line counting only has to look for '\n'.
    bool has_cr_ = false;
    // Without '\r', once known: the first '\n' at or after pos_ whenever it is
    // not below pos_ (line breaks in data, tags and strings are counted where
    // they are read; only comments and raw blocks come through advance_to).
    std::size_t next_nl_ = 0;
    bool next_nl_known_ = false;
    // The last byte neither continues a name nor is a space, or the byte just
    // past the source is one ends_source accepts: scans for names and blanks
    // then stop by themselves. A blank scan may stop on the byte past the end;
    // the only cases that byte can reach check for the end.
    bool bounded_scans_ = false;
    // What follows a source held in a std::string: its terminating NUL or the
    // line break drop_trailing_newline cut off.
    static bool ends_source(char c) { return c == '\0' || c == '\n' || c == '\r'; }
    // Closing brackets still expected in the current tag, innermost last, in
    // balance_[0, open_). The string is written in place and grown only when
    // full, so opening a bracket stays inline (push_back is an out-of-line
    // call); its small-string capacity keeps usual nesting free of allocations.
    std::string balance_ = std::string(15, '\0');
    std::size_t open_ = 0;

    void open_bracket(char close) {
        if (open_ == balance_.size()) [[unlikely]]
            balance_.resize(open_ * 2);
        balance_[open_++] = close;
    }
    Error error_;

    bool fail(int line, std::string detail) {
        error_ = Error{ErrorKind::Syntax, std::move(detail), {}, line};
        return false;
    }

    void push(Tok t, std::size_t start, std::size_t len, Kw kw = Kw::None) {
        if (next_ == end_) [[unlikely]]
            grow();
        *next_++ = Token(t, kw, line_, std::string_view(s_.data() + start, len));
    }

    // As push, through a cursor the caller keeps in a register instead of next_.
    void push_via(Token*& out, Tok t, std::size_t start, std::size_t len, Kw kw = Kw::None) {
        if (out == end_) [[unlikely]] {
            next_ = out;
            grow();
            out = next_;
        }
        *out++ = Token(t, kw, line_, std::string_view(s_.data() + start, len));
    }

    [[gnu::noinline]] void grow() {
        const std::size_t used = count();
        // Stretches are short and the buffer is reused: grow from a small start.
        out_->resize(std::max<std::size_t>(out_->size() * 2, 64));
        next_ = out_->data() + used;
        end_ = out_->data() + out_->size();
        base_ = out_->data();
    }

    // Counts line breaks ("\r\n" as one) in [pos_, to) and moves there.
    void advance_to(std::size_t to) {
        if (!has_cr_) {
            // Most stretches of text hold no line break at all: compare against
            // the next one instead of reading every byte.
            if (next_nl_ < pos_ || !next_nl_known_) {  // breaks before pos_ were counted elsewhere
                next_nl_ = newline_from(pos_);
                next_nl_known_ = true;
            }
            while (next_nl_ < to) {
                ++line_;
                next_nl_ = newline_from(next_nl_ + 1);
            }
        } else {
            for (std::size_t i = pos_; i < to; ++i) {
                char c = s_[i];
                if (c == '\n')
                    ++line_;
                else if (c == '\r' && (i + 1 >= s_.size() || s_[i + 1] != '\n'))
                    ++line_;
            }
        }
        pos_ = to;
    }

    // Position of the first '\n' at or after `from`, or the source size.
    std::size_t newline_from(std::size_t from) const {
        if (from >= s_.size()) return s_.size();
        const void* hit = std::memchr(s_.data() + from, '\n', s_.size() - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data()) : s_.size();
    }

    // Skips white space inside a tag, counting the line breaks it crosses.
    void skip_space() {
        std::size_t p = pos_;
        const std::size_t n = s_.size();
        while (p < n) {
            const char c = s_[p];
            if (static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80) break;  // the usual exit
            if (c == ' ' || c == '\t') {
                ++p;
            } else if (c == '\n') {
                ++line_;
                ++p;
            } else if (c == '\r') {
                if (p + 1 >= n || s_[p + 1] != '\n') ++line_;
                ++p;
            } else {
                std::size_t k = space_at(s_, p);
                if (!k) break;
                p += k;
            }
        }
        pos_ = p;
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

    // False for bytes that never start white space.
    static bool may_be_space(char c) {
        const TagByte k = kTagByte[static_cast<unsigned char>(c)];
        return k == TagByte::Blank || k == TagByte::Newline || k == TagByte::Other;
    }

    // Byte at p, or NUL past the end; lets the tag-end checks compare bytes directly.
    char at(std::size_t p) const { return p < s_.size() ? s_[p] : '\0'; }

    // "{%" [-+] ws* "raw" ws* ("-%}" | "%}") at pos_.
    bool raw_begin() const {
        std::size_t p = pos_ + 2;
        if (p < s_.size() && lexical::is_strip_marker(s_[p])) ++p;
        while (p < s_.size() && s_[p] == ' ') ++p;
        // Every statement tag comes here: settle the usual "not raw" at once.
        if (p < s_.size() && s_[p] != 'r' && !may_be_space(s_[p])) return false;
        return lexical::is_raw_begin(s_, pos_);
    }

    bool raw() {
        int begin_line = line_;
        std::size_t p = lexical::raw_begin_end(s_, pos_);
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

    bool comment() {
        int begin_line = line_;
        std::size_t content = pos_ + 2;
        if (content < s_.size() && lexical::is_strip_marker(s_[content])) ++content;
        const std::size_t end = lexical::comment_end(s_, pos_);
        if (end == lexical::npos) return fail(begin_line, "missing end of comment tag");
        const std::size_t k = end - 2;
        bool strip_after = k > content && s_[k - 1] == '-';
        advance_to(end);
        if (strip_after) skip_space();
        return true;
    }

    bool tag_body(Tok begin) {
        // The output cursor lives in a register here: token stores could alias
        // next_, so the member would be read and written back around every one
        // of them. next_ catches up before every call that writes through it,
        // and on the way out.
        Token* out = next_;
        push_via(out, begin, pos_, 2);
        pos_ += 2;
        if (pos_ < s_.size() && lexical::is_strip_marker(s_[pos_])) ++pos_;
        open_ = 0;
        const bool var = begin == Tok::VarBegin;
        const char* const src = s_.data();
        const std::size_t n = s_.size();
        // So does the source cursor; pos_ catches up before every call that
        // reads it.
        std::size_t p = pos_;
        const bool bounded = bounded_scans_;
        while (p < n) {
            // Tokens are mostly separated by single spaces; step over them here.
            if (bounded) [[likely]] {
                while (src[p] == ' ') ++p;
            } else {
                while (src[p] == ' ' && p + 1 < n) ++p;
            }
            const char c0 = src[p];
            switch (kTagByte[static_cast<unsigned char>(c0)]) {
                case TagByte::Blank: ++p; continue;
                case TagByte::Newline:
                    if (p == n) [[unlikely]]
                        continue;  // the byte past the end: leave the loop
                    ++line_;
                    ++p;
                    continue;
                case TagByte::Name: p = lex_name(p, out); continue;
                case TagByte::MayEnd:
                    if (open_ == 0) {
                        pos_ = p;
                        if (at_tag_end(var, out)) {
                            next_ = out;
                            return true;
                        }
                    }
                    break;
                case TagByte::Symbol: break;
                case TagByte::Other:
                    if (p == n) [[unlikely]]
                        continue;  // the byte past the end: leave the loop
                    // Rarer white space (other controls, "\r", Unicode spaces) and
                    // names starting with a non-ASCII byte.
                    if (std::size_t k = space_at(s_, p)) {
                        if (c0 == '\r' && (p + 1 >= n || src[p + 1] != '\n')) ++line_;
                        p += k;
                        continue;
                    }
                    if (is_name_start(c0)) {
                        p = lex_name(p, out);
                        continue;
                    }
                    break;
                default: std::unreachable();  // every byte has one of the classes above: no range check
            }
            if (const Tok op = kOneByteOperator[static_cast<unsigned char>(c0)]; op != Tok::Eof) {
                push_via(out, op, p, 1);
                ++p;
                continue;
            }
            pos_ = p;
            next_ = out;
            if (!token()) return false;
            p = pos_;
            out = next_;
        }
        pos_ = p;
        next_ = out;
        return true;  // the parser reports the missing end
    }

    // Reads the name starting at p, writing it through `out`; returns where it ends.
    std::size_t lex_name(std::size_t p, Token*& out) {
        const char* const src = s_.data();
        const std::size_t n = s_.size();
        std::size_t q = p + 1;
        if (bounded_scans_) [[likely]] {
            // Two bytes a step: names are mostly several bytes long. The second
            // byte is read only after the first continued the name.
            while (is_name_char(src[q]) && is_name_char(src[q + 1])) q += 2;
            if (is_name_char(src[q])) ++q;
        } else {
            while (q < n && is_name_char(src[q])) ++q;
        }
        push_via(out, Tok::Name, p, q - p, keyword_of(std::string_view(src + p, q - p)));
        return q;
    }

    // At "}}" / "-}}" in a print tag or "%}" / "-%}" / "+%}" in a statement:
    // writes the end token through `out`, moves past it and applies a '-' strip.
    bool at_tag_end(bool var, Token*& out) {
        const char c0 = s_[pos_];
        const std::size_t len = lexical::tag_end_at(s_, pos_, var);
        if (len == 0) return false;
        push_via(out, var ? Tok::VarEnd : Tok::BlockEnd, pos_, len);
        pos_ += len;
        if (c0 == '-') skip_space();
        return true;
    }

    // Digits with single '_' separators; returns the end or `p` if none.
    std::size_t digit_group(std::size_t p) const {
        if (p >= s_.size() || !is_digit(s_[p])) return p;
        std::size_t q = p;
        while (q < s_.size()) {
            if (is_digit(s_[q]))
                ++q;
            else if (s_[q] == '_' && q + 1 < s_.size() && is_digit(s_[q + 1]))
                ++q;
            else
                break;
        }
        return q;
    }

    std::size_t exponent(std::size_t p) const {
        if (p >= s_.size() || (s_[p] != 'e' && s_[p] != 'E')) return p;
        std::size_t q = p + 1;
        if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
        std::size_t e = digit_group(q);
        return e == q ? p : e;
    }

    std::size_t float_end(std::size_t p) const {
        if (p > 0 && s_[p - 1] == '.') return p;
        std::size_t i = digit_group(p);
        std::size_t frac = i;
        if (i + 1 < s_.size() && s_[i] == '.' && is_digit(s_[i + 1])) frac = digit_group(i + 1);
        std::size_t e = exponent(frac);
        if (e != frac) return e;
        if (frac != i) return frac;
        return p;
    }

    std::size_t integer_end(std::size_t p) const {
        auto prefixed = [&](auto ok) {
            std::size_t q = p + 2;
            while (true) {
                std::size_t r = q;
                if (r < s_.size() && s_[r] == '_') ++r;
                if (r < s_.size() && ok(s_[r]))
                    q = r + 1;
                else
                    break;
            }
            return q;
        };
        if (s_[p] == '0' && p + 1 < s_.size()) {
            char x = static_cast<char>(s_[p + 1] | 0x20);
            std::size_t q = p;
            if (x == 'b')
                q = prefixed([](char c) { return c == '0' || c == '1'; });
            else if (x == 'o')
                q = prefixed([](char c) { return c >= '0' && c <= '7'; });
            else if (x == 'x')
                q = prefixed([](char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); });
            if (q > p + 2) return q;
        }
        if (s_[p] != '0') return digit_group(p);
        std::size_t q = p + 1;
        while (q < s_.size()) {
            std::size_t r = q;
            if (s_[r] == '_') ++r;
            if (r < s_.size() && s_[r] == '0')
                q = r + 1;
            else
                break;
        }
        return q;
    }

    // Every token but names and the one-byte operators, which tag_body reads itself.
    bool token() {
        const char c = s_[pos_];
        const std::size_t start = pos_;
        // Only string literals can hold line breaks; other tokens just move on.
        auto emit = [&](Tok t, std::size_t len) {
            push(t, start, len);
            pos_ = start + len;
            return true;
        };
        if (is_digit(c)) {
            std::size_t f = float_end(pos_);
            if (f != pos_) return emit(Tok::Float, f - pos_);
            return emit(Tok::Integer, integer_end(pos_) - pos_);
        }
        if (c == '\'' || c == '"') {
            // Line breaks are counted on the way (without '\r' in the source, '\n'
            // alone breaks lines), escaped ones included.
            const std::size_t n = s_.size();
            std::size_t q = pos_ + 1;
            int breaks = 0;
            while (q < n && s_[q] != c) {
                if (s_[q] == '\\' && ++q == n) break;
                breaks += s_[q] == '\n';
                ++q;
            }
            if (q >= n) return fail(line_, "unclosed string literal");
            push(Tok::String, start, q + 1 - start);
            if (has_cr_) {
                advance_to(q + 1);
            } else {
                line_ += breaks;
                pos_ = q + 1;
            }
            return true;
        }
        const char n = at(pos_ + 1);
        switch (c) {
            case '/': return n == '/' ? emit(Tok::FloorDiv, 2) : emit(Tok::Div, 1);
            case '*': return n == '*' ? emit(Tok::Pow, 2) : emit(Tok::Mul, 1);
            case '=': return n == '=' ? emit(Tok::Eq, 2) : emit(Tok::Assign, 1);
            case '!':
                if (n == '=') return emit(Tok::Ne, 2);
                break;
            case '>': return n == '=' ? emit(Tok::Ge, 2) : emit(Tok::Gt, 1);
            case '<': return n == '=' ? emit(Tok::Le, 2) : emit(Tok::Lt, 1);
            case '(': open_bracket(')'); return emit(Tok::LParen, 1);
            case '[': open_bracket(']'); return emit(Tok::LBracket, 1);
            case '{': open_bracket('}'); return emit(Tok::LBrace, 1);
            case ')':
            case ']':
            case '}':
                if (open_ == 0 || balance_[open_ - 1] != c) return bad_close(c);
                --open_;
                return emit(c == ')' ? Tok::RParen : c == ']' ? Tok::RBracket : Tok::RBrace, 1);
            default: break;
        }
        return bad_char(c);
    }

    [[gnu::cold]] bool bad_close(char c) {
        if (open_ == 0) return fail(line_, std::string("unexpected '") + c + "'");
        return fail(line_, std::string("unexpected '") + c + "', expected '" + balance_[open_ - 1] + "'");
    }

    [[gnu::cold]] bool bad_char(char c) {
        std::string shown;
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) {
            static const char hex[] = "0123456789abcdef";
            shown = std::string("\\x") + hex[u >> 4] + hex[u & 15];
        } else {
            shown = std::string(1, c);
        }
        return fail(line_, "unexpected character '" + shown + "'");
    }
};

}  // namespace

class Lexer::Impl : public Scanner {
    using Scanner::Scanner;
};

std::string_view keyword_text(Kw kw) {
    switch (kw) {
        case Kw::None: return {};
        case Kw::If: return "if";
        case Kw::Elif: return "elif";
        case Kw::Else: return "else";
        case Kw::Endif: return "endif";
        case Kw::For: return "for";
        case Kw::Endfor: return "endfor";
        case Kw::In: return "in";
        case Kw::Recursive: return "recursive";
        case Kw::Set: return "set";
        case Kw::Endset: return "endset";
        case Kw::With: return "with";
        case Kw::Endwith: return "endwith";
        case Kw::Filter: return "filter";
        case Kw::Endfilter: return "endfilter";
        case Kw::Autoescape: return "autoescape";
        case Kw::Endautoescape: return "endautoescape";
        case Kw::Do: return "do";
        case Kw::Endraw: return "endraw";
        case Kw::Not: return "not";
        case Kw::And: return "and";
        case Kw::Or: return "or";
        case Kw::Is: return "is";
        case Kw::True: return "true";
        case Kw::TrueTitle: return "True";
        case Kw::False: return "false";
        case Kw::FalseTitle: return "False";
        case Kw::NoneLower: return "none";
        case Kw::NoneTitle: return "None";
        case Kw::Loop: return "loop";
        case Kw::Debug: return "debug";
    }
    return {};
}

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
