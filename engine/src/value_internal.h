#pragma once
// Engine-internal helpers over values, shared by the evaluator and value.cpp.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "vantrel/engine/value.h"

namespace vantrel::engine {

// Printed form; returns false when an undefined value was met anywhere
// inside (strict mode must then fail instead of printing nothing).
bool append_printed_strict(std::string& out, const Value& v);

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

inline bool is_group(const Value& v) {
  return v.is_list() && std::get_deleter<GroupMark>(v.list_ptr()) != nullptr;
}

// Equality of two (short) names without a call to memcmp. Names and keys
// that match are read in full: a few word loads (the last ones overlapping)
// rather than a loop over bytes.
inline bool same_key(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  const auto load8 = [](const char* p) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    return w;
  };
  const auto load4 = [](const char* p) {
    std::uint32_t w;
    std::memcpy(&w, p, 4);
    return w;
  };
  if (n >= 8) {
    for (std::size_t i = 0; i + 8 < n; i += 8) {
      if (load8(x + i) != load8(y + i)) return false;
    }
    return load8(x + n - 8) == load8(y + n - 8);
  }
  if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
  if (n == 0) return true;
  // One to three bytes: first, middle and last cover them all.
  return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

// A map key to look up. std::map's transparent comparison of a std::string
// with a std::string_view goes through memcmp at every node; this one
// settles the usual case (keys that differ early) inline. Same byte order.
struct KeyView {
  std::string_view s;
};

inline bool key_less(std::string_view a, std::string_view b) {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
  }
  return a.size() < b.size();
}
inline bool operator<(const std::string& a, KeyView b) { return key_less(a, b.s); }
inline bool operator<(KeyView a, const std::string& b) { return key_less(a.s, b); }

inline Map::const_iterator find_key(const Map& m, std::string_view key) {
  // Small maps (records such as a document's fields) are scanned in order:
  // comparing lengths first settles most keys without reading their bytes,
  // which beats comparing strings at every level of the tree.
  if (m.size() <= 8) {
    for (auto it = m.begin(); it != m.end(); ++it)
      if (same_key(it->first, key)) return it;
    return m.end();
  }
  return m.find(KeyView{key});
}

// Names of the methods maps have; every `obj.key` read on a map asks first.
inline bool is_map_method(std::string_view name) {
  if (name.empty()) return false;
  switch (name[0]) {  // most keys are told apart by their first letter
    case 'g': return name == "get";
    case 'i': return name == "items";
    case 'k': return name == "keys";
    case 'v': return name == "values";
    default: return false;
  }
}

// `self.name` without a call: a callable bound method when strings, maps or
// lists have a method of that name, else nullopt.
std::optional<Value> method_value(const Value& self, std::string_view name);

}  // namespace vantrel::engine
