// Filters over text.
#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "filter_table.h"
#include "filters_common.h"
#include "text.h"
#include "vantrel/engine/lexical.h"

namespace vantrel::engine::builtin {

namespace {

Result string_result(Context& ctx, std::string s) {
    if (auto ok = check_size(ctx, s.size()); !ok) return std::unexpected(ok.error());
    return Value(std::move(s));
}

// The one-argument text filters.
template <std::string (*F)(std::string_view)>
Result map_text(std::string_view name, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
    if (input.is_string()) return Result(std::in_place, F(input.as_string()));
    return Result(std::in_place, F(to_text(input)));
}

std::string identity(std::string_view s) { return std::string(s); }

template <void (*F)(std::string&, std::string_view)>
std::expected<void, Error> append_text(std::string_view name, const Value& input, const CallArgs& args,
                                       std::string& out) {
    if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
    F(out, TextOf(input).view());
    return {};
}

// The value form of an appending filter.
Result from_appender(FilterAppendFn append, Context& ctx, const Value& input, const CallArgs& args) {
    std::string out;
    if (auto ok = append(ctx, input, args, out); !ok) return std::unexpected(std::move(ok.error()));
    return Result(std::in_place, std::move(out));
}

std::expected<void, Error> a_lower(Context&, const Value& input, const CallArgs& args, std::string& out) {
    return append_text<text::append_lower>("lower", input, args, out);
}
std::expected<void, Error> a_upper(Context&, const Value& input, const CallArgs& args, std::string& out) {
    return append_text<text::append_upper>("upper", input, args, out);
}
Result f_lower(Context& ctx, const Value& input, const CallArgs& args) {
    return keep_safe(input, from_appender(a_lower, ctx, input, args));
}
Result f_upper(Context& ctx, const Value& input, const CallArgs& args) {
    return keep_safe(input, from_appender(a_upper, ctx, input, args));
}
Result f_capitalize(Context&, const Value& input, const CallArgs& args) {
    return keep_safe(input, map_text<text::capitalize>("capitalize", input, args));
}
Result f_string(Context&, const Value& input, const CallArgs& args) {
    if (input.is_string()) {
        if (auto ok = args::none_allowed(args, "string"); !ok) return std::unexpected(ok.error());
        return input;
    }
    return map_text<identity>("string", input, args);
}
Result f_safe(Context& ctx, const Value& input, const CallArgs& args) {
    auto r = f_string(ctx, input, args);
    if (r) r->add_mark(Mark::Safe);
    return r;
}

Result f_pprint(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "pprint"); !ok) return std::unexpected(ok.error());
    return Value(repr(input));
}

// Jinja2's title: words begin after runs of '-', whitespace, '(', '{', '[', '<'.
bool title_separator(char32_t cp) {
    return cp == '-' || cp == '(' || cp == '{' || cp == '[' || cp == '<' || text::is_space(cp);
}

Result f_title(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "title"); !ok) return std::unexpected(ok.error());
    const std::string s = to_text(input);
    std::string out;
    out.reserve(s.size());
    bool word_start = true;
    for (std::size_t i = 0; i < s.size();) {
        const text::CodePoint cp = text::decode(s, i);
        const std::string_view raw = std::string_view(s).substr(i, cp.size);
        i += cp.size;
        if (cp.valid && title_separator(cp.value)) {
            out += raw;
            word_start = true;
            continue;
        }
        out += word_start ? text::upper(raw) : text::lower(raw);
        word_start = false;
    }
    return Value(std::move(out));
}

Result f_center(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"width"}, "center");
    if (!b) return std::unexpected(b.error());
    auto width = args::to_int((*b)[0], 80, "width");
    if (!width) return std::unexpected(width.error());
    std::string s = to_text(input);
    const auto len = static_cast<std::int64_t>(text::length(s));
    if (*width <= len) return keep_safe(input, Value(std::move(s)));
    const std::int64_t margin = *width - len;
    if (auto ok = check_size(ctx, s.size() + static_cast<std::size_t>(margin)); !ok) return std::unexpected(ok.error());
    // CPython's str.center puts the odd space on the left only when width is odd.
    const std::int64_t left = margin / 2 + (margin & *width & 1);
    std::string out(static_cast<std::size_t>(left), ' ');
    out += s;
    out.append(static_cast<std::size_t>(margin - left), ' ');
    return keep_safe(input, Value(std::move(out)));
}

Result f_escape(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "escape"); !ok) return std::unexpected(ok.error());
    if (is_safe(input)) return input;  // escaped already
    std::string out;
    append_html_escaped(out, TextOf(input).view());
    return safe_text(std::move(out));
}

Result f_forceescape(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "forceescape"); !ok) return std::unexpected(ok.error());
    std::string out;
    append_html_escaped(out, to_text(input));
    return safe_text(std::move(out));
}

std::expected<void, Error> a_format(Context& ctx, const Value& input, const CallArgs& args, std::string& out) {
    if (!args.positional.empty() && !args.keyword.empty()) {
        return fail(ErrorKind::BadArgument, "format cannot take positional and keyword arguments at the same time");
    }
    const TextOf text_of(input);
    const std::string_view fmt = text_of.view();
    if (args.keyword.empty()) return append_percent_format(ctx, out, fmt, args.positional, true);
    Map::Entries entries;
    entries.reserve(args.keyword.size());
    for (const auto& [k, v] : args.keyword) entries.emplace_back(std::string(k), v);
    const Value mapping = Value::make_map(Map::from_entries(std::move(entries), DuplicateKeys::KeepLast));
    return append_percent_format(ctx, out, fmt, std::span<const Value>(&mapping, 1), false);
}

// An argument as a safe format string takes it under autoescape: text
// (and the printed form of containers) escaped unless safe; numbers as
// they are, so that %d and %f still apply.
Value escaped_argument(const Value& v) {
    if (v.is_string() || v.is_list() || v.is_map()) {
        std::string out;
        append_escaped_unless_safe(out, v);
        return safe_text(std::move(out));
    }
    return v;
}

Result f_format(Context& ctx, const Value& input, const CallArgs& args) {
    // Outside autoescape blocks, formatting a safe string escapes nothing and
    // gives plain text, as `+` and `~` do there.
    if (!is_safe(input) || !ctx.autoescape()) return from_appender(a_format, ctx, input, args);
    std::vector<Value> positional;
    positional.reserve(args.positional.size());
    for (const Value& v : args.positional) positional.push_back(escaped_argument(v));
    std::vector<KeywordArg> keyword;
    keyword.reserve(args.keyword.size());
    for (const auto& [k, v] : args.keyword) keyword.emplace_back(k, escaped_argument(v));
    auto r = from_appender(a_format, ctx, input, CallArgs{positional, keyword});
    if (r) r->add_mark(Mark::Safe);
    return r;
}

Result f_indent(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"width", "first", "blank"}, "indent");
    if (!b) return std::unexpected(b.error());
    std::string indention;
    if ((*b)[0] != nullptr && (*b)[0]->is_string()) {
        indention = (*b)[0]->as_string();
    } else {
        auto width = args::to_int((*b)[0], 4, "width");
        if (!width) return std::unexpected(width.error());
        if (auto ok = check_size(ctx, static_cast<std::size_t>(std::max<std::int64_t>(*width, 0))); !ok) {
            return std::unexpected(ok.error());
        }
        indention.assign(static_cast<std::size_t>(std::max<std::int64_t>(*width, 0)), ' ');
    }
    auto first = args::to_bool((*b)[1], false);
    if (!first) return std::unexpected(first.error());
    auto blank = args::to_bool((*b)[2], false);
    if (!blank) return std::unexpected(blank.error());

    std::string s = to_text(input);
    s += '\n';  // Jinja2 appends this so that a trailing line break survives splitlines
    const auto lines = text::splitlines(s);
    std::string out;
    std::size_t budget = s.size() + lines.size() * (indention.size() + 1) + indention.size();
    if (auto ok = check_size(ctx, budget); !ok) return std::unexpected(ok.error());
    out.reserve(budget);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) {
            out += '\n';
            if (*blank || !lines[i].empty()) out += indention;
        }
        out += lines[i];
    }
    if (*first) out.insert(0, indention);
    return keep_safe(input, Value(std::move(out)));
}

Result f_replace(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"old", "new", "count"}, "replace");
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing("replace", "old"));
    if (!b->has(1)) return std::unexpected(args::missing("replace", "new"));
    std::int64_t count = -1;
    if (b->given(2)) {
        auto c = args::to_int((*b)[2], -1, "count");
        if (!c) return std::unexpected(c.error());
        count = *c;
    }
    std::string s = to_text(input);
    const std::string old = to_text(*(*b)[0]);
    std::string with = to_text(*(*b)[1]);
    // Under autoescape, when the input or an argument is safe, the
    // replacement works on escaped text as a safe string's replace does: the
    // input and the new text escaped unless safe, the old text as it is; the
    // result is safe. Otherwise it is plain text, escaped when printed.
    const bool autoescape = ctx.autoescape() && (is_safe(input) || is_safe(*(*b)[0]) || is_safe(*(*b)[1]));
    if (autoescape) {
        s.clear();
        with.clear();
        append_escaped_unless_safe(s, input);
        append_escaped_unless_safe(with, *(*b)[1]);
    }
    // Bound the result before building it: each replacement grows it by at most this much.
    if (with.size() > old.size()) {
        std::size_t n = text::count(s, old);
        if (count >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(count));
        if (auto ok = check_size(ctx, s.size() + n * (with.size() - old.size())); !ok)
            return std::unexpected(ok.error());
    }
    Value out(text::replace(s, old, with, count));
    if (autoescape) out.add_mark(Mark::Safe);
    return out;
}

// A few named character references; numeric ones are handled in general.
constexpr std::pair<std::string_view, char32_t> kEntities[] = {
    {"amp", '&'},      {"apos", '\''},     {"bull", 0x2022},  {"copy", 0xA9},    {"deg", 0xB0},     {"euro", 0x20AC},
    {"gt", '>'},       {"hellip", 0x2026}, {"laquo", 0xAB},   {"ldquo", 0x201C}, {"lsquo", 0x2018}, {"lt", '<'},
    {"mdash", 0x2014}, {"middot", 0xB7},   {"nbsp", 0xA0},    {"ndash", 0x2013}, {"quot", '"'},     {"raquo", 0xBB},
    {"rdquo", 0x201D}, {"reg", 0xAE},      {"rsquo", 0x2019}, {"trade", 0x2122},
};

std::string unescape_html(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '&') {
            out += s[i++];
            continue;
        }
        // An entity is at most 32 bytes long: the search for its end reads no
        // further, so that a text of bare '&'s is read once, not once each.
        const std::size_t found = s.substr(i + 1, 32).find(';');
        const std::size_t semi = found == std::string_view::npos ? found : i + 1 + found;
        if (semi != std::string_view::npos) {
            const std::string_view name = s.substr(i + 1, semi - i - 1);
            if (name.size() >= 2 && name[0] == '#') {
                const bool hex = name[1] == 'x' || name[1] == 'X';
                const std::string_view digits = name.substr(hex ? 2 : 1);
                std::uint32_t cp = 0;
                bool ok = !digits.empty() && digits.size() <= 8;
                for (char c : digits) {
                    if (!ok) break;
                    int d = -1;
                    if (c >= '0' && c <= '9')
                        d = c - '0';
                    else if (hex && c >= 'a' && c <= 'f')
                        d = c - 'a' + 10;
                    else if (hex && c >= 'A' && c <= 'F')
                        d = c - 'A' + 10;
                    if (d < 0)
                        ok = false;
                    else
                        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(d);
                }
                if (ok) {
                    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = text::kReplacement;
                    text::append_utf8(out, cp);
                    i = semi + 1;
                    continue;
                }
            } else {
                const auto it = std::find_if(std::begin(kEntities), std::end(kEntities),
                                             [&](const auto& e) { return e.first == name; });
                if (it != std::end(kEntities)) {
                    text::append_utf8(out, it->second);
                    i = semi + 1;
                    continue;
                }
            }
        }
        out += s[i++];
    }
    return out;
}

Result f_striptags(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "striptags"); !ok) return std::unexpected(ok.error());
    const std::string s = to_text(input);
    const std::string_view value(s);
    std::string kept;
    std::size_t pos = 0;
    bool found = false;
    for (std::size_t start; (start = value.find('<', pos)) != std::string_view::npos;) {
        std::size_t end;
        if (value.substr(start, 4) == "<!--") {
            end = value.find("-->", start + 4);
            if (end == std::string_view::npos) break;
            end += 3;
        } else {
            end = value.find('>', start);
            if (end == std::string_view::npos) break;
            end += 1;
        }
        kept += value.substr(pos, start - pos);
        pos = end;
        found = true;
    }
    if (found) {
        kept += value.substr(pos);
    } else {
        kept = s;
    }
    std::string collapsed;
    for (std::string_view word : text::split_whitespace(kept)) {
        if (!collapsed.empty()) collapsed += ' ';
        collapsed += word;
    }
    return Value(unescape_html(collapsed));
}

std::expected<void, Error> a_trim(Context& ctx, const Value& input, const CallArgs& args, std::string& out) {
    auto b = args::bind(args, {"chars"}, "trim");
    if (!b) return std::unexpected(b.error());
    const TextOf s(input);
    std::optional<std::string_view> chars;
    if (b->given(0)) {
        auto c = args::to_str((*b)[0], "", "chars");
        if (!c) return std::unexpected(c.error());
        // Decoded on every call, an argument the call's charge leaves out.
        if (auto ok = ctx.charge(c->size() / detail::cost::kInputBytesPerUnit); !ok) return std::unexpected(ok.error());
        chars = *c;
    }
    out += text::strip(s.view(), text::Side::Both, chars);
    return {};
}
Result f_trim(Context& ctx, const Value& input, const CallArgs& args) {
    return keep_safe(input, from_appender(a_trim, ctx, input, args));
}

std::expected<void, Error> a_truncate(Context&, const Value& input, const CallArgs& args, std::string& out) {
    auto b = args::bind(args, {"length", "killwords", "end", "leeway"}, "truncate");
    if (!b) return std::unexpected(b.error());
    auto length = args::to_int((*b)[0], 255, "length");
    if (!length) return std::unexpected(length.error());
    auto killwords = args::to_bool((*b)[1], false);
    if (!killwords) return std::unexpected(killwords.error());
    auto end = args::to_str((*b)[2], "...", "end");
    if (!end) return std::unexpected(end.error());
    auto leeway = args::to_int(b->given(3) ? (*b)[3] : nullptr, 5, "leeway");
    if (!leeway) return std::unexpected(leeway.error());
    const auto end_len = static_cast<std::int64_t>(b->has(2) ? text::length(*end) : 3);  // "..." by default
    if (*length < end_len) {
        return fail(ErrorKind::BadArgument,
                    "expected length >= " + std::to_string(end_len) + ", got " + std::to_string(*length));
    }
    if (*leeway < 0) return fail(ErrorKind::BadArgument, "expected leeway >= 0, got " + std::to_string(*leeway));
    const TextOf text_of(input);
    const std::string_view s = text_of.view();
    const auto bytes = static_cast<std::int64_t>(s.size());
    if (bytes <= *length) {  // no more code points than bytes: it fits
        out += s;
        return {};
    }
    // ASCII text (the usual case) counts code points by bytes. Only the
    // first length + leeway + 1 of them decide: when that many bytes are
    // ASCII, the text is too long and the head is among them.
    const std::int64_t decisive = *length + std::min(*leeway, bytes) + 1;
    bool ascii = decisive <= bytes && text::is_ascii(s.substr(0, static_cast<std::size_t>(decisive)));
    if (!ascii) {
        ascii = text::is_ascii(s);
        const auto len = static_cast<std::int64_t>(ascii ? s.size() : text::length(s));
        if (len <= *length || len - *length <= *leeway) {
            out += s;
            return {};
        }
    }
    const auto keep = static_cast<std::size_t>(*length - end_len);
    std::string_view head = s.substr(0, ascii ? keep : text::offset_of(s, keep));
    if (!*killwords) {
        const std::size_t space = head.rfind(' ');
        if (space != std::string_view::npos) head = head.substr(0, space);
    }
    out += head;
    out += *end;
    return {};
}
Result f_truncate(Context& ctx, const Value& input, const CallArgs& args) {
    auto r = from_appender(a_truncate, ctx, input, args);
    // A safe text cut short stays safe when what was cut off is replaced by
    // an ending that needs no escaping (Jinja2 escapes the ending instead).
    if (r && is_safe(input)) {
        auto b = args::bind(args, {"length", "killwords", "end", "leeway"}, "truncate");  // bound before: cannot fail
        const bool cut = r->as_string() != input.as_string();
        if (!cut || !b->has(2) || to_text(*(*b)[2]).find_first_of("&<>\"'") == std::string::npos)
            r->add_mark(Mark::Safe);
    }
    return r;
}

// url quoting: unreserved characters stay, everything else is %XX of its UTF-8 bytes.
void append_url_quoted(std::string& out, std::string_view s, bool for_query) {
    static const char hex[] = "0123456789ABCDEF";
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' ||
                           c == '.' || c == '-' || c == '~' || (!for_query && c == '/');
        if (plain) {
            out += c;
        } else if (for_query && c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hex[u >> 4];
            out += hex[u & 15];
        }
    }
}

Result f_urlencode(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "urlencode"); !ok) return std::unexpected(ok.error());
    std::string out;
    if (input.is_map()) {
        for (const auto& [k, v] : input.as_map()) {
            if (!out.empty()) out += '&';
            append_url_quoted(out, k, true);
            out += '=';
            append_url_quoted(out, to_text(v), true);
        }
        return Value(std::move(out));
    }
    if (input.is_list()) {
        bool first = true;
        for (const Value& item : input.as_list()) {
            auto pair = iterate(item);
            if (!pair) return std::unexpected(pair.error());
            if ((*pair)->size() != 2) {
                return fail(ErrorKind::InvalidOperation, "urlencode expects a list of (key, value) pairs");
            }
            if (!first) out += '&';
            first = false;
            append_url_quoted(out, to_text((**pair)[0]), true);
            out += '=';
            append_url_quoted(out, to_text((**pair)[1]), true);
        }
        return Value(std::move(out));
    }
    append_url_quoted(out, to_text(input), false);
    return Value(std::move(out));
}

Result f_wordcount(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "wordcount"); !ok) return std::unexpected(ok.error());
    const std::string s = to_text(input);
    std::int64_t words = 0;
    bool in_word = false;
    for (std::size_t i = 0; i < s.size();) {
        const text::CodePoint cp = text::decode(s, i);
        i += cp.size;
        const bool w = cp.valid && text::is_word(cp.value);
        if (w && !in_word) ++words;
        in_word = w;
    }
    return Value(words);
}

// Code points of one paragraph, so chunks can be measured and cut by index.
using U32 = std::u32string;

// Regex [^\d\W]: word characters that are not digits ('_' included).
bool is_letter(char32_t c) { return text::is_word(c) && !text::is_digit(c); }
bool is_word_punct(char32_t c) {
    return text::is_word(c) || c == '!' || c == '"' || c == '\'' || c == '&' || c == '.' || c == ',' || c == '?';
}

// A piece of the paragraph: chunks are views, so cutting a long word into
// lines costs nothing per cut.
struct Chunk {
    Chunk(std::u32string_view t) : text(t) {
        // Dropping blank chunks uses Unicode whitespace, as str.strip() does.
        for (std::size_t i = t.size(); i > 0; --i) {
            if (!text::is_space(t[i - 1])) {
                solid_end = i;
                break;
            }
        }
    }
    std::u32string_view text;
    std::size_t solid_end = 0;  // just past the last non-whitespace code point
    bool blank() const { return solid_end == 0; }
    void remove_prefix(std::size_t n) {
        text.remove_prefix(n);
        solid_end = solid_end > n ? solid_end - n : 0;
    }
};

// Splits like textwrap's chunking: runs of string.whitespace (no other white
// space breaks a line), and words, which with
// `hyphens` also break after a hyphen between letters ("long-winded" ->
// "long-", "winded") and around em-dashes ("--").
//
// Chunks are read one at a time as the wrapping takes them, so that wrapping
// holds one line's chunks, never the whole paragraph's.
class ChunkReader {
public:
    ChunkReader(const U32& para, bool hyphens) : s_(para), hyphens_(hyphens) {}

    bool empty() {
        fill();
        return !next_;
    }
    // The next chunk; the reader must not be empty. Cutting a prefix off it
    // leaves the rest as the next chunk.
    Chunk& peek() {
        fill();
        return *next_;
    }
    void pop() { next_.reset(); }

private:
    void fill() {
        if (!next_ && i_ < s_.size()) next_.emplace(read());
    }
    std::u32string_view read() {
        const std::u32string_view s = s_;
        const std::size_t n = s.size();
        std::size_t& i = i_;
        const std::size_t start = i;
        if (lexical::is_string_whitespace(s[i])) {
            while (i < n && lexical::is_string_whitespace(s[i])) ++i;
            return s.substr(start, i - start);
        }
        if (!hyphens_) {
            while (i < n && !lexical::is_string_whitespace(s[i])) ++i;
            return s.substr(start, i - start);
        }
        // An em-dash between words stands as a chunk of its own.
        if (s[i] == '-' && i > 0 && is_word_punct(s[i - 1])) {
            std::size_t j = i;
            while (j < n && s[j] == '-') ++j;
            if (j - i >= 2 && j < n && text::is_word(s[j])) {
                i = j;
                return s.substr(start, j - start);
            }
        }
        // A word: extend one code point at a time until a break point.
        std::size_t j = i + 1;
        for (;; ++j) {
            if (j >= n || lexical::is_string_whitespace(s[j])) break;  // end of word
            // em-dash follows
            if (is_word_punct(s[j - 1]) && s[j] == '-' && j + 1 < n && s[j + 1] == '-') {
                std::size_t k = j;
                while (k < n && s[k] == '-') ++k;
                if (k < n && text::is_word(s[k])) break;
                j = k - 1;  // the whole dash run is inside the word; skip it in one step
                continue;
            }
            // hyphenated word: the chunk ends with a hyphen that follows two
            // letters (or letter-hyphen-letter) and precedes a letter, an optional
            // hyphen and a letter. The look-behind may reach before the chunk.
            if (s[j] == '-') {
                const bool behind = (j >= 2 && is_letter(s[j - 1]) && is_letter(s[j - 2])) ||
                                    (j >= 3 && is_letter(s[j - 1]) && s[j - 2] == '-' && is_letter(s[j - 3]));
                const bool ahead =
                    j + 1 < n && is_letter(s[j + 1]) &&
                    ((j + 2 < n && is_letter(s[j + 2])) || (j + 3 < n && s[j + 2] == '-' && is_letter(s[j + 3])));
                if (behind && ahead) {
                    ++j;  // the hyphen stays with the left part
                    break;
                }
            }
        }
        i = j;
        return s.substr(start, j - start);
    }

    const U32& s_;
    bool hyphens_;
    std::size_t i_ = 0;
    std::optional<Chunk> next_;
};

// Wraps one paragraph, handing each line to `emit` as the chunks it joins.
template <class Emit>
std::expected<void, Error> wrap_paragraph(const U32& para, std::size_t width, bool break_long, bool hyphens,
                                          Emit&& emit) {
    ChunkReader chunks(para, hyphens);
    bool any_line = false;
    std::vector<Chunk> cur;
    while (!chunks.empty()) {
        cur.clear();
        std::size_t cur_len = 0;
        if (chunks.peek().blank() && any_line) chunks.pop();
        while (!chunks.empty() && cur_len + chunks.peek().text.size() <= width) {
            cur_len += chunks.peek().text.size();
            cur.push_back(chunks.peek());
            chunks.pop();
        }
        if (!chunks.empty() && chunks.peek().text.size() > width) {
            const std::size_t space_left = width < 1 ? 1 : width - cur_len;
            if (break_long) {
                Chunk& chunk = chunks.peek();
                std::size_t end = space_left;
                if (hyphens && chunk.text.size() > space_left && space_left > 0) {
                    const std::size_t hyphen = chunk.text.substr(0, space_left).rfind(U'-');
                    if (hyphen != std::u32string_view::npos && hyphen > 0 &&
                        std::any_of(chunk.text.begin(), chunk.text.begin() + static_cast<std::ptrdiff_t>(hyphen),
                                    [](char32_t c) { return c != '-'; })) {
                        end = hyphen + 1;
                    }
                }
                cur.emplace_back(chunk.text.substr(0, end));
                chunk.remove_prefix(end);
            } else if (cur.empty()) {
                cur.push_back(chunks.peek());
                chunks.pop();
            }
        }
        if (!cur.empty() && cur.back().blank()) cur.pop_back();
        if (!cur.empty()) {
            if (auto ok = emit(std::as_const(cur), any_line); !ok) return ok;
            any_line = true;
        }
    }
    return {};
}

U32 to_u32(std::string_view s) {
    U32 out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const text::CodePoint cp = text::decode(s, i);
        // Invalid bytes are kept apart in the surrogate range so they survive the round trip.
        out.push_back(cp.valid ? cp.value : static_cast<char32_t>(0xDC00 + static_cast<unsigned char>(s[i])));
        i += cp.size;
    }
    return out;
}

void append_u32(std::string& out, std::u32string_view s) {
    for (char32_t c : s) {
        if (c >= 0xDC80 && c <= 0xDCFF) {
            out.push_back(static_cast<char>(c - 0xDC00));
        } else {
            text::append_utf8(out, c);
        }
    }
}

Result f_wordwrap(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"width", "break_long_words", "wrapstring", "break_on_hyphens"}, "wordwrap");
    if (!b) return std::unexpected(b.error());
    auto width = args::to_int((*b)[0], 79, "width");
    if (!width) return std::unexpected(width.error());
    if (*width <= 0) return fail(ErrorKind::BadArgument, "invalid width " + std::to_string(*width) + " (must be > 0)");
    auto break_long = args::to_bool((*b)[1], true);
    if (!break_long) return std::unexpected(break_long.error());
    auto wrapstring = args::to_str(b->given(2) ? (*b)[2] : nullptr, "\n", "wrapstring");
    if (!wrapstring) return std::unexpected(wrapstring.error());
    auto hyphens = args::to_bool((*b)[3], true);
    if (!hyphens) return std::unexpected(hyphens.error());

    const std::string s = to_text(input);
    std::string out;
    bool first_para = true;
    for (std::string_view para : text::splitlines(s)) {
        if (!first_para) out += *wrapstring;
        first_para = false;
        const U32 code_points = to_u32(para);
        auto wrapped = wrap_paragraph(code_points, static_cast<std::size_t>(*width), *break_long, *hyphens,
                                      [&](const std::vector<Chunk>& line, bool after_line) {
                                          // Each line and chunk costs a step beyond its text.
                                          if (auto ok = ctx.charge(1 + line.size()); !ok) return ok;
                                          if (after_line) out += *wrapstring;
                                          for (const Chunk& c : line) append_u32(out, c.text);
                                          // Per line: a long wrapstring between many short lines
                                          // outgrows the input many times over.
                                          return check_size(ctx, out.size());
                                      });
        if (!wrapped) return std::unexpected(wrapped.error());
        if (auto ok = check_size(ctx, out.size()); !ok) return std::unexpected(ok.error());
    }
    return Value(std::move(out));
}

Result f_xmlattr(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"autospace"}, "xmlattr");
    if (!b) return std::unexpected(b.error());
    auto autospace = args::to_bool((*b)[0], true);
    if (!autospace) return std::unexpected(autospace.error());
    if (!input.is_map()) {
        return fail(ErrorKind::InvalidOperation, "xmlattr expects a map, not " + std::string(type_name(input)));
    }
    std::string out;
    for (const auto& [key, value] : input.as_map()) {
        if (value.is_none() || value.is_undefined()) continue;
        // A key with these (`[\s/>=]` under re.ASCII) would let the value escape
        // into markup of its own.
        if (std::any_of(key.begin(), key.end(), [](char c) {
                return lexical::is_string_whitespace(static_cast<unsigned char>(c)) || c == '/' || c == '>' || c == '=';
            })) {
            return fail(ErrorKind::BadArgument, "invalid character in attribute name: " + repr(Value(key)));
        }
        if (!out.empty()) out += ' ';
        append_html_escaped(out, key);
        out += "=\"";
        append_html_escaped(out, to_text(value));
        out += '"';
    }
    if (*autospace && !out.empty()) out.insert(0, " ");
    Value v(std::move(out));
    if (ctx.autoescape()) v.add_mark(Mark::Safe);
    return v;
}

Result f_tojson(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"indent"}, "tojson");
    if (!b) return std::unexpected(b.error());
    std::optional<std::string> indent;
    if (b->given(0)) {
        const Value& v = *(*b)[0];
        if (v.is_string()) {
            indent = v.as_string();
        } else {
            auto n = args::to_int(&v, 0, "indent");
            if (!n) return std::unexpected(n.error());
            if (*n > 64) return fail(ErrorKind::BadArgument, "indent is too large");
            indent = std::string(static_cast<std::size_t>(std::max<std::int64_t>(*n, 0)), ' ');
        }
    }
    auto out = to_json(input, indent);
    if (!out) return std::unexpected(out.error());
    // <, >, & and ' are written as \u escapes: the text is safe as it is.
    auto r = string_result(ctx, std::move(*out));
    if (r) r->add_mark(Mark::Safe);
    return r;
}

}  // namespace

std::span<const FilterEntry> text_filters() {
    static constexpr FilterEntry kSlice[] = {
        filter("capitalize", f_capitalize),
        filter("center", f_center),
        filter("e", f_escape),
        filter("escape", f_escape),
        filter("forceescape", f_forceescape),
        filter("format", f_format, a_format),
        filter("indent", f_indent),
        filter("lower", f_lower, a_lower),
        filter("pprint", f_pprint),
        filter("replace", f_replace),
        filter("safe", f_safe),
        filter("string", f_string),
        filter("striptags", f_striptags),
        filter("title", f_title),
        filter("tojson", f_tojson),
        filter("trim", f_trim, a_trim),
        filter("truncate", f_truncate, a_truncate),
        filter("upper", f_upper, a_upper),
        filter("urlencode", f_urlencode),
        filter("wordcount", f_wordcount),
        filter("wordwrap", f_wordwrap),
        filter("xmlattr", f_xmlattr),
    };
    static_assert(valid_slice(kSlice));
    return kSlice;
}

}  // namespace vantrel::engine::builtin
