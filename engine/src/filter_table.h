// The built-in filters' table in slices: each family file (filters_text.cpp,
// filters_seq.cpp, ...) defines its filters and lists them in its own slice;
// filters.cpp joins the slices into the one lookup by name.
#pragma once

#include <span>
#include <string_view>

#include "vantrel/engine/builtins.h"

namespace vantrel::engine::builtin {

struct FilterEntry {
    std::string_view name;
    FilterSpec filter;
};

// A filter that fails on an undefined input before it runs: all but a few.
// `append` is its appending form, where its result is always a string.
constexpr FilterEntry filter(std::string_view name, FilterFn fn, FilterAppendFn append = nullptr) {
    return {name, {fn, false, append}};
}
// A filter that takes an undefined input as it is.
constexpr FilterEntry lenient_filter(std::string_view name, FilterFn fn) { return {name, {fn, true, nullptr}}; }

// The longest name the lookup holds, plus one.
inline constexpr std::size_t kFilterNameWidth = 16;

// What every slice must satisfy: non-empty names short enough for the lookup.
// Only names: under the sanitizers GCC does not treat function addresses as
// constants, and `filter` and `lenient_filter` always take one.
template <std::size_t N>
constexpr bool valid_slice(const FilterEntry (&slice)[N]) {
    for (const FilterEntry& e : slice) {
        if (e.name.empty() || e.name.size() >= kFilterNameWidth) return false;
    }
    return true;
}

std::span<const FilterEntry> text_filters();      // filters_text.cpp
std::span<const FilterEntry> sequence_filters();  // filters_seq.cpp
std::span<const FilterEntry> number_filters();    // filters_number.cpp
std::span<const FilterEntry> urlize_filters();    // filters_urlize.cpp

}  // namespace vantrel::engine::builtin
