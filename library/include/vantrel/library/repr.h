#pragma once
// The quoted form every repr of the Python module and every reader message that
// quotes text writes it in: double quotes, backslash escapes for the quote, backslash,
// \t \r \n \0, and \u{hex} for other characters Python would not print and for
// combining marks (general categories Mn, Mc, Me), so that a quote never hides or
// merges characters in a terminal or a log line.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::library {

void append_quoted(std::string& out, std::string_view utf8);
std::string quote_text(std::string_view utf8);

// None when absent, Some("...") around the quoted text when present.
void append_quoted_optional(std::string& out, const std::optional<std::string>& utf8);
std::string quote_optional(const std::optional<std::string>& utf8);

}  // namespace vantrel::library
