#pragma once
// What a validation row shows of a Pydantic error when detail is not revealed: the
// location with every part that came from the input (a dict key, an extra field's
// name) written as a placeholder, and a fixed wording for the error types whose
// message quotes the input.

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pyref.h"

namespace vantrel::python {

// Stands for a location part that came from the input.
inline constexpr std::string_view kInputKeyPlaceholder = "<key>";

// Reads error locations against the core schema of the class that validated.
//
// Pydantic builds a location from two kinds of part: names its schema knows (model,
// typed-dict, dataclass and named-tuple fields and their aliases, union choice labels,
// discriminator tags, the "[key]" marker) and list positions, and parts it takes from
// the input (the keys of a dict-typed value, extra fields, extra keyword arguments).
// An error's type cannot tell them apart: `int_parsing` at `user.SECRET` under
// `dict[str, int]` carries a key, at `user.age` a field. So the location is walked
// along the schema, one part at a time, from the places the previous part could lead
// to (all choices of a union at once, definitions followed by reference). A part is
// kept only where some such place names it (or, for a position, indexes by it);
// anything else is replaced. A kept part is therefore always text of the schema or a
// position, whatever the input, and a location the walk cannot follow (a class
// without a core schema, a schema kind not read here) loses every part from there
// on, rather than risk showing a key.
class LocationReader {
public:
    // `cls`: the class whose model_validate failed; may lack a schema.
    explicit LocationReader(PyObject* cls);
    LocationReader(const LocationReader&) = delete;
    LocationReader& operator=(const LocationReader&) = delete;

    // For each part of one location, whether it is shown as written.
    std::vector<bool> shown_parts(const std::vector<PyRef>& parts);

private:
    enum class At { Schema, KeyMarker, AliasRest };
    struct Place {
        At at;
        PyObject* schema;  // borrowed from schema_; may be null (nothing follows)
        PyObject* path = nullptr;
        Py_ssize_t next = 0;
    };

    void expand(PyObject* schema, std::vector<Place>& out, std::vector<PyObject*>& seen, int depth);
    bool step(const Place& place, PyObject* part, std::vector<Place>& next);
    bool match_field(PyObject* field, PyObject* name, PyObject* part, std::vector<Place>& next);
    PyObject* definition(PyObject* ref);

    PyRef schema_;
    bool refs_read_ = false;
    std::unordered_map<std::string, PyObject*> refs_;
};

// The fixed wording for an error of `type` whose message quotes the input, or
// nullopt to keep Pydantic's `message`.
std::optional<std::string_view> fixed_message(std::string_view type, std::string_view message);

}  // namespace vantrel::python
