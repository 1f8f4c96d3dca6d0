#pragma once
// JSON text in and out: the generic parser, the definition reader (whose messages
// and positions are part of the contract), record reading from an already-built
// document, and the compact writer.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "vantrel/library/definition.h"
#include "vantrel/library/document.h"

namespace vantrel::library {

// Any JSON value (depth limit 128, duplicate keys: the last one wins). The error text
// is the syntax message followed by " at line L column C".
std::expected<doc::Value, std::string> parse_json(std::string_view text);

// A whole definition from JSON text, map or positional (array) form for every record.
// The error text is the first syntax or shape message followed by " at line L column C".
std::expected<PromptDefinition, std::string> read_definition_json(std::string_view text);

// Compact JSON; object keys in byte order; floats in shortest round-trip form with
// a ".0" kept for integral values so they read back as floats.
std::string write_json(const doc::Value& value);

// The written form of a definition as a document value. The declaration order of
// every record's fields happens to be their byte order too, so a document (whose keys
// are held in byte order) writes them in declaration order.
doc::Value to_document(const PromptDefinition& definition);
doc::Value to_document(const PromptVariable& variable);
doc::Value to_document(const PromptVariant& variant);
doc::Value to_document(const PromptVariableType& type);

// Compact JSON in declaration order, optional fields left out as the record rules say.
std::string write_definition_json(const PromptDefinition& definition);

// Record reading from a document value (map form and positional form), with the same
// messages as the JSON reader but without a position.
std::expected<PromptDefinition, std::string> read_definition_document(const doc::Value& value);

// Per-field converters with the reader's messages (no position), for overlays built
// from one field at a time.
std::expected<std::string, std::string> read_name(const doc::Value& value);
std::expected<PromptDefinitionRole, std::string> read_role(const doc::Value& value);
std::expected<std::string, std::string> read_body(const doc::Value& value);
std::expected<std::map<std::string, PromptVariable>, std::string> read_variables(const doc::Value& value);
std::expected<std::map<std::string, PromptVariant>, std::string> read_variants(const doc::Value& value);
std::expected<std::optional<std::string>, std::string> read_output_model(const doc::Value& value);
std::expected<doc::Object, std::string> read_metadata(const doc::Value& value);
std::expected<PromptVariable, std::string> read_variable(const doc::Value& value);
std::expected<PromptVariant, std::string> read_variant(const doc::Value& value);
std::expected<PromptVariableType, std::string> read_variable_type(const doc::Value& value);

}  // namespace vantrel::library
