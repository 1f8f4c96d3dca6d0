// vantrel.Finding: one lint finding of Prompt.check, frozen.

#include <Python.h>

#include <string>

#include "boundary.h"
#include "results.h"
#include "types.h"
#include "vantrel/library/repr.h"

namespace vantrel::python {
namespace {

// The lint produces one finding class; its datum (the variable) shows only in detail.
constexpr std::string_view kKind = "untrusted_without_guard";

template <std::string FindingValue::*Field>
PyObject* get_text(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<FindingValue>(self).*Field).release(); });
}

PyObject* get_variant(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const auto& variant = unbox<FindingValue>(self).variant;
        if (!variant) Py_RETURN_NONE;
        return str_from(*variant).release();
    });
}

PyObject* get_kind(PyObject*, void*) {
    return guarded([] { return str_from(kKind).release(); });
}

PyObject* finding_repr(PyObject* self) {
    return guarded([&] {
        const FindingValue& f = unbox<FindingValue>(self);
        std::string out = "Finding(prompt=";
        library::append_quoted(out, f.prompt);
        out += ", variant=";
        library::append_quoted_optional(out, f.variant);
        out += ", kind=";
        library::append_quoted(out, kKind);
        out += ", detail=";
        library::append_quoted(out, f.detail);
        out += ")";
        return str_from(out).release();
    });
}

PyGetSetDef finding_getset[] = {
    {"prompt", get_text<&FindingValue::prompt>, nullptr, "Name of the prompt the finding is about.", nullptr},
    {"variant", get_variant, nullptr, "The arm the finding is about, or None for a prompt-level finding.", nullptr},
    {"kind", get_kind, nullptr, "The finding class: \"untrusted_without_guard\".", nullptr},
    {"detail", get_text<&FindingValue::detail>, nullptr, "Readable description (names only, no bound values).",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot finding_slots[] = {
    {Py_tp_doc, const_cast<char*>("One finding of Prompt.check. Frozen.")},
    {Py_tp_dealloc, slot_fn(&boxed_dealloc<FindingValue>)},
    {Py_tp_repr, slot_fn(&finding_repr)},
    {Py_tp_getset, finding_getset},
    {0, nullptr},
};

PyType_Spec finding_spec = {
    "vantrel.Finding",
    sizeof(Boxed<FindingValue>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    finding_slots,
};

ProcessOnce finding_once;

}  // namespace

PyTypeObject* finding_type() {
    return as_type(finding_once.get([] { return PyType_FromSpec(&finding_spec); }));
}

PyObject* make_finding(const FindingValue& finding) { return box(finding_type(), FindingValue(finding)); }

}  // namespace vantrel::python
