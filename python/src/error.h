#pragma once
// The exception frame: the VantrelError family, the FieldError row class, and the
// single conversion from the library's error value to a Python exception.

#include <Python.h>

#include <optional>
#include <string_view>
#include <vector>

#include "vantrel/library/error.h"

namespace vantrel::python {

// Process-wide exception classes, created on first use (borrowed; null with an
// exception set if creation failed).
PyObject* vantrel_error_class();
PyObject* prompt_validation_error_class();
PyObject* prompt_render_error_class();
PyObject* load_error_class();
PyObject* prompt_load_error_class();
// BaseException subclass for internal faults; deliberately not a module attribute.
PyObject* internal_error_class();

// A new FieldError instance for one row.
PyObject* make_field_error(library::FieldError row);

// The exception instance (new reference) for a library error, or null with the
// pending exception of whatever failed while building it. Does not raise it.
PyObject* consumer_error_to_pyerr(const library::PromptError& error);
// Sets the exception for `error` as the pending one; always returns null, so an
// entry point can `return raise_prompt_error(e);`.
PyObject* raise_prompt_error(const library::PromptError& error);

// An instance of `cls` made with `message` as its only argument, with `errors` set to
// a new list of FieldError objects for `rows`, and `arm`, `line`, `column` and
// `detail` to what `site` says (None where it says nothing).
PyObject* build_vantrel_exception(PyObject* cls, std::string_view message, const std::vector<library::FieldError>& rows,
                                  const std::optional<library::ErrorSite>& site = std::nullopt);

// Module-level functions.
extern PyMethodDef core_version_def;
extern PyMethodDef make_prompt_load_error_def;

}  // namespace vantrel::python
