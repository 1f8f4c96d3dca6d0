#include "validation_rows.h"

#include <algorithm>
#include <array>
#include <unordered_set>
#include <utility>

#include "args.h"

namespace vantrel::python {
namespace {

// Bounds on a walk over a schema the caller's classes define: nesting of wrappers
// followed in one step, places kept from one part to the next, and schema objects
// scanned for definitions. Past them the walk loses track, which only hides more.
constexpr int kMaxWrapDepth = 256;
constexpr std::size_t kMaxPlaces = 1024;
constexpr std::size_t kMaxScanned = 1 << 20;

// dict[key] for a schema mapping, borrowed; null when absent or not a dict.
PyObject* entry(PyObject* dict, const char* key) {
    if (!dict || !PyDict_Check(dict)) return nullptr;
    return PyDict_GetItemString(dict, key);
}

std::string_view text_of(PyObject* str) {
    if (!str || !PyUnicode_Check(str)) return {};
    auto text = utf8_of(str);
    if (!text) {
        PyErr_Clear();
        return {};
    }
    return *text;
}

std::string_view kind_of(PyObject* schema) { return text_of(entry(schema, "type")); }

// The items of a list or tuple of the schema, borrowed.
std::vector<PyObject*> items_of(PyObject* seq) {
    std::vector<PyObject*> out;
    if (seq && PyList_Check(seq)) {
        for (Py_ssize_t i = 0, n = PyList_Size(seq); i < n; ++i) out.push_back(PyList_GetItem(seq, i));
    } else if (seq && PyTuple_Check(seq)) {
        for (Py_ssize_t i = 0, n = PyTuple_Size(seq); i < n; ++i) out.push_back(PyTuple_GetItem(seq, i));
    }
    return out;
}

// Location parts are compared only when they are exactly str or int, so no code of
// the input's own types runs here (a bool is no position).
bool is_position(PyObject* part) { return PyLong_CheckExact(part); }
bool is_name(PyObject* part) { return PyUnicode_CheckExact(part); }

// Whether a name or position of the schema equals a location part.
bool same(PyObject* known, PyObject* part) {
    if (!known) return false;
    int r = 0;
    if (is_name(part) && PyUnicode_Check(known))
        r = PyUnicode_Compare(known, part) == 0 ? 1 : 0;
    else if (is_position(part) && PyLong_Check(known))
        r = PyObject_RichCompareBool(known, part, Py_EQ);
    if (PyErr_Occurred()) PyErr_Clear();
    return r == 1;
}

// A discriminator tag of the schema (a str, an int, or an enumeration member that
// pydantic writes by its text) against a location part.
bool same_tag(PyObject* tag, PyObject* part) {
    if (same(tag, part)) return true;
    if (!is_name(part) || PyUnicode_Check(tag) || PyLong_Check(tag)) return false;
    PyRef text = PyRef::steal(PyObject_Str(tag));
    if (!text) {
        PyErr_Clear();
        return false;
    }
    return same(text.get(), part);
}

// A union choice is its schema or a (schema, label) pair.
PyObject* choice_schema(PyObject* choice) {
    if (PyDict_Check(choice)) return choice;
    auto pair = items_of(choice);
    return pair.empty() ? nullptr : pair[0];
}

// Schema kinds whose next location part is theirs to name (or take from the input).
constexpr std::array<std::string_view, 18> kStepping{
    "model-fields", "typed-dict", "dataclass-args", "named-tuple", "arguments", "arguments-v3", "list",
    "deque",        "set",        "frozenset",      "generator",   "tuple",     "dict",         "frozendict",
    "ordered-dict", "counter",    "tagged-union",   "union"};

bool is_map(std::string_view kind) {
    return kind == "dict" || kind == "frozendict" || kind == "ordered-dict" || kind == "counter";
}
bool is_sequence(std::string_view kind) {
    return kind == "list" || kind == "deque" || kind == "set" || kind == "frozenset" || kind == "generator";
}

}  // namespace

LocationReader::LocationReader(PyObject* cls) {
    schema_ = PyRef::steal(PyObject_GetAttrString(cls, "__pydantic_core_schema__"));
    if (!schema_ || !PyDict_Check(schema_.get())) {
        PyErr_Clear();
        schema_.reset();
    }
}

// A schema named by reference: definitions may sit anywhere a schema does, so the
// whole schema is scanned once, on the first reference met.
PyObject* LocationReader::definition(PyObject* ref) {
    if (!refs_read_) {
        refs_read_ = true;
        std::vector<PyObject*> stack{schema_.get()};
        std::unordered_set<PyObject*> scanned;
        while (!stack.empty() && scanned.size() < kMaxScanned) {
            PyObject* o = stack.back();
            stack.pop_back();
            if (!scanned.insert(o).second) continue;
            if (PyDict_Check(o)) {
                PyObject* name = entry(o, "ref");
                if (name && PyUnicode_Check(name) && entry(o, "type")) refs_.emplace(std::string(text_of(name)), o);
                Py_ssize_t pos = 0;
                PyObject* key = nullptr;
                PyObject* value = nullptr;
                while (PyDict_Next(o, &pos, &key, &value)) {
                    std::string_view k = text_of(key);
                    if (k == "metadata" || k == "serialization") continue;
                    if (PyDict_Check(value) || PyList_Check(value) || PyTuple_Check(value)) stack.push_back(value);
                }
            } else {
                for (PyObject* item : items_of(o))
                    if (PyDict_Check(item) || PyList_Check(item) || PyTuple_Check(item)) stack.push_back(item);
            }
        }
    }
    auto it = refs_.find(std::string(text_of(ref)));
    return it == refs_.end() ? nullptr : it->second;
}

// The places a schema stands for once the wrappers that add no location part
// (references, validators, defaults, nullable, json, lax-or-strict, chains, models
// around their fields, a union of one choice) are seen through.
void LocationReader::expand(PyObject* schema, std::vector<Place>& out, std::vector<PyObject*>& seen, int depth) {
    if (!schema || !PyDict_Check(schema) || depth > kMaxWrapDepth) return;
    if (std::ranges::find(seen, schema) != seen.end()) return;
    seen.push_back(schema);
    const std::string_view kind = kind_of(schema);
    auto into = [&](PyObject* inner) { expand(inner, out, seen, depth + 1); };
    if (kind == "definition-ref") return into(definition(entry(schema, "schema_ref")));
    if (kind == "lax-or-strict") {
        into(entry(schema, "lax_schema"));
        return into(entry(schema, "strict_schema"));
    }
    if (kind == "json-or-python") {
        into(entry(schema, "json_schema"));
        return into(entry(schema, "python_schema"));
    }
    if (kind == "chain") {
        for (PyObject* s : items_of(entry(schema, "steps"))) into(s);
        return;
    }
    if (kind == "call") return into(entry(schema, "arguments_schema"));
    if (kind == "union") {
        auto choices = items_of(entry(schema, "choices"));
        if (choices.size() == 1) return into(choice_schema(choices[0]));
    }
    if (std::ranges::find(kStepping, kind) != kStepping.end()) {
        out.push_back(Place{At::Schema, schema});
        return;
    }
    into(entry(schema, "schema"));
}

// A field (or parameter) named by `name` or by its validation alias: a name, a path
// of names and positions, or a list of such paths.
bool LocationReader::match_field(PyObject* field, PyObject* name, PyObject* part, std::vector<Place>& next) {
    PyObject* schema = entry(field, "schema");
    bool hit = false;
    if (same(name, part)) {
        next.push_back(Place{At::Schema, schema});
        hit = true;
    }
    PyObject* alias = entry(field, "validation_alias");
    if (!alias) alias = entry(field, "alias");
    if (!alias) return hit;
    if (PyUnicode_Check(alias)) {
        if (same(alias, part)) {
            next.push_back(Place{At::Schema, schema});
            hit = true;
        }
        return hit;
    }
    auto paths = items_of(alias);
    if (paths.empty()) return hit;
    if (!PyList_Check(paths[0]) && !PyTuple_Check(paths[0])) paths = {alias};
    for (PyObject* path : paths) {
        auto steps = items_of(path);
        if (steps.empty() || !same(steps[0], part)) continue;
        hit = true;
        next.push_back(steps.size() == 1 ? Place{At::Schema, schema} : Place{At::AliasRest, schema, path, 1});
    }
    return hit;
}

// Whether `place` names `part` (or indexes by it); the places the next part may
// belong to are added to `next` either way.
bool LocationReader::step(const Place& place, PyObject* part, std::vector<Place>& next) {
    if (place.at == At::KeyMarker) {
        if (!is_name(part) || text_of(part) != "[key]") return false;
        next.push_back(Place{At::Schema, place.schema});
        return true;
    }
    if (place.at == At::AliasRest) {
        auto steps = items_of(place.path);
        const auto i = static_cast<std::size_t>(place.next);
        if (i >= steps.size() || !same(steps[i], part)) return false;
        next.push_back(i + 1 == steps.size() ? Place{At::Schema, place.schema}
                                             : Place{At::AliasRest, place.schema, place.path, place.next + 1});
        return true;
    }
    PyObject* s = place.schema;
    const std::string_view kind = kind_of(s);
    if (kind == "model-fields" || kind == "typed-dict") {
        bool hit = false;
        PyObject* fields = entry(s, "fields");
        if (fields && PyDict_Check(fields)) {
            Py_ssize_t pos = 0;
            PyObject* name = nullptr;
            PyObject* field = nullptr;
            while (PyDict_Next(fields, &pos, &name, &field)) hit = match_field(field, name, part, next) || hit;
        }
        if (hit) return true;
        // Any other part names an extra field: its name is the input's.
        next.push_back(Place{At::Schema, entry(s, "extras_schema")});
        next.push_back(Place{At::KeyMarker, entry(s, "extras_keys_schema")});
        return false;
    }
    if (kind == "dataclass-args" || kind == "named-tuple" || kind == "arguments" || kind == "arguments-v3") {
        auto fields =
            items_of(entry(s, kind == "dataclass-args" || kind == "named-tuple" ? "fields" : "arguments_schema"));
        if (is_position(part)) {
            Py_ssize_t i = PyLong_AsSsize_t(part);
            if (i == -1 && PyErr_Occurred()) PyErr_Clear();
            if (i >= 0 && static_cast<std::size_t>(i) < fields.size())
                next.push_back(Place{At::Schema, entry(fields[static_cast<std::size_t>(i)], "schema")});
            next.push_back(Place{At::Schema, entry(s, "var_args_schema")});
            return true;
        }
        bool hit = false;
        for (PyObject* field : fields) hit = match_field(field, entry(field, "name"), part, next) || hit;
        if (!hit) next.push_back(Place{At::Schema, entry(s, "var_kwargs_schema")});
        return hit;
    }
    if (is_sequence(kind) || kind == "tuple") {
        if (!is_position(part)) return false;
        if (kind == "tuple") {
            for (PyObject* item : items_of(entry(s, "items_schema"))) next.push_back(Place{At::Schema, item});
        } else {
            next.push_back(Place{At::Schema, entry(s, "items_schema")});
        }
        return true;
    }
    if (is_map(kind)) {
        // The part is one of the input's keys; "[key]" may follow it for the key's own errors.
        next.push_back(Place{At::Schema, entry(s, "values_schema")});
        next.push_back(Place{At::KeyMarker, entry(s, "keys_schema")});
        return false;
    }
    if (kind == "tagged-union") {
        PyObject* choices = entry(s, "choices");
        if (!choices || !PyDict_Check(choices)) return false;
        Py_ssize_t pos = 0;
        PyObject* tag = nullptr;
        PyObject* choice = nullptr;
        while (PyDict_Next(choices, &pos, &tag, &choice)) {
            if (!same_tag(tag, part)) continue;
            next.push_back(Place{At::Schema, choice});
            return true;
        }
        return false;
    }
    if (kind == "union") {
        // The part is a choice's label, which pydantic makes from the schema.
        if (!is_name(part)) return false;
        for (PyObject* choice : items_of(entry(s, "choices"))) next.push_back(Place{At::Schema, choice_schema(choice)});
        return true;
    }
    return false;
}

std::vector<bool> LocationReader::shown_parts(const std::vector<PyRef>& parts) {
    std::vector<bool> shown;
    std::vector<Place> places;
    if (schema_) places.push_back(Place{At::Schema, schema_.get()});
    for (const PyRef& part : parts) {
        std::vector<Place> stepping;
        std::vector<PyObject*> seen;
        for (const Place& place : places) {
            if (place.at == At::Schema)
                expand(place.schema, stepping, seen, 0);
            else
                stepping.push_back(place);
        }
        std::vector<Place> next;
        bool named = false;
        for (const Place& place : stepping) named = step(place, part.get(), next) || named;
        if (next.size() > kMaxPlaces) next.resize(kMaxPlaces);
        shown.push_back(named);
        places = std::move(next);
    }
    return shown;
}

std::optional<std::string_view> fixed_message(std::string_view type, std::string_view message) {
    // Error types whose message carries part of the input (a tag, a character, a
    // unit, a time zone, the text of an exception the input raised, a parser's
    // detail), each with its message cut to what the type alone says.
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kFixed{{
        {"union_tag_invalid", "Input tag does not match any of the expected tags"},
        {"uuid_parsing", "Input should be a valid UUID"},
        {"bytes_invalid_encoding", "Data should be valid in the expected encoding"},
        {"get_attribute_error", "Error extracting attribute"},
        {"iteration_error", "Error iterating over object"},
        {"mapping_type", "Input should be a valid mapping"},
        {"datetime_object_invalid", "Invalid datetime object"},
        {"timezone_offset", "Timezone offset should be the required one"},
        {"no_such_attribute", "Object has no such attribute"},
        {"base64_decode", "Base64 decoding error"},
        {"import_error", "Invalid python path"},
        {"zoneinfo_str", "invalid timezone"},
        {"byte_size_unit", "could not interpret byte unit"},
        {"payment_card_number_brand", "Card number length should match its brand"},
        {"value_error", {}},
    }};
    for (const auto& [name, fixed] : kFixed) {
        if (name != type) continue;
        if (!fixed.empty()) return fixed;
        // A value_error is the model's own words, except for Pydantic's email
        // types, which quote the address's offending characters after this prefix.
        constexpr std::string_view kEmail = "value is not a valid email address: ";
        if (message.starts_with(kEmail)) return kEmail.substr(0, kEmail.size() - 2);
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace vantrel::python
