#pragma once
// The lexer's tag mode: names, literals, operators and brackets up to the
// end of a print or statement tag. Keywords are resolved here, once per name.
// Only lexer.cpp includes this header: its members are inline, so that the
// data mode's loop folds them in and keeps the scanning state in registers
// from one tag to the next.

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "lexer_cursor.h"

namespace vantrel::engine::detail {

namespace tag_mode {

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// How each keyword is spelled, indexed by Kw.
inline constexpr std::array<std::string_view, static_cast<std::size_t>(Kw::Loop) + 1> kKeywordText = {
    "",       "if",   "elif",    "else",   "endif",     "for",        "endfor",        "in",   "recursive", "set",
    "endset", "with", "endwith", "filter", "endfilter", "autoescape", "endautoescape", "do",   "endraw",    "not",
    "and",    "or",   "is",      "true",   "True",      "false",      "False",         "none", "None",      "loop",
};

// Where a name's keyword, if it is one, sits in kKeywordAt: a hash that
// gives every keyword a slot of its own (kKeywordAt's construction checks
// that), so a name costs one comparison.
constexpr std::size_t keyword_slot(std::string_view w) {
    const char* const d = w.data();
    return (static_cast<unsigned char>(d[0]) * 9u + static_cast<unsigned char>(d[w.size() - 1]) * 2u + w.size() * 16u) %
           64;
}

struct KeywordSlot {
    std::uint8_t size = 0;  // of the keyword's text; 0 for an empty slot
    Kw kw = Kw::None;
};

inline constexpr auto kKeywordAt = [] {
    std::array<KeywordSlot, 64> t{};
    for (std::size_t k = 1; k < kKeywordText.size(); ++k) {
        KeywordSlot& slot = t[keyword_slot(kKeywordText[k])];
        if (slot.kw != Kw::None) throw "two keywords share a slot: change keyword_slot";
        slot = {static_cast<std::uint8_t>(kKeywordText[k].size()), static_cast<Kw>(k)};
    }
    return t;
}();

template <class T>
inline T load(const char* p) {
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Whether the `n` bytes at `a` and at `b` are equal, for 2 <= n <= 16: two
// loads from each side, overlapping where n is no power of two.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    if (n >= 8)
        return load<std::uint64_t>(a) == load<std::uint64_t>(b) &&
               load<std::uint64_t>(a + n - 8) == load<std::uint64_t>(b + n - 8);
    if (n >= 4)
        return load<std::uint32_t>(a) == load<std::uint32_t>(b) &&
               load<std::uint32_t>(a + n - 4) == load<std::uint32_t>(b + n - 4);
    return load<std::uint16_t>(a) == load<std::uint16_t>(b) &&
           load<std::uint16_t>(a + n - 2) == load<std::uint16_t>(b + n - 2);
}

// The keyword `w` (not empty) spells, or Kw::None. Kept out of line, so that
// lex_name stays small enough to fold into the scanning loop.
[[gnu::noinline]] inline Kw keyword_of(std::string_view w) {
    const KeywordSlot slot = kKeywordAt[keyword_slot(w)];
    if (slot.size != w.size()) return Kw::None;  // every keyword is two bytes long at least
    const bool same = same_bytes(w.data(), kKeywordText[static_cast<std::size_t>(slot.kw)].data(), w.size());
    return same ? slot.kw : Kw::None;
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

inline constexpr auto kTagByte = [] {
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
inline constexpr auto kOneByteOperator = [] {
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

}  // namespace tag_mode

class LexTag : public LexCursor {
protected:
    // At "{{" or "{%" (`begin` tells which): writes the tag's tokens up to
    // and including its end, or to the end of the source when it stays open
    // (the parser reports that). False on a syntax error.
    bool scan_tag(Tok begin);

private:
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

    bool tag_tokens(bool print);
    std::size_t other_byte(std::size_t p, Token*& out);
    std::size_t lex_name(std::size_t p, Token*& out);
    bool at_tag_end(bool print, Token*& out);
    bool token();
    bool string_literal();
    bool symbol();
    bool close_bracket(char c);
    std::size_t digit_group(std::size_t p) const;
    std::size_t exponent(std::size_t p) const;
    std::size_t float_end(std::size_t p) const;
    std::size_t integer_end(std::size_t p) const;
    [[gnu::cold]] bool bad_close(char c);
    [[gnu::cold]] bool bad_char(char c);
};

// Forced inline (with tag_tokens): the data mode calls this once a tag, and
// a call would save and reload the scanning state every time.
[[gnu::always_inline]] inline bool LexTag::scan_tag(Tok begin) {
    push(begin, pos_, 2);
    pos_ += 2;
    if (pos_ < s_.size() && lexical::is_strip_marker(s_[pos_])) ++pos_;
    open_ = 0;
    return tag_tokens(begin == Tok::VarBegin);
}

// The tokens of a print (`print`) or statement tag after its opening.
[[gnu::always_inline]] inline bool LexTag::tag_tokens(bool print) {
    // The output cursor lives in a register here: token stores could alias
    // next_, so the member would be read and written back around every one
    // of them. next_ catches up before every call that writes through it,
    // and on the way out.
    Token* out = next_;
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
        switch (tag_mode::kTagByte[static_cast<unsigned char>(c0)]) {
            case tag_mode::TagByte::Blank: ++p; continue;
            case tag_mode::TagByte::Newline:
                if (p == n) [[unlikely]]
                    continue;  // the byte past the end: leave the loop
                ++line_;
                ++p;
                continue;
            case tag_mode::TagByte::Name: p = lex_name(p, out); continue;
            case tag_mode::TagByte::MayEnd:
                if (open_ == 0) {
                    pos_ = p;
                    if (at_tag_end(print, out)) {
                        next_ = out;
                        return true;
                    }
                }
                break;
            case tag_mode::TagByte::Symbol: break;
            case tag_mode::TagByte::Other:
                if (p == n) [[unlikely]]
                    continue;  // the byte past the end: leave the loop
                if (const std::size_t after = other_byte(p, out); after != p) {
                    p = after;
                    continue;
                }
                break;
            default: std::unreachable();  // every byte has one of the classes above: no range check
        }
        if (const Tok op = tag_mode::kOneByteOperator[static_cast<unsigned char>(c0)]; op != Tok::Eof) {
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

// At a byte of class Other: rarer white space (other controls, "\r",
// Unicode spaces) or a name starting with a non-ASCII byte. Returns where it
// ends, p itself for neither.
inline std::size_t LexTag::other_byte(std::size_t p, Token*& out) {
    if (const std::size_t k = lexical::space_at(s_, p)) {
        if (s_[p] == '\r' && (p + 1 >= s_.size() || s_[p + 1] != '\n')) ++line_;
        return p + k;
    }
    return lexical::is_name_start(s_[p]) ? lex_name(p, out) : p;
}

// Reads the name starting at p, writing it through `out`; returns where it ends.
inline std::size_t LexTag::lex_name(std::size_t p, Token*& out) {
    const char* const src = s_.data();
    const std::size_t n = s_.size();
    std::size_t q = p + 1;
    if (bounded_scans_) [[likely]] {
        // Two bytes a step: names are mostly several bytes long. The second
        // byte is read only after the first continued the name.
        while (lexical::is_name_char(src[q]) && lexical::is_name_char(src[q + 1])) q += 2;
        if (lexical::is_name_char(src[q])) ++q;
    } else {
        while (q < n && lexical::is_name_char(src[q])) ++q;
    }
    push_via(out, Tok::Name, p, q - p, tag_mode::keyword_of(std::string_view(src + p, q - p)));
    return q;
}

// At "}}" / "-}}" in a print tag or "%}" / "-%}" / "+%}" in a statement:
// writes the end token through `out`, moves past it and applies a '-' strip.
inline bool LexTag::at_tag_end(bool print, Token*& out) {
    const char c0 = s_[pos_];
    const std::size_t len = lexical::tag_end_at(s_, pos_, print);
    if (len == 0) return false;
    push_via(out, print ? Tok::VarEnd : Tok::BlockEnd, pos_, len);
    pos_ += len;
    if (c0 == '-') skip_space();
    return true;
}

// Every token but names and the one-byte operators, which scan_tag reads itself.
inline bool LexTag::token() {
    const char c = s_[pos_];
    if (tag_mode::is_digit(c)) {
        const std::size_t start = pos_;
        const std::size_t f = float_end(start);
        pos_ = f != start ? f : integer_end(start);
        push(f != start ? Tok::Float : Tok::Integer, start, pos_ - start);
        return true;
    }
    if (c == '\'' || c == '"') return string_literal();
    return symbol();
}

// A quoted literal, escapes left for the parser. Line breaks are counted on
// the way (without '\r' in the source, '\n' alone breaks lines), escaped ones
// included.
inline bool LexTag::string_literal() {
    const char quote = s_[pos_];
    const std::size_t n = s_.size();
    std::size_t q = pos_ + 1;
    int breaks = 0;
    while (q < n && s_[q] != quote) {
        if (s_[q] == '\\' && ++q == n) break;
        breaks += s_[q] == '\n';
        ++q;
    }
    if (q >= n) return fail(line_, "unclosed string literal");
    push(Tok::String, pos_, q + 1 - pos_);
    if (has_cr_) {
        advance_to(q + 1);
    } else {
        line_ += breaks;
        pos_ = q + 1;
    }
    return true;
}

// Operators of one or two bytes that may start a longer one, and brackets.
inline bool LexTag::symbol() {
    const char c = s_[pos_];
    const char n = at(pos_ + 1);
    // Only string literals can hold line breaks; other tokens just move on.
    auto emit = [&](Tok t, std::size_t len) {
        push(t, pos_, len);
        pos_ += len;
        return true;
    };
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
        case ')': return close_bracket(c) && emit(Tok::RParen, 1);
        case ']': return close_bracket(c) && emit(Tok::RBracket, 1);
        case '}': return close_bracket(c) && emit(Tok::RBrace, 1);
        default: break;
    }
    return bad_char(c);
}

// Takes `c` off the bracket stack, or fails where it closes no open bracket.
inline bool LexTag::close_bracket(char c) {
    if (open_ == 0 || balance_[open_ - 1] != c) return bad_close(c);
    --open_;
    return true;
}

// Digits with single '_' separators; returns the end or `p` if none.
inline std::size_t LexTag::digit_group(std::size_t p) const {
    if (p >= s_.size() || !tag_mode::is_digit(s_[p])) return p;
    std::size_t q = p;
    while (q < s_.size()) {
        if (tag_mode::is_digit(s_[q]))
            ++q;
        else if (s_[q] == '_' && q + 1 < s_.size() && tag_mode::is_digit(s_[q + 1]))
            ++q;
        else
            break;
    }
    return q;
}

inline std::size_t LexTag::exponent(std::size_t p) const {
    if (p >= s_.size() || (s_[p] != 'e' && s_[p] != 'E')) return p;
    std::size_t q = p + 1;
    if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
    std::size_t e = digit_group(q);
    return e == q ? p : e;
}

inline std::size_t LexTag::float_end(std::size_t p) const {
    if (p > 0 && s_[p - 1] == '.') return p;
    std::size_t i = digit_group(p);
    std::size_t frac = i;
    if (i + 1 < s_.size() && s_[i] == '.' && tag_mode::is_digit(s_[i + 1])) frac = digit_group(i + 1);
    std::size_t e = exponent(frac);
    if (e != frac) return e;
    if (frac != i) return frac;
    return p;
}

inline std::size_t LexTag::integer_end(std::size_t p) const {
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
            q = prefixed([](char c) { return tag_mode::is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); });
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

inline bool LexTag::bad_close(char c) {
    if (open_ == 0) return fail(line_, std::string("unexpected '") + c + "'");
    return fail(line_, std::string("unexpected '") + c + "', expected '" + balance_[open_ - 1] + "'");
}

inline bool LexTag::bad_char(char c) {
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

}  // namespace vantrel::engine::detail
