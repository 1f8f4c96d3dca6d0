// Methods callable on strings, maps and lists (`name.strip()`, `d.items()`,
// `xs.index(3)`), with Python's semantics for the subset chat templates use.
#include <algorithm>

#include "budget.h"
#include "filters_common.h"
#include "str_format.h"
#include "text.h"
#include "value_internal.h"

namespace vantrel::engine {

namespace {

using builtin::fail;
using builtin::fail_undefined;
using builtin::Result;

// When the count is over the item caps, the result is an empty list instead of an error. The
// string copies are never made.
Value string_list(const std::vector<std::string_view>& parts) {
    // The parts are views; the list of strings made from them is held to the
    // caps before it is built (the evaluator charges the list it returns).
    if (!detail::budget::items_fit(parts.size())) return Value::make_list({});
    List out;
    out.reserve(parts.size());
    for (std::string_view p : parts) out.emplace_back(p);
    return Value::make_list(std::move(out));
}

// A missing argument (null) and an explicit none both give an empty optional. Any other value must
// convert to a string, or its error is returned.
std::expected<std::optional<std::string_view>, Error> optional_str(const Value* v, std::string_view what) {
    if (v == nullptr || v->is_none()) return std::optional<std::string_view>{};
    auto s = args::to_str(v, "", what);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string_view>(*s);
}

// Python's start/end arguments of find/count/startswith: code point
// positions, negative from the end, clamped. Returns byte offsets.
std::expected<std::pair<std::size_t, std::size_t>, Error> byte_range(std::string_view s, const Value* start,
                                                                     const Value* end) {
    // Example: for "héllo", n is 5. A start of -2 becomes 3 and a missing end becomes 5. Because
    // "é" takes two bytes, these map to byte offsets 4 and 6. Values past either end are clamped
    // to 0 or n.
    const auto n = static_cast<std::int64_t>(text::length(s));
    const auto clamp = [&](const Value* v, std::int64_t dflt) -> std::expected<std::int64_t, Error> {
        if (v == nullptr || v->is_none()) return dflt;
        auto i = args::to_int(v, dflt, "index");
        if (!i) return std::unexpected(i.error());
        std::int64_t x = *i;
        if (x < 0) x = std::max<std::int64_t>(0, x + n);
        return std::min(x, n);
    };
    auto lo = clamp(start, 0);
    if (!lo) return std::unexpected(lo.error());
    auto hi = clamp(end, n);
    if (!hi) return std::unexpected(hi.error());
    // {0, 0} would be a real empty window in which an empty `sub` matches. That would make
    // "abc".find("", 2, 1) give 0 instead of Python's -1. Callers therefore test lo > hi before
    // slicing.
    if (*hi < *lo) return std::pair<std::size_t, std::size_t>{1, 0};  // empty, and marks "no room"
    return std::pair<std::size_t, std::size_t>{text::offset_of(s, static_cast<std::size_t>(*lo)),
                                               text::offset_of(s, static_cast<std::size_t>(*hi))};
}

// The (sub, start, end) arguments of find, index and count: the substring and the
// byte window of the text it is looked for in (lo > hi when the window is empty).
struct SubSearch {
    std::string_view sub;
    std::size_t lo;
    std::size_t hi;
};

// `sub` is required. `start` and `end` are optional and may be given by position or by keyword.
std::expected<SubSearch, Error> bind_sub_search(std::string_view s, const CallArgs& args, std::string_view name) {
    auto b = args::bind(args, {"sub", "start", "end"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "sub"));
    auto sub = args::to_str((*b)[0], "", "sub");
    if (!sub) return std::unexpected(sub.error());
    auto range = byte_range(s, (*b)[1], (*b)[2]);
    if (!range) return std::unexpected(range.error());
    return SubSearch{*sub, range->first, range->second};
}

// ---- string methods ---------------------------------------------------------
// Each takes the string, the name it was called by (for messages) and the arguments.

template <text::Side side>
Result str_strip(Context& ctx, std::string_view s, std::string_view name, const CallArgs& args) {
    // With no chars argument, or with none, an empty optional goes to text::strip, which decides
    // the default set.
    auto b = args::bind(args, {"chars"}, name);
    if (!b) return std::unexpected(b.error());
    auto chars = optional_str((*b)[0], "chars");
    if (!chars) return std::unexpected(chars.error());
    // The set of chars is decoded on every call, an argument the call's charge leaves out.
    if (*chars) {
        // The integer division means a chars string shorter than kInputBytesPerUnit bytes adds no
        // charge.
        if (auto ok = ctx.charge((*chars)->size() / detail::cost::kInputBytesPerUnit); !ok)
            return std::unexpected(ok.error());
    }
    return Value(text::strip(s, side, *chars));
}

template <bool from_right>
Result str_split(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"sep", "maxsplit"}, name);
    if (!b) return std::unexpected(b.error());
    auto sep = optional_str((*b)[0], "sep");
    if (!sep) return std::unexpected(sep.error());
    // -1 is what maxsplit reads as when it is not given.
    auto maxsplit = args::to_int((*b)[1], -1, "maxsplit");
    if (!maxsplit) return std::unexpected(maxsplit.error());
    // With no separator, or with none, the text is split on whitespace. An explicit empty
    // separator is rejected, as in Python.
    if (!*sep) {
        return string_list(from_right ? text::rsplit_whitespace(s, *maxsplit) : text::split_whitespace(s, *maxsplit));
    }
    if ((*sep)->empty()) return fail(ErrorKind::BadArgument, "empty separator");
    return string_list(from_right ? text::rsplit(s, **sep, *maxsplit) : text::split(s, **sep, *maxsplit));
}

Result str_splitlines(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"keepends"}, name);
    if (!b) return std::unexpected(b.error());
    auto keep = args::to_bool((*b)[0], false);
    if (!keep) return std::unexpected(keep.error());
    return string_list(text::splitlines(s, *keep));
}

template <bool at_end>
Result str_affix(Context& ctx, std::string_view s, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"prefix", "start", "end"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "prefix"));
    auto range = byte_range(s, (*b)[1], (*b)[2]);
    if (!range) return std::unexpected(range.error());
    auto [lo, hi] = *range;
    // An empty window answers false for any prefix, even an empty one.
    if (lo > hi) return Value(false);
    const std::string_view window = std::string_view(s).substr(lo, hi - lo);
    const auto matches = [&](const Value& v) -> std::expected<bool, Error> {
        auto p = args::to_str(&v, "", "prefix");
        if (!p) return std::unexpected(p.error());
        // The alternatives are arguments, which the call's charge leaves out:
        // each is charged by what comparing it reads.
        if (auto ok = ctx.charge(1 + detail::cost::scanned(std::min(p->size(), window.size()))); !ok)
            return std::unexpected(ok.error());
        return at_end ? window.ends_with(*p) : window.starts_with(*p);
    };
    const Value& affix = *(*b)[0];
    // Alternatives are tried in order, and the first match returns at once. Later alternatives are
    // neither converted nor charged, so a non-string after a match raises no error.
    if (affix.is_list()) {  // Python takes a tuple of alternatives
        for (const Value& v : affix.as_list()) {
            auto m = matches(v);
            if (!m) return std::unexpected(m.error());
            if (*m) return Value(true);
        }
        return Value(false);
    }
    auto m = matches(affix);
    if (!m) return std::unexpected(m.error());
    return Value(*m);
}

template <std::string (*F)(std::string_view)>
Result str_recased(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
    return Value(F(s));
}

Result str_replace(Context& ctx, std::string_view s, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"old", "new", "count"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "old"));
    if (!b->has(1)) return std::unexpected(args::missing(name, "new"));
    auto old = args::to_str((*b)[0], "", "old");
    if (!old) return std::unexpected(old.error());
    auto with = args::to_str((*b)[1], "", "new");
    if (!with) return std::unexpected(with.error());
    auto count = args::to_int((*b)[2], -1, "count");
    if (!count) return std::unexpected(count.error());
    // Only a replacement longer than the original can grow the text, so the projected size is
    // checked before building it. Example: a 10-byte text with 3 occurrences of "a" replaced by
    // "xyz" checks 10 + 3 × 2 = 16 bytes. A count of 0 or more caps the occurrences counted.
    if (with->size() > old->size()) {
        std::size_t n = text::count(s, *old);
        if (*count >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(*count));
        if (auto ok = builtin::check_size(ctx, s.size() + n * (with->size() - old->size())); !ok) {
            return std::unexpected(ok.error());
        }
    }
    return Value(text::replace(s, *old, *with, *count));
}

// find, rfind, index, rindex: the code point position of `sub`; index and
// rindex fail where find and rfind answer -1.
template <bool reverse, bool must_find>
Result str_find(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    auto search = bind_sub_search(s, args, name);
    if (!search) return std::unexpected(search.error());
    const auto [sub, lo, hi] = *search;
    std::size_t pos = std::string_view::npos;
    if (lo <= hi) {
        const std::string_view window = std::string_view(s).substr(lo, hi - lo);
        // The window starts at byte lo, so a hit found in it is relative to lo.
        pos = reverse ? text::rfind(window, sub) : text::find(window, sub);
    }
    if (pos == std::string_view::npos) {
        if (must_find) return fail(ErrorKind::InvalidOperation, "substring not found");
        return Value(std::int64_t{-1});
    }
    // The window offset is shifted back to the whole text and converted from bytes to a code point
    // position.
    return Value(static_cast<std::int64_t>(text::index_of(s, lo + pos)));
}

Result str_count(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    auto search = bind_sub_search(s, args, name);
    if (!search) return std::unexpected(search.error());
    // An empty window counts 0, so an empty `sub` is not counted there.
    if (search->lo > search->hi) return Value(std::int64_t{0});
    const std::string_view window = std::string_view(s).substr(search->lo, search->hi - search->lo);
    return Value(static_cast<std::int64_t>(text::count(window, search->sub)));
}

Result str_join(Context& ctx, std::string_view s, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"iterable"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "iterable"));
    // Anything builtin::iterate accepts can be joined. Items must already be strings and are never
    // converted, as in Python.
    auto items = builtin::iterate(*(*b)[0]);
    if (!items) return std::unexpected(items.error());
    std::string out;
    bool first = true;
    for (const Value& item : **items) {
        if (!item.is_string()) {
            return fail(ErrorKind::InvalidOperation, "join expects strings, found " + std::string(type_name(item)));
        }
        if (!first) out += s;
        first = false;
        out += item.as_string();
        // The size is checked after every append, so an oversized result fails as soon as it
        // passes the cap rather than after it is fully built.
        if (auto ok = builtin::check_size(ctx, out.size()); !ok) return std::unexpected(ok.error());
    }
    return Value(std::move(out));
}

Result str_format_method(Context& ctx, std::string_view s, std::string_view, const CallArgs& args) {
    auto out = str_format(ctx, s, args);
    if (!out) return std::unexpected(out.error());
    // The arguments are text the call's charge leaves out: what formatting
    // wrote of them is charged as text a method transforms.
    if (auto ok = ctx.charge(out->size() / detail::cost::kInputBytesPerUnit); !ok) return std::unexpected(ok.error());
    return Value(std::move(*out));
}

// center, ljust, rjust: `s` padded to `width` code points.
Result str_justify(Context& ctx, std::string_view s, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"width", "fillchar"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "width"));
    auto width = args::to_int((*b)[0], 0, "width");
    if (!width) return std::unexpected(width.error());
    auto fill = args::to_str((*b)[1], " ", "fillchar");
    if (!fill) return std::unexpected(fill.error());
    // The fill must be one code point but may take several bytes. That is why the size check
    // multiplies the margin by fill->size().
    if (text::length(*fill) != 1)
        return fail(ErrorKind::BadArgument, "the fill character must be exactly one character long");
    const auto len = static_cast<std::int64_t>(text::length(s));
    // A width at or below the length, including a negative one, gives the text back unchanged.
    if (*width <= len) return Value(s);
    const std::int64_t margin = *width - len;
    if (auto ok = builtin::check_size(ctx, s.size() + static_cast<std::size_t>(margin) * fill->size()); !ok) {
        return std::unexpected(ok.error());
    }
    // ljust pads only on the right, rjust only on the left. center puts margin / 2 on the left,
    // plus one when both margin and width are odd, as Python does. Example: "ab" centered to 5 has
    // margin 3 and left 1 + 1 = 2, giving "  ab ".
    std::int64_t left = 0;
    if (name == "rjust")
        left = margin;
    else if (name == "center")
        left = margin / 2 + (margin & *width & 1);
    std::string out;
    for (std::int64_t i = 0; i < left; ++i) out += *fill;
    out += s;
    for (std::int64_t i = left; i < margin; ++i) out += *fill;
    return Value(std::move(out));
}

Result str_zfill(Context& ctx, std::string_view s, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"width"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "width"));
    auto width = args::to_int((*b)[0], 0, "width");
    if (!width) return std::unexpected(width.error());
    const auto len = static_cast<std::int64_t>(text::length(s));
    if (*width <= len) return Value(s);
    if (auto ok = builtin::check_size(ctx, static_cast<std::size_t>(*width)); !ok) return std::unexpected(ok.error());
    // Zeros go after a leading sign, so "-42" zero-filled to 5 gives "-0042".
    const std::size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
    std::string out(s);
    out.insert(sign, static_cast<std::size_t>(*width - len), '0');
    return Value(std::move(out));
}

// The one string argument `param` of a method that requires it.
std::expected<std::string_view, Error> required_str(const CallArgs& args, std::string_view name,
                                                    std::string_view param) {
    // Bound by name, so the argument may be given by position or as the keyword `param`.
    auto b = args::bind(args, {param}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, param));
    return args::to_str((*b)[0], "", param);
}

template <bool suffix>
Result str_remove_affix(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    // At most one occurrence is removed, and only at the chosen end.
    auto affix = required_str(args, name, "affix");
    if (!affix) return std::unexpected(affix.error());
    std::string_view v(s);
    if (!suffix && v.starts_with(*affix)) v.remove_prefix(affix->size());
    if (suffix && v.ends_with(*affix)) v.remove_suffix(affix->size());
    return Value(v);
}

template <bool from_right>
Result str_partition(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    auto sep = required_str(args, name, "sep");
    if (!sep) return std::unexpected(sep.error());
    if (sep->empty()) return fail(ErrorKind::BadArgument, "empty separator");
    const std::size_t pos = from_right ? text::rfind(s, *sep) : text::find(s, *sep);
    // When no separator is found, the whole text lands in the first slot (partition) or the last
    // slot (rpartition), and the other two are empty. The three parts come back as a list.
    if (pos == std::string::npos) {
        return from_right ? Value::make_list({Value(""), Value(""), Value(s)})
                          : Value::make_list({Value(s), Value(""), Value("")});
    }
    // Example: "a=b=c" gives ["a", "=", "b=c"] with partition, and ["a=b", "=", "c"] with
    // rpartition.
    return Value::make_list({Value(s.substr(0, pos)), Value(*sep), Value(s.substr(pos + sep->size()))});
}

template <bool (*Pred)(char32_t)>
bool all_cps(std::string_view s) {
    // An empty string tests false, as in Python. Invalid UTF-8 anywhere also gives false.
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        const text::CodePoint cp = text::decode(s, i);
        if (!cp.valid || !Pred(cp.value)) return false;
        i += cp.size;
    }
    return true;
}

// Numeric here means alphanumeric but not alphabetic.
bool numeric_cp(char32_t c) { return text::is_alnum(c) && !text::is_alpha(c); }

// isdigit, isalpha, ...: a property of the whole string.
template <bool (*Test)(std::string_view)>
Result str_is(Context&, std::string_view s, std::string_view name, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
    return Value(Test(s));
}

// ---- list methods (those of maps are declared in map_methods.h) -----------

Result list_count(Context&, const Value& self, std::string_view name, const CallArgs& args) {
    // Occurrences are counted with the engine's `equals`, across the whole list.
    auto b = args::bind(args, {"value"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "value"));
    const List& l = self.as_list();
    const Value& x = *(*b)[0];
    return Value(
        static_cast<std::int64_t>(std::count_if(l.begin(), l.end(), [&](const Value& y) { return equals(x, y); })));
}

Result list_index(Context&, const Value& self, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"value", "start", "stop"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "value"));
    const List& l = self.as_list();
    const auto n = static_cast<std::int64_t>(l.size());
    // Positions work like byte_range's, but on list items. Negative values count from the end, and
    // the result is clamped to [0, n]. When the argument is absent, dflt is used.
    const auto clamp = [&](const Value* v, std::int64_t dflt) -> std::expected<std::int64_t, Error> {
        auto i = args::to_int(v, dflt, "index");
        if (!i) return i;
        std::int64_t x = *i;
        if (x < 0) x = std::max<std::int64_t>(0, x + n);
        return std::min(x, n);
    };
    auto lo = clamp((*b)[1], 0);
    if (!lo) return std::unexpected(lo.error());
    auto hi = clamp((*b)[2], n);
    if (!hi) return std::unexpected(hi.error());
    // The search covers [lo, hi) and returns the first match. When lo is at least hi, nothing is
    // searched and the call fails.
    for (std::int64_t i = *lo; i < *hi; ++i) {
        if (equals(l[static_cast<std::size_t>(i)], *(*b)[0])) return Value(i);
    }
    return fail(ErrorKind::InvalidOperation, repr(*(*b)[0]) + " is not in list");
}

// ---- the tables -------------------------------------------------------------
// One table per kind of value: what `self.name(...)` runs and what `self.name`
// reads as a bound method. Those of strings and lists are in name order
// (checked below) and searched by halves; that of maps is in map_methods.h.

using StringMethodFn = Result (*)(Context& ctx, std::string_view s, std::string_view name, const CallArgs& args);
using ValueMethodFn = Result (*)(Context& ctx, const Value& self, std::string_view name, const CallArgs& args);

template <class Fn>
struct Method {
    std::string_view name;
    Fn fn;
};

// static_assert checks the order, so a new entry must keep the names sorted or the build fails.
// Several names share one function (center, ljust and rjust in str_justify), which tells them
// apart by the name it is passed. casefold uses lower, and isdecimal shares isdigit's test.
constexpr Method<StringMethodFn> kStringMethods[] = {
    {"capitalize", str_recased<text::capitalize>},
    {"casefold", str_recased<text::lower>},
    {"center", str_justify},
    {"count", str_count},
    {"endswith", str_affix<true>},
    {"find", str_find<false, false>},
    {"format", str_format_method},
    {"index", str_find<false, true>},
    {"isalnum", str_is<all_cps<text::is_alnum>>},
    {"isalpha", str_is<all_cps<text::is_alpha>>},
    {"isdecimal", str_is<all_cps<text::is_digit>>},
    {"isdigit", str_is<all_cps<text::is_digit>>},
    {"islower", str_is<text::is_lower>},
    {"isnumeric", str_is<all_cps<numeric_cp>>},
    {"isspace", str_is<all_cps<text::is_space>>},
    {"isupper", str_is<text::is_upper>},
    {"join", str_join},
    {"ljust", str_justify},
    {"lower", str_recased<text::lower>},
    {"lstrip", str_strip<text::Side::Left>},
    {"partition", str_partition<false>},
    {"removeprefix", str_remove_affix<false>},
    {"removesuffix", str_remove_affix<true>},
    {"replace", str_replace},
    {"rfind", str_find<true, false>},
    {"rindex", str_find<true, true>},
    {"rjust", str_justify},
    {"rpartition", str_partition<true>},
    {"rsplit", str_split<true>},
    {"rstrip", str_strip<text::Side::Right>},
    {"split", str_split<false>},
    {"splitlines", str_splitlines},
    {"startswith", str_affix<false>},
    {"strip", str_strip<text::Side::Both>},
    {"swapcase", str_recased<text::swapcase>},
    {"title", str_recased<text::title>},
    {"upper", str_recased<text::upper>},
    {"zfill", str_zfill},
};

// Also kept in name order for find_method's binary search.
constexpr Method<ValueMethodFn> kListMethods[] = {
    {"count", list_count},
    {"index", list_index},
};

template <class Fn, std::size_t N>
constexpr bool in_name_order(const Method<Fn> (&table)[N]) {
    return std::is_sorted(std::begin(table), std::end(table),
                          [](const Method<Fn>& a, const Method<Fn>& b) { return a.name < b.name; });
}
static_assert(in_name_order(kStringMethods) && in_name_order(kListMethods));

template <class Fn, std::size_t N>
const Method<Fn>* find_method(const Method<Fn> (&table)[N], std::string_view name) {
    const auto it = std::lower_bound(std::begin(table), std::end(table), name,
                                     [](const Method<Fn>& m, std::string_view n) { return m.name < n; });
    return it != std::end(table) && it->name == name ? it : nullptr;
}

Error unknown(const Value& self, std::string_view name) {
    return make_error(ErrorKind::UnknownMethod,
                      std::string(type_name(self)) + " has no method '" + std::string(name) + "'");
}

// Reading `self.name` without calling it yields one of these. It keeps the value and its own copy
// of the name. Calling it dispatches again through call_method, so a bound call and a direct call
// take the same lookup and produce the same errors.
class BoundMethod final : public Object {
public:
    BoundMethod(Value self, std::string_view name) : self_(std::move(self)), name_(name) {}
    std::string_view type_name() const override { return "method"; }
    bool callable() const override { return true; }
    std::expected<Value, Error> call(Context& ctx, const CallArgs& args) override {
        return engine::call_method(ctx, self_, name_, args);
    }
    void append_printed(std::string& out) const override {
        out += "<method ";
        out += name_;
        out += '>';
    }

private:
    Value self_;
    std::string name_;
};

}  // namespace

namespace map_methods {

namespace {

// Selects which part of each entry goes into the list, at compile time.
enum class MapPart { Items, Keys, Values };

template <MapPart part>
Result entries(const Value& self, std::string_view name, const CallArgs& args) {
    // Each entry contributes one element, taken in the map's own iteration order. items gives
    // [key, value] pairs as two-element lists.
    if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
    const Map& m = self.as_map();
    List out;
    out.reserve(m.size());
    for (const auto& [k, v] : m) {
        if constexpr (part == MapPart::Items)
            out.push_back(Value::make_list({Value(k), v}));
        else if constexpr (part == MapPart::Keys)
            out.emplace_back(k);
        else
            out.push_back(v);
    }
    return Value::make_list(std::move(out));
}

}  // namespace

Result items(Context&, const Value& self, std::string_view name, const CallArgs& args) {
    return entries<MapPart::Items>(self, name, args);
}
Result keys(Context&, const Value& self, std::string_view name, const CallArgs& args) {
    return entries<MapPart::Keys>(self, name, args);
}
Result values(Context&, const Value& self, std::string_view name, const CallArgs& args) {
    return entries<MapPart::Values>(self, name, args);
}

Result get(Context&, const Value& self, std::string_view name, const CallArgs& args) {
    auto b = args::bind(args, {"key", "default"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "key"));
    const Value& key = *(*b)[0];
    // An undefined key is an error. A key that is not a string never matches and falls through to
    // the default.
    if (key.is_undefined()) return fail_undefined();
    if (key.is_string()) {
        const Map& m = self.as_map();
        const auto it = m.find(key.as_string());
        if (it != m.end()) return it->second;
    }
    // Without a default, a missing key gives none.
    return b->has(1) ? *(*b)[1] : Value::none();
}

}  // namespace map_methods

// Dispatch runs on the kind of `self`. A string method receives the text itself, while map and
// list methods receive the whole value. An undefined `self` fails as undefined. Any other kind, or
// a name its table lacks, gives UnknownMethod.
std::expected<Value, Error> call_method(Context& ctx, const Value& self, std::string_view name, const CallArgs& args) {
    switch (self.kind()) {
        case Kind::String:
            if (const auto* m = find_method(kStringMethods, name)) return m->fn(ctx, self.as_string(), name, args);
            break;
        case Kind::Map:
            if (const auto* m = map_methods::find(name)) return m->fn(ctx, self, name, args);
            break;
        case Kind::List:
            if (const auto* m = find_method(kListMethods, name)) return m->fn(ctx, self, name, args);
            break;
        case Kind::Undefined: return fail_undefined();
        default: break;
    }
    return std::unexpected(unknown(self, name));
}

// A known name returns a bound method. Otherwise the result is nullopt, not an error, and
// undefined values are treated like any other kind here.
std::optional<Value> method_value(const Value& self, std::string_view name) {
    bool known = false;
    switch (self.kind()) {
        case Kind::String: known = find_method(kStringMethods, name) != nullptr; break;
        case Kind::Map: known = is_map_method(name); break;
        case Kind::List: known = find_method(kListMethods, name) != nullptr; break;
        default: break;
    }
    if (!known) return std::nullopt;
    return Value(std::shared_ptr<Object>(std::make_shared<BoundMethod>(self, name)));
}

}  // namespace vantrel::engine
