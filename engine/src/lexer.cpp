#include "lexer.h"

#include <array>
#include <cstring>
#include <string>

namespace vantrel::engine::detail {

namespace {

// Byte length of the white space character at `p` (Python's str.isspace set,
// which is what `\s` matches in Jinja's patterns), or 0.
std::size_t space_at(std::string_view s, std::size_t p) {
  auto c = static_cast<unsigned char>(s[p]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d) || (c >= 0x1c && c <= 0x1f)) return 1;
  if (c < 0x80) return 0;
  auto b = [&](std::size_t i) -> unsigned { return i < s.size() ? static_cast<unsigned char>(s[i]) : 0u; };
  if (c == 0xc2 && (b(p + 1) == 0x85 || b(p + 1) == 0xa0)) return 2;
  if (c == 0xe1 && b(p + 1) == 0x9a && b(p + 2) == 0x80) return 3;
  if (c == 0xe2 && b(p + 1) == 0x80) {
    unsigned d = b(p + 2);
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && b(p + 1) == 0x81 && b(p + 2) == 0x9f) return 3;
  if (c == 0xe3 && b(p + 1) == 0x80 && b(p + 2) == 0x80) return 3;
  return 0;
}

// Length of the white space character that ends `s`, or 0.
std::size_t space_before(std::string_view s) {
  std::size_t n = s.size();
  if (n == 0) return 0;
  for (std::size_t len = 1; len <= 3 && len <= n; ++len) {
    std::size_t p = n - len;
    auto c = static_cast<unsigned char>(s[p]);
    if (len > 1 && c < 0xc0) continue;  // not a lead byte
    if (space_at(s, p) == len) return len;
  }
  return 0;
}

std::string_view rstrip(std::string_view s) {
  while (std::size_t k = space_before(s)) s.remove_suffix(k);
  return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Byte classes for names: 1 = may start a name, 2 = may continue one.
constexpr auto kNameClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) {
    const bool start = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80;
    t[c] = static_cast<std::uint8_t>((start ? 1 : 0) | (start || (c >= '0' && c <= '9') ? 2 : 0));
  }
  return t;
}();

bool is_name_start(char c) { return kNameClass[static_cast<unsigned char>(c)] & 1; }
bool is_name_char(char c) { return kNameClass[static_cast<unsigned char>(c)] & 2; }

class Lexer {
 public:
  Lexer(std::string_view src, std::vector<Token>& out) : s_(src), out_(out) {}

  std::expected<void, Error> run() {
    while (pos_ < s_.size()) {
      std::size_t tag = find_tag(pos_);
      std::size_t end = tag == std::string_view::npos ? s_.size() : tag;
      std::size_t data_index = out_.size();
      bool have_data = end > pos_;
      if (have_data) {
        out_.emplace_back(Tok::Data, line_, s_.substr(pos_, end - pos_));
        advance_to(end);
      }
      if (tag == std::string_view::npos) break;
      char kind = s_[tag + 1];
      char sign = tag + 2 < s_.size() ? s_[tag + 2] : '\0';
      if (sign == '-' && have_data) {
        Token& d = out_[data_index];
        d.text = rstrip(d.text);
        if (d.text.empty()) out_.pop_back();
      }
      std::expected<void, Error> r;
      if (kind == '#') r = comment();
      else if (kind == '%' && raw_begin()) r = raw();
      else r = tag_body(kind == '{' ? Tok::VarBegin : Tok::BlockBegin);
      if (!r) return r;
    }
    out_.push_back({Tok::Eof, line_, {}});
    return {};
  }

 private:
  std::string_view s_;
  std::vector<Token>& out_;
  std::size_t pos_ = 0;
  int line_ = 1;
  std::vector<char> balance_;

  static Error fail(int line, std::string detail) { return Error{ErrorKind::Syntax, std::move(detail), {}, line}; }

  // Counts line breaks ("\r\n" as one) in [pos_, to) and moves there.
  void advance_to(std::size_t to) {
    const std::size_t n = to - pos_;
    if (n <= 16) {
      for (std::size_t i = pos_; i < to; ++i) {
        char c = s_[i];
        if (c == '\n') ++line_;
        else if (c == '\r' && (i + 1 >= s_.size() || s_[i + 1] != '\n')) ++line_;
      }
    } else if (!std::memchr(s_.data() + pos_, '\r', n)) {
      const char* p = s_.data() + pos_;
      const char* e = s_.data() + to;
      while ((p = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(e - p))))) {
        ++line_;
        ++p;
      }
    } else {
      for (std::size_t i = pos_; i < to; ++i) {
        char c = s_[i];
        if (c == '\n') ++line_;
        else if (c == '\r' && (i + 1 >= s_.size() || s_[i + 1] != '\n')) ++line_;
      }
    }
    pos_ = to;
  }

  void skip_space() {
    std::size_t p = pos_;
    while (p < s_.size()) {
      const char c = s_[p];
      if (c == ' ' || c == '\t') {
        ++p;
        continue;
      }
      if (c == '\n') {
        advance_to(p + 1);  // counts this break and any lone '\r' skipped before it
        p = pos_;
        continue;
      }
      if (static_cast<unsigned char>(c) > ' ' && static_cast<unsigned char>(c) < 0x80) break;
      std::size_t k = space_at(s_, p);
      if (!k) break;
      p += k;
    }
    if (p != pos_) advance_to(p);
  }

  std::size_t find_tag(std::size_t from) const {
    while (from + 1 < s_.size()) {
      const void* hit = std::memchr(s_.data() + from, '{', s_.size() - from - 1);
      if (!hit) return std::string_view::npos;
      std::size_t p = static_cast<std::size_t>(static_cast<const char*>(hit) - s_.data());
      char n = s_[p + 1];
      if (n == '{' || n == '%' || n == '#') return p;
      from = p + 1;
    }
    return std::string_view::npos;
  }

  bool starts(std::size_t p, std::string_view w) const { return s_.substr(p, w.size()) == w; }
  // Byte at p, or NUL past the end; lets the tag-end checks compare bytes directly.
  char at(std::size_t p) const { return p < s_.size() ? s_[p] : '\0'; }

  std::size_t skip_space_from(std::size_t p) const {
    while (p < s_.size()) {
      std::size_t k = space_at(s_, p);
      if (!k) break;
      p += k;
    }
    return p;
  }

  // "{%" [-+] ws* "raw" ws* ("-%}" | "%}") at pos_.
  bool raw_begin() const {
    std::size_t p = pos_ + 2;
    if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) ++p;
    p = skip_space_from(p);
    if (!starts(p, "raw")) return false;
    p = skip_space_from(p + 3);
    return starts(p, "-%}") || starts(p, "%}");
  }

  std::expected<void, Error> raw() {
    int begin_line = line_;
    std::size_t p = pos_ + 2;
    if (s_[p] == '-' || s_[p] == '+') ++p;
    p = skip_space_from(p);
    p = skip_space_from(p + 3);
    bool strip_after = s_[p] == '-';
    p += strip_after ? 3 : 2;
    advance_to(p);
    if (strip_after) skip_space();
    std::size_t content = pos_;
    for (std::size_t q = content; (q = s_.find("{%", q)) != std::string_view::npos; q += 2) {
      std::size_t r = q + 2;
      char sign = r < s_.size() ? s_[r] : '\0';
      if (sign == '-' || sign == '+') ++r;
      r = skip_space_from(r);
      if (!starts(r, "endraw")) continue;
      r = skip_space_from(r + 6);
      std::size_t end_len = starts(r, "-%}") || starts(r, "+%}") ? 3 : starts(r, "%}") ? 2 : 0;
      if (!end_len) continue;
      std::string_view text = s_.substr(content, q - content);
      if (sign == '-') text = rstrip(text);
      if (!text.empty()) out_.emplace_back(Tok::Data, line_, text);
      advance_to(r + end_len);
      if (s_[r] == '-') skip_space();
      return {};
    }
    return std::unexpected(fail(begin_line, "missing end of raw directive"));
  }

  std::expected<void, Error> comment() {
    int begin_line = line_;
    std::size_t content = pos_ + 2;
    if (content < s_.size() && (s_[content] == '-' || s_[content] == '+')) ++content;
    std::size_t k = s_.find("#}", content);
    if (k == std::string_view::npos) return std::unexpected(fail(begin_line, "missing end of comment tag"));
    bool strip_after = k > content && s_[k - 1] == '-';
    advance_to(k + 2);
    if (strip_after) skip_space();
    return {};
  }

  std::expected<void, Error> tag_body(Tok begin) {
    out_.emplace_back(begin, line_, s_.substr(pos_, 2));
    std::size_t p = pos_ + 2;
    if (p < s_.size() && (s_[p] == '-' || s_[p] == '+')) ++p;
    advance_to(p);
    balance_.clear();
    const bool var = begin == Tok::VarBegin;
    while (true) {
      skip_space();
      if (pos_ >= s_.size()) return {};  // the parser reports the missing end
      if (balance_.empty()) {
        const char c0 = s_[pos_];
        if (var) {
          if ((c0 == '}' && at(pos_ + 1) == '}') || (c0 == '-' && at(pos_ + 1) == '}' && at(pos_ + 2) == '}')) {
            bool strip = c0 == '-';
            out_.emplace_back(Tok::VarEnd, line_, s_.substr(pos_, strip ? 3 : 2));
            advance_to(pos_ + (strip ? 3 : 2));
            if (strip) skip_space();
            return {};
          }
        } else if ((c0 == '%' && at(pos_ + 1) == '}') ||
                   ((c0 == '-' || c0 == '+') && at(pos_ + 1) == '%' && at(pos_ + 2) == '}')) {
          bool sign = s_[pos_] != '%';
          out_.emplace_back(Tok::BlockEnd, line_, s_.substr(pos_, sign ? 3 : 2));
          advance_to(pos_ + (sign ? 3 : 2));
          if (s_[pos_ - 3] == '-' && sign) skip_space();
          return {};
        }
      }
      auto r = token();
      if (!r) return r;
    }
  }

  // Digits with single '_' separators; returns the end or `p` if none.
  std::size_t digit_group(std::size_t p) const {
    if (p >= s_.size() || !is_digit(s_[p])) return p;
    std::size_t q = p;
    while (q < s_.size()) {
      if (is_digit(s_[q])) ++q;
      else if (s_[q] == '_' && q + 1 < s_.size() && is_digit(s_[q + 1])) ++q;
      else break;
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
        if (r < s_.size() && ok(s_[r])) q = r + 1;
        else break;
      }
      return q;
    };
    if (s_[p] == '0' && p + 1 < s_.size()) {
      char x = static_cast<char>(s_[p + 1] | 0x20);
      std::size_t q = p;
      if (x == 'b') q = prefixed([](char c) { return c == '0' || c == '1'; });
      else if (x == 'o') q = prefixed([](char c) { return c >= '0' && c <= '7'; });
      else if (x == 'x') q = prefixed([](char c) { return is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); });
      if (q > p + 2) return q;
    }
    if (s_[p] != '0') return digit_group(p);
    std::size_t q = p + 1;
    while (q < s_.size()) {
      std::size_t r = q;
      if (s_[r] == '_') ++r;
      if (r < s_.size() && s_[r] == '0') q = r + 1;
      else break;
    }
    return q;
  }

  std::expected<void, Error> token() {
    char c = s_[pos_];
    std::size_t start = pos_;
    // Only string literals can hold line breaks; other tokens just move on.
    auto emit = [&](Tok t, std::size_t len) {
      out_.emplace_back(t, line_, std::string_view(s_.data() + start, len));
      pos_ = start + len;
    };
    if (is_digit(c)) {
      std::size_t f = float_end(pos_);
      if (f != pos_) { emit(Tok::Float, f - pos_); return {}; }
      emit(Tok::Integer, integer_end(pos_) - pos_);
      return {};
    }
    if (is_name_start(c)) {
      std::size_t q = pos_ + 1;
      while (q < s_.size() && is_name_char(s_[q])) ++q;
      emit(Tok::Name, q - pos_);
      return {};
    }
    if (c == '\'' || c == '"') {
      std::size_t q = pos_ + 1;
      while (q < s_.size() && s_[q] != c) q += s_[q] == '\\' ? 2 : 1;
      if (q >= s_.size()) return std::unexpected(fail(line_, "unclosed string literal"));
      out_.emplace_back(Tok::String, line_, s_.substr(start, q + 1 - start));
      advance_to(q + 1);
      return {};
    }
    char n = pos_ + 1 < s_.size() ? s_[pos_ + 1] : '\0';
    switch (c) {
      case '/': if (n == '/') return emit(Tok::FloorDiv, 2), std::expected<void, Error>{}; emit(Tok::Div, 1); return {};
      case '*': if (n == '*') return emit(Tok::Pow, 2), std::expected<void, Error>{}; emit(Tok::Mul, 1); return {};
      case '=': if (n == '=') return emit(Tok::Eq, 2), std::expected<void, Error>{}; emit(Tok::Assign, 1); return {};
      case '!': if (n == '=') return emit(Tok::Ne, 2), std::expected<void, Error>{}; break;
      case '>': if (n == '=') return emit(Tok::Ge, 2), std::expected<void, Error>{}; emit(Tok::Gt, 1); return {};
      case '<': if (n == '=') return emit(Tok::Le, 2), std::expected<void, Error>{}; emit(Tok::Lt, 1); return {};
      case '+': emit(Tok::Add, 1); return {};
      case '-': emit(Tok::Sub, 1); return {};
      case '%': emit(Tok::Mod, 1); return {};
      case '~': emit(Tok::Tilde, 1); return {};
      case '.': emit(Tok::Dot, 1); return {};
      case ':': emit(Tok::Colon, 1); return {};
      case '|': emit(Tok::Pipe, 1); return {};
      case ',': emit(Tok::Comma, 1); return {};
      case ';': emit(Tok::Semicolon, 1); return {};
      case '(': balance_.push_back(')'); emit(Tok::LParen, 1); return {};
      case '[': balance_.push_back(']'); emit(Tok::LBracket, 1); return {};
      case '{': balance_.push_back('}'); emit(Tok::LBrace, 1); return {};
      case ')':
      case ']':
      case '}': {
        if (balance_.empty()) return std::unexpected(fail(line_, std::string("unexpected '") + c + "'"));
        char want = balance_.back();
        if (want != c)
          return std::unexpected(fail(line_, std::string("unexpected '") + c + "', expected '" + want + "'"));
        balance_.pop_back();
        emit(c == ')' ? Tok::RParen : c == ']' ? Tok::RBracket : Tok::RBrace, 1);
        return {};
      }
      default: break;
    }
    std::string shown;
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) {
      static const char hex[] = "0123456789abcdef";
      shown = std::string("\\x") + hex[u >> 4] + hex[u & 15];
    } else {
      shown = std::string(1, c);
    }
    return std::unexpected(fail(line_, "unexpected character '" + shown + "'"));
  }
};

}  // namespace

std::string_view drop_trailing_newline(std::string_view s) {
  if (s.ends_with("\r\n")) s.remove_suffix(2);
  else if (s.ends_with('\n') || s.ends_with('\r')) s.remove_suffix(1);
  return s;
}

std::expected<void, Error> tokenize(std::string_view source, std::vector<Token>& out) {
  out.reserve(source.size() / 2 + 8);
  return Lexer(source, out).run();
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
