#pragma once
// YAML text in: exactly one document, read through libyaml's event stream.
//
// Plain scalars resolve as null ("", "~", "null"), booleans ("true", "false"),
// integers (decimal, 0x, 0o, 0b; a leading zero keeps text), floats (decimals,
// .inf, .nan) or else text; quoted scalars are always text. Aliases repeat their
// anchored node, "<<" is an ordinary key, and explicit tags are rejected.

#include <expected>
#include <string>
#include <string_view>

#include "vantrel/library/definition.h"
#include "vantrel/library/document.h"

namespace vantrel::library {

// A whole definition. The error text is libyaml's problem (with its position and
// context) for syntax errors, or "<path>: " (left out at the root) + the shape
// message + " at line L column C" for a document of the wrong shape.
std::expected<PromptDefinition, std::string> read_definition_yaml(std::string_view text);

// Any one document as a document value: keys by their written text (the last
// duplicate wins), NaN and infinities as null.
std::expected<doc::Value, std::string> parse_yaml(std::string_view text);

}  // namespace vantrel::library
