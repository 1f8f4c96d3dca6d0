// vantrel.CheckReport: the findings of Prompt.check. Its length is the number of
// findings, so a clean report is falsy; it is deliberately not iterable.

#include <Python.h>

#include <string>
#include <vector>

#include "boundary.h"
#include "record.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

using Findings = std::vector<library::Finding>;

// Wraps a library list of lint findings as the Python CheckReport type. make_check_report copies a
// report's findings into a new boxed instance, and the getter, the methods, repr and the length
// slot all read that stored vector back through unbox. The length slot makes len() and truthiness
// follow the finding count. passed and is_empty both answer whether the vector is empty. findings
// builds a list with make_finding for each finding on every read.
PyObject* get_findings(PyObject* self, void*) {
    return guarded([&] { return list_of(unbox<Findings>(self), make_finding).release(); });
}

// is_empty points at this same function in the method table below. PyBool_FromLong turns the
// empty() result into True or False, so a report with zero findings gives True.
PyObject* passed(PyObject* self, PyObject*) { return PyBool_FromLong(unbox<Findings>(self).empty()); }

// Backs the Py_mp_length slot, so len(report) and bool(report) both follow the finding count.
// There is no error path because size() cannot fail.
Py_ssize_t report_length(PyObject* self) { return static_cast<Py_ssize_t>(unbox<Findings>(self).size()); }

// The repr shows only the count: three findings give CheckReport(findings=3).
PyObject* check_report_repr(PyObject* self) {
    return guarded([&] {
        std::string out = "CheckReport(findings=" + std::to_string(unbox<Findings>(self).size()) + ")";
        return str_from(out).release();
    });
}

PyGetSetDef check_report_getset[] = {
    readonly("findings", get_findings, "A new list of the findings, in lint order, on every read."),
    kEndOfAttributes,
};

PyMethodDef check_report_methods[] = {
    {"passed", passed, METH_NOARGS, "passed($self)\n--\n\nTrue when the check found nothing."},
    {"is_empty", passed, METH_NOARGS, "is_empty($self)\n--\n\nTrue when there are no findings."},
    {nullptr, nullptr, 0, nullptr},
};

BoxedType<Findings> check_report_class("vantrel.CheckReport",
                                       "The result of Prompt.check. len(report) is the number of findings. Frozen.",
                                       {
                                           {Py_tp_repr, slot_fn(&check_report_repr)},
                                           {Py_tp_getset, check_report_getset},
                                           {Py_tp_methods, check_report_methods},
                                           {Py_mp_length, slot_fn(&report_length)},
                                       });

}  // namespace

PyTypeObject* check_report_type() { return check_report_class.get(); }

// Findings(report.findings) copies the vector, so the Python object keeps its own findings after
// `report` goes away.
PyObject* make_check_report(const library::CheckReport& report) {
    return box(check_report_type(), Findings(report.findings));
}

}  // namespace vantrel::python
