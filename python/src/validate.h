#pragma once
// The Pydantic bridge: validate the caller's variables and return the JSON-mode dump.

#include <Python.h>

#include <expected>
#include <optional>

#include "pyref.h"
#include "vantrel/library/error.h"

namespace vantrel::python {

// Failure of validate_vars: a Validation error to raise through
// consumer_error_to_pyerr, or (nullopt) a Python exception already pending that
// must pass through unchanged.
using ValidateFailure = std::optional<library::PromptError>;
using Validated = std::expected<PyRef, ValidateFailure>;

// With `data` (non-null, not None): model.model_validate(data) (class form).
// Without: type(model).model_validate(model.model_dump(mode="json")) (instance form).
// Success is the validated instance's model_dump(mode="json"). Failure rows show
// no part of the input (validation_rows.h) unless `reveal` is set.
Validated validate_vars(PyObject* model, PyObject* data, bool reveal = false);

// Raises a failure of validate_vars (no-op for a pending Python exception); returns null.
PyObject* raise_validate_failure(const ValidateFailure& failure);

}  // namespace vantrel::python
