// vantrel.GuardConfig: the caller's choice of guard expansion for one render.

#include <Python.h>

#include <array>
#include <string>

#include "args.h"
#include "boundary.h"
#include "record.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

// Builds the GuardConfig value that a caller hands to a render. guard_config_new starts from a
// default library GuardConfig, overwrites enabled and advisory only for keywords actually given,
// and then boxes the result; the getters and repr read it back. guard_config_of goes the other
// way: it turns a Python argument into the library value, or nullopt when the argument is not
// exactly this type.
constexpr const char* kClassDoc =
    "GuardConfig(*, enabled=False, advisory=None)\n--\n\n"
    "Guard expansion for Prompt.render: when enabled, values of untrusted variables are\n"
    "escaped and enclosed in <untrusted> ... </untrusted>, and the result carries an\n"
    "advisory sentence (the default one, or `advisory`). Frozen.";

using Config = library::GuardConfig;

constexpr std::array<Param, 2> kParams{{
    {"enabled", /*keyword_only=*/true, /*required=*/false},
    {"advisory", /*keyword_only=*/true, /*required=*/false},
}};

PyObject* guard_config_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 2> bound{};
        if (!parse_args("GuardConfig", kParams, args, kwargs, bound)) return nullptr;
        Config config;
        // An omitted keyword leaves its slot in `bound` null, so the library default stays.
        // GuardConfig(advisory='x') keeps the default `enabled` and sets advisory to 'x'.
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

PyObject* guard_config_repr(PyObject* self) {
    const Config& c = unbox<Config>(self);
    return record_repr("GuardConfig", {{"enabled", c.enabled}, {"advisory", c.advisory}});
}

PyGetSetDef guard_config_getset[] = {
    readonly("enabled", get_member<&Config::enabled>, "Whether untrusted variables are guarded."),
    readonly("advisory", get_member<&Config::advisory>, "Replacement advisory sentence, or None for the default."),
    kEndOfAttributes,
};

BoxedType<Config> guard_config_class("vantrel.GuardConfig", kClassDoc,
                                     {
                                         {Py_tp_new, slot_fn(&guard_config_new)},
                                         {Py_tp_repr, slot_fn(&guard_config_repr)},
                                         {Py_tp_getset, guard_config_getset},
                                     });

}  // namespace

PyTypeObject* guard_config_type() { return guard_config_class.get(); }

std::optional<library::GuardConfig> guard_config_of(PyObject* obj) {
    PyTypeObject* type = guard_config_type();
    // A failed type lookup is cleared here, so the caller sees nullopt just as it would for an
    // object of another type.
    if (!type) {
        PyErr_Clear();
        return std::nullopt;
    }
    // Exact type: the class cannot be subclassed.
    if (Py_TYPE(obj) != type) return std::nullopt;
    // The optional is built from a reference to the stored config, so the caller gets a copy.
    return unbox<Config>(obj);
}

}  // namespace vantrel::python
