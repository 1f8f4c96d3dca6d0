#pragma once
// How the TOML reader words an error: the offending source line quoted under a
// "TOML parse error" header with carets under the offending span, or, with no
// position to show, the message and the dotted key path.

#include <cstddef>
#include <string>
#include <string_view>

#include "read_error.h"
#include "tree.h"

namespace vantrel::library::toml_frame {

// Code points of the offending line shown at most; longer lines are quoted as a
// window of this width around the column, with "..." where they are cut.
inline constexpr std::size_t kExcerptWidth = 120;

// `start` and `end` (exclusive) as toml++ counts them: lines from 1, columns in code
// points from 1. The carets run from `start` to `end` but stop at the end of the line
// (or of the quoted window), and there is always at least one. The site is the
// header's line and column with `message` as its detail.
ReadError framed(std::string_view text, tree::Mark start, tree::Mark end, std::string_view message);

// The message, then "in `a.b`" when the key path is known.
std::string unframed(std::string_view message, std::string_view key_path);

}  // namespace vantrel::library::toml_frame
