#pragma once
// Engine-internal helpers over values, shared by the evaluator and value.cpp.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "budget.h"
#include "map_methods.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine {

// Printed form; returns false when an undefined value was met anywhere
// inside (strict mode must then fail instead of printing nothing).
bool append_printed_strict(std::string& out, const Value& v);

// Charges a copy of the keys of `m` (keys are held as bytes, so copying a
// map's entries, or making its keys values, copies them); false once the
// render's budget is spent.
inline bool charge_key_bytes(const Map& m) {
    std::size_t n = 0;
    for (const auto& entry : m) n += entry.first.size();
    return detail::budget::spend(detail::cost::bytes(n));
}

// `a` followed by `b`, in one allocation.
inline std::string concat(std::string_view a, std::string_view b) {
    std::string out;
    out.reserve(a.size() + b.size());
    out.append(a).append(b);
    return out;
}

// Python-style `s[index]` on a string value (negative counts from the end);
// nullopt when out of range. A long non-ASCII string answers from its code
// point index, built and charged once per shared text, so that reading every
// position of a text is linear in its length.
std::optional<std::string_view> string_at(const Value& s, std::int64_t index);

// groupby's groups are plain 2-item lists (so they index, unpack and iterate
// like pairs) that also answer `.grouper` and `.list`. The mark rides on the
// list's shared_ptr deleter, so Value needs no extra kind and copies of the
// list made by other filters lose it, as a list() of a tuple would.
struct GroupMark {
    void operator()(const List* l) const { delete l; }
};

inline Value make_group(Value grouper, Value members) {
    return Value(std::shared_ptr<const List>(new List{std::move(grouper), std::move(members)}, GroupMark{}));
}

inline bool is_group(const Value& v) { return v.is_list() && std::get_deleter<GroupMark>(v.list_ptr()) != nullptr; }

// Equality of two (short) names; the same test map lookups use.
inline bool same_key(std::string_view a, std::string_view b) { return keys::equal(a, b); }

// Whether maps have a method of this name; every `obj.key` read on a map asks first.
inline bool is_map_method(std::string_view name) { return map_methods::find(name) != nullptr; }

// `self.name` without a call: a callable bound method when strings, maps or
// lists have a method of that name, else nullopt.
std::optional<Value> method_value(const Value& self, std::string_view name);

}  // namespace vantrel::engine
