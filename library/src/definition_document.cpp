// Definition records from an already-built document value, and the written form.
// The messages are the JSON reader's, without a position.

#include <functional>

#include "record_fields.h"
#include "shape.h"
#include "vantrel/library/json.h"

namespace vantrel::library {

namespace {

using shape::Record;
using Fail = std::unexpected<std::string>;

// The name of a unit variant: its bare text, or the externally tagged form
// {"name": null} that every reader of enumerations accepts as well.
std::expected<std::string, std::string> variant_name(const doc::Value& value) {
    // Bare text is returned as it is, without checking that it names a known value; the caller
    // looks it up and reports an unknown name itself.
    if (const auto* s = value.if_string()) return *s;
    if (const auto* o = value.if_object()) {
        // {"system": null} yields "system"; an empty map or {"a": null, "b": null} fails here
        // before any key is read.
        if (o->size() != 1) return Fail("invalid value: map, expected map with a single key");
        const auto& [key, inner] = *o->begin();
        // The single key must map to null, so {"user": 1} fails with the unit type message rather
        // than being taken as "user".
        if (!inner.is_null()) return Fail(shape::invalid_type(shape::found(inner), "unit"));
        return key;
    }
    return Fail(shape::invalid_type(shape::found(value), "string or map"));
}

std::expected<bool, std::string> read_bool(const doc::Value& value) {
    if (!value.is_bool()) return Fail(shape::invalid_type(shape::found(value), shape::kExpectBoolean));
    return value.as_bool();
}

std::expected<std::string, std::string> read_string(const doc::Value& value) {
    if (const auto* s = value.if_string()) return *s;
    return Fail(shape::invalid_type(shape::found(value), shape::kExpectString));
}

std::expected<std::optional<std::string>, std::string> read_optional_string(const doc::Value& value) {
    // Null means absent; any other value must be a string and otherwise fails with the string
    // message.
    if (value.is_null()) return std::optional<std::string>();
    auto s = read_string(value);
    if (!s) return Fail(s.error());
    return std::optional<std::string>(std::move(*s));
}

// A document value as the source of one field (record_fields.h).
struct DocumentValue {
    // Borrowed for one field read; read_fields builds a fresh DocumentValue for each field inside
    // its lambda, so the reference never outlives the element it points at.
    const doc::Value& value;
    std::expected<std::string, std::string> text() const { return read_body(value); }
    std::expected<std::optional<std::string>, std::string> optional_text() const { return read_optional_string(value); }
    std::expected<bool, std::string> flag() const { return read_bool(value); }
    std::expected<PromptVariableType, std::string> variable_type() const { return read_variable_type(value); }
    std::expected<doc::Object, std::string> metadata() const { return read_metadata(value); }
    std::expected<std::string, std::string> name() const { return read_name(value); }
    std::expected<PromptDefinitionRole, std::string> role() const { return read_role(value); }
    std::expected<std::map<std::string, PromptVariable>, std::string> variables() const {
        return read_variables(value);
    }
    std::expected<std::map<std::string, PromptVariant>, std::string> variants() const { return read_variants(value); }
};

// One record in either form; `field(index, value)` stores a field, `seen(index)`
// tells whether it was stored, `finish()` applies defaults and reports what is missing.
std::expected<void, std::string> read_record(
    const doc::Value& value, Record record,
    const std::function<std::expected<void, std::string>(int, const doc::Value&)>& field,
    const std::function<std::expected<void, std::string>()>& finish) {
    // Positional form: element i is field i in declaration order, so [body, metadata] fills a
    // variant's first two fields.
    if (const auto* a = value.if_array()) {
        const auto count = shape::fields(record).size();
        for (std::size_t index = 0; index < count; ++index) {
            if (index < a->size()) {
                if (auto ok = field(static_cast<int>(index), (*a)[index]); !ok) return ok;
            } else if (shape::field_required(record, static_cast<int>(index))) {
                return Fail(shape::invalid_length(index, record));
            }
        }
        // finish runs before the surplus check, so a default or missing-field error wins over too
        // many elements; with 2 fields, a 3-element array reads both fields, finishes, then fails
        // with "invalid length 3, expected fewer elements in array".
        if (auto ok = finish(); !ok) return ok;
        if (a->size() > count)
            return Fail("invalid length " + std::to_string(a->size()) + ", expected fewer elements in array");
        return {};
    }
    if (const auto* o = value.if_object()) {
        // Keys of a document are unique, so no field can be given twice here.
        for (const auto& [key, inner] : *o) {
            // The first unknown key in the object's iteration order stops the read, even when
            // later keys would be valid.
            int index = shape::field_index(record, key);
            if (index < 0) return Fail(shape::unknown_field(key, record));
            if (auto ok = field(index, inner); !ok) return ok;
        }
        // In map form the missing required fields are found only by finish, which checks what was
        // stored.
        return finish();
    }
    // Neither array nor map: the message names the record's struct rather than a generic type.
    return Fail(shape::invalid_type(shape::found(value), shape::struct_name(record)));
}

// One record read into a `Fields` (record_fields.h), each field from a document
// value (DocumentValue).
template <class Fields>
auto read_fields(const doc::Value& value, Record record) -> decltype(Fields{}.finish()) {
    // `out` is filled inside the finish lambda and returned afterwards, so a successful read
    // returns exactly the record that finish built.
    Fields fields;
    decltype(fields.finish()) out;
    auto ok = read_record(
        value, record,
        [&](int index, const doc::Value& v) {
            DocumentValue in{v};
            return fields.read(index, in);
        },
        [&]() -> std::expected<void, std::string> {
            out = fields.finish();
            if (!out) return Fail(out.error());
            return {};
        });
    if (!ok) return Fail(ok.error());
    return out;
}

template <class T>
std::expected<std::map<std::string, T>, std::string> read_records(
    const doc::Value& value, std::expected<T, std::string> (*read)(const doc::Value&)) {
    // A map of records keyed by their names; the first entry that fails stops the read and its
    // message is returned with no key added.
    const auto* o = value.if_object();
    if (!o) return Fail(shape::invalid_type(shape::found(value), shape::kExpectMap));
    std::map<std::string, T> out;
    for (const auto& [key, inner] : *o) {
        auto r = read(inner);
        if (!r) return Fail(r.error());
        out.emplace(key, std::move(*r));
    }
    return out;
}

}  // namespace

std::expected<PromptVariableType, std::string> read_variable_type(const doc::Value& value) {
    // Every failure becomes the single untagged-type message, so variant_name's own message is
    // never shown for a type.
    auto fail = [] { return Fail(shape::untagged_type()); };
    // Text or {"string": null} is a single type; an array is a list of item names, in which "null"
    // is accepted, and an empty array gives an empty list.
    if (value.is_string() || value.is_object()) {
        auto name = variant_name(value);
        if (!name) return fail();
        auto single = type_string_from_text(*name);
        if (!single) return fail();
        return PromptVariableType{*single};
    }
    if (const auto* a = value.if_array()) {
        std::vector<PromptVariableTypeArrayItem> items;
        items.reserve(a->size());
        for (const auto& item : *a) {
            auto name = variant_name(item);
            if (!name) return fail();
            auto t = type_item_from_text(*name);
            if (!t) return fail();
            items.push_back(*t);
        }
        return PromptVariableType{std::move(items)};
    }
    return fail();
}

std::expected<std::string, std::string> read_name(const doc::Value& value) {
    auto s = read_string(value);
    // Only an empty string is rejected here; a non-string keeps read_string's type message.
    if (s && s->empty()) return Fail(shape::empty_name());
    return s;
}

std::expected<PromptDefinitionRole, std::string> read_role(const doc::Value& value) {
    auto name = variant_name(value);
    if (!name) return Fail(name.error());
    auto role = role_from_text(*name);
    // A well-formed but unknown role name fails with a message that names the text.
    if (!role) return Fail(shape::unknown_role(*name));
    return *role;
}

std::expected<std::string, std::string> read_body(const doc::Value& value) { return read_string(value); }

std::expected<std::optional<std::string>, std::string> read_output_model(const doc::Value& value) {
    return read_optional_string(value);
}

std::expected<doc::Object, std::string> read_metadata(const doc::Value& value) {
    // Metadata is copied whole; its values are not checked.
    if (const auto* o = value.if_object()) return *o;
    return Fail(shape::invalid_type(shape::found(value), shape::kExpectMap));
}

std::expected<PromptVariable, std::string> read_variable(const doc::Value& value) {
    return read_fields<record::VariableFields>(value, Record::Variable);
}

std::expected<PromptVariant, std::string> read_variant(const doc::Value& value) {
    return read_fields<record::VariantFields>(value, Record::Variant);
}

std::expected<std::map<std::string, PromptVariable>, std::string> read_variables(const doc::Value& value) {
    return read_records<PromptVariable>(value, read_variable);
}

std::expected<std::map<std::string, PromptVariant>, std::string> read_variants(const doc::Value& value) {
    return read_records<PromptVariant>(value, read_variant);
}

std::expected<PromptDefinition, std::string> read_definition_document(const doc::Value& value) {
    return read_fields<record::DefinitionFields>(value, Record::Definition);
}

doc::Value to_document(const PromptVariableType& type) {
    // A single type is written as bare text rather than in the tagged form, and read_variable_type
    // reads either form back.
    if (type.is_single()) return doc::Value(std::string(to_text(type.single())));
    doc::Array items;
    for (auto item : type.list()) items.emplace_back(std::string(to_text(item)));
    return doc::Value(std::move(items));
}

doc::Value to_document(const PromptVariable& variable) {
    doc::Object o;
    // The description is left out when absent; trusted and validation_required are always written.
    if (variable.description) o.emplace("description", *variable.description);
    o.emplace("trusted", variable.trusted);
    o.emplace("type", to_document(variable.type));
    o.emplace("validation_required", variable.validation_required);
    return doc::Value(std::move(o));
}

doc::Value to_document(const PromptVariant& variant) {
    doc::Object o;
    o.emplace("body", variant.body);
    // Empty metadata is left out of the written form, so the written form has no metadata key.
    if (!variant.metadata.empty()) o.emplace("metadata", variant.metadata);
    return doc::Value(std::move(o));
}

doc::Value to_document(const PromptDefinition& definition) {
    doc::Object o;
    o.emplace("body", definition.body);
    if (!definition.metadata.empty()) o.emplace("metadata", definition.metadata);
    o.emplace("name", definition.name);
    if (definition.output_model) o.emplace("output_model", *definition.output_model);
    o.emplace("role", std::string(to_text(definition.role)));
    // An empty map of variables or variants is left out; derive's combine adds an overlay's map
    // when the base has no such key.
    if (!definition.variables.empty()) {
        doc::Object vars;
        for (const auto& [k, v] : definition.variables) vars.emplace(k, to_document(v));
        o.emplace("variables", std::move(vars));
    }
    if (!definition.variants.empty()) {
        doc::Object vars;
        for (const auto& [k, v] : definition.variants) vars.emplace(k, to_document(v));
        o.emplace("variants", std::move(vars));
    }
    return doc::Value(std::move(o));
}

}  // namespace vantrel::library
