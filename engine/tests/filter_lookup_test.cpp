/*
 * Checks find_builtin_filter against the full list of built-in filter names. Each name must return
 * a spec, and no altered, shortened, extended or doubled spelling may return that same spec.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "vantrel/engine/builtins.h"

namespace vantrel::engine {
namespace {

// The names are in sorted order, with the short aliases d and e alongside the rest.
constexpr std::string_view kBuiltinFilters[] = {
    "abs",        "attr",    "batch",       "capitalize", "center",    "count",
    "d",          "default", "dictsort",    "e",          "escape",    "filesizeformat",
    "first",      "float",   "forceescape", "format",     "groupby",   "indent",
    "int",        "items",   "join",        "last",       "length",    "list",
    "lower",      "map",     "max",         "min",        "pprint",    "reject",
    "rejectattr", "replace", "reverse",     "round",      "safe",      "select",
    "selectattr", "slice",   "sort",        "string",     "striptags", "sum",
    "title",      "tojson",  "trim",        "truncate",   "unique",    "upper",
    "urlencode",  "urlize",  "wordcount",   "wordwrap",   "xmlattr"};

// Names are looked up by a hash of a few of their bytes: every built-in must
// be found under its own name and under no near miss, whichever byte differs.
TEST(FilterLookup, FindsEachNameExactly) {
    for (std::string_view name : kBuiltinFilters) {
        const FilterSpec* spec = find_builtin_filter(name);
        ASSERT_NE(spec, nullptr) << name;
        const std::string s(name);
        for (std::size_t i = 0; i < s.size(); ++i) {
            // Each byte is replaced in turn by NUL, 'A', itself with the low bit flipped, and a
            // byte above 0x7f. Flipping e's low bit gives d, another real filter, which passes
            // because only this name's spec is excluded.
            for (char c : {'\0', 'A', static_cast<char>(s[i] ^ 1), static_cast<char>(0xe9)}) {
                std::string changed = s;
                changed[i] = c;
                EXPECT_NE(find_builtin_filter(changed), spec) << name << " at " << i;
            }
        }
        const std::string near[] = {s + "s", s + '\0', s.substr(1), s.substr(0, s.size() - 1), s + s};
        for (const std::string& n : near) EXPECT_NE(find_builtin_filter(n), spec) << name;
    }
}

TEST(FilterLookup, MissesUnknownNames) {
    const std::string_view unknown[] = {
        "", "x", "Upper", "lengths", "capitalizecapitalize", "truncate_", std::string_view("map\0", 4), "\xff\xff\xff"};
    // The misses include the empty name, a wrong case, a name doubled and a view holding map
    // followed by a NUL byte.
    for (std::string_view name : unknown) EXPECT_EQ(find_builtin_filter(name), nullptr) << name;
}

}  // namespace
}  // namespace vantrel::engine
