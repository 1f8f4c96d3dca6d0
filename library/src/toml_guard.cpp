#include "toml_guard.h"

#include <array>
#include <vector>

namespace vantrel::library::toml_guard {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// toml++ writes control characters in messages with these escapes.
constexpr std::array<std::string_view, 32> kControlEscapes = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000B", "\\f",     "\\r",     "\\u000E", "\\u000F",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001A", "\\u001B", "\\u001C", "\\u001D", "\\u001E", "\\u001F"};

// The stand-in for a non-ASCII character or the point nesting goes too deep: DEL is rejected wherever it appears outside
// a string, and toml++ reports it where it stands.
constexpr char kNonAsciiStandIn = '\x7F';
constexpr std::string_view kNonAsciiStandInText = "\\u007F";
// The stand-in after a header's `[`: toml++ checks for `]` before it enters its key
// parser and rejects the empty header at that very position.
constexpr char kHeaderStandIn = ']';

// Along with quotes and `]`, these are the header starts that check_header lets through.
bool is_bare_key_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           c == '_' || c == '-';
}

// Length of the well-formed UTF-8 sequence at `i`, or 0 when it is malformed.
std::size_t utf8_length(std::string_view s, std::size_t i) {
    // Lead bytes below 0xC2 or above 0xF4 are rejected at once. A truncated sequence, overlong
    // three- or four-byte forms, values past 0x10FFFF and surrogates all give 0. Example: C3 A9
    // gives cp = (0x03 << 6) | 0x29 = 0xE9, so 2.
    const auto b0 = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        n = 2;
        cp = b0 & 0x1Fu;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        n = 3;
        cp = b0 & 0x0Fu;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        n = 4;
        cp = b0 & 0x07u;
    } else {
        return 0;
    }
    if (i + n > s.size()) return 0;
    for (std::size_t k = 1; k < n; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0u) != 0x80u) return 0;
        cp = (cp << 6) | (b & 0x3Fu);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : s_(text) {
        // Starting past the mark keeps columns as toml++ counts them.
        if (s_.starts_with(kByteOrderMark)) i_ = kByteOrderMark.size();
    }

    std::optional<Hazard> run() {
        while (i_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[i_]);
            switch (c) {
                case '\n':
                    newline();
                    // Only outside arrays and inline tables does a line break end the header and
                    // start a fresh top-level key; inside a multi-line array it changes nothing.
                    if (frames_.empty()) {
                        in_header_ = false;
                        top_in_key_ = true;
                        top_segments_ = 1;
                    }
                    continue;
                // Blanks use `continue`, so they keep line_start_ and an indented `[a]` is still a
                // header.
                case ' ':
                case '\t':
                    step();
                    continue;
                case '#':
                    skip_comment();
                    continue;
                case '"':
                case '\'':
                    line_start_ = false;
                    skip_string(static_cast<char>(c));
                    continue;
                case '.':
                    // `[a.b.c]` ends with header_depth_ 3.
                    if (in_header_ && frames_.empty()) {
                        if (++header_depth_ > kMaxDepth) return too_deep();
                    } else if (in_key()) {
                        // Under `[a]` (base 1), `b.c.d = 1` reaches 1 + 3 = 4.
                        ++key_segments();
                        if (key_base() + key_segments() > kMaxDepth) return too_deep();
                    }
                    break;
                case '=':
                    // After `=` the dot in a value such as `1.5` no longer counts as a key
                    // segment.
                    if (in_key()) {
                        if (frames_.empty())
                            top_in_key_ = false;
                        else
                            frames_.back().in_key = false;
                    }
                    break;
                case '[':
                    // Any other `[` opens an array frame.
                    if (frames_.empty() && line_start_ && top_in_key_) {
                        line_start_ = false;
                        in_header_ = true;
                        header_depth_ = 1;
                        if (auto h = check_header()) return h;
                        // check_header has stepped past `[` or `[[` but not the blanks, which the
                        // loop then reads normally.
                        continue;
                    }
                    if (auto h = open(false)) return h;
                    break;
                case '{':
                    if (auto h = open(true)) return h;
                    break;
                case ',':
                    // Each pair in an inline table starts a new one-segment key; in an array a
                    // comma changes nothing.
                    if (!frames_.empty() && frames_.back().inline_table) {
                        frames_.back().in_key = true;
                        frames_.back().segments = 1;
                    }
                    break;
                case ']':
                case '}':
                    // Pops the innermost frame whatever its kind; a header's closing `]` finds no
                    // frame and does nothing.
                    if (!frames_.empty()) frames_.pop_back();
                    break;
                default:
                    if (c >= 0x80) {
                        const std::size_t n = utf8_length(s_, i_);
                        // Malformed UTF-8 is the parser's to report.
                        if (n == 0) return std::nullopt;
                        // The hazard spans the whole sequence, so defuse replaces it with a single
                        // byte.
                        return Hazard{Hazard::Kind::NonAscii, i_, n, line_, column_};
                    }
                    break;
            }
            // Any byte that reaches here, `.` or `=` included, means `[` later on this line cannot
            // open a header.
            line_start_ = false;
            step();
        }
        return std::nullopt;
    }

private:
    // Advance over one byte; columns count code points, so continuation bytes do not.
    void step() {
        if ((static_cast<unsigned char>(s_[i_]) & 0xC0u) != 0x80u) ++column_;
        ++i_;
    }
    void newline() {
        ++i_;
        ++line_;
        column_ = 1;
        line_start_ = true;
    }
    bool at(std::size_t k, char c) const { return k < s_.size() && s_[k] == c; }

    // An array or inline table opens inside a value; its depth counts the tables
    // that the dotted keys above it create.
    struct Frame {
        bool inline_table;
        std::size_t depth;
        std::size_t segments;  // of the key being read (inline tables)
        bool in_key;
    };

    bool in_key() const {
        // Arrays hold values only, so inside one no dot counts as a key segment.
        return frames_.empty() ? top_in_key_ : frames_.back().inline_table && frames_.back().in_key;
    }
    std::size_t& key_segments() { return frames_.empty() ? top_segments_ : frames_.back().segments; }
    std::size_t key_base() const { return frames_.empty() ? header_depth_ : frames_.back().depth; }
    // Example: under `[a]`, `b.c = [` opens at 1 + 2 = 3; an array inside it opens at 4.
    std::size_t value_depth() const {
        if (frames_.empty()) return header_depth_ + top_segments_;
        const Frame& f = frames_.back();
        return f.inline_table ? f.depth + f.segments : f.depth + 1;
    }
    std::optional<Hazard> open(bool inline_table) {
        const std::size_t depth = value_depth();
        if (depth > kMaxDepth) return too_deep();
        // A frame starts with one key segment and, for an inline table only, reading a key.
        frames_.push_back(Frame{inline_table, depth, 1, inline_table});
        return std::nullopt;
    }
    Hazard too_deep() const { return Hazard{Hazard::Kind::TooDeep, i_, 1, line_, column_}; }

    void skip_comment() {
        while (i_ < s_.size() && s_[i_] != '\n') step();
    }

    // `[` or `[[`, blanks, then what toml++ hands to its key parser unchecked.
    std::optional<Hazard> check_header() {
        // Each `[` adds a level: `[[x]]` gives depth 2 before any dot.
        step();
        if (at(i_, '[')) {
            step();
            ++header_depth_;  // the array of tables holds the table
        }
        // Blanks are measured with a separate index and column, so i_ stays put and the main loop
        // steps over them again.
        std::size_t k = i_;
        std::uint32_t col = column_;
        while (k < s_.size() && (s_[k] == ' ' || s_[k] == '\t')) {
            ++k;
            ++col;
        }
        // Text that ends in the header leaves nothing to guard.
        if (k >= s_.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(s_[k]);
        // `]` is the empty header, which the parser rejects without entering its key parser.
        if (is_bare_key_char(c) || c == '"' || c == '\'' || c == ']') return std::nullopt;
        std::size_t n = 1;
        if (c >= 0x80) {
            n = utf8_length(s_, k);
            if (n == 0) return std::nullopt;
        }
        return Hazard{Hazard::Kind::HeaderKeyStart, k, n, line_, col};
    }

    void skip_string(char quote) {
        const bool multi = at(i_ + 1, quote) && at(i_ + 2, quote);
        const bool escapes = quote == '"';
        if (!multi) {
            step();
            while (i_ < s_.size()) {
                const char c = s_[i_];
                // The line break is left for the main loop, which counts the line.
                if (c == '\n') return;  // unterminated: the parser says so
                if (c == quote) {
                    step();
                    return;
                }
                // Only basic strings have escapes; skipping the escaped byte keeps an escaped
                // quote from closing the string.
                if (escapes && c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') step();
                step();
            }
            return;
        }
        step();
        step();
        step();
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n') {
                newline();
                continue;
            }
            if (c == quote && at(i_ + 1, quote) && at(i_ + 2, quote)) {
                // A closing run may carry up to two quotes of content before it.
                for (int k = 0; k < 5 && at(i_, quote); ++k) step();
                return;
            }
            if (escapes && c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') step();
            step();
        }
    }

    std::string_view s_;
    std::size_t i_ = 0;
    std::uint32_t line_ = 1;
    std::uint32_t column_ = 1;
    std::vector<Frame> frames_;
    // Outside any value: a `[` first on its line opens a header, whose dotted key
    // sets the depth the following key/value lines start from.
    bool line_start_ = true;
    bool in_header_ = false;
    // Zero at the root, so root keys count from their own segments.
    std::size_t header_depth_ = 0;
    bool top_in_key_ = true;
    std::size_t top_segments_ = 1;
};

std::string quote_char(std::string_view text, const Hazard& hazard) {
    if (hazard.length == 0) return {};
    const auto c = static_cast<unsigned char>(text[hazard.offset]);
    if (c < 0x20) return std::string(kControlEscapes[c]);
    if (c == 0x7F) return std::string(kNonAsciiStandInText);
    return std::string(text.substr(hazard.offset, hazard.length));
}

}  // namespace

// A fresh Scanner per call, so no state carries over between texts.
std::optional<Hazard> find_hazard(std::string_view text) { return Scanner(text).run(); }

std::string defuse(std::string_view text, const Hazard& hazard) {
    std::string out;
    out.reserve(text.size());
    out.append(text.substr(0, hazard.offset));
    // One byte stands for the whole character, so the parser reports the same line and code-point
    // column. A too-deep hazard swaps the `.`, `[` or `{` it stands on.
    out.push_back(hazard.kind == Hazard::Kind::HeaderKeyStart ? kHeaderStandIn : kNonAsciiStandIn);
    out.append(text.substr(hazard.offset + hazard.length));
    return out;
}

std::string hazard_message(std::string_view text, const Hazard& hazard,
                           std::string_view parser_message) {
    // The parser's message is not used for this kind.
    if (hazard.kind == Hazard::Kind::TooDeep) return "recursion limit exceeded";
    const std::string seen = "'" + quote_char(text, hazard) + "'";
    if (hazard.kind == Hazard::Kind::HeaderKeyStart)
        return "Error while parsing key: expected bare key starting character or string "
               "delimiter, saw " +
               seen;
    const std::string stand_in = "'" + std::string(kNonAsciiStandInText) + "'";
    std::string message(parser_message);
    if (const auto at = message.find(stand_in); at != std::string::npos)
        return message.replace(at, stand_in.size(), seen);
    // Keep the parser's "Error while parsing <what>: " lead-in.
    const auto colon = message.find(": ");
    // With no `: ` in the message the lead-in is empty.
    const std::string lead = colon == std::string::npos ? std::string() : message.substr(0, colon + 2);
    return lead + "unexpected character " + seen;
}

}  // namespace vantrel::library::toml_guard
