// Module initialisation: one execution slot that adds the public names in their
// fixed order. Everything it adds is process-wide and created on first use.

#include <Python.h>

#include <utility>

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

// What a public name is bound to, made for `module` (borrowed or new: the name holds
// its own reference). Null with an exception set when it could not be made.
using Maker = PyRef (*)(PyObject* module);

// A function of a method table, bound to the module like the module's own functions:
// __self__ is the module and __module__ its name.
template <PyMethodDef* Def>
PyRef function(PyObject* module) {
    PyRef name = PyRef::steal(PyModule_GetNameObject(module));
    if (!name) return {};
    return PyRef::steal(PyCMethod_New(Def, module, name.get(), nullptr));
}

template <PyTypeObject* (*Type)()>
PyRef type(PyObject*) {
    return PyRef::borrow(reinterpret_cast<PyObject*>(Type()));
}

template <PyObject* (*Class)()>
PyRef exception(PyObject*) {
    return PyRef::borrow(Class());
}

// The public names in their fixed order.
constexpr std::pair<const char*, Maker> kPublicNames[] = {
    {"core_version", function<&core_version_def>},
    {"FieldError", type<field_error_type>},
    {"VantrelError", exception<vantrel_error_class>},
    {"PromptValidationError", exception<prompt_validation_error_class>},
    {"PromptRenderError", exception<prompt_render_error_class>},
    {"LoadError", exception<load_error_class>},
    {"PromptLoadError", exception<prompt_load_error_class>},
    {"make_prompt_load_error", function<&make_prompt_load_error_def>},
    {"RenderResult", type<render_result_type>},
    {"GuardConfig", type<guard_config_type>},
    {"CheckReport", type<check_report_type>},
    {"Finding", type<finding_type>},
    {"Composition", type<composition_type>},
    {"Message", type<message_type>},
    {"Prompt", type<prompt_type>},
    {"MergeStrategy", type<merge_strategy_type>},
};

int exec_module(PyObject* module) {
    return guarded([&]() -> int {
        for (const auto& [name, make] : kPublicNames)
            if (add_name(module, name, make(module).get()) < 0) return -1;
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
