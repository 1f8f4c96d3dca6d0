#pragma once
// The record-shape vocabulary shared by every definition reader (JSON, YAML, TOML):
// field lists, struct names and the exact message texts.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "vantrel/library/document.h"

namespace vantrel::library::shape {

enum class Record { Definition, Variable, Variant };

// Field names in declaration order (also the positional order).
std::span<const std::string_view> fields(Record record);
// "struct PromptDefinition" and so on: what an invalid-type message expects.
std::string_view struct_name(Record record);
// Index of a field in declaration order, or -1 when the record does not declare it.
int field_index(Record record, std::string_view name);
// Fields the record cannot do without, in declaration order.
bool field_required(Record record, int index);

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBoolean = "a boolean";
inline constexpr std::string_view kExpectMap = "a map";
inline constexpr std::string_view kRoleNames[] = {"system", "user", "assistant"};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (and "there are no fields" for none).
std::string one_of(std::span<const std::string_view> names);

std::string missing_field(std::string_view field);
std::string unknown_field(std::string_view field, Record record);
std::string duplicate_field(std::string_view field);
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid length N, expected struct X with K elements".
std::string invalid_length(std::size_t length, Record record);
std::string empty_name();
std::string unknown_role(std::string_view text);
std::string untagged_type();

// Descriptions of what was found, for invalid_type.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundMap = "map";
std::string found_bool(bool value);
std::string found_unsigned(std::uint64_t value);
std::string found_signed(std::int64_t value);
std::string found_float(double value);
// Shortest round-trip text of a finite double that always reads back as a float
// ("1.0", "0.1", "1e100", "-2.5e-7").
std::string float_text(double value);
// `string "text"` with the text quoted and escaped as the module's reprs quote text.
std::string found_string(std::string_view text);
// The description of a whole document value (arrays and objects by kind only).
std::string found(const doc::Value& value);

}  // namespace vantrel::library::shape
