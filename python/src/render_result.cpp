// vantrel.RenderResult: the text of one render with its provenance, frozen.

#include <Python.h>

#include <string>

#include "boundary.h"
#include "results.h"
#include "types.h"
#include "vantrel/library/repr.h"

namespace vantrel::python {
namespace {

using Result = core::RenderResult;

template <std::string Result::*Field>
PyObject* get_text(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<Result>(self).*Field).release(); });
}

PyObject* get_guard(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const auto& guard = unbox<Result>(self).guard;
        if (!guard) Py_RETURN_NONE;
        return str_from(*guard).release();
    });
}

PyObject* render_result_repr(PyObject* self) {
    return guarded([&] {
        const Result& r = unbox<Result>(self);
        std::string out = "RenderResult(name=";
        library::append_quoted(out, r.name);
        out += ", variant=";
        library::append_quoted(out, r.variant);
        out += ", template_hash=";
        library::append_quoted(out, r.template_hash);
        out += ", render_hash=";
        library::append_quoted(out, r.render_hash);
        out += ")";
        return str_from(out).release();
    });
}

// Insertion order is part of the contract: tracing backends show attributes as given.
PyObject* provenance_attributes(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        const Result& r = unbox<Result>(self);
        PyRef dict = PyRef::steal(PyDict_New());
        if (!dict) return nullptr;
        const std::pair<const char*, const std::string*> entries[] = {
            {"vantrel.prompt.name", &r.name},
            {"vantrel.prompt.variant", &r.variant},
            {"vantrel.prompt.template_hash", &r.template_hash},
            {"vantrel.prompt.render_hash", &r.render_hash},
        };
        for (const auto& [key, value] : entries) {
            PyRef text = str_from(*value);
            if (!text || PyDict_SetItemString(dict.get(), key, text.get()) < 0) return nullptr;
        }
        return dict.release();
    });
}

PyGetSetDef render_result_getset[] = {
    {"text", get_text<&Result::text>, nullptr, "The rendered text (never includes the guard advisory).", nullptr},
    {"name", get_text<&Result::name>, nullptr, "The prompt's name.", nullptr},
    {"variant", get_text<&Result::variant>, nullptr, "The resolved arm: \"default\" or the variant name.", nullptr},
    {"template_hash", get_text<&Result::template_hash>, nullptr,
     "SHA-256 (lowercase hex) of the arm's source as written, before any guard rewrite.", nullptr},
    {"render_hash", get_text<&Result::render_hash>, nullptr, "SHA-256 (lowercase hex) of text.", nullptr},
    {"guard", get_guard, nullptr, "The guard advisory sentence when the guard applied, else None.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef render_result_methods[] = {
    {"provenance_attributes", provenance_attributes, METH_NOARGS,
     "provenance_attributes($self)\n--\n\n"
     "A new dict of the four telemetry attributes vantrel.prompt.{name, variant,\n"
     "template_hash, render_hash}, ready to hand to a tracing span."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot render_result_slots[] = {
    {Py_tp_doc, const_cast<char*>("The result of Prompt.render: text plus content-addressed provenance. Frozen.")},
    {Py_tp_dealloc, slot_fn(&boxed_dealloc<Result>)},
    {Py_tp_repr, slot_fn(&render_result_repr)},
    {Py_tp_getset, render_result_getset},
    {Py_tp_methods, render_result_methods},
    {0, nullptr},
};

PyType_Spec render_result_spec = {
    "vantrel.RenderResult",
    sizeof(Boxed<Result>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    render_result_slots,
};

ProcessOnce render_result_once;

}  // namespace

PyTypeObject* render_result_type() {
    return as_type(render_result_once.get([] { return PyType_FromSpec(&render_result_spec); }));
}

PyObject* make_render_result(core::RenderResult&& result) { return box(render_result_type(), std::move(result)); }

}  // namespace vantrel::python
