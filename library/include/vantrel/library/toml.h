#pragma once
// TOML 1.1 text in. Errors come framed: a "TOML parse error at line L, column C"
// header, the offending source line with its number and carets under the offending
// span, then the message (toml++'s wording for syntax errors, the record message for
// a document of the wrong shape). Every error text ends with a line break.

#include <expected>
#include <string>
#include <string_view>

#include "vantrel/library/definition.h"
#include "vantrel/library/document.h"

namespace vantrel::library {

// The one key of the object a TOML date, time or date-time reads as; its value is
// the date-time's TOML notation.
inline constexpr std::string_view kTomlDatetimeKey = "$__toml_private_datetime";

// A whole definition. The top level is a table; a variable or a variant may also be
// written as an array of its field values in declaration order.
std::expected<PromptDefinition, std::string> read_definition_toml(std::string_view text);

// Any TOML document as a document value, as metadata holds it: a date, time or
// date-time becomes {kTomlDatetimeKey: "<its TOML notation>"}, a NaN or
// infinite float becomes null.
std::expected<doc::Value, std::string> parse_toml_document(std::string_view text);

}  // namespace vantrel::library
