#include "toml_prescan.h"

#include "vantrel/engine/utf8.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace vantrel::library::toml_prescan {

namespace {

using engine::utf8::decode;
using engine::utf8::kByteOrderMark;

// toml++ writes control characters in messages with these escapes.
constexpr std::array<std::string_view, 32> kControlEscapes = {
    "\\u0000", "\\u0001", "\\u0002", "\\u0003", "\\u0004", "\\u0005", "\\u0006", "\\u0007",
    "\\b",     "\\t",     "\\n",     "\\u000B", "\\f",     "\\r",     "\\u000E", "\\u000F",
    "\\u0010", "\\u0011", "\\u0012", "\\u0013", "\\u0014", "\\u0015", "\\u0016", "\\u0017",
    "\\u0018", "\\u0019", "\\u001A", "\\u001B", "\\u001C", "\\u001D", "\\u001E", "\\u001F"};

// The stand-in for most hazards: DEL is rejected wherever it appears outside a string
// and is no valid escape, and toml++ reports it where it stands.
constexpr char kNonAsciiStandIn = '\x7F';
constexpr std::string_view kNonAsciiStandInText = "\\u007F";
// The stand-in after a header's `[`: toml++ checks for `]` before it enters its key
// parser and rejects the empty header at that very position.
constexpr char kHeaderStandIn = ']';

bool is_bare_key_char(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string escape_for(std::uint32_t cp) {
    char buf[16];
    if (cp <= 0xFFFF)
        std::snprintf(buf, sizeof buf, "\\u%04X", static_cast<unsigned>(cp));
    else
        std::snprintf(buf, sizeof buf, "\\U%08X", static_cast<unsigned>(cp));
    return buf;
}

struct Edit {
    std::size_t offset;
    std::size_t length;
    std::string replacement;
};

class Prescanner {
public:
    explicit Prescanner(std::string_view text) : s_(text) {
        if (s_.starts_with(kByteOrderMark)) i_ = kByteOrderMark.size();
    }

    Prescan run() {
        Prescan out;
        out.hazard = scan();
        if (out.hazard) {
            const Hazard& h = *out.hazard;
            if (h.kind == Hazard::Kind::HeaderKeyStart)
                edits_.push_back(Edit{h.offset, h.length, std::string(1, kHeaderStandIn)});
            else if (h.kind != Hazard::Kind::TimeStart || h.length > 1)
                edits_.push_back(Edit{h.offset, h.length, std::string(1, kNonAsciiStandIn)});
        }
        if (!edits_.empty()) {
            out.edited = true;
            out.text.reserve(s_.size() + 16 * edits_.size());
            std::size_t at = 0;
            for (const Edit& e : edits_) {
                out.text.append(s_.substr(at, e.offset - at));
                out.text.append(e.replacement);
                at = e.offset + e.length;
            }
            if (out.hazard) {
                // Keep the hazard's character when it is its own stand-in.
                const Hazard& h = *out.hazard;
                out.text.append(s_.substr(at, h.offset + h.length - std::min(at, h.offset + h.length)));
                out.text.push_back('\n');
            } else {
                out.text.append(s_.substr(at));
            }
        }
        out.shifts = std::move(shifts_);
        return out;
    }

private:
    std::optional<Hazard> scan() {
        while (i_ < s_.size() && !stopped_)
            if (auto h = scan_char(static_cast<unsigned char>(s_[i_]))) return h;
        return std::nullopt;
    }

    // One character outside strings and comments, with whatever it opens. After
    // each, `in_token_` says whether the next character continues a bare value:
    // toml++ reads one ahead up to a blank, a line break, `,`, `]`, `}` or `#`.
    std::optional<Hazard> scan_char(unsigned char c) {
        switch (c) {
            case '\n': scan_newline(); return std::nullopt;
            case ' ':
            case '\t':
                in_token_ = false;
                step();
                return std::nullopt;
            case '#':
                in_token_ = false;
                skip_comment();
                return std::nullopt;
            case '"':
            case '\'': return scan_quote(static_cast<char>(c));
            case '.': return scan_dot();
            case '=': scan_equals(); return std::nullopt;
            case '[': return scan_open(false);
            case '{': return scan_open(true);
            case ',': scan_comma(); return std::nullopt;
            case '}':
            case ']': return scan_close(static_cast<char>(c));
            default: return scan_other(c);
        }
    }

    // Past the character at i_, which leaves the next one in a bare value or not.
    void consume(bool token) {
        line_start_ = false;
        in_token_ = token;
        step();
    }

    void scan_newline() {
        in_token_ = false;
        newline();
        if (frames_.empty()) {
            in_header_ = false;
            top_in_key_ = true;
            top_segments_ = 1;
        }
    }

    std::optional<Hazard> scan_quote(char quote) {
        if (in_token_ && !in_key() && !in_header_) return Hazard{Hazard::Kind::Stray, i_, 1, line_, column_};
        in_token_ = false;
        line_start_ = false;
        return skip_string(quote);
    }

    std::optional<Hazard> scan_dot() {
        if (in_header_ && frames_.empty()) {
            if (++header_depth_ > kMaxDepth) return too_deep();
            if (++table_names_ > kMaxTableNames) return too_many_tables();
        } else if (in_key()) {
            ++key_segments();
            if (key_base() + key_segments() > kMaxDepth) return too_deep();
            if (++table_names_ > kMaxTableNames) return too_many_tables();
        }
        consume(true);
        return std::nullopt;
    }

    void scan_equals() {
        const bool ends_key = in_key();
        if (ends_key) {
            if (frames_.empty())
                top_in_key_ = false;
            else
                frames_.back().in_key = false;
        }
        consume(!ends_key);
    }

    // `[` or `{`: a table header first on a line, or an array or inline table.
    std::optional<Hazard> scan_open(bool inline_table) {
        // Inside a bare value toml++ reads a bracket as part of it.
        if (in_token_ && !in_key()) {
            consume(true);
            return std::nullopt;
        }
        if (!inline_table && frames_.empty() && line_start_ && top_in_key_) {
            if (++table_names_ > kMaxTableNames) return too_many_tables();
            line_start_ = false;
            in_header_ = true;
            header_depth_ = 1;
            return check_header();
        }
        if (auto h = open(inline_table)) return h;
        consume(false);
        return std::nullopt;
    }

    void scan_comma() {
        if (!frames_.empty() && frames_.back().inline_table) {
            frames_.back().in_key = true;
            frames_.back().segments = 1;
        }
        consume(false);
    }

    std::optional<Hazard> scan_close(char c) {
        if (c == '}' && !frames_.empty() && !frames_.back().inline_table)
            return Hazard{Hazard::Kind::Stray, i_, 1, line_, column_};
        if (!frames_.empty()) frames_.pop_back();
        consume(false);
        return std::nullopt;
    }

    std::optional<Hazard> scan_other(unsigned char c) {
        if (c >= 0x80) {
            auto h = non_ascii(i_, column_);
            stopped_ = !h;  // malformed UTF-8: the parser stops there
            return h;
        }
        if (c >= '0' && c <= '9' && !in_key() && !in_header_ && !in_token_)
            if (auto h = check_time_start()) return h;
        consume(true);
        return std::nullopt;
    }

    static bool is_digit(char c) { return c >= '0' && c <= '9'; }

    // `YYYY-MM-DDT` (or `t`): toml++ parses a time next whatever the next character.
    // The `T` becomes a blank, so the parser reads the date alone and stops at the
    // next character with its own message.
    std::optional<Hazard> check_time_start() {
        if (auto h = check_lone_digit()) return h;
        constexpr std::string_view kShape = "dddd-dd-ddT";
        if (i_ + kShape.size() >= s_.size()) return std::nullopt;
        for (std::size_t k = 0; k < kShape.size(); ++k) {
            const char c = s_[i_ + k];
            const bool fits = kShape[k] == 'd' ? is_digit(c) : kShape[k] == 'T' ? (c == 'T' || c == 't') : c == '-';
            if (!fits) return std::nullopt;
        }
        const std::size_t at = i_ + kShape.size();
        const auto x = static_cast<unsigned char>(s_[at]);
        if (is_digit(static_cast<char>(x)) || x == ' ' || x == '\t' || x == '\n' || x == '\r' || x == ']' || x == '}' ||
            x == ',' || x == '#')
            return std::nullopt;
        const engine::utf8::CodePoint cp = decode(s_, at);
        if (!cp.valid) return std::nullopt;
        edits_.push_back(Edit{at - 1, 1, " "});
        return Hazard{Hazard::Kind::TimeStart, at, cp.size, line_, column_ + static_cast<std::uint32_t>(kShape.size())};
    }

    // Advance over one byte; columns count code points, so continuation bytes do not.
    void step() {
        if (!engine::utf8::is_continuation(s_[i_])) ++column_;
        ++i_;
    }
    void newline() {
        ++i_;
        ++line_;
        column_ = 1;
        line_start_ = true;
    }
    bool at(std::size_t k, char c) const { return k < s_.size() && s_[k] == c; }

    // Malformed UTF-8 is the parser's to report, and it does so before anything else.
    std::optional<Hazard> non_ascii(std::size_t offset, std::uint32_t column) const {
        const engine::utf8::CodePoint cp = decode(s_, offset);
        if (!cp.valid) return std::nullopt;
        return Hazard{Hazard::Kind::NonAscii, offset, cp.size, line_, column};
    }

    // An array or inline table opens inside a value; its depth counts the tables
    // that the dotted keys above it create.
    struct Frame {
        bool inline_table;
        std::size_t depth;
        std::size_t segments;  // of the key being read (inline tables)
        bool in_key;
    };

    bool in_key() const { return frames_.empty() ? top_in_key_ : frames_.back().inline_table && frames_.back().in_key; }
    std::size_t& key_segments() { return frames_.empty() ? top_segments_ : frames_.back().segments; }
    std::size_t key_base() const { return frames_.empty() ? header_depth_ : frames_.back().depth; }
    std::size_t value_depth() const {
        if (frames_.empty()) return header_depth_ + top_segments_;
        const Frame& f = frames_.back();
        return f.inline_table ? f.depth + f.segments : f.depth + 1;
    }
    std::optional<Hazard> open(bool inline_table) {
        const std::size_t depth = value_depth();
        if (depth > kMaxDepth) return too_deep();
        frames_.push_back(Frame{inline_table, depth, 1, inline_table});
        return std::nullopt;
    }
    Hazard too_deep() const { return Hazard{Hazard::Kind::TooDeep, i_, 1, line_, column_}; }
    Hazard too_many_tables() const { return Hazard{Hazard::Kind::TooManyTables, i_, 1, line_, column_}; }

    void skip_comment() {
        while (i_ < s_.size() && s_[i_] != '\n') step();
    }

    // `[` or `[[`, blanks, then what toml++ hands to its key parser unchecked.
    std::optional<Hazard> check_header() {
        step();
        if (at(i_, '[')) {
            step();
            ++header_depth_;  // the array of tables holds the table
        }
        std::size_t k = i_;
        std::uint32_t col = column_;
        while (k < s_.size() && is_blank(s_[k])) {
            ++k;
            ++col;
        }
        if (k >= s_.size()) return std::nullopt;
        const auto c = static_cast<unsigned char>(s_[k]);
        if (is_bare_key_char(c) || c == '"' || c == '\'' || c == ']') return std::nullopt;
        const engine::utf8::CodePoint cp = decode(s_, k);
        if (!cp.valid) return std::nullopt;
        return Hazard{Hazard::Kind::HeaderKeyStart, k, cp.size, line_, col};
    }

    std::optional<Hazard> skip_string(char quote) {
        const bool multi = at(i_ + 1, quote) && at(i_ + 2, quote);
        const bool escapes = quote == '"';
        if (!multi) {
            step();
            while (i_ < s_.size()) {
                const char c = s_[i_];
                if (c == '\n') return std::nullopt;  // unterminated: the parser says so
                if (c == quote) {
                    step();
                    return std::nullopt;
                }
                if (escapes && c == '\\' && i_ + 1 < s_.size() && s_[i_ + 1] != '\n') step();
                step();
            }
            return std::nullopt;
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
                return std::nullopt;
            }
            if (escapes && c == '\\') {
                if (auto h = skip_escape()) return h;
                continue;
            }
            step();
        }
        return std::nullopt;
    }

    // At a backslash inside a multi-line basic string, where toml++ asks its broken
    // blank test about the next character, and after a line-ending backslash about
    // the first character it does not skip.
    std::optional<Hazard> skip_escape() {
        const std::size_t next = i_ + 1;
        if (next >= s_.size()) {
            step();
            return std::nullopt;
        }
        const auto n = static_cast<unsigned char>(s_[next]);
        if (n >= 0x80) {
            if (auto h = non_ascii(next, column_ + 1)) return h;
            step();  // malformed UTF-8 follows: the parser stops there
            return std::nullopt;
        }
        if (n != ' ' && n != '\t' && n != '\n' && n != '\r') {
            step();
            step();
            return std::nullopt;
        }
        std::size_t k = next;
        while (k < s_.size() && is_blank(s_[k])) ++k;
        const bool line_end = at(k, '\n') || (at(k, '\r') && at(k + 1, '\n'));
        if (!line_end) {
            // Not a line ending: invalid, and the parser says so unless it first
            // asks the blank test about a non-ASCII character.
            if (k < s_.size() && static_cast<unsigned char>(s_[k]) >= 0x80)
                if (auto h = non_ascii(k, column_ + static_cast<std::uint32_t>(k - i_))) return h;
            step();
            return std::nullopt;
        }
        step();
        while (i_ < s_.size()) {
            const char c = s_[i_];
            if (c == '\n')
                newline();
            else if (is_blank(c) || c == '\r')
                step();
            else
                break;
        }
        if (i_ < s_.size() && static_cast<unsigned char>(s_[i_]) >= 0x80) {
            const engine::utf8::CodePoint cp = decode(s_, i_);
            if (!cp.valid) return std::nullopt;  // malformed: the parser stops here
            std::string escape = escape_for(cp.value);
            shifts_.push_back(Shift{line_, column_, static_cast<std::uint32_t>(escape.size() - 1)});
            edits_.push_back(Edit{i_, cp.size, std::move(escape)});
            i_ += cp.size;
            ++column_;
        }
        return std::nullopt;
    }

    static bool ends_value(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f' || c == ',' || c == ']' ||
               c == '}' || c == '#';
    }

    // A bare value of ten characters (underscores not counted) with `-` as the fifth
    // and eighth, a blank, one digit and a value terminator: toml++ reads on past the
    // blank for a time, judging the ten characters only roughly, and asserts that
    // more than the one digit follows.
    std::optional<Hazard> check_lone_digit() const {
        std::size_t j = i_;
        std::size_t count = 0;
        bool dashes = true;
        for (; j < s_.size() && !ends_value(s_[j]); ++j) {
            if (static_cast<unsigned char>(s_[j]) >= 0x80) return std::nullopt;
            if (s_[j] == '_') continue;
            if ((count == 4 || count == 7) && s_[j] != '-') dashes = false;
            ++count;
        }
        if (count != 10 || !dashes || j + 2 >= s_.size()) return std::nullopt;
        if (s_[j] != ' ' || !is_digit(s_[j + 1]) || !ends_value(s_[j + 2])) return std::nullopt;
        return Hazard{Hazard::Kind::Stray, j + 1, 1, line_, column_ + static_cast<std::uint32_t>(j + 1 - i_)};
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
    std::size_t header_depth_ = 0;
    bool top_in_key_ = true;
    std::size_t top_segments_ = 1;
    bool in_token_ = false;  // the next character would continue a bare value or key
    bool stopped_ = false;   // at malformed UTF-8, which the parser reports first
    std::size_t table_names_ = 0;
    std::vector<Edit> edits_;
    std::vector<Shift> shifts_;
};

std::string quote_char(std::string_view text, const Hazard& hazard) {
    const auto c = static_cast<unsigned char>(text[hazard.offset]);
    if (c < 0x20) return std::string(kControlEscapes[c]);
    if (c == 0x7F) return std::string(kNonAsciiStandInText);
    return std::string(text.substr(hazard.offset, hazard.length));
}

}  // namespace

Prescan prescan(std::string_view text) { return Prescanner(text).run(); }

std::uint32_t original_column(const std::vector<Shift>& shifts, std::uint32_t line, std::uint32_t column) {
    auto it = std::ranges::lower_bound(shifts, line, {}, &Shift::line);
    std::uint32_t extra = 0;
    for (; it != shifts.end() && it->line == line; ++it) {
        const std::uint32_t escaped_at = it->column + extra;
        if (column <= escaped_at) break;
        if (column <= escaped_at + it->extra) return it->column;
        extra += it->extra;
    }
    return column - extra;
}

std::string hazard_message(std::string_view text, const Hazard& hazard, std::string_view parser_message) {
    if (hazard.kind == Hazard::Kind::TooDeep) return std::string(limits::kDepthExceeded);
    if (hazard.kind == Hazard::Kind::TooManyTables)
        return "more than " + std::to_string(kMaxTableNames) + " table headers and dotted keys in one document";
    const std::string seen = quote_char(text, hazard);
    if (hazard.kind == Hazard::Kind::HeaderKeyStart)
        return "Error while parsing key: expected bare key starting character or string "
               "delimiter, saw '" +
               seen + "'";
    std::string message(parser_message);
    if (const auto at = message.find(kNonAsciiStandInText); at != std::string::npos)
        return message.replace(at, kNonAsciiStandInText.size(), seen);
    if (message.find("control character") == std::string::npos && !message.empty()) return message;
    // Keep the parser's "Error while parsing <what>: " lead-in.
    const auto colon = message.find(": ");
    const std::string lead = colon == std::string::npos ? std::string() : message.substr(0, colon + 2);
    return lead + "unexpected character '" + seen + "'";
}

}  // namespace vantrel::library::toml_prescan
