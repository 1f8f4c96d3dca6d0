// vantrel.Finding: one lint finding of Prompt.check, frozen.

#include <Python.h>

#include "boundary.h"
#include "record.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

using library::Finding;

// Exposes one library Finding as a read-only Python object. make_finding copies the finding into a
// new boxed instance, and the getters read it back through unbox. prompt, variant and detail map
// directly to fields. kind and variable both come from the finding's `kind` member: kind is its
// text() and variable is its name. The repr lists prompt, variant, kind and detail, but not the
// variable.
PyObject* get_kind(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<Finding>(self).kind.text()).release(); });
}

PyObject* get_variable(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<Finding>(self).kind.name).release(); });
}

PyObject* finding_repr(PyObject* self) {
    const Finding& f = unbox<Finding>(self);
    return record_repr("Finding",
                       {{"prompt", f.prompt}, {"variant", f.variant}, {"kind", f.kind.text()}, {"detail", f.detail}});
}

PyGetSetDef finding_getset[] = {
    readonly("prompt", get_member<&Finding::prompt>, "Name of the prompt the finding is about."),
    readonly("variant", get_member<&Finding::variant>,
             "The arm the finding is about, or None for a prompt-level finding."),
    readonly("kind", get_kind, "The finding class: \"untrusted_without_guard\"."),
    readonly("variable", get_variable, "The variable the finding is about."),
    readonly("detail", get_member<&Finding::detail>, "Readable description (names only, no bound values)."),
    kEndOfAttributes,
};

BoxedType<Finding> finding_class("vantrel.Finding", "One finding of Prompt.check. Frozen.",
                                 {
                                     {Py_tp_repr, slot_fn(&finding_repr)},
                                     {Py_tp_getset, finding_getset},
                                 });

}  // namespace

PyTypeObject* finding_type() { return finding_class.get(); }

// Copies the finding, so the Python object does not depend on the report it came from.
PyObject* make_finding(const Finding& finding) { return box(finding_type(), Finding(finding)); }

}  // namespace vantrel::python
