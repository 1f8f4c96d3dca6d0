// Module initialisation: one execution slot that adds the public names in their
// fixed order. Everything it adds is process-wide and created on first use.

#include <Python.h>

#include "boundary.h"
#include "error.h"
#include "pyref.h"
#include "types.h"

namespace vantrel::python {
namespace {

// Appends `name` to __all__ (made on first use) and sets it on the module.
int add_name(PyObject* module, const char* name, PyObject* value) {
    if (!value) return -1;
    PyRef all = PyRef::steal(PyObject_GetAttrString(module, "__all__"));
    if (!all) {
        if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return -1;
        PyErr_Clear();
        all = PyRef::steal(PyList_New(0));
        if (!all || PyObject_SetAttrString(module, "__all__", all.get()) < 0) return -1;
    }
    PyRef text = PyRef::steal(PyUnicode_FromString(name));
    if (!text || PyList_Append(all.get(), text.get()) < 0) return -1;
    return PyObject_SetAttr(module, text.get(), value);
}

// Bound to the module like the functions of a method table: __self__ is the module
// and __module__ its name.
int add_function(PyObject* module, PyMethodDef* def) {
    PyRef name = PyRef::steal(PyModule_GetNameObject(module));
    if (!name) return -1;
    PyRef fn = PyRef::steal(PyCMethod_New(def, module, name.get(), nullptr));
    return add_name(module, def->ml_name, fn.get());
}

// A class whose getter returns null without an exception is not part of this build.
int add_class(PyObject* module, const char* name, PyTypeObject* type) {
    if (!type) return PyErr_Occurred() ? -1 : 0;
    return add_name(module, name, reinterpret_cast<PyObject*>(type));
}

int exec_module(PyObject* module) {
    return guarded([&]() -> int {
        if (add_function(module, &core_version_def) < 0) return -1;
        if (add_class(module, "FieldError", field_error_type()) < 0) return -1;
        if (add_name(module, "VantrelError", vantrel_error_class()) < 0) return -1;
        if (add_name(module, "PromptValidationError", prompt_validation_error_class()) < 0) return -1;
        if (add_name(module, "PromptRenderError", prompt_render_error_class()) < 0) return -1;
        if (add_name(module, "LoadError", load_error_class()) < 0) return -1;
        if (add_name(module, "PromptLoadError", prompt_load_error_class()) < 0) return -1;
        if (add_function(module, &make_prompt_load_error_def) < 0) return -1;
        if (add_class(module, "RenderResult", render_result_type()) < 0) return -1;
        if (add_class(module, "GuardConfig", guard_config_type()) < 0) return -1;
        if (add_class(module, "CheckReport", check_report_type()) < 0) return -1;
        if (add_class(module, "Finding", finding_type()) < 0) return -1;
        if (add_class(module, "Composition", composition_type()) < 0) return -1;
        if (add_class(module, "Message", message_type()) < 0) return -1;
        if (add_class(module, "Prompt", prompt_type()) < 0) return -1;
        if (add_class(module, "MergeStrategy", merge_strategy_type()) < 0) return -1;
        return 0;
    });
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_exec, slot_fn(&exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "vantrel",
    "Immutable, validated prompts: validate-then-render with content-addressed provenance.",
    0,
    nullptr,
    module_slots,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace
}  // namespace vantrel::python

PyMODINIT_FUNC PyInit_vantrel(void) { return PyModuleDef_Init(&vantrel::python::module_def); }
