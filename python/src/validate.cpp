// The Pydantic bridge. Pydantic is reached only through attribute calls; its
// ValidationError is recognised by importing it after a call fails, so a process that
// never fails validation never pays for the import here. Only the "loc" and "msg"
// of each error are read: the rejected input and the error context never reach a
// row, because rows end up in logs.

#include "validate.h"

#include <string>
#include <vector>

#include "args.h"
#include "error.h"
#include "types.h"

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

std::string field_of(PyObject* item) {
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
    PyRef it = PyRef::steal(PyObject_GetIter(loc.get()));
    if (!it) {
        PyErr_Clear();
        return str_or_empty(loc.get());
    }
    std::string field;
    bool first = true;
    for (;;) {
        PyRef part = PyRef::steal(PyIter_Next(it.get()));
        if (!part) {
            // A part the iterator cannot deliver is left out; an iterator that failed
            // once is not asked again.
            PyErr_Clear();
            break;
        }
        if (!first) field += '.';
        first = false;
        field += str_or_empty(part.get());
    }
    return field;
}

std::string message_of(PyObject* item) {
    PyObject* key = interned<"msg">();
    if (!key) {
        PyErr_Clear();
        return std::string(kDefaultMessage);
    }
    PyRef msg = PyRef::steal(PyObject_GetItem(item, key));
    if (!msg && pending_must_propagate()) return {};
    if (!msg || !PyUnicode_Check(msg.get())) {
        PyErr_Clear();
        return std::string(kDefaultMessage);
    }
    auto text = utf8_of(msg.get());
    if (!text) {
        PyErr_Clear();
        return std::string(kDefaultMessage);
    }
    return std::string(*text);
}

std::vector<library::FieldError> withheld() { return {{"", "validation", std::string(kWithheld)}}; }

// One row per entry of exc.errors(), or the single withheld row when errors()
// cannot be called or iterated. An interrupt or exit raised on the way is left
// pending (the rows returned then are never shown: raise_prompt_error lets it through).
std::vector<library::FieldError> rows_of(PyObject* exc) {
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
    std::vector<library::FieldError> rows;
    while (PyRef item = PyRef::steal(PyIter_Next(it.get()))) {
        std::string field = field_of(item.get());
        if (PyErr_Occurred()) return {};
        rows.push_back({std::move(field), "validation", message_of(item.get())});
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

Validated validate_vars(PyObject* model, PyObject* data) {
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
    return std::unexpected(library::PromptError::validation(rows_of(exc.get())));
}

PyObject* raise_validate_failure(const ValidateFailure& failure) {
    if (failure) return raise_prompt_error(*failure);
    return nullptr;
}

}  // namespace vantrel::python
