// vantrel.CheckReport: the findings of Prompt.check. Its length is the number of
// findings, so a clean report is falsy; it is deliberately not iterable.

#include <Python.h>

#include <string>
#include <vector>

#include "boundary.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

using Findings = std::vector<FindingValue>;

PyObject* get_findings(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const Findings& findings = unbox<Findings>(self);
        PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(findings.size())));
        if (!list) return nullptr;
        for (std::size_t i = 0; i < findings.size(); ++i) {
            PyObject* item = make_finding(findings[i]);
            if (!item) return nullptr;
            PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i), item);  // steals item
        }
        return list.release();
    });
}

PyObject* passed(PyObject* self, PyObject*) { return PyBool_FromLong(unbox<Findings>(self).empty()); }

Py_ssize_t report_length(PyObject* self) { return static_cast<Py_ssize_t>(unbox<Findings>(self).size()); }

PyObject* check_report_repr(PyObject* self) {
    return guarded([&] {
        std::string out = "CheckReport(findings=" + std::to_string(unbox<Findings>(self).size()) + ")";
        return str_from(out).release();
    });
}

PyGetSetDef check_report_getset[] = {
    {"findings", get_findings, nullptr, "A new list of the findings, in lint order, on every read.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef check_report_methods[] = {
    {"passed", passed, METH_NOARGS, "passed($self)\n--\n\nTrue when the check found nothing."},
    {"is_empty", passed, METH_NOARGS, "is_empty($self)\n--\n\nTrue when there are no findings."},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot check_report_slots[] = {
    {Py_tp_doc, const_cast<char*>("The result of Prompt.check. len(report) is the number of findings. Frozen.")},
    {Py_tp_dealloc, slot_fn(&boxed_dealloc<Findings>)},
    {Py_tp_repr, slot_fn(&check_report_repr)},
    {Py_tp_getset, check_report_getset},
    {Py_tp_methods, check_report_methods},
    {Py_mp_length, slot_fn(&report_length)},
    {0, nullptr},
};

PyType_Spec check_report_spec = {
    "vantrel.CheckReport",
    sizeof(Boxed<Findings>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    check_report_slots,
};

ProcessOnce check_report_once;

}  // namespace

PyTypeObject* check_report_type() {
    return as_type(check_report_once.get([] { return PyType_FromSpec(&check_report_spec); }));
}

PyObject* make_check_report(std::vector<FindingValue> findings) {
    return box(check_report_type(), std::move(findings));
}

PyObject* make_check_report(const library::CheckReport& report) {
    Findings findings;
    findings.reserve(report.findings.size());
    for (const auto& f : report.findings) findings.push_back({f.prompt, f.variant, f.detail});
    return make_check_report(std::move(findings));
}

}  // namespace vantrel::python
