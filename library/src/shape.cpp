/*
 * Keeps the field tables for the three records and builds the error texts that readers report.
 * fields, field_index and field_required all work by position in the same declaration-order
 * arrays, so the required indices must match those arrays: body, name and role for a definition,
 * trusted and type for a variable, body for a variant. The found functions describe an unexpected
 * value for invalid_type. float_text gives the shortest decimal text that reads back to the same
 * double.
 */
#include "shape.h"

#include <array>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "vantrel/engine/float_digits.h"
#include "vantrel/library/repr.h"

namespace vantrel::library::shape {

namespace {

// The order here is the declaration index that DefinitionFields::read switches on (0 is body, 6 is
// variants), so reordering it changes which reader each field gets.
constexpr std::array<std::string_view, 7> kDefinitionFields = {"body", "metadata",  "name",    "output_model",
                                                               "role", "variables", "variants"};
constexpr std::array<std::string_view, 4> kVariableFields = {"description", "trusted", "type", "validation_required"};
constexpr std::array<std::string_view, 2> kVariantFields = {"body", "metadata"};

}  // namespace

// Returns a span over these static arrays, so it stays valid after the call; a record value
// outside the enum gives an empty span.
std::span<const std::string_view> fields(Record record) {
    switch (record) {
        case Record::Definition: return kDefinitionFields;
        case Record::Variable: return kVariableFields;
        case Record::Variant: return kVariantFields;
    }
    return {};
}

std::string_view struct_name(Record record) {
    switch (record) {
        case Record::Definition: return "struct PromptDefinition";
        case Record::Variable: return "struct PromptVariable";
        case Record::Variant: return "struct PromptVariant";
    }
    return {};
}

// Linear search by exact name; for example "role" in Definition gives 4, and any undeclared name
// gives -1.
int field_index(Record record, std::string_view name) {
    auto list = fields(record);
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i] == name) return static_cast<int>(i);
    return -1;
}

// Indices follow the arrays above: Definition 0, 2 and 4 are body, name and role; Variable 1 and 2
// are trusted and type; Variant 0 is body.
bool field_required(Record record, int index) {
    switch (record) {
        case Record::Definition: return index == 0 || index == 2 || index == 4;
        case Record::Variable: return index == 1 || index == 2;
        case Record::Variant: return index == 0;
    }
    return false;
}

// Example: the variant fields give "`body` or `metadata`", and the definition fields give "one of
// `body`, `metadata`, …" with every name in backticks.
std::string one_of(std::span<const std::string_view> names) {
    std::string out;
    if (names.empty()) return "there are no fields";
    if (names.size() == 1) return "`" + std::string(names[0]) + "`";
    if (names.size() == 2) return "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
    out = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += "`";
        out += names[i];
        out += "`";
    }
    return out;
}

std::string missing_field(std::string_view field) { return "missing field `" + std::string(field) + "`"; }

std::string unknown_field(std::string_view field, Record record) {
    return "unknown field `" + std::string(field) + "`, expected " + one_of(fields(record));
}

std::string duplicate_field(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

std::string invalid_type(std::string_view found, std::string_view expected) {
    return "invalid type: " + std::string(found) + ", expected " + std::string(expected);
}

// Example: length 3 for Variant gives "invalid length 3, expected struct PromptVariant with 2
// elements".
std::string invalid_length(std::size_t length, Record record) {
    return "invalid length " + std::to_string(length) + ", expected " + std::string(struct_name(record)) + " with " +
           std::to_string(fields(record).size()) + " elements";
}

std::string empty_name() { return "shorter than 1 characters"; }

std::string unknown_role(std::string_view text) {
    return "unknown variant `" + std::string(text) + "`, expected " + one_of(kRoleNames);
}

std::string untagged_type() { return "data did not match any variant of untagged enum PromptVariableType"; }

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_unsigned(std::uint64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_signed(std::int64_t value) { return "integer `" + std::to_string(value) + "`"; }
std::string found_float(double value) { return "floating point `" + float_text(value) + "`"; }
std::string found_string(std::string_view text) { return "string " + quote_text(text); }

// Arrays and objects are described by kind only, so their contents never appear in the message;
// strings are quoted through quote_text.
std::string found(const doc::Value& value) {
    switch (value.kind()) {
        case doc::Kind::Null: return std::string(kFoundNull);
        case doc::Kind::Bool: return found_bool(value.as_bool());
        case doc::Kind::Unsigned: return found_unsigned(value.as_unsigned());
        case doc::Kind::Signed: return found_signed(value.as_signed());
        case doc::Kind::Float: return found_float(value.as_float());
        case doc::Kind::String: return found_string(value.as_string());
        case doc::Kind::Array: return std::string(kFoundSequence);
        case doc::Kind::Object: return std::string(kFoundMap);
    }
    return {};
}

std::string float_text(double value) {
    // Shortest digits that read back to the same double, laid out so that the text
    // always reads back as a float: plain decimals with a ".0" for integral values
    // up to 16 digits, exponent form ("1e100", "1.5e-7") beyond that.
    const engine::detail::FloatDigits shortest = engine::detail::shortest_digits(value);
    std::string out = shortest.negative ? "-" : "";
    const std::string_view digits(shortest.digits, shortest.size);
    const int exp10 = shortest.exponent;
    // Zero takes the early return as "0.0", with a leading "-" when shortest.negative is set.
    if (digits == "0") return out + "0.0";
    int length = static_cast<int>(digits.size());
    int kk = exp10 + 1;   // value = 0.digits * 10^kk
    int k = kk - length;  // value = digits * 10^k
    // Integer case: digits "15" with exponent 2 give kk 3 and k 1, so the text is "15" plus one
    // zero plus ".0", which is "150.0".
    if (0 <= k && kk <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(k), '0');
        out += ".0";
    } else if (0 < kk && kk <= 16) {
        out += digits.substr(0, static_cast<std::size_t>(kk));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(kk));
    } else if (-5 < kk && kk <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-kk), '0');
        out += digits;
    } else {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += std::to_string(kk - 1);
    }
    return out;
}

}  // namespace vantrel::library::shape
