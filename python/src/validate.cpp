// The Pydantic bridge. Pydantic is reached only through attribute calls; its
// ValidationError is recognised by importing it after a call fails, so a process that
// never fails validation never pays for the import here. Only the "loc", "msg" and
// "type" of each error are read: the rejected input and the error context never
// reach a row, because rows end up in logs, and unless the caller reveals render
// detail neither do the input's keys in "loc" nor a message that quotes the input
// (validation_rows.h).

#include "validate.h"

#include <optional>
#include <string>
#include <vector>

#include "args.h"
#include "error.h"
#include "types.h"
#include "validation_rows.h"

namespace vantrel::python {
namespace {

constexpr std::string_view kWithheld = "input validation failed (error detail withheld)";
constexpr std::string_view kDefaultMessage = "validation error";

PyObject* mode_kwnames() {
    static ProcessOnce once;
    return once.get([] { return Py_BuildValue("(s)", "mode"); });
}

// obj.model_dump(mode="json")
PyRef dump_json(PyObject* obj) {
    PyObject* name = interned<"model_dump">();
    PyObject* json = interned<"json">();
    PyObject* kwnames = mode_kwnames();
    if (!name || !json || !kwnames) return {};
    PyObject* argv[] = {obj, json};
    return PyRef::steal(PyObject_VectorcallMethod(name, argv, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, kwnames));
}

// cls.model_validate(input)
PyRef model_validate(PyObject* cls, PyObject* input) {
    PyObject* name = interned<"model_validate">();
    if (!name) return {};
    PyObject* argv[] = {cls, input};
    return PyRef::steal(PyObject_VectorcallMethod(name, argv, 2 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
}

// Whether `exc` is a Pydantic ValidationError; any failure to tell counts as "no".
bool is_validation_error(PyObject* exc) {
    PyRef pydantic = PyRef::steal(PyImport_ImportModule("pydantic"));
    if (!pydantic) {
        PyErr_Clear();
        return false;
    }
    PyRef cls = PyRef::steal(PyObject_GetAttrString(pydantic.get(), "ValidationError"));
    if (!cls) {
        PyErr_Clear();
        return false;
    }
    if (reinterpret_cast<PyObject*>(Py_TYPE(exc)) == cls.get()) return true;
    int r = PyObject_IsInstance(exc, cls.get());
    if (r < 0) {
        PyErr_Clear();
        return false;
    }
    return r == 1;
}

// The field text of an error's "loc". With a reader, the parts that came from the
// input are written as the placeholder.
std::string field_of(PyObject* item, LocationReader* reader) {
    PyObject* key = interned<"loc">();
    if (!key) {
        PyErr_Clear();
        return {};
    }
    PyRef loc = PyRef::steal(PyObject_GetItem(item, key));
    if (!loc) {
        if (!pending_must_propagate()) PyErr_Clear();
        return {};
    }
    std::vector<PyRef> parts;
    PyRef it = PyRef::steal(PyObject_GetIter(loc.get()));
    if (!it) {
        PyErr_Clear();
        if (!reader) return str_or_empty(loc.get());
        parts.push_back(loc);
    } else {
        // A part the iterator cannot deliver is left out; an iterator that failed
        // once is not asked again.
        while (PyRef part = PyRef::steal(PyIter_Next(it.get()))) parts.push_back(std::move(part));
        PyErr_Clear();
    }
    std::vector<bool> shown = reader ? reader->shown_parts(parts) : std::vector<bool>(parts.size(), true);
    std::string field;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) field += '.';
        field += shown[i] ? str_or_empty(parts[i].get()) : std::string(kInputKeyPlaceholder);
    }
    return field;
}

// A str's text, or nullopt (with nothing pending) for anything else.
std::optional<std::string> text_of(PyObject* value) {
    if (!value || !PyUnicode_Check(value)) {
        PyErr_Clear();
        return std::nullopt;
    }
    auto text = utf8_of(value);
    if (!text) {
        PyErr_Clear();
        return std::nullopt;
    }
    return std::string(*text);
}

// The item's "msg"; unless revealed, a message that quotes the input gives way to
// the fixed wording of its error "type". Empty with an interrupt or exit pending.
std::string message_of(PyObject* item, bool reveal) {
    PyObject* key = interned<"msg">();
    if (!key) {
        PyErr_Clear();
        return std::string(kDefaultMessage);
    }
    PyRef msg = PyRef::steal(PyObject_GetItem(item, key));
    if (!msg && pending_must_propagate()) return {};
    auto text = text_of(msg.get());
    if (!text) return std::string(kDefaultMessage);
    if (reveal) return std::move(*text);
    PyObject* type_key = interned<"type">();
    if (!type_key) {
        PyErr_Clear();
        return std::move(*text);
    }
    PyRef type = PyRef::steal(PyObject_GetItem(item, type_key));
    if (!type && pending_must_propagate()) return {};
    auto type_text = text_of(type.get());
    if (!type_text) return std::move(*text);
    if (auto fixed = fixed_message(*type_text, *text)) return std::string(*fixed);
    return std::move(*text);
}

std::vector<library::FieldError> withheld() { return {{"", "validation", std::string(kWithheld)}}; }

// One row per entry of exc.errors(), or the single withheld row when errors()
// cannot be called or iterated. An interrupt or exit raised on the way is left
// pending (the rows returned then are never shown: raise_prompt_error lets it through).
std::vector<library::FieldError> rows_of(PyObject* exc, PyObject* cls, bool reveal) {
    PyObject* name = interned<"errors">();
    if (!name) {
        PyErr_Clear();
        return withheld();
    }
    PyObject* argv[] = {exc};
    PyRef errors = PyRef::steal(PyObject_VectorcallMethod(name, argv, 1 | PY_VECTORCALL_ARGUMENTS_OFFSET, nullptr));
    if (!errors) {
        if (pending_must_propagate()) return {};
        PyErr_Clear();
        return withheld();
    }
    PyRef it = PyRef::steal(PyObject_GetIter(errors.get()));
    if (!it) {
        if (pending_must_propagate()) return {};
        PyErr_Clear();
        return withheld();
    }
    std::optional<LocationReader> reader;
    if (!reveal) reader.emplace(cls);
    std::vector<library::FieldError> rows;
    while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
        std::string field = field_of(item.get(), reader ? &*reader : nullptr);
        if (PyErr_Occurred()) return {};
        rows.push_back({std::move(field), "validation", message_of(item.get(), reveal)});
        if (PyErr_Occurred()) return {};
    }
    if (PyErr_Occurred()) {
        if (pending_must_propagate()) return {};
        PyErr_Clear();
        return withheld();
    }
    return rows;
}

}  // namespace

Validated validate_vars(PyObject* model, PyObject* data, bool reveal) {
    if (data == Py_None) data = nullptr;
    PyRef input;
    PyObject* cls = model;
    if (data) {
        input = PyRef::borrow(data);
    } else {
        input = dump_json(model);
        if (!input) return std::unexpected(std::nullopt);
        cls = reinterpret_cast<PyObject*>(Py_TYPE(model));
    }
    PyRef instance = model_validate(cls, input.get());
    if (instance) {
        PyRef dump = dump_json(instance.get());
        if (!dump) return std::unexpected(std::nullopt);
        return dump;
    }
    // Keep the failure aside while we look at it; it is either restored unchanged
    // or dropped entirely (so it becomes neither cause nor context of our error).
    PyRef exc = PyRef::steal(PyErr_GetRaisedException());
    if (!exc) return std::unexpected(std::nullopt);
    if (!is_validation_error(exc.get())) {
        PyErr_SetRaisedException(exc.release());
        return std::unexpected(std::nullopt);
    }
    return std::unexpected(library::PromptError::validation(rows_of(exc.get(), cls, reveal)));
}

PyObject* raise_validate_failure(const ValidateFailure& failure) {
    if (failure) return raise_prompt_error(*failure);
    return nullptr;
}

}  // namespace vantrel::python
