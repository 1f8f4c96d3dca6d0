/*
 * Turns the fields a reader collected into finished records, once reading a record has ended. Each
 * finish checks the required fields in a fixed order and returns a missing-field message for the
 * first one absent. It then moves the values out and fills defaults for the optional fields it
 * leaves unset.
 */
#include "record_fields.h"

#include "shape.h"

namespace vantrel::library::record {

namespace {

using Fail = std::unexpected<std::string>;

}  // namespace

std::expected<PromptVariable, std::string> VariableFields::finish() {
    if (!trusted) return Fail(shape::missing_field("trusted"));
    if (!type) return Fail(shape::missing_field("type"));
    PromptVariable out;
    // The outer optional is empty when the field was never read, and the inner one is empty when
    // it was read as null; either way the description ends up empty.
    out.description = description.value_or(std::nullopt);
    out.trusted = *trusted;
    out.type = std::move(*type);
    out.validation_required = validation_required.value_or(false);
    return out;
}

std::expected<PromptVariant, std::string> VariantFields::finish() {
    if (!body) return Fail(shape::missing_field("body"));
    PromptVariant out;
    out.body = std::move(*body);
    // An absent metadata becomes an empty object, so a finished variant always has one.
    out.metadata = std::move(metadata).value_or(doc::Object{});
    return out;
}

// Checks run in the order body, name, role, so a definition lacking both name and role reports
// only "missing field `body`" if body is absent too, else "missing field `name`".
std::expected<PromptDefinition, std::string> DefinitionFields::finish() {
    if (!body) return Fail(shape::missing_field("body"));
    if (!name) return Fail(shape::missing_field("name"));
    if (!role) return Fail(shape::missing_field("role"));
    PromptDefinition out;
    out.body = std::move(*body);
    out.metadata = std::move(metadata).value_or(doc::Object{});
    out.name = std::move(*name);
    out.output_model = output_model.value_or(std::nullopt);
    out.role = *role;
    out.variables = std::move(variables).value_or(std::map<std::string, PromptVariable>{});
    out.variants = std::move(variants).value_or(std::map<std::string, PromptVariant>{});
    return out;
}

}  // namespace vantrel::library::record
