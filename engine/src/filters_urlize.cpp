// The `urlize` filter: links in text become <a> elements, as Jinja2 makes
// them. The text is escaped first (unless it is safe), so every test below
// reads escaped text: `&lt;` and `&gt;` are the brackets around a link.
#include <algorithm>
#include <optional>
#include <set>

#include "filter_table.h"
#include "filters_common.h"
#include "text.h"

namespace vantrel::engine::builtin {

namespace {

// Character classes of the link patterns, as Python's Unicode regexes.
bool word_cp(char32_t c) { return text::is_word(c); }                     // \w
bool label_cp(char32_t c) { return word_cp(c) || c == '%' || c == '-'; }  // [\w%-]
bool host_cp(char32_t c) { return label_cp(c) || c == '.'; }
bool hex_cp(char32_t c) { return text::is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Walks `s` by code point; invalid bytes are code points of their own that
// belong to no class.
struct Cursor {
    std::string_view s;
    std::size_t pos = 0;
    bool done() const { return pos >= s.size(); }
    char32_t peek() const {
        const text::CodePoint cp = text::decode(s, pos);
        return cp.valid ? cp.value : text::kReplacement;
    }
    void next() { pos += text::decode(s, pos).size; }
    // Consumes the longest run of `pred`; its length in code points.
    template <class Pred>
    std::size_t run(Pred pred) {
        std::size_t n = 0;
        while (!done() && pred(peek())) next(), ++n;
        return n;
    }
};

bool starts_with_nocase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// What may follow a host: an optional port of one to five digits, then
// nothing or a path, query or fragment.
bool port_and_path(std::string_view rest) {
    Cursor c{rest};
    if (!c.done() && c.peek() == ':') {
        c.next();
        const std::size_t digits = c.run(text::is_digit);
        if (digits < 1 || digits > 5) return false;
    }
    if (c.done()) return true;
    const char32_t p = c.peek();
    return p == '/' || p == '?' || p == '#';
}

// The dot-separated labels of a host name (the longest run of [\w%.-]).
struct Host {
    std::vector<std::string_view> labels;
    std::string_view rest;
};
Host read_host(std::string_view s) {
    Cursor c{s};
    c.run(host_cp);
    Host h;
    const std::string_view host = s.substr(0, c.pos);
    h.labels = text::split(host, ".");
    h.rest = s.substr(c.pos);
    return h;
}

bool all_of_cp(std::string_view s, bool (*pred)(char32_t)) {
    Cursor c{s};
    c.run(pred);
    return c.done();
}

bool ascii_letters(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char ch) { return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z'); });
}

// A scheme or "www." prefix, then labels and a top-level domain: letters,
// or an IDNA "xn--" name.
bool named_host(std::string_view s) {
    const Host h = read_host(s);
    for (std::size_t i = 0; i + 1 < h.labels.size(); ++i)
        if (h.labels[i].empty() || !all_of_cp(h.labels[i], label_cp)) return false;
    const std::string_view tld = h.labels.back();
    bool ok = ascii_letters(tld) && tld.size() >= 2 && tld.size() <= 63;
    if (!ok && starts_with_nocase(tld, "xn--")) {
        const std::string_view name = tld.substr(4);
        const std::size_t n = text::length(name);
        ok = n >= 2 && n <= 59 && all_of_cp(name, [](char32_t c) { return word_cp(c) || c == '%'; });
    }
    return ok && port_and_path(h.rest);
}

// A bare domain under one of the classic top-level domains: labels of 2 to
// 63 characters.
bool classic_domain(std::string_view s) {
    static constexpr std::string_view kTlds[] = {"com", "net", "int", "edu", "gov", "org", "info", "mil"};
    const Host h = read_host(s);
    if (h.labels.size() < 2) return false;
    for (std::size_t i = 0; i + 1 < h.labels.size(); ++i) {
        const std::size_t n = text::length(h.labels[i]);
        if (n < 2 || n > 63 || !all_of_cp(h.labels[i], label_cp)) return false;
    }
    const std::string_view tld = h.labels.back();
    const bool known = std::any_of(std::begin(kTlds), std::end(kTlds), [&](std::string_view t) {
        return tld.size() == t.size() && starts_with_nocase(tld, t);
    });
    return known && port_and_path(h.rest);
}

bool ipv4(std::string_view s) {
    Cursor c{s};
    for (int group = 0; group < 4; ++group) {
        if (group > 0) {
            if (c.done() || c.peek() != '.') return false;
            c.next();
        }
        const std::size_t digits = c.run(text::is_digit);
        if (digits < 1 || digits > 3) return false;
    }
    return port_and_path(s.substr(c.pos));
}

// "[" two colon-ended groups of up to four hex digits, then one to six
// groups of up to four hex digits each with an optional colon, "]".
bool ipv6(std::string_view s) {
    if (s.empty() || s[0] != '[') return false;
    const std::size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    const std::vector<std::string_view> runs = text::split(s.substr(1, close - 1), ":");
    for (std::string_view r : runs)
        if (!all_of_cp(r, hex_cp)) return false;
    if (runs.size() < 3 || text::length(runs[0]) > 4 || text::length(runs[1]) > 4) return false;
    // The fewest groups the rest splits into: a run ended by a colon takes
    // at least one, a longer run one per four digits.
    std::size_t groups = 0;
    for (std::size_t i = 2; i < runs.size(); ++i) {
        const std::size_t n = text::length(runs[i]);
        const std::size_t need = (n + 3) / 4;
        groups += i + 1 < runs.size() ? std::max<std::size_t>(need, 1) : need;
    }
    return std::max<std::size_t>(groups, 1) <= 6 && port_and_path(s.substr(close + 1));
}

bool web_address(std::string_view s) {
    for (std::string_view scheme : {std::string_view("https://"), std::string_view("http://")}) {
        if (starts_with_nocase(s, scheme)) {
            const std::string_view rest = s.substr(scheme.size());
            return named_host(rest) || ipv4(rest) || ipv6(rest);
        }
    }
    if (starts_with_nocase(s, "www.") && named_host(s.substr(4))) return true;
    return classic_domain(s);
}

// Some text, "@", then a domain: a word character, word characters, dots
// and hyphens, and a last dot followed by word characters only.
bool email_address(std::string_view s) {
    const std::size_t at = s.rfind('@');
    if (at == std::string_view::npos || at == 0) return false;
    // \S+: no white space (str.isspace). Words come split at it already.
    if (!all_of_cp(s.substr(0, at), [](char32_t c) { return !text::is_space(c); })) return false;
    const std::string_view domain = s.substr(at + 1);
    if (domain.empty()) return false;
    Cursor first{domain};
    if (!word_cp(first.peek())) return false;
    if (!all_of_cp(domain, [](char32_t c) { return word_cp(c) || c == '.' || c == '-'; })) return false;
    const std::size_t dot = domain.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == domain.size()) return false;
    return all_of_cp(domain.substr(dot + 1), word_cp);
}

// Scheme prefixes the caller adds ("ftp://", "tel:"): two or more of
// [\w.+-], a colon and up to two slashes.
bool valid_scheme(std::string_view s) {
    Cursor c{s};
    if (c.run([](char32_t ch) { return word_cp(ch) || ch == '.' || ch == '+' || ch == '-'; }) < 2) return false;
    if (c.done() || c.peek() != ':') return false;
    c.next();
    const std::string_view slashes = s.substr(c.pos);
    return slashes.size() <= 2 && slashes.find_first_not_of('/') == std::string_view::npos;
}

std::size_t count_of(std::string_view s, std::string_view sub) { return text::count(s, sub); }

struct Options {
    std::optional<std::int64_t> trim_limit;
    std::string rel_attr;     // ` rel="..."` or empty
    std::string target_attr;  // ` target="..."` or empty
    std::vector<std::string> extra_schemes;
};

std::string trimmed(std::string_view url, const Options& o) {
    if (!o.trim_limit || static_cast<std::int64_t>(text::length(url)) <= *o.trim_limit) return std::string(url);
    return text::slice(url, std::nullopt, *o.trim_limit, 1) + "...";
}

void append_link(std::string& out, std::string_view href_prefix, std::string_view href, std::string_view shown,
                 std::string_view attrs) {
    out += "<a href=\"";
    out += href_prefix;
    out += href;
    out += '"';
    out += attrs;
    out += '>';
    out += shown;
    out += "</a>";
}

// One whitespace-free word of the escaped text.
// The opening brackets a word starts with, before any link in it.
std::size_t head_length(std::string_view word) {
    std::size_t head_end = 0;
    for (;;) {
        const std::string_view m = word.substr(head_end);
        if (!m.empty() && (m[0] == '(' || m[0] == '<'))
            head_end += 1;
        else if (m.starts_with("&lt;"))
            head_end += 4;
        else
            return head_end;
    }
}

// Where the closing brackets and punctuation after a link start.
std::size_t tail_start(std::string_view middle) {
    std::size_t start = middle.size();
    for (;;) {
        const std::string_view m = middle.substr(0, start);
        if (!m.empty() && std::string_view(").,\n>").find(m.back()) != std::string_view::npos)
            start -= 1;
        else if (m.ends_with("&gt;"))
            start -= 4;
        else
            return start;
    }
}

// A closing bracket the link opened belongs to it ("(see x.com/a_(b))").
void reclaim_closing_brackets(std::string& mid, std::string& tail) {
    static constexpr std::pair<std::string_view, std::string_view> kPairs[] = {
        {"(", ")"}, {"<", ">"}, {"&lt;", "&gt;"}};
    for (const auto& [open, close] : kPairs) {
        const std::size_t opens = count_of(mid, open);
        if (opens <= count_of(mid, close)) continue;
        // The tail up to the end of its `moves`-th closing bracket moves in
        // one piece: moving one bracket at a time would shift the rest of the
        // tail once per bracket.
        const std::size_t moves = std::min(opens, count_of(tail, close));
        std::size_t end = 0;
        for (std::size_t k = 0; k < moves; ++k) end = text::find(tail, close, end) + close.size();
        mid += std::string_view(tail).substr(0, end);
        tail.erase(0, end);
    }
}

// `mid` as a link where it is a web or mail address or starts with one of
// the extra schemes, else as it is.
void append_linked(std::string& out, const std::string& mid, const Options& o) {
    const std::string attrs = o.rel_attr + o.target_attr;
    if (web_address(mid)) {
        const bool has_scheme = mid.starts_with("https://") || mid.starts_with("http://");
        append_link(out, has_scheme ? "" : "https://", mid, trimmed(mid, o), attrs);
    } else if (mid.starts_with("mailto:") && email_address(std::string_view(mid).substr(7))) {
        append_link(out, "", mid, std::string_view(mid).substr(7), "");
    } else if (mid.find('@') != std::string::npos && !mid.starts_with("www.") && mid.find(':') == std::string::npos &&
               email_address(mid)) {
        append_link(out, "mailto:", mid, mid, "");
    } else {
        std::string linked = mid;
        for (const std::string& scheme : o.extra_schemes) {
            if (linked != scheme && linked.starts_with(scheme)) {
                std::string a;
                append_link(a, "", linked, linked, attrs);
                linked = std::move(a);
            }
        }
        out += linked;
    }
}

void urlize_word(std::string& out, std::string_view word, const Options& o) {
    const std::size_t head_end = head_length(word);
    const std::string_view middle = word.substr(head_end);
    const std::size_t tail_at = tail_start(middle);
    std::string mid(middle.substr(0, tail_at));
    std::string tail(middle.substr(tail_at));
    reclaim_closing_brackets(mid, tail);
    out += word.substr(0, head_end);
    append_linked(out, mid, o);
    out += tail;
}

// ` rel="..."`: the given words, "nofollow" when asked, and always
// "noopener"; each once, sorted.
std::expected<std::string, Error> rel_attribute(bool nofollow, const Value* words) {
    std::set<std::string> rel{"noopener"};
    if (nofollow) rel.insert("nofollow");
    if (words != nullptr) {
        auto t = truthy(*words);
        if (!t) return std::unexpected(t.error());
        if (*t) {
            auto given = args::to_str(words, "", "rel");
            if (!given) return std::unexpected(given.error());
            for (std::string_view w : text::split_whitespace(*given)) rel.emplace(w);
        }
    }
    std::string rel_text;
    for (const std::string& w : rel) {
        if (!rel_text.empty()) rel_text += ' ';
        rel_text += w;
    }
    std::string out = " rel=\"";
    append_html_escaped(out, rel_text);
    out += '"';
    return out;
}

std::expected<void, Error> read_extra_schemes(const Value& given, std::vector<std::string>& out) {
    auto schemes = iterate(given);
    if (!schemes) return std::unexpected(schemes.error());
    for (const Value& s : **schemes) {
        auto scheme = args::to_str(&s, "", "extra_schemes");
        if (!scheme) return std::unexpected(scheme.error());
        if (!valid_scheme(*scheme)) return fail(ErrorKind::BadArgument, repr(s) + " is not a valid URI scheme prefix.");
        out.emplace_back(*scheme);
    }
    return {};
}

std::expected<Options, Error> urlize_options(const CallArgs& args) {
    auto b = args::bind(args, {"trim_url_limit", "nofollow", "target", "rel", "extra_schemes"}, "urlize");
    if (!b) return std::unexpected(b.error());
    Options o;
    if (b->given(0)) {
        auto n = args::to_int((*b)[0], 0, "trim_url_limit");
        if (!n) return std::unexpected(n.error());
        o.trim_limit = *n;
    }
    auto nofollow = args::to_bool((*b)[1], false);
    if (!nofollow) return std::unexpected(nofollow.error());
    auto rel = rel_attribute(*nofollow, (*b)[3]);
    if (!rel) return std::unexpected(rel.error());
    o.rel_attr = std::move(*rel);
    if (b->given(2)) {
        auto t = truthy(*(*b)[2]);
        if (!t) return std::unexpected(t.error());
        if (*t) {
            o.target_attr = " target=\"";
            append_escaped_unless_safe(o.target_attr, *(*b)[2]);
            o.target_attr += '"';
        }
    }
    if (b->given(4)) {
        if (auto ok = read_extra_schemes(*(*b)[4], o.extra_schemes); !ok) return std::unexpected(ok.error());
    }
    return o;
}

Result f_urlize(Context& ctx, const Value& input, const CallArgs& args) {
    const auto o = urlize_options(args);
    if (!o) return std::unexpected(o.error());
    std::string escaped;
    append_escaped_unless_safe(escaped, input);
    std::string out;
    out.reserve(escaped.size());
    const std::string_view s(escaped);
    for (std::size_t i = 0; i < s.size();) {
        // A run of whitespace is copied; a word between runs is linked.
        Cursor c{s, i};
        c.run(text::is_space);
        out += s.substr(i, c.pos - i);
        const std::size_t start = c.pos;
        c.run([](char32_t ch) { return !text::is_space(ch); });
        const std::string_view word = s.substr(start, c.pos - start);
        // Every link form has a dot, a colon or an at sign (an extra scheme
        // ends in a colon): a word without one stays as it is.
        if (word.find_first_of(".:@") == std::string_view::npos) {
            out += word;
        } else if (!word.empty()) {
            // Each extra scheme is tried on the word as well.
            if (auto ok = ctx.charge(detail::cost::kUnitsPerLinkTest + o->extra_schemes.size()); !ok)
                return std::unexpected(ok.error());
            urlize_word(out, word, *o);
        }
        i = c.pos;
        if (auto ok = check_size(ctx, out.size()); !ok) return std::unexpected(ok.error());
    }
    Value v(std::move(out));
    if (ctx.autoescape()) v.add_mark(Mark::Safe);
    return v;
}

}  // namespace

std::span<const FilterEntry> urlize_filters() {
    static constexpr FilterEntry kSlice[] = {
        filter("urlize", f_urlize),
    };
    static_assert(valid_slice(kSlice));
    return kSlice;
}

}  // namespace vantrel::engine::builtin
