#pragma once
// Python data -> the generic document value / the template context, and back.

#include <Python.h>

#include <expected>
#include <string>

#include "pyref.h"
#include "vantrel/library/document.h"
#include "vantrel/library/error.h"
#include "vantrel/library/prompt.h"

namespace vantrel::python {

// The conversion rules applied in order (None, bool, int, list/tuple, dict, str,
// bytes, float, set, Sequence, Mapping, dataclass); the error is the detail text.
// Never leaves a Python exception pending.
std::expected<library::doc::Value, std::string> to_document(PyObject* obj);

// The validated dump as a render's template context. A failure is a Load error
// "could not marshal Python value: <detail>". Never leaves a Python exception pending.
std::expected<library::TemplateValue, library::PromptError> marshal_value(PyObject* obj);

// Document -> new dict/list/str/int/float/bool/None (object keys in byte order).
// Null with an exception set on failure.
PyRef from_document(const library::doc::Value& value);

}  // namespace vantrel::python
