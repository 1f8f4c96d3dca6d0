// vantrel.Finding: one lint finding of Prompt.check, frozen.

#include <Python.h>

#include <string_view>

#include "boundary.h"
#include "record.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

// The lint produces one finding class; its datum (the variable) shows only in detail.
constexpr std::string_view kKind = "untrusted_without_guard";

PyObject* get_kind(PyObject*, void*) {
    return guarded([] { return str_from(kKind).release(); });
}

PyObject* finding_repr(PyObject* self) {
    const FindingValue& f = unbox<FindingValue>(self);
    return record_repr("Finding",
                       {{"prompt", f.prompt}, {"variant", f.variant}, {"kind", kKind}, {"detail", f.detail}});
}

PyGetSetDef finding_getset[] = {
    readonly("prompt", get_member<&FindingValue::prompt>, "Name of the prompt the finding is about."),
    readonly("variant", get_member<&FindingValue::variant>,
             "The arm the finding is about, or None for a prompt-level finding."),
    readonly("kind", get_kind, "The finding class: \"untrusted_without_guard\"."),
    readonly("detail", get_member<&FindingValue::detail>, "Readable description (names only, no bound values)."),
    kEndOfAttributes,
};

BoxedType<FindingValue> finding_class("vantrel.Finding", "One finding of Prompt.check. Frozen.",
                                      {
                                          {Py_tp_repr, slot_fn(&finding_repr)},
                                          {Py_tp_getset, finding_getset},
                                      });

}  // namespace

PyTypeObject* finding_type() { return finding_class.get(); }

PyObject* make_finding(const FindingValue& finding) { return box(finding_type(), FindingValue(finding)); }

}  // namespace vantrel::python
