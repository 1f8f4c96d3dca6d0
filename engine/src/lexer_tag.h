#pragma once
// The lexer's tag mode: the tokens between "{{" and "}}" or "{%" and "%}".

#include <string>

#include "lexer_cursor.h"

namespace vantrel::engine::detail {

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

}  // namespace vantrel::engine::detail
