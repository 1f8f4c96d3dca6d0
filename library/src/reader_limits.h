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

// YAML aliases again, by what they produce: every node read is charged its text
// (scalars and keys) plus kExpansionNodeBytes, and the total may reach the larger
// of kExpansionFactor times the document's text or kExpansionFloor. A document
// without aliases is charged at most about 9 bytes per byte of text (`{a,b}`
// holds a key and its empty value in every two bytes), so only repetition
// reaches the bound; an alias of a large scalar counts its full size. Past it the
// read fails with kExpansionMessage, which quotes nothing of the document.
inline constexpr std::size_t kExpansionFactor = 16;
inline constexpr std::size_t kExpansionFloor = std::size_t{16} << 20;
inline constexpr std::size_t kExpansionNodeBytes = 8;
inline constexpr std::string_view kExpansionMessage =
    "repetition limit exceeded: aliases expand the document past the larger of 16 times its size and 16 MiB";

// A document whose reading (or loading) runs out of memory fails with this text.
inline constexpr std::string_view kOutOfMemory = "out of memory reading the document";

// TOML: table headers plus the segments before the last one of dotted keys. Far
// more than any definition needs, and at most about a second of toml++'s table
// bookkeeping, which finds each name again by linear search.
inline constexpr std::size_t kMaxTableNames = 50000;

}  // namespace vantrel::library::limits
