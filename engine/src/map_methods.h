// The methods of maps (`d.items()`, `d.get(k)`): the one table that both
// dispatches their calls and answers whether a name is one of them. It sits
// in a header, searched inline, because every `obj.key` read on a map asks
// it first. The functions are defined in methods.cpp.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "vantrel/engine/context.h"
#include "vantrel/engine/error.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine::map_methods {

// `self` is the map the method is read from, `name` the name it is called by.
using Fn = std::expected<Value, Error> (*)(Context& ctx, const Value& self, std::string_view name,
                                           const CallArgs& args);

std::expected<Value, Error> get(Context& ctx, const Value& self, std::string_view name, const CallArgs& args);
std::expected<Value, Error> items(Context& ctx, const Value& self, std::string_view name, const CallArgs& args);
std::expected<Value, Error> keys(Context& ctx, const Value& self, std::string_view name, const CallArgs& args);
std::expected<Value, Error> values(Context& ctx, const Value& self, std::string_view name, const CallArgs& args);

struct Entry {
    std::string_view name;
    Fn fn;
};

inline constexpr Entry kTable[] = {
    {"get", get},
    {"items", items},
    {"keys", keys},
    {"values", values},
};

// The entry whose name has each length: the names differ in length, so a
// name is compared with one candidate at most (and most keys of maps fail
// on its first byte).
inline constexpr auto kByLength = [] {
    std::array<std::int8_t, 8> at{};
    at.fill(-1);
    for (std::size_t i = 0; i < std::size(kTable); ++i) {
        const std::size_t n = kTable[i].name.size();
        if (n >= at.size() || at[n] != -1) throw "map method names must differ in length and be short";
        at[n] = static_cast<std::int8_t>(i);
    }
    return at;
}();

inline const Entry* find(std::string_view name) {
    if (name.size() >= kByLength.size()) return nullptr;
    const int i = kByLength[name.size()];
    if (i < 0 || name[0] != kTable[i].name[0] || name != kTable[i].name) return nullptr;
    return &kTable[i];
}

}  // namespace vantrel::engine::map_methods
