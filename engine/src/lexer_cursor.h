#pragma once
// What every mode of the lexer shares: the source, the position and line
// in it, and the buffer the tokens go to. The modes (data, tag, raw, comment)
// build on this class; everything here is inline, so that the compiler may
// fold these small members into the scanning loops.

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "lexer.h"
#include "vantrel/engine/lexical.h"

namespace vantrel::engine::detail {

class LexCursor {
public:
    // Begins on `src`, keeping the buffers' storage.
    void start(std::string_view src, bool readable_past_end) {
        s_ = src;
        pos_ = 0;
        line_ = 1;
        has_cr_ = !src.empty() && std::memchr(src.data(), '\r', src.size()) != nullptr;
        bounded_scans_ = (!src.empty() && !lexical::is_name_char(src.back()) && src.back() != ' ') ||
                         (readable_past_end && ends_source(src.data()[src.size()]));
        next_nl_known_ = false;  // found when first needed: most sources never need it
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

protected:
    std::string_view s_;
    // Tokens are written over out_'s existing elements (a reused vector keeps
    // its size from the last run), so the common push is a store and a count.
    std::vector<Token>* out_ = nullptr;
    Token* next_ = nullptr;  // where the next token goes
    Token* end_ = nullptr;   // end of out_'s elements
    Token* base_ = nullptr;  // out_'s first element, spared the load through out_
    std::size_t pos_ = 0;
    int line_ = 1;
    // Without a '\r' anywhere, line counting only has to look for '\n'.
    bool has_cr_ = false;
    // The last byte neither continues a name nor is a space, or the byte just
    // past the source is one ends_source accepts: scans for names and blanks
    // then stop by themselves. A blank scan may stop on the byte past the end;
    // the only cases that byte can reach check for the end.
    bool bounded_scans_ = false;
    Error error_;

    // Starts writing over `out`'s elements.
    void target(std::vector<Token>& out) {
        out_ = &out;
        next_ = out.data();
        end_ = out.data() + out.size();
        base_ = out.data();
    }
    std::size_t count() const { return static_cast<std::size_t>(next_ - out_->data()); }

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

    // Byte at p, or NUL past the end; lets the tag-end checks compare bytes directly.
    char at(std::size_t p) const { return p < s_.size() ? s_[p] : '\0'; }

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

    // Skips white space after a '-' strip marker, counting the line breaks it crosses.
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
                std::size_t k = lexical::space_at(s_, p);
                if (!k) break;
                p += k;
            }
        }
        pos_ = p;
    }

private:
    // Without '\r', once known: the first '\n' at or after pos_ whenever it is
    // not below pos_ (line breaks in data, tags and strings are counted where
    // they are read; only comments and raw blocks come through advance_to).
    std::size_t next_nl_ = 0;
    bool next_nl_known_ = false;

    // What follows a source held in a std::string: its terminating NUL or the
    // line break drop_trailing_newline cut off.
    static bool ends_source(char c) { return c == '\0' || c == '\n' || c == '\r'; }

    [[gnu::noinline]] void grow() {
        const std::size_t used = count();
        // Stretches are short and the buffer is reused: grow from a small start.
        out_->resize(std::max<std::size_t>(out_->size() * 2, 64));
        next_ = out_->data() + used;
        end_ = out_->data() + out_->size();
        base_ = out_->data();
    }

    // Position of the first '\n' at or after `from`, or the source size.
    std::size_t newline_from(std::size_t from) const {
        if (from >= s_.size()) return s_.size();
        const void* hit = std::memchr(s_.data() + from, '\n', s_.size() - from);
        return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data()) : s_.size();
    }
};

}  // namespace vantrel::engine::detail
