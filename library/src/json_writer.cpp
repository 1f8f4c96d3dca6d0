/*
 * Serializes a document value tree into compact JSON text with no whitespace. It recurses through
 * arrays and objects, hands string escaping to the engine and float formatting to
 * shape::float_text, so floats always read back as floats. write_definition_json first turns a
 * definition into a document value with to_document, then writes it the same way.
 */
#include "shape.h"
#include "vantrel/engine/json_text.h"
#include "vantrel/library/json.h"

namespace vantrel::library {

namespace {

// UTF-8 kept as it is; only quotes, backslashes and control characters escaped.
void write_string(std::string& out, std::string_view s) { engine::json::append_string(out, s); }

// Appends the JSON form of v to out, with one case per kind and each case returning. Containers
// put a comma before every element except the first, so an empty array gives "[]" and an empty
// object "{}". Object members appear in whatever order as_object iterates them.
void write_value(std::string& out, const doc::Value& v) {
    switch (v.kind()) {
        case doc::Kind::Null: out += "null"; return;
        case doc::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case doc::Kind::Unsigned: out += std::to_string(v.as_unsigned()); return;
        case doc::Kind::Signed: out += std::to_string(v.as_signed()); return;
        // float_text keeps a ".0" on integral values, so 3.0 is written as "3.0" and not "3", and
        // the text still reads back as a float.
        case doc::Kind::Float: out += shape::float_text(v.as_float()); return;
        case doc::Kind::String: write_string(out, v.as_string()); return;
        case doc::Kind::Array: {
            out += '[';
            bool first = true;
            for (const auto& item : v.as_array()) {
                if (!first) out += ',';
                first = false;
                write_value(out, item);
            }
            out += ']';
            return;
        }
        case doc::Kind::Object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.as_object()) {
                if (!first) out += ',';
                first = false;
                write_string(out, key);
                out += ':';
                write_value(out, item);
            }
            out += '}';
            return;
        }
    }
}

}  // namespace

std::string write_json(const doc::Value& value) {
    std::string out;
    write_value(out, value);
    return out;
}

std::string write_definition_json(const PromptDefinition& definition) { return write_json(to_document(definition)); }

}  // namespace vantrel::library
