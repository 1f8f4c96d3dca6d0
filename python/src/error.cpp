// The exception family and the one path from a library error to a Python exception.

#include "error.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "args.h"
#include "boundary.h"
#include "pyref.h"
#include "types.h"
#include "vantrel/library/version.h"

namespace vantrel::python {
namespace {

// Creates the exception classes lazily, each through its own ProcessOnce. Every family member
// derives from VantrelError, while InternalError derives from BaseException.
// consumer_error_to_pyerr chooses LoadError, PromptValidationError or PromptRenderError from the
// library error's kind and builds a message from its rows. It then calls build_vantrel_exception,
// which makes the instance and attaches `errors` and the site attributes. raise_prompt_error sets
// the result as the pending exception. make_prompt_load_error builds a PromptLoadError the same
// way from Python arguments, and core_version reports the kernel version.
constexpr const char* kVantrelErrorDoc =
    "Base for every Vantrel error. Carries `.errors`: a list of FieldError rows ({field, code, message}). "
    "`except VantrelError` catches all subtypes.";
constexpr const char* kPromptValidationErrorDoc =
    "Typed-Vars validation failed (code = \"validation\"). One row per offending field.";
constexpr const char* kPromptRenderErrorDoc =
    "A kernel render/source/analysis failure (code in "
    "unknown_variant|undefined_variable|parse|render|excluded_feature). render/excluded_feature messages are "
    "scrubbed (SEC-004); the parse message carries template-syntax detail (pre-binding, no bound values).";
constexpr const char* kLoadErrorDoc =
    "Malformed YAML/JSON or a shape violation in the dual-input loader (code = \"load\"). Nothing is partially "
    "loaded.";
constexpr const char* kPromptLoadErrorDoc =
    "A PromptLoader::load call failed. code = \"load_not_found\" when the key is absent; code = \"load_io\" on "
    "I/O error or exceeded max_bytes. Distinct from LoadError (which is the parse/shape error). Carries "
    "`.errors`: list[FieldError].";
constexpr const char* kInternalErrorDoc =
    "An internal fault of vantrel (a bug, never a usage error). Derived from BaseException so that "
    "`except Exception` does not hide it.";

// There is one ProcessOnce per class, so each class is made by its first caller and later callers
// get the same object.
ProcessOnce internal_once;
ProcessOnce vantrel_once;
ProcessOnce validation_once;
ProcessOnce render_once;
ProcessOnce load_once;
ProcessOnce prompt_load_once;

// A null base means the base class could not be created, and its exception is already pending. If
// this class's own creation fails, that failure is replaced by an InternalError.
PyObject* new_exception_class(const char* name, const char* doc, PyObject* base) {
    if (!base) return nullptr;
    PyObject* cls = PyErr_NewExceptionWithDoc(name, doc, base, nullptr);
    if (!cls) {
        PyErr_Clear();
        raise_internal_fault("Failed to initialize new exception type.");
    }
    return cls;
}

// Every member uses VantrelError as its base, so the first request for any member also creates
// VantrelError if it does not exist yet.
PyObject* family_member(ProcessOnce& once, const char* name, const char* doc) {
    return once.get([&] { return new_exception_class(name, doc, vantrel_error_class()); });
}

}  // namespace

PyObject* internal_error_class() {
    // Calls PyErr_NewExceptionWithDoc directly, not new_exception_class. That helper reports a
    // failure by raising InternalError, which would lead back to this same class.
    return internal_once.get([] {
        return PyErr_NewExceptionWithDoc("vantrel.InternalError", kInternalErrorDoc, PyExc_BaseException, nullptr);
    });
}

PyObject* vantrel_error_class() {
    return vantrel_once.get(
        [] { return new_exception_class("vantrel.VantrelError", kVantrelErrorDoc, PyExc_Exception); });
}
PyObject* prompt_validation_error_class() {
    return family_member(validation_once, "vantrel.PromptValidationError", kPromptValidationErrorDoc);
}
PyObject* prompt_render_error_class() {
    return family_member(render_once, "vantrel.PromptRenderError", kPromptRenderErrorDoc);
}
PyObject* load_error_class() { return family_member(load_once, "vantrel.LoadError", kLoadErrorDoc); }
PyObject* prompt_load_error_class() {
    return family_member(prompt_load_once, "vantrel.PromptLoadError", kPromptLoadErrorDoc);
}

void raise_internal_fault(const char* what) noexcept {
    PyObject* cls = internal_error_class();
    if (!cls) return;  // its creation left MemoryError (or similar) pending
    PyErr_SetString(cls, what);
}

namespace {

// Zero means the site gives no number, so a line or column of 0 becomes None, while 12 becomes the
// int 12.
PyRef optional_number(std::uint32_t n) {
    return n == 0 ? PyRef::borrow(Py_None) : PyRef::steal(PyLong_FromUnsignedLong(n));
}

PyRef optional_text(const std::string& text) { return text.empty() ? PyRef::borrow(Py_None) : str_from(text); }

// Sets .arm, .line, .column and .detail from `site` (None for what it leaves out).
bool set_site(PyObject* exc, const std::optional<library::ErrorSite>& site) {
    // A missing site is treated like a default-constructed one. All four attributes are set on
    // every exception, as None wherever the site leaves a value out.
    const library::ErrorSite none;
    const library::ErrorSite& at = site ? *site : none;
    const std::pair<PyObject*, PyRef> values[] = {
        {interned<"arm">(), at.arm ? str_from(*at.arm) : PyRef::borrow(Py_None)},
        {interned<"line">(), optional_number(at.line)},
        {interned<"column">(), optional_number(at.column)},
        {interned<"detail">(), optional_text(at.detail)},
    };
    // A null name or value means building it failed with an exception set. The loop stops at the
    // first failure and returns false with that exception still pending.
    for (const auto& [name, value] : values)
        if (!name || !value || PyObject_SetAttr(exc, name, value.get()) < 0) return false;
    return true;
}

}  // namespace

PyObject* build_vantrel_exception(PyObject* cls, std::string_view message, const std::vector<library::FieldError>& rows,
                                  const std::optional<library::ErrorSite>& site) {
    PyRef list = list_of(rows, make_field_error);
    if (!list) return nullptr;
    if (!cls) return nullptr;
    PyRef text = str_from(message);
    if (!text) return nullptr;
    PyObject* argv[] = {text.get()};
    // The class is called with the message as its single positional argument, so str(exc) is the
    // message.
    PyRef exc = PyRef::steal(PyObject_Vectorcall(cls, argv, 1, nullptr));
    if (!exc) return nullptr;
    PyObject* name = interned<"errors">();
    if (!name || PyObject_SetAttr(exc.get(), name, list.get()) < 0) return nullptr;
    if (!set_site(exc.get(), site)) return nullptr;
    return exc.release();
}

PyObject* consumer_error_to_pyerr(const library::PromptError& error) {
    using Kind = library::PromptError::Kind;
    // Load errors get no row summary. They carry one row with an empty field and code "load", and
    // a message prefixed with "failed to load prompt definition: ".
    if (error.kind() == Kind::Load) {
        std::vector<library::FieldError> rows{{"", "load", error.text()}};
        return build_vantrel_exception(load_error_class(), "failed to load prompt definition: " + error.text(), rows,
                                       error.site());
    }
    const auto& rows = error.rows();
    bool validation = error.kind() == Kind::Validation;
    std::string message = validation ? "validation failed" : "render failed";
    // One validation row with field `name`, message `required` and code `validation` gives
    // "validation failed (1 error(s)); name: required [validation]".
    message += " (" + std::to_string(rows.size()) + " error(s))";
    for (const auto& row : rows) {
        message += "; ";
        message += row.field;
        message += ": ";
        message += row.message;
        message += " [";
        message += row.code;
        message += "]";
    }
    // Rows are converted before the class is fetched, the order the frame promises.
    PyObject* cls = validation ? prompt_validation_error_class() : prompt_render_error_class();
    PyRef exc = PyRef::steal(build_vantrel_exception(cls, message, rows, error.site()));
    // A null exc is passed on with its exception pending. An empty note adds nothing.
    if (!exc || error.note().empty()) return exc.release();
    PyRef note = str_from(error.note());
    if (!note) return nullptr;
    // add_note appends the note to the exception's notes, which Python prints after the exception
    // message.
    PyRef done = PyRef::steal(PyObject_CallMethod(exc.get(), "add_note", "O", note.get()));
    if (!done) return nullptr;
    return exc.release();
}

PyObject* raise_prompt_error(const library::PromptError& error) {
    // An interrupt or exit met on the way here stays what it is: the failure it cut
    // short is not reported in its place.
    if (PyErr_Occurred()) {
        if (pending_must_propagate()) return nullptr;
        PyErr_Clear();
    }
    PyRef exc = PyRef::steal(consumer_error_to_pyerr(error));
    // Raised like a Python `raise`: an exception the caller is handling becomes its
    // context (a Pydantic failure never does: it was taken, not handled).
    if (exc) PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc.get())), exc.get());
    return nullptr;
}

namespace {

PyObject* core_version(PyObject*, PyObject*) {
    return guarded([] { return str_from(library::core_version()).release(); });
}

constexpr std::array<Param, 2> kLoadErrorParams{{{"error_code"}, {"message"}}};

PyObject* make_prompt_load_error(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 2> bound{};
        if (!parse_args("make_prompt_load_error", kLoadErrorParams, args, nargs, kwnames, bound)) return nullptr;
        // error_code is checked before message, so a non-str error_code is the error reported when
        // both are bad.
        auto code = str_arg(bound[0], "error_code");
        if (!code) return nullptr;
        auto message = str_arg(bound[1], "message");
        if (!message) return nullptr;
        // ('load_io', 'disk full') gives "prompt load failed: disk full [load_io]", and a single
        // row with an empty field, code load_io and message "disk full".
        std::string text = "prompt load failed: ";
        text += *message;
        text += " [";
        text += *code;
        text += "]";
        std::vector<library::FieldError> rows{{"", std::string(*code), std::string(*message)}};
        return build_vantrel_exception(prompt_load_error_class(), text, rows);
    });
}

}  // namespace

PyMethodDef core_version_def = {
    "core_version",
    core_version,
    METH_NOARGS,
    "core_version()\n--\n\nReturns the version string of the underlying rendering kernel.",
};

PyMethodDef make_prompt_load_error_def = {
    "make_prompt_load_error",
    method_fn(make_prompt_load_error),
    METH_FASTCALL | METH_KEYWORDS,
    "make_prompt_load_error(error_code, message)\n--\n\n"
    "Constructs (but does not raise) a PromptLoadError carrying a caller-supplied\n"
    "[{field, code, message}] payload, so that pure-Python loaders such as\n"
    "FileSystemLoader can raise it with a structured payload: the single row has an\n"
    "empty field, code error_code and the given message.",
};

}  // namespace vantrel::python
