#pragma once
// TOML text to the positioned node tree: the only place that sees toml++.

#include <expected>
#include <string>
#include <string_view>

#include "tree.h"

namespace vantrel::library::toml_syntax {

struct SyntaxError {
    std::string message;  // toml++'s own wording
    tree::Mark start;
    tree::Mark end;
};

// On success `out.root` is the top-level table as a Mapping whose entries keep the
// order their keys first appear in the text. Every node carries the span toml++
// gives it; a table that only exists because a longer header or dotted key names it
// carries the span of that key.
std::expected<void, SyntaxError> parse(std::string_view text, tree::Tree& out);

}  // namespace vantrel::library::toml_syntax
