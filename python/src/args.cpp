// Argument binding with the interpreter's own wording, so that a binding method
// fails exactly like a built-in when called wrongly.

#include "args.h"

#include <cstring>
#include <vector>

#include "pyref.h"

namespace vantrel::python {
namespace {

// Counts the parameters before the first keyword-only one, so a non-keyword-only parameter listed
// after a keyword-only one can still only be bound by name. For example, (a, b, keyword-only c)
// gives 2.
std::size_t positional_capacity(std::span<const Param> params) {
    std::size_t n = 0;
    while (n < params.size() && !params[n].keyword_only) ++n;
    return n;
}

// Returns one past the last required positional parameter, because the loop keeps overwriting n.
// For example, required a, optional b, required c gives 3, and with capacity 3 the message then
// says "exactly".
std::size_t positional_required(std::span<const Param> params, std::size_t capacity) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < capacity; ++i)
        if (params[i].required) n = i + 1;
    return n;
}

// Chooses "at most" when some trailing positional parameter is optional. For example, capacity 2,
// required 1 and 3 given reads "takes at most 2 positional arguments (3 given)". It returns false
// so callers can return its result directly.
bool too_many_positional(const char* fname, std::span<const Param> params, Py_ssize_t given) {
    std::size_t maxpos = positional_capacity(params);
    if (maxpos == 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no positional arguments", fname);
    } else {
        std::size_t minpos = positional_required(params, maxpos);
        PyErr_Format(PyExc_TypeError, "%.200s() takes %s %zu positional argument%s (%zd given)", fname,
                     minpos < maxpos ? "at most" : "exactly", maxpos, maxpos == 1 ? "" : "s", given);
    }
    return false;
}

// Matches one keyword to its parameter and stores it; false with TypeError set.
bool bind_keyword(const char* fname, std::span<const Param> params, PyObject* key, PyObject* value, Py_ssize_t nargs,
                  std::span<PyObject*> out) {
    if (!PyUnicode_Check(key)) {
        PyErr_SetString(PyExc_TypeError, "keywords must be strings");
        return false;
    }
    Py_ssize_t len = 0;
    // Fetching the length with the text lets the match compare exactly len bytes. The strlen test
    // comes first, so memcmp never reads past a shorter parameter name.
    const char* name = PyUnicode_AsUTF8AndSize(key, &len);
    if (!name) return false;
    for (std::size_t i = 0; i < params.size(); ++i) {
        if (std::strlen(params[i].name) != static_cast<std::size_t>(len) ||
            std::memcmp(params[i].name, name, static_cast<std::size_t>(len)) != 0)
            continue;
        // A slot is already taken either by a positional argument (i < nargs) or by an earlier
        // keyword, and the two cases get different messages. For example, f(1, a=2) with params
        // (a, b) reports "given by name ('a') and position (1)".
        if (static_cast<Py_ssize_t>(i) < nargs || out[i]) {
            if (static_cast<Py_ssize_t>(i) < nargs)
                PyErr_Format(PyExc_TypeError, "argument for %.200s() given by name ('%s') and position (%zu)", fname,
                             params[i].name, i + 1);
            else
                PyErr_Format(PyExc_TypeError, "%.200s() got multiple values for argument '%s'", fname, params[i].name);
            return false;
        }
        out[i] = value;
        return true;
    }
    // %U formats the key object itself, which is known to be a str at this point.
    PyErr_Format(PyExc_TypeError, "'%U' is an invalid keyword argument for %.200s()", key, fname);
    return false;
}

// Missing required parameters, and None standing for "not passed".
bool finish(const char* fname, std::span<const Param> params, std::span<PyObject*> out) {
    for (std::size_t i = 0; i < params.size(); ++i) {
        const Param& p = params[i];
        // A null slot means the parameter was given neither by position nor by name.
        if (out[i] == nullptr) {
            if (!p.required) continue;
            if (p.keyword_only)
                PyErr_Format(PyExc_TypeError, "%.200s() missing required keyword-only argument '%s'", fname, p.name);
            else
                PyErr_Format(PyExc_TypeError, "%.200s() missing required argument '%s' (pos %zu)", fname, p.name,
                             i + 1);
            return false;
        }
        // None is only turned into "absent" after the missing check and only for optional
        // parameters, so a required parameter passed None keeps it and never counts as missing.
        if (!p.required && p.none_is_absent && out[i] == Py_None) out[i] = nullptr;
    }
    return true;
}

}  // namespace

bool parse_args(const char* fname, std::span<const Param> params, PyObject* const* args, Py_ssize_t nargs,
                PyObject* kwnames, std::span<PyObject*> out) {
    // Every slot is cleared first because finish reads a null slot as "not passed". out must hold
    // at least params.size() entries.
    for (auto& slot : out) slot = nullptr;
    // The capacity check comes before any copy, so a surplus argument is never written into out.
    if (static_cast<std::size_t>(nargs) > positional_capacity(params)) return too_many_positional(fname, params, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) out[static_cast<std::size_t>(i)] = args[i];
    if (kwnames) {
        Py_ssize_t nkw = PyTuple_Size(kwnames);
        if (nkw < 0) return false;
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GetItem(kwnames, k);
            // In the vectorcall layout keyword values follow the positional ones in args, so
            // keyword k's value sits at args[nargs + k]. Its name is item k of kwnames.
            if (!key || !bind_keyword(fname, params, key, args[nargs + k], nargs, out)) return false;
        }
    }
    return finish(fname, params, out);
}

bool parse_args(const char* fname, std::span<const Param> params, PyObject* args, PyObject* kwargs,
                std::span<PyObject*> out) {
    for (auto& slot : out) slot = nullptr;
    // A null args tuple is treated as no positional arguments.
    Py_ssize_t nargs = args ? PyTuple_Size(args) : 0;
    if (nargs < 0) return false;
    if (static_cast<std::size_t>(nargs) > positional_capacity(params)) return too_many_positional(fname, params, nargs);
    for (Py_ssize_t i = 0; i < nargs; ++i) {
        out[static_cast<std::size_t>(i)] = PyTuple_GetItem(args, i);
        if (!out[static_cast<std::size_t>(i)]) return false;
    }
    if (kwargs) {
        Py_ssize_t pos = 0;
        PyObject* key = nullptr;
        PyObject* value = nullptr;
        // The dict's iteration order decides which of several bad keywords is reported first.
        while (PyDict_Next(kwargs, &pos, &key, &value))
            if (!bind_keyword(fname, params, key, value, nargs, out)) return false;
    }
    return finish(fname, params, out);
}

void add_param_note(const char* param) noexcept {
    // The pending exception is taken out so that add_note runs with no error set. When nothing is
    // pending, this function does nothing.
    PyObject* raised = PyErr_GetRaisedException();
    if (!raised) return;
    PyRef exc = PyRef::steal(raised);
    PyRef note = PyRef::steal(PyUnicode_FromFormat("while processing '%s'", param));
    if (note) {
        PyRef done = PyRef::steal(PyObject_CallMethod(exc.get(), "add_note", "O", note.get()));
        if (done) {
            PyErr_SetRaisedException(exc.release());
            return;
        }
    }
    // Attaching the note failed (memory): keep the original exception rather than
    // the note's failure.
    PyErr_Clear();
    PyErr_SetRaisedException(exc.release());
}

std::string type_name_of(PyObject* o) {
    // PyType_GetName returns a new reference, which the steal takes ownership of.
    PyRef name = PyRef::steal(PyType_GetName(Py_TYPE(o)));
    if (!name) {
        PyErr_Clear();
        return "?";
    }
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(name.get(), &len);
    if (!text) {
        PyErr_Clear();
        return "?";
    }
    return std::string(text, static_cast<std::size_t>(len));
}

bool raise_param_type_error(const char* param, PyObject* got, const char* expected) noexcept {
    // type_name_of builds std::string, which can throw. Inside this noexcept function, that
    // failure becomes MemoryError, and the note is then added to whichever exception is pending.
    try {
        std::string type = type_name_of(got);
        PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of '%s'", type.c_str(), expected);
    } catch (...) {
        PyErr_NoMemory();
    }
    add_param_note(param);
    return false;
}

std::optional<std::string_view> utf8_of(PyObject* str) noexcept {
    Py_ssize_t len = 0;
    const char* text = PyUnicode_AsUTF8AndSize(str, &len);
    if (!text) return std::nullopt;
    return std::string_view(text, static_cast<std::size_t>(len));
}

std::string str_or_empty(PyObject* obj) {
    PyRef s = PyRef::steal(PyObject_Str(obj));
    if (!s) {
        PyErr_Clear();
        return {};
    }
    auto text = utf8_of(s.get());
    if (!text) {
        PyErr_Clear();
        return {};
    }
    return std::string(*text);
}

std::string qualname_of(PyTypeObject* type) {
    PyRef name = PyRef::steal(PyType_GetQualName(type));
    if (!name) {
        PyErr_Clear();
        return "unknown";
    }
    auto text = utf8_of(name.get());
    if (!text) {
        PyErr_Clear();
        return "unknown";
    }
    return std::string(*text);
}

// The exception is taken out only to test it and is restored unchanged, so it stays pending either
// way. The result is true only for exceptions outside Exception.
bool pending_must_propagate() noexcept {
    PyObject* exc = PyErr_GetRaisedException();
    if (!exc) return false;
    const bool ordinary = PyErr_GivenExceptionMatches(exc, PyExc_Exception) != 0;
    PyErr_SetRaisedException(exc);
    return !ordinary;
}

std::string take_pending_exception() {
    // A must-propagate exception stays pending and only the placeholder text is returned.
    if (pending_must_propagate()) return "interrupted";
    PyRef exc = PyRef::steal(PyErr_GetRaisedException());
    if (!exc) return "unknown error";
    // GetRaisedException has already cleared the pending state. str_or_empty clears any failure of
    // its own, so no exception is left pending on this path.
    return qualname_of(Py_TYPE(exc.get())) + ": " + str_or_empty(exc.get());
}

std::optional<std::string_view> str_arg(PyObject* value, const char* param) {
    if (!PyUnicode_Check(value)) {
        raise_param_type_error(param, value, "str");
        return std::nullopt;
    }
    auto text = utf8_of(value);
    // utf8_of leaves its encoding error pending, and the note then names the parameter on that
    // error.
    if (!text) add_param_note(param);
    return text;
}

std::optional<bool> bool_arg(PyObject* value, const char* param) {
    // PyBool_Check accepts only True and False, so ints such as 0 and 1 are rejected with the
    // parameter note.
    if (!PyBool_Check(value)) {
        raise_param_type_error(param, value, "bool");
        return std::nullopt;
    }
    return value == Py_True;
}

}  // namespace vantrel::python
