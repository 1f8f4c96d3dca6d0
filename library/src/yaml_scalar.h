#pragma once
// How an untagged plain YAML scalar reads: the core-schema forms (null, booleans,
// integers in four bases, floats) and otherwise text.

#include <string_view>

#include "tree.h"

namespace vantrel::library::yaml {

// Sets the node's kind and payload from its written text (already in `node.text`).
void resolve_plain(tree::Node& node);

}  // namespace vantrel::library::yaml
