#pragma once
// Hand-written, single-pass tokenizer. Tokens are views into the source; the
// source must outlive them. Every step consumes input, so lexing is linear.

#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>
#include <vector>

#include "vantrel/engine/error.h"

namespace vantrel::engine::detail {

enum class Tok : std::uint8_t {
    Eof,
    Data,
    VarBegin,
    VarEnd,
    BlockBegin,
    BlockEnd,
    Name,
    String,   // text includes the quotes, escapes undecoded
    Integer,  // text as written (prefixes, underscores)
    Float,
    Add,
    Sub,
    Div,
    FloorDiv,
    Mul,
    Pow,
    Mod,
    Tilde,
    LBracket,
    RBracket,
    LParen,
    RParen,
    LBrace,
    RBrace,
    Eq,
    Ne,
    Gt,
    Ge,
    Lt,
    Le,
    Assign,
    Dot,
    Colon,
    Pipe,
    Comma,
    Semicolon,
};

// Names the parser gives a meaning to. The lexer resolves each Name token to
// one of these once, so the parser compares a byte instead of text.
enum class Kw : std::uint8_t {
    None,
    If,
    Elif,
    Else,
    Endif,
    For,
    Endfor,
    In,
    Recursive,
    Set,
    Endset,
    With,
    Endwith,
    Filter,
    Endfilter,
    Autoescape,
    Endautoescape,
    Do,
    Endraw,
    Not,
    And,
    Or,
    Is,
    True,
    TrueTitle,
    False,
    FalseTitle,
    NoneLower,
    NoneTitle,
    Loop,  // the last: kKeywordText's size follows it
};

// How a keyword is spelled.
std::string_view keyword_text(Kw kw);

struct Token {
    Tok type = Tok::Eof;
    Kw kw = Kw::None;  // set on Name tokens only
    int line = 1;
    std::string_view text;

    Token() = default;
    Token(Tok t, int l, std::string_view s) : type(t), line(l), text(s) {}
    Token(Tok t, Kw k, int l, std::string_view s) : type(t), kw(k), line(l), text(s) {}
};

std::string_view describe_token(const Token& t);

// Drops one line break ("\n", "\r\n" or "\r") at the very end.
std::string_view drop_trailing_newline(std::string_view source);

// Lexes a source one stretch at a time: a few hundred tokens up to the end
// of a print or statement tag, or the rest of the source and Eof. The parser
// asks for the next stretch when it closes the stretch's last tag, so the
// tokens of a long source are never held at once.
class Lexer {
public:
    // One lexer serves many sources in turn (see start), so a steady stream
    // of compiles allocates nothing for it.
    Lexer();
    ~Lexer();
    Lexer(Lexer&&) noexcept;
    Lexer& operator=(Lexer&&) noexcept;

    // Begins on `source`, which must outlive the lexing. `readable_past_end`
    // as for tokenize.
    void start(std::string_view source, bool readable_past_end);

    // Writes the next stretch over the first elements of `buffer`, then one
    // more Eof as a guard, so an Eof always follows the stretch's last token.
    // On a syntax error returns false, error() holds it, and the buffer
    // starts with a lone Eof.
    bool fill(std::vector<Token>& buffer);
    // Whether the last stretch ended with the source's Eof.
    bool at_end() const { return at_end_; }
    bool failed() const { return failed_; }
    // Whether the source holds a '\r' anywhere.
    bool source_has_cr() const;
    Error& error();

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
    bool failed_ = false;
    bool at_end_ = false;
};

// Tokenizes the whole of `source` into `out` at once, replacing its contents
// (terminated by one Eof token). Passing the same vector again saves reinitialising it. Errors carry
// kind Syntax and a line, but no template name. With `readable_past_end`, the
// caller promises that the byte at source.data()[source.size()] may be read
// (a view of a std::string up to its end or to a dropped line break); when it
// is a NUL or a line break, scans need not check for the end.
std::expected<void, Error> tokenize(std::string_view source, std::vector<Token>& out, bool readable_past_end = false);

}  // namespace vantrel::engine::detail
