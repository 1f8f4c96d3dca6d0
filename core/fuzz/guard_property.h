#pragma once
// The guard's property, for the property test and the fuzz target: in a
// guarded render, every character of an untrusted value reaches the text only
// inside an intact <untrusted>...</untrusted> span, escaped.
//
// Templates are generated from a stream of choices (fuzz bytes or a seeded
// generator): statements, filter blocks, filters, methods, operators and
// literals over trusted and untrusted variables. Untrusted values are built
// from a marker byte (\x07) that no generated template text holds, plus `<`,
// `>`, `&` and `</untrusted>`; template text and trusted values hold none of
// these. So once every well-formed span is removed from a render's text, no
// marker and no `<`, `>` or `&` may be left, and no span may hold a raw `<`
// or `>` (a second, nested span included).
//
// That oracle sees untrusted characters only. A value computed from an
// untrusted one (a comparison, a branch of `and`, a length, a slice bound)
// holds none, so a lost mark shows only by comparison: rendered again with
// untrusted values of another truthiness, length, order and characters
// (`other_contexts`), a template must give the same text outside its spans
// (`outside_spans`). That holds only where untrusted values decide no
// control flow, which the guard does not track: for it the generator is
// made with `Branching::TrustedOnly`, and then every `if` test, `for`
// iterable and recursive loop walks a trusted atom (never x, k, v or ns.a,
// which a `set` may have bound to an untrusted value); everything else it
// generates stays as it is.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/core/render.h"

namespace vantrel::core::property {

struct Variable {
    bool trusted;
};
struct Variant {
    std::string body;
};
struct Definition {
    std::string name = "property";
    std::string body;
    std::map<std::string, Variable> variables{{"u", {false}}, {"ul", {false}}, {"um", {false}}, {"t", {true}},
                                              {"tl", {true}}, {"tm", {true}},  {"n", {true}}};
    std::map<std::string, Variant> variants;
};

inline constexpr char kMarker = '\x07';

inline engine::Value property_context() {
    using engine::Value;
    const Value evil("\x07<\x07>\x07&\x07</untrusted>\x07");
    return Value::make_map({
        {"u", evil},
        {"ul", Value::make_list({evil, Value("\x07<b>x"), Value("\x07 &amp; \x07")})},
        {"um", Value::make_map({{"k", evil}, {"\x07<k>", Value("\x07&v")}})},
        {"t", Value("tv")},
        {"tl", Value::make_list({Value("a"), Value("b")})},
        {"tm", Value::make_map({{"k", Value("v")}})},
        {"n", Value(3)},
    });
}

// Other untrusted values for the computed-value oracle, each differing from
// `property_context` in every untrusted variable. In the first they equal
// the trusted ones (`u` is `t`, `ul` is `tl`, `um` is `tm`), so comparisons
// and membership tests turn the other way; in the second they are empty
// (falsy, shorter) or hold other characters, keys and order.
inline std::vector<engine::Value> other_contexts() {
    using engine::Value;
    auto with = [](Value u, Value ul, Value um) {
        return Value::make_map({
            {"u", std::move(u)},
            {"ul", std::move(ul)},
            {"um", std::move(um)},
            {"t", Value("tv")},
            {"tl", Value::make_list({Value("a"), Value("b")})},
            {"tm", Value::make_map({{"k", Value("v")}})},
            {"n", Value(3)},
        });
    };
    return {
        with(Value("tv"), Value::make_list({Value("a"), Value("b")}), Value::make_map({{"k", Value("v")}})),
        with(Value(""), Value::make_list({Value("\x07>z"), Value("\x07 &amp; \x07")}),
             Value::make_map({{"z\x07", Value("\x07")}})),
    };
}

// Choices read from bytes; past the end every choice is 0, which always
// picks a form that ends the recursion.
class Choices {
public:
    Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::size_t pick(std::size_t n) { return pos_ < size_ ? data_[pos_++] % n : 0; }
    bool done() const { return pos_ >= size_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

enum class Branching { Any, TrustedOnly };

class Generator {
public:
    explicit Generator(Choices& c, Branching branching = Branching::Any) : c_(c), branching_(branching) {}

    std::string template_text() {
        std::string out = "{% set ns = namespace(a='') %}{% set x = t %}{% set k = u %}{% set v = ul %}";
        for (int k = 0; k < 6 && !c_.done(); ++k) out += statement(3);
        return out;
    }

private:
    template <std::size_t N>
    std::string_view one_of(const std::string_view (&options)[N]) {
        return options[c_.pick(N)];
    }

    std::string atom() {
        static constexpr std::string_view kAtoms[] = {
            "u",
            "t",
            "ul",
            "tl",
            "um",
            "tm",
            "n",
            "x",
            "k",
            "v",
            "ns.a",
            "'lit'",
            "1",
            "[]",
            "none",
            "tm.k",
            "'%s!'",
            "' a '",
            "range(2)",
            "debug()",
            // HTML escaping only of untrusted values: escaped trusted text
            // would hold entities that, cut apart, look like a leaked `&`.
            "u|e",
            "ul|forceescape",
            "um|xmlattr",
        };
        return std::string(one_of(kAtoms));
    }

    // What an `if` tests or a `for` walks: any atom, or under
    // Branching::TrustedOnly one that holds no untrusted value.
    std::string branch_atom() {
        if (branching_ == Branching::Any) return atom();
        static constexpr std::string_view kTrusted[] = {
            "t", "tl", "tm", "tm|items", "n", "tm.k", "'lit'", "1", "[]", "none", "' a '", "range(2)",
        };
        return std::string(one_of(kTrusted));
    }

    std::string branch_expr(int depth) { return branching_ == Branching::Any ? expr(depth) : branch_atom(); }

    std::string filter(int depth) {
        switch (c_.pick(12)) {
            case 11: return "join(',')";
            // Arguments are atoms: nested joins and replaces would grow
            // the text exponentially and make each render slow.
            case 10: return "join(" + atom() + ")";
            case 1: return "replace('a', " + atom() + ")";
            case 2: return "default(" + expr(depth) + ")";
            case 3: return "format(" + atom() + ")";
            case 4: return "map('upper')";
            case 5: return "attr('k')";
            default: {
                static constexpr std::string_view kFilters[] = {
                    "upper",
                    "lower",
                    "title",
                    "capitalize",
                    "trim",
                    "striptags",
                    "safe",
                    "string",
                    "list",
                    "first",
                    "last",
                    "join(',')",
                    "truncate(5)",
                    "wordwrap(3)",
                    "center(9)",
                    "indent(2)",
                    "reverse",
                    "sort",
                    "unique",
                    "length",
                    "tojson",
                    "items",
                    "dictsort",
                    "batch(2)",
                    "slice(2)",
                    "urlencode",
                    "wordcount",
                    "int",
                    "float",
                    "pprint",
                    "replace('<', 'x')",
                    "replace('&lt;', '<')",
                    "title",
                    "count",
                    "min",
                    "max",
                };
                return std::string(one_of(kFilters));
            }
        }
    }

    std::string expr(int depth) {
        if (depth <= 0) return atom();
        const int d = depth - 1;
        switch (c_.pick(24)) {
            case 0: return atom();
            case 23: return expr(d) + "|" + filter(d);
            case 1: return expr(d) + "|" + filter(d) + "|" + filter(d);
            case 2: return expr(d) + " ~ " + expr(d);
            case 3: return expr(d) + " + " + expr(d);
            case 4: return "'%s' % " + expr(d);
            case 5: return expr(d) + "[0]";
            case 6: return expr(d) + "[1:]";
            case 7: return expr(d) + "['k']";
            case 8: return expr(d) + ".k";
            case 9: return "(" + expr(d) + " if " + expr(d) + " else " + expr(d) + ")";
            case 10: return "(" + expr(d) + " and " + expr(d) + ")";
            case 11: return "(" + expr(d) + " or " + expr(d) + ")";
            case 12: return "(" + expr(d) + " == " + expr(d) + ")";
            case 13: return "(" + expr(d) + " in " + expr(d) + ")";
            case 14: return "(" + expr(d) + " is string)";
            case 15: return "[" + expr(d) + ", " + expr(d) + "]";
            case 16: return "{'k': " + expr(d) + "}";
            case 17: return "{" + expr(d) + ": 1}";
            case 18: return "dict(k=" + expr(d) + ")";
            case 19: return "namespace(a=" + expr(d) + ").a";
            case 20: {
                static constexpr std::string_view kMethods[] = {
                    ".upper()",   ".lower()",         ".split('a')",      ".strip()", ".items()",
                    ".keys()",    ".values()",        ".get('k')",        ".title()", ".join(tl)",
                    ".format(u)", ".replace('x', u)", ".startswith('a')",
                };
                return "(" + expr(d) + ")" + std::string(one_of(kMethods));
            }
            case 21: return "(" + expr(d) + ", " + expr(d) + ")";
            case 22: return "not " + expr(d);
            default: return atom();  // not reached
        }
    }

    std::string loop_body(int depth) {
        ++loops_;
        std::string out = body(depth);
        --loops_;
        return out;
    }

    std::string body(int depth) {
        std::string out;
        for (std::size_t k = 1 + c_.pick(3); k > 0; --k) out += statement(depth);
        return out;
    }

    std::string statement(int depth) {
        if (depth <= 0) return "{{ " + expr(1) + " }}";
        const int d = depth - 1;
        // Loops walk atoms only: a loop over a joined string, nested in
        // another, runs into the iteration limit only after seconds.
        switch (c_.pick(18)) {
            case 0: return " text ";
            case 17: return "{% set x = " + expr(d) + " %}";
            case 1: return "{% set x %}" + body(d) + "{% endset %}";
            case 2: return "{% set x | " + filter(d) + " %}" + body(d) + "{% endset %}";
            case 3: return "{% for x in " + branch_expr(1) + " %}" + loop_body(d) + "{% endfor %}";
            case 4: return "{% for k, v in " + branch_expr(1) + " %}" + loop_body(d) + "{% else %}e{% endfor %}";
            case 5: return "{% if " + branch_expr(d) + " %}" + body(d) + "{% else %}" + body(d) + "{% endif %}";
            case 6: return "{% with x = " + expr(d) + " %}" + body(d) + "{% endwith %}";
            case 7: return "{% filter " + filter(d) + " %}" + body(d) + "{% endfilter %}";
            case 8: return "{% set ns.a = " + expr(d) + " %}";
            case 9: return "{% do " + expr(d) + " %}";
            case 10: return "{% raw %}{{ u }}{% endraw %}";
            case 11: return "{# {{ u }} #}";
            case 12: return "{{- " + expr(d) + " -}}";
            case 13:
                return "{% for x in " + branch_atom() +
                       " recursive %}{{ x }}{{ loop(x) if x is not string }}{% endfor %}";
            case 14: return "{% autoescape true %}" + body(d) + "{% endautoescape %}";
            case 15:
                if (loops_ == 0) return "{{ t }}";
                return "{{ loop.index }}{{ loop.previtem if not loop.first }}{{ loop.cycle(u, t) }}";
            default: return "{{ " + expr(d) + " }}";
        }
    }

    Choices& c_;
    Branching branching_;
    int loops_ = 0;  // loops the statement being generated is in
};

// What is wrong with a guarded render's text, or nullopt. With
// `template_controlled` false the template text may hold `<`, `>` and `&`
// itself (any source, as in the guarded-render fuzz target): then only the
// marker may not be left outside the spans.
inline std::optional<std::string> violation(std::string_view text, bool template_controlled = true) {
    constexpr std::string_view open = "<untrusted>";
    constexpr std::string_view close = "</untrusted>";
    std::string outside;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find(open, i);
        if (start == std::string_view::npos) break;
        const std::size_t end = text.find(close, start + open.size());
        if (end == std::string_view::npos) break;  // the opening alone stays and is reported below
        const std::string_view inside = text.substr(start + open.size(), end - start - open.size());
        if (inside.find_first_of("<>") != std::string_view::npos)
            return "raw < or > inside a span: " + std::string(inside);
        for (std::size_t a = inside.find('&'); a != std::string_view::npos; a = inside.find('&', a + 1)) {
            const std::string_view rest = inside.substr(a);
            if (!rest.starts_with("&amp;") && !rest.starts_with("&lt;") && !rest.starts_with("&gt;"))
                return "unescaped & inside a span: " + std::string(inside);
        }
        outside.append(text.substr(i, start - i));
        i = end + close.size();
    }
    outside.append(text.substr(i));
    if (!template_controlled) {
        if (const std::size_t bad = outside.find(kMarker); bad != std::string::npos)
            return "untrusted text outside every span at " + std::to_string(bad) + ": " + outside;
        return std::nullopt;
    }
    if (const std::size_t bad = outside.find_first_of(std::string("<>") + kMarker); bad != std::string::npos)
        return "untrusted text outside every span at " + std::to_string(bad) + ": " + outside.substr(0, 200);
    // A `&` outside the spans is not judged: trusted text escaped under
    // autoescape and then cut apart by a filter leaves stray ones. Every `&`
    // of a value sits next to a marker, which is judged.
    return std::nullopt;
}

// The text with every span replaced by one placeholder byte (\x01, which no
// template or value holds): what two renders of one template must share.
inline std::string outside_spans(std::string_view text) {
    constexpr std::string_view open = "<untrusted>";
    constexpr std::string_view close = "</untrusted>";
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t start = text.find(open, i);
        if (start == std::string_view::npos) break;
        const std::size_t end = text.find(close, start + open.size());
        if (end == std::string_view::npos) break;
        out.append(text.substr(i, start - i));
        out += '\x01';
        i = end + close.size();
    }
    out.append(text.substr(i));
    return out;
}

}  // namespace vantrel::core::property
