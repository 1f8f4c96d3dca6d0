// Unicode text helpers shared by the evaluator and the built-in filters.
//
// Template strings are UTF-8 but nothing guarantees they are valid (a template
// source or a value may carry stray bytes). Every helper here treats an invalid
// byte as one code point of its own and copies it through unchanged, so that
// lengths, indices and slices stay consistent with each other and no input can
// make them read out of bounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vantrel/engine/utf8.h"

namespace vantrel::engine::text {

// The UTF-8 rules of every layer (vantrel/engine/utf8.h).
using utf8::CodePoint;
using utf8::decode;
using utf8::kReplacement;

// Appends `cp` as UTF-8; surrogates and values past U+10FFFF become U+FFFD.
void append_utf8(std::string& out, char32_t cp);

bool is_ascii(std::string_view s);

// Number of code points.
std::size_t length(std::string_view s);

// Byte offset at which code point number `index` starts (s.size() past the end).
std::size_t offset_of(std::string_view s, std::size_t index);

// Code point index of the code point that starts at byte `offset`.
std::size_t index_of(std::string_view s, std::size_t offset);

// Python-style `s[index]` (negative counts from the end); nullopt when out of range.
std::optional<std::string_view> at(std::string_view s, std::int64_t index);

// Python-style `s[start:stop:step]`; `step` must not be 0.
std::string slice(std::string_view s, std::optional<std::int64_t> start, std::optional<std::int64_t> stop,
                  std::int64_t step);

// Character classes with Python's str semantics.
bool is_space(char32_t cp);  // str.isspace
bool is_alpha(char32_t cp);  // str.isalpha
bool is_alnum(char32_t cp);  // str.isalnum
bool is_word(char32_t cp);   // regex \w: alnum or '_'
bool is_digit(char32_t cp);  // str.isdecimal
bool is_cased(char32_t cp);
bool is_upper_cp(char32_t cp);
bool is_lower_cp(char32_t cp);

// Case mapping on code points, as Python's str methods.
std::string lower(std::string_view s);
std::string upper(std::string_view s);
void append_lower(std::string& out, std::string_view s);
void append_upper(std::string& out, std::string_view s);
std::string title(std::string_view s);       // str.title
std::string capitalize(std::string_view s);  // str.capitalize
std::string swapcase(std::string_view s);
bool is_lower(std::string_view s);  // str.islower
bool is_upper(std::string_view s);  // str.isupper

// Stripping: with no `chars`, Unicode whitespace; otherwise any code point of `chars`.
enum class Side { Left, Right, Both };
std::string_view strip(std::string_view s, Side side, std::optional<std::string_view> chars = std::nullopt);

// str.split() without a separator: runs of whitespace, no empty parts.
// A negative `maxsplit` means no limit.
std::vector<std::string_view> split_whitespace(std::string_view s, std::int64_t maxsplit = -1);
// str.split(sep) with a non-empty separator.
std::vector<std::string_view> split(std::string_view s, std::string_view sep, std::int64_t maxsplit = -1);
// str.rsplit counterparts.
std::vector<std::string_view> rsplit_whitespace(std::string_view s, std::int64_t maxsplit = -1);
std::vector<std::string_view> rsplit(std::string_view s, std::string_view sep, std::int64_t maxsplit = -1);
// str.splitlines
std::vector<std::string_view> splitlines(std::string_view s, bool keepends = false);

// Substring search in time linear in the text: the first occurrence at or
// after byte `from`, and the last one that ends at or before byte `end`
// (npos when there is none).
std::size_t find(std::string_view s, std::string_view sub, std::size_t from = 0);
std::size_t rfind(std::string_view s, std::string_view sub, std::size_t end = std::string_view::npos);

// Non-overlapping occurrences of `sub` (an empty `sub` counts length + 1, as Python).
std::size_t count(std::string_view s, std::string_view sub);
// str.replace; a negative `limit` means all. An empty `old` inserts between code points.
std::string replace(std::string_view s, std::string_view old, std::string_view with, std::int64_t limit = -1);

}  // namespace vantrel::engine::text
