// vantrel.GuardConfig: the caller's choice of guard expansion for one render.

#include <Python.h>

#include <array>
#include <string>

#include "args.h"
#include "boundary.h"
#include "results.h"
#include "types.h"
#include "vantrel/library/repr.h"

namespace vantrel::python {
namespace {

using Config = core::GuardConfig;

constexpr std::array<Param, 2> kParams{{
    {"enabled", /*keyword_only=*/true, /*required=*/false},
    {"advisory", /*keyword_only=*/true, /*required=*/false},
}};

PyObject* guard_config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 2> bound{};
        if (!parse_args("GuardConfig", kParams, args, kwargs, bound)) return nullptr;
        Config config;
        if (bound[0]) {
            auto enabled = bool_arg(bound[0], "enabled");
            if (!enabled) return nullptr;
            config.enabled = *enabled;
        }
        if (bound[1]) {
            auto advisory = str_arg(bound[1], "advisory");
            if (!advisory) return nullptr;
            config.advisory = std::string(*advisory);
        }
        return box(type, std::move(config));
    });
}

PyObject* get_enabled(PyObject* self, void*) { return PyBool_FromLong(unbox<Config>(self).enabled); }

PyObject* get_advisory(PyObject* self, void*) {
    return guarded([&]() -> PyObject* {
        const auto& advisory = unbox<Config>(self).advisory;
        if (!advisory) Py_RETURN_NONE;
        return str_from(*advisory).release();
    });
}

PyObject* guard_config_repr(PyObject* self) {
    return guarded([&] {
        const Config& c = unbox<Config>(self);
        std::string out = "GuardConfig(enabled=";
        out += c.enabled ? "True" : "False";
        out += ", advisory=";
        library::append_quoted_optional(out, c.advisory);
        out += ")";
        return str_from(out).release();
    });
}

PyGetSetDef guard_config_getset[] = {
    {"enabled", get_enabled, nullptr, "Whether untrusted variables are guarded.", nullptr},
    {"advisory", get_advisory, nullptr, "Replacement advisory sentence, or None for the default.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot guard_config_slots[] = {
    {Py_tp_doc, const_cast<char*>("GuardConfig(*, enabled=False, advisory=None)\n--\n\n"
                                  "Guard expansion for Prompt.render: when enabled, values of untrusted variables are\n"
                                  "escaped and enclosed in <untrusted> ... </untrusted>, and the result carries an\n"
                                  "advisory sentence (the default one, or `advisory`). Frozen.")},
    {Py_tp_new, slot_fn(&guard_config_new)},
    {Py_tp_dealloc, slot_fn(&boxed_dealloc<Config>)},
    {Py_tp_repr, slot_fn(&guard_config_repr)},
    {Py_tp_getset, guard_config_getset},
    {0, nullptr},
};

PyType_Spec guard_config_spec = {
    "vantrel.GuardConfig", sizeof(Boxed<Config>), 0, Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE, guard_config_slots,
};

ProcessOnce guard_config_once;

}  // namespace

PyTypeObject* guard_config_type() {
    return as_type(guard_config_once.get([] { return PyType_FromSpec(&guard_config_spec); }));
}

std::optional<core::GuardConfig> guard_config_of(PyObject* obj) {
    PyTypeObject* type = guard_config_type();
    if (!type) {
        PyErr_Clear();
        return std::nullopt;
    }
    // Exact type: the class cannot be subclassed.
    if (Py_TYPE(obj) != type) return std::nullopt;
    return unbox<Config>(obj);
}

}  // namespace vantrel::python
