#pragma once
// The Python Prompt object as the files that implement its methods, and the
// composition that renders it, see it: one validated library prompt plus the
// validators class bound at construction, both fixed for the object's life.

#include <Python.h>

#include <optional>

#include "vantrel/library/prompt.h"

namespace vantrel::python {

struct PromptObject {
    PyObject_HEAD library::Prompt prompt;
    PyObject* validators;  // strong reference, or null when none was bound
};

inline const library::Prompt& prompt_of(PyObject* self) { return reinterpret_cast<PromptObject*>(self)->prompt; }
inline PyObject* validators_of(PyObject* self) { return reinterpret_cast<PromptObject*>(self)->validators; }

// True for instances of vantrel.Prompt (the class cannot be subclassed).
bool is_prompt(PyObject* o);

// Applies the validators coverage rule to `prompt` and, when it holds, returns a new
// Prompt object holding it and `validators` (borrowed; null for none). Null with the
// exception set otherwise.
PyObject* make_prompt(library::Prompt&& prompt, PyObject* validators);

// Entry points that live in their own files.
PyObject* prompt_new(PyTypeObject* type, PyObject* args, PyObject* kwargs);
PyObject* prompt_from_yaml(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* prompt_from_json(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* prompt_from_toml(PyObject* cls, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* prompt_render(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* prompt_get_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* prompt_check(PyObject* self, PyObject* unused);
PyObject* prompt_derive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);

// The load error whose detail is a Python exception as "<qualified type name>: <str>",
// taken from the pending exception (which is cleared).
library::PromptError load_error_from_pending();

}  // namespace vantrel::python
