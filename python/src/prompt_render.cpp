// Prompt.render, get_source and check: thin, strictly ordered bridges from Python
// arguments to the validation bridge and to the library prompt's render, source
// lookup and lint.

#include <Python.h>

#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "args.h"
#include "boundary.h"
#include "error.h"
#include "marshal.h"
#include "prompt_object.h"
#include "pyref.h"
#include "results.h"
#include "types.h"
#include "validate.h"
#include "vantrel/library/prompt.h"

namespace vantrel::python {
namespace {

// Entry order fixes the order of the bound slots that prompt_render unpacks by position. Only
// model may be given positionally, per the signature in the docstring.
constexpr std::array<Param, 5> kRenderParams{{
    {"model", false, false},
    {"data", true, false},
    {"variant", true, false},
    {"guard", true, false},
    // A reveal request must be explicit: None is not "off".
    {"unsafe_reveal_render_detail", true, false, false},
}};

// One slot: get_source reads bound[0] as the variant.
constexpr std::array<Param, 1> kSourceParams{{
    {"variant", true, false},
}};

// A row with an empty field name reports a wrong combination of arguments rather than a fault in
// any one variable.
PyObject* raise_validation_row(const char* message) {
    std::vector<library::FieldError> rows;
    rows.push_back({"", "validation", message});
    return raise_prompt_error(library::PromptError::validation(std::move(rows)));
}

}  // namespace

// All arguments are converted before anything is validated, so a bad variant, guard or flag fails
// without running Pydantic. Validation finishes before the template is rendered.
PyObject* prompt_render(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 5> bound{};
        if (!parse_args("render", kRenderParams, args, nargs, kwnames, bound)) return nullptr;
        auto [model, data, variant_arg, guard_arg, reveal_arg] = bound;

        // An absent variant stays nullopt, which the library reads as the root body.
        std::optional<std::string_view> variant;
        if (variant_arg) {
            variant = str_arg(variant_arg, "variant");
            if (!variant) return nullptr;
        }
        // With no guard argument, a default-constructed GuardConfig is passed to render.
        library::GuardConfig guard;
        if (guard_arg) {
            auto config = guard_config_of(guard_arg);
            if (!config) {
                // guard_config_of gives no exception of its own, so a non-GuardConfig is reported
                // here as a type error naming the expected class.
                raise_param_type_error("guard", guard_arg, "GuardConfig");
                return nullptr;
            }
            guard = std::move(*config);
        }
        bool reveal = false;
        if (reveal_arg) {
            auto flag = bool_arg(reveal_arg, "unsafe_reveal_render_detail");
            if (!flag) return nullptr;
            reveal = *flag;
        }

        // An explicit model always wins; bound validators serve only with data.
        PyObject* validators = validators_of(self);
        // The cases: render(M) or render(M, data=d) validates with M. render(data=d) with
        // validators bound uses them. With no model, missing validators fails first; then, for
        // example, render() with validators bound fails on the missing data.
        if (!model && !validators)
            return raise_validation_row("render() requires a model or validators bound at construction");
        if (!model && !data)
            return raise_validation_row(
                "render() with no model arg requires explicit data= when using a bound validator class");
        // reveal is forwarded so that validation rows keep Pydantic's own wording only when it was
        // explicitly asked for.
        Validated dump = validate_vars(model ? model : validators, data, reveal);
        if (!dump) return raise_validate_failure(dump.error());

        // The validated dump is converted to the library's value form; a value it cannot represent
        // fails here as a prompt error.
        auto value = marshal_value(dump->get());
        if (!value) return raise_prompt_error(value.error());
        // Free the dump while it is still in cache, before the kernel evicts it.
        dump->reset();

        // Rendering gets the marshalled values, and the same reveal flag decides whether engine
        // failure detail reaches the error.
        auto result = prompt_of(self).render(variant, std::move(*value), guard, reveal);
        if (!result) return raise_prompt_error(result.error());
        return make_render_result(std::move(*result));
    });
}

// No validation or rendering happens here: only the variant is looked up. An unknown variant name
// comes back from the library as a prompt error.
PyObject* prompt_get_source(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> bound{};
        if (!parse_args("get_source", kSourceParams, args, nargs, kwnames, bound)) return nullptr;
        std::optional<std::string_view> variant;
        if (bound[0]) {
            variant = str_arg(bound[0], "variant");
            if (!variant) return nullptr;
        }
        auto source = prompt_of(self).get_source(variant);
        if (!source) return raise_prompt_error(source.error());
        return str_from(*source).release();
    });
}

// METH_NOARGS passes a null second argument, which is ignored.
PyObject* prompt_check(PyObject* self, PyObject*) {
    return guarded([&] { return make_check_report(prompt_of(self).check()); });
}

}  // namespace vantrel::python
