// vantrel.RenderResult: the text of one render with its provenance, frozen.

#include <Python.h>

#include <string>
#include <utility>

#include "boundary.h"
#include "record.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

using Result = library::RenderResult;

// Shows name, variant and both hashes but leaves out text and guard, so the repr does not grow
// with the rendered text.
PyObject* render_result_repr(PyObject* self) {
    const Result& r = unbox<Result>(self);
    return record_repr(
        "RenderResult",
        {{"name", r.name}, {"variant", r.variant}, {"template_hash", r.template_hash}, {"render_hash", r.render_hash}});
}

// Insertion order is part of the contract: tracing backends show attributes as given.
PyObject* provenance_attributes(PyObject* self, PyObject*) {
    // Any failure returns null with the Python exception set; a partly filled dict stays owned by
    // its PyRef and is not handed out.
    return guarded([&]() -> PyObject* {
        const Result& r = unbox<Result>(self);
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        // Pointers into r rather than copies: r lives inside self, which the caller holds for the
        // whole call.
        const std::pair<const char*, const std::string*> entries[] = {
            {"vantrel.prompt.name", &r.name},
            {"vantrel.prompt.variant", &r.variant},
            {"vantrel.prompt.template_hash", &r.template_hash},
            {"vantrel.prompt.render_hash", &r.render_hash},
        };
        for (const auto& [key, value] : entries) {
            PyRef text = str_from(*value);
            // PyDict_SetItemString does not steal text; the dict takes its own reference and
            // text's is dropped at the end of the loop body.
            if (!text || PyDict_SetItemString(dict.get(), key, text.get()) < 0) return nullptr;
        }
        // Hands the new reference to the caller.
        return dict.release();
    });
}

// Getters only, no setters: together with the immutable type flag this keeps every field of an
// instance fixed from Python.
PyGetSetDef render_result_getset[] = {
    readonly("text", get_member<&Result::text>, "The rendered text (never includes the guard advisory)."),
    readonly("name", get_member<&Result::name>, "The prompt's name."),
    readonly("variant", get_member<&Result::variant>, "The resolved arm: \"default\" or the variant name."),
    readonly("template_hash", get_member<&Result::template_hash>,
             "SHA-256 (lowercase hex) of the arm's source as written, before any guard rewrite."),
    readonly("render_hash", get_member<&Result::render_hash>, "SHA-256 (lowercase hex) of text."),
    readonly("guard", get_member<&Result::guard>, "The guard advisory sentence when the guard applied, else None."),
    kEndOfAttributes,
};

// METH_NOARGS, so the second argument of provenance_attributes is always null; the all-null row
// ends the table.
PyMethodDef render_result_methods[] = {
    {"provenance_attributes", provenance_attributes, METH_NOARGS,
     "provenance_attributes($self)\n--\n\n"
     "A new dict of the four telemetry attributes vantrel.prompt.{name, variant,\n"
     "template_hash, render_hash}, ready to hand to a tracing span."},
    {nullptr, nullptr, 0, nullptr},
};

// No Py_tp_new among these slots, so BoxedType disallows instantiation from Python and adds the
// dealloc that destroys the Result.
BoxedType<Result> render_result_class("vantrel.RenderResult",
                                      "The result of Prompt.render: text plus content-addressed provenance. Frozen.",
                                      {
                                          {Py_tp_repr, slot_fn(&render_result_repr)},
                                          {Py_tp_getset, render_result_getset},
                                          {Py_tp_methods, render_result_methods},
                                      });

}  // namespace

// The class is made on the first call; null with an exception set if that failed.
PyTypeObject* render_result_type() { return render_result_class.get(); }

// box returns null when the type is null, and leaves `result` moved-from on success.
PyObject* make_render_result(library::RenderResult&& result) { return box(render_result_type(), std::move(result)); }

}  // namespace vantrel::python
