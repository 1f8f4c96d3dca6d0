// Prompt.derive: the only way to a changed prompt. The overlay is read field by field
// with the definition reader's own converters, so a bad field fails with the same
// words a bad definition would, prefixed by the field it came from.

#include <Python.h>

#include <array>
#include <expected>
#include <string>
#include <string_view>

#include "args.h"
#include "boundary.h"
#include "error.h"
#include "marshal.h"
#include "prompt_object.h"
#include "pyref.h"
#include "results.h"
#include "vantrel/library/json.h"

namespace vantrel::python {
namespace {

constexpr std::array<Param, 3> kDeriveParams{{
    {"overlay"},
    {"validators", true, false},
    {"strategy", true, false},
}};

using OverlayResult = std::expected<library::DefinitionOverlay, library::PromptError>;

// Reads one present key into `slot` with `read`; the first failure names its key.
template <class Slot, class Read>
bool read_field(const library::doc::Object& object, std::string_view key, Slot& slot, Read read,
                std::optional<library::PromptError>& failure) {
    auto it = object.find(key);
    if (it == object.end()) return true;
    auto value = read(it->second);
    if (!value) {
        failure = library::PromptError::load("overlay field `" + std::string(key) + "`: " + value.error());
        return false;
    }
    slot = std::move(*value);
    return true;
}

OverlayResult read_overlay(PyObject* overlay) {
    auto doc = to_document(overlay);
    if (!doc) return std::unexpected(library::PromptError::load(std::move(doc.error())));
    const library::doc::Object* object = doc->if_object();
    if (!object) return std::unexpected(library::PromptError::load("overlay must be a dict"));

    library::DefinitionOverlay out;
    std::optional<library::PromptError> failure;
    // The fixed key order decides which of several bad fields is reported.
    read_field(*object, "name", out.name, library::read_name, failure) &&
        read_field(*object, "role", out.role, library::read_role, failure) &&
        read_field(*object, "body", out.body, library::read_body, failure) &&
        read_field(*object, "variables", out.variables, library::read_variables, failure) &&
        read_field(*object, "variants", out.variants, library::read_variants, failure) &&
        read_field(*object, "output_model", out.output_model, library::read_output_model, failure) &&
        read_field(*object, "metadata", out.metadata, library::read_metadata, failure);
    if (failure) return std::unexpected(std::move(*failure));
    return out;
}

}  // namespace

PyObject* prompt_derive(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 3> bound{};
        if (!parse_args("derive", kDeriveParams, args, nargs, kwnames, bound)) return nullptr;
        auto [overlay_arg, validators_arg, strategy_arg] = bound;

        library::MergeStrategy strategy = library::MergeStrategy::Replace;
        if (strategy_arg) {
            auto member = merge_strategy_of(strategy_arg, "strategy");
            if (!member) return nullptr;
            strategy = *member;
        }

        OverlayResult overlay = read_overlay(overlay_arg);
        if (!overlay) return raise_prompt_error(overlay.error());

        auto derived = prompt_of(self).derive_with(std::move(*overlay), strategy);
        if (!derived) return raise_prompt_error(derived.error());

        // Passing validators=None keeps the base's: derive never drops them.
        PyObject* validators = validators_arg ? validators_arg : validators_of(self);
        return make_prompt(std::move(*derived), validators);
    });
}

}  // namespace vantrel::python
