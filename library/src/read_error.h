#pragma once
// A reader's failure: its one text, worded as the reader's contract says, and the
// position that text names, as data beside it, so that no caller reads it back out.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/library/definition.h"
#include "vantrel/library/error.h"

namespace vantrel::library {

struct ReadError {
    std::string text;
    // The line and column the text names, and its message without them (and, for
    // TOML, without the frame); absent when the text names no position.
    std::optional<ErrorSite> site;
};

// " at line L column C": how the JSON and YAML readers say where.
inline std::string at_line_column(std::uint64_t line, std::uint64_t column) {
    return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The text alone, for the readers whose contract is a string.
template <class T>
std::expected<T, std::string> text_only(std::expected<T, ReadError> read) {
    if (!read) return std::unexpected(std::move(read.error().text));
    return std::move(*read);
}

// `message` said at a position, in text and as data.
inline ReadError positioned(std::string message, std::uint32_t line, std::uint32_t column) {
    ReadError out{message + at_line_column(line, column), std::nullopt};
    out.site = ErrorSite{std::nullopt, line, column, std::move(message)};
    return out;
}

// The definition readers with their failures as ReadError; the string-returning
// readers of json.h, yaml.h and toml.h give the same text.
std::expected<PromptDefinition, ReadError> read_definition_json_sited(std::string_view text);
std::expected<PromptDefinition, ReadError> read_definition_yaml_sited(std::string_view text);
std::expected<PromptDefinition, ReadError> read_definition_toml_sited(std::string_view text);

}  // namespace vantrel::library
