#pragma once
// Argument handling shared by every function, method and constructor: the
// interpreter's usual TypeErrors for missing, surplus and duplicated arguments, and
// conversion errors that name the parameter through a note.

#include <Python.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace vantrel::python {

struct Param {
    const char* name;
    bool keyword_only = false;
    bool required = true;
    // For optional parameters: an explicit None counts as not passed.
    bool none_is_absent = true;
};

// Binds the arguments of a METH_FASTCALL | METH_KEYWORDS call (or a vectorcall) to
// `params`. `out` receives one borrowed pointer per parameter, null when absent.
// `fname` is the callable's name as it appears in messages ("render").
// Returns false with a TypeError set.
bool parse_args(const char* fname, std::span<const Param> params, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::span<PyObject*> out);

// The same for the (args tuple, kwargs dict) form of tp_new / tp_init.
bool parse_args(const char* fname, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out);

// Attaches "while processing '<param>'" to the pending exception through its add_note.
void add_param_note(const char* param) noexcept;

// Raises TypeError "'<type of got>' object is not an instance of '<expected>'" with
// the parameter note. Always returns false.
bool raise_param_type_error(const char* param, PyObject* got, const char* expected) noexcept;

// Conversions for one bound argument (non-null). On failure an exception with the
// parameter note is set and nullopt returned. The view of a str lives as long as the
// str object.
std::optional<std::string_view> str_arg(PyObject* value, const char* param);
std::optional<bool> bool_arg(PyObject* value, const char* param);

// UTF-8 text of a str (exact or subclass); nullopt with the interpreter's
// UnicodeEncodeError set for lone surrogates.
std::optional<std::string_view> utf8_of(PyObject* str) noexcept;

// "__name__" of an object's type, for messages ("int"); "?" if unreadable.
std::string type_name_of(PyObject* o);

// str(obj) as UTF-8, or the empty text when that fails (the failure is cleared).
std::string str_or_empty(PyObject* obj);

// The qualified name of a type, or "unknown" when it cannot be read.
std::string qualname_of(PyTypeObject* type);

// Whether the pending exception is one that no failure report may replace or drop:
// anything not derived from Exception (KeyboardInterrupt, SystemExit, GeneratorExit).
bool pending_must_propagate() noexcept;

// "<qualified exception type>: <its text>" for the pending exception, which is cleared;
// an exception that must propagate is left pending (raise_prompt_error then lets it
// through in place of the report built from this text).
std::string take_pending_exception();

}  // namespace vantrel::python
