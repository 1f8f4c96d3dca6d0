#pragma once
// The bounds every definition reader keeps, whatever the format: a document
// past one of them fails with a message of its own instead of costing
// unbounded stack or time.

#include <cstddef>
#include <string_view>

namespace vantrel::library::limits {

// Arrays and objects (sequences and mappings, tables) open at once below the
// root: "recursion limit exceeded" past it, in JSON, YAML and TOML alike.
inline constexpr std::size_t kMaxDepth = 128;
inline constexpr std::string_view kDepthExceeded = "recursion limit exceeded";

// YAML aliases: reading a document may jump through aliases (and visit nodes)
// this many times per parse event; past that it fails with "repetition limit
// exceeded", so a small document of nested aliases cannot expand without end.
inline constexpr std::size_t kAliasJumpsPerEvent = 100;

// TOML: table headers plus the segments before the last one of dotted keys. Far
// more than any definition needs, and at most about a second of toml++'s table
// bookkeeping, which finds each name again by linear search.
inline constexpr std::size_t kMaxTableNames = 50000;

}  // namespace vantrel::library::limits
