// Helpers shared by the built-in filters, tests, methods and globals.
#pragma once

#include <bit>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "args.h"
#include "budget.h"
#include "vantrel/engine/builtins.h"
#include "vantrel/engine/context.h"
#include "vantrel/engine/error.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine::builtin {

// Filters build their result in place (Result(std::in_place, ...)) where it
// is a fresh string: one move fewer than returning a Value.
using Result = std::expected<Value, Error>;

inline std::unexpected<Error> fail(ErrorKind kind, std::string detail) {
    return std::unexpected(make_error(kind, std::move(detail)));
}
inline std::unexpected<Error> fail_undefined() { return std::unexpected(make_error(ErrorKind::Undefined)); }

// str(value) as the filters see it: the printed form.
std::string to_text(const Value& v);

// The same text as a view, copying nothing when the value is a string. The
// value must outlive this.
class TextOf {
public:
    explicit TextOf(const Value& v) {
        if (v.is_string()) {
            view_ = v.as_string();
        } else {
            own_ = printed(v);
            view_ = own_;
        }
    }
    TextOf(const TextOf&) = delete;
    TextOf& operator=(const TextOf&) = delete;
    std::string_view view() const { return view_; }

private:
    std::string own_;
    std::string_view view_;
};

// The items iteration visits: a list's elements, a string's code points, a
// map's keys. Other kinds fail ("<type> is not iterable").
std::expected<std::shared_ptr<const List>, Error> iterate(const Value& v);

// A string of the code point starting at `pos` of `s`, as a Value.
Value char_at(std::string_view s, std::size_t pos, std::size_t size);

// An attribute path as Jinja2's filters take it: "a.b.0" (digits become
// integer indices), or a single integer. Most paths are one step, held
// without an allocation.
class AttrPath {
public:
    // A step given by reference is copied straight into place, with no
    // temporary Value to move from.
    void add(const Value& step) {
        if (size_ == 0)
            first_ = step;
        else
            more_.push_back(step);
        ++size_;
    }
    void add(Value&& step) {
        if (size_ == 0)
            first_ = std::move(step);
        else
            more_.push_back(std::move(step));
        ++size_;
    }
    std::size_t size() const { return size_; }
    const Value& operator[](std::size_t i) const { return i == 0 ? first_ : more_[i - 1]; }

private:
    Value first_;
    std::vector<Value> more_;
    std::size_t size_ = 0;
};
std::expected<AttrPath, Error> parse_attr_path(const Value& attribute);
// Follows the path; an absent step gives Undefined, replaced by `fallback`
// when one is given (as the `default` arguments of map and groupby do).
Result follow(Context& ctx, const Value& item, const AttrPath& path, const Value* fallback = nullptr);
// The same walk without copying the value reached: a pointer into `item`,
// `fallback` or `held` (which keeps a value a step had to compute).
std::expected<const Value*, Error> reach(Context& ctx, const Value& item, const AttrPath& path, Value& held,
                                         const Value* fallback = nullptr);
// `item` itself without a path, else what the path reaches in it.
inline Result follow_if(Context& ctx, const Value& item, const std::optional<AttrPath>& path) {
    if (!path) return item;
    return follow(ctx, item, *path);
}

// Lower-cases strings (the case-insensitive sort key); other values unchanged.
Value fold_case(const Value& v);
// Whether fold_case would give back `v` unchanged. Inline: unique and sort
// ask once per item.
inline bool folds_to_itself(const Value& v) {
    if (!v.is_string()) return true;
    for (const char c : v.as_string()) {
        if ((c >= 'A' && c <= 'Z') || (c & 0x80)) return false;
    }
    return true;
}

// a < b with Python semantics.
std::expected<bool, Error> less(const Value& a, const Value& b);

// Stable merge sort that stays in bounds whatever the comparison answers and
// stops at the first comparison error.
template <typename T, typename Less>
std::expected<void, Error> stable_sort(std::vector<T>& items, Less&& lt) {
    const std::size_t n = items.size();
    if (n < 2) return {};
    // Charged up front for the comparisons a merge sort makes at most.
    if (!detail::budget::spend(n * static_cast<std::size_t>(std::bit_width(n)) * detail::cost::kUnitsPerComparison))
        return std::unexpected(detail::budget::overrun_error());
    std::vector<T> buffer(n);
    std::vector<T>* src = &items;
    std::vector<T>* dst = &buffer;
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t lo = 0; lo < n; lo += 2 * width) {
            const std::size_t mid = std::min(lo + width, n);
            const std::size_t hi = std::min(lo + 2 * width, n);
            std::size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                auto r = lt((*src)[j], (*src)[i]);
                if (!r) return std::unexpected(r.error());
                (*dst)[k++] = *r ? std::move((*src)[j++]) : std::move((*src)[i++]);
            }
            while (i < mid) (*dst)[k++] = std::move((*src)[i++]);
            while (j < hi) (*dst)[k++] = std::move((*src)[j++]);
        }
        std::swap(src, dst);
    }
    if (src != &items) items = std::move(*src);
    return {};
}

// Python-style a + b for numbers (overflow is an error), strings and lists.
Result add(const Value& a, const Value& b);

// Hashable identity for `unique` and `in` over sets: equal values (1, 1.0,
// true) share a key. Lists and maps are not hashable.
std::expected<std::string, Error> hash_key(const Value& v);

// Fails when a string built by a filter would pass the output limit.
std::unexpected<Error> string_too_long(std::size_t bytes);
inline std::expected<void, Error> check_size(Context& ctx, std::size_t bytes) {
    if (bytes > ctx.limits().max_output_size) [[unlikely]]
        return string_too_long(bytes);
    return {};
}

// printf-style formatting as Python's `fmt % args`: `values` are the tuple's
// items, or (not a tuple) the one argument, which may be a map for %(name)s.
std::expected<std::string, Error> percent_format(Context& ctx, std::string_view fmt, std::span<const Value> values,
                                                 bool is_tuple);
// The same, appended to `out` (the size limit applies to the appended part).
std::expected<void, Error> append_percent_format(Context& ctx, std::string& out, std::string_view fmt,
                                                 std::span<const Value> values, bool is_tuple);

// json.dumps(value, sort_keys=True, indent=...) with <, >, & and ' escaped.
std::expected<std::string, Error> to_json(const Value& v, std::optional<std::string> indent);

// Python's repr() of a float (shortest round trip, exponent past 1e16).
void append_python_float(std::string& out, double d);

// HTML escaping as markupsafe: & < > " '.
void append_html_escaped(std::string& out, std::string_view s);

// Safe strings (Mark::Safe) are text that needs no more HTML escaping, as
// Jinja2's Markup: `safe`, `escape` and `tojson` make them, and the filters
// that are string methods in Jinja2 keep the mark of a safe input.
inline bool is_safe(const Value& v) { return v.is_string() && v.has_mark(Mark::Safe); }
inline Value safe_text(std::string s) {
    Value v(std::move(s));
    v.add_mark(Mark::Safe);
    return v;
}
inline Result keep_safe(const Value& input, Result r) {
    if (r && r->is_string() && is_safe(input)) r->add_mark(Mark::Safe);
    return r;
}
// `v`'s text as it joins safe text: as it is when safe, else escaped.
void append_escaped_unless_safe(std::string& out, const Value& v);

}  // namespace vantrel::engine::builtin
