// The four ways into a Prompt: the constructor (mapping, Pydantic instance,
// dataclass or sequence) and the three loaders for already-read text. All of them
// end in the library's readers, so every form accepts exactly what the text would.

#include <Python.h>

#include <array>
#include <expected>
#include <new>
#include <string>
#include <string_view>

#include "args.h"
#include "boundary.h"
#include "error.h"
#include "marshal.h"
#include "prompt_object.h"
#include "pyref.h"
#include "vantrel/library/json.h"

namespace vantrel::python {
namespace {

using Loaded = std::expected<library::Prompt, library::PromptError>;

// The definition's JSON text from a Pydantic instance, when `shape` is one: the model
// decides its own serialization, with None fields left out so the reader's defaults
// apply. nullopt when `shape` has no callable model_dump_json.
std::optional<std::expected<std::string, library::PromptError>> pydantic_json(PyObject* shape) {
    PyRef method = PyRef::steal(PyObject_GetAttrString(shape, "model_dump_json"));
    if (!method) {
        if (PyErr_ExceptionMatches(PyExc_AttributeError)) {
            PyErr_Clear();
            return std::nullopt;
        }
        return std::unexpected(load_error_from_pending());
    }
    if (!PyCallable_Check(method.get())) return std::nullopt;

    PyRef args = PyRef::steal(PyTuple_New(0));
    PyRef kwargs = PyRef::steal(PyDict_New());
    if (!args || !kwargs || PyDict_SetItemString(kwargs.get(), "exclude_none", Py_True) < 0)
        return std::unexpected(load_error_from_pending());
    PyRef text = PyRef::steal(PyObject_Call(method.get(), args.get(), kwargs.get()));
    if (!text) {
        // An interrupt or exit passes through unchanged (raise_prompt_error keeps it).
        if (pending_must_propagate()) return std::unexpected(library::PromptError::load("interrupted"));
        // The model's own error may quote definition content; it is not ours to show.
        PyErr_Clear();
        return std::unexpected(library::PromptError::load("could not serialize the prompt definition"));
    }
    if (!PyUnicode_Check(text.get())) {
        std::string type = type_name_of(text.get());
        return std::unexpected(
            library::PromptError::load("TypeError: '" + type + "' object is not an instance of 'str'"));
    }
    auto utf8 = utf8_of(text.get());
    if (!utf8) return std::unexpected(load_error_from_pending());
    return std::string(*utf8);
}

// Any other shape goes through the generic document form and its compact JSON text.
std::expected<std::string, library::PromptError> document_json(PyObject* shape) try {
    auto doc = to_document(shape);
    if (!doc) return std::unexpected(library::PromptError::load(std::move(doc.error())));
    return library::write_json(*doc);
} catch (const std::bad_alloc&) {
    // The text of a document that repeats large values can outgrow memory too.
    return std::unexpected(library::PromptError::load("out of memory converting the value"));
}

constexpr std::array<Param, 2> kConstructorParams{{
    {"shape"},
    {"validators", true, false},
}};

constexpr std::array<Param, 2> kLoaderParams{{
    {"text"},
    {"validators", true, false},
}};

using Reader = Loaded (*)(std::string_view);

PyObject* load_text(const char* fname, Reader read, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    std::array<PyObject*, 2> bound{};
    if (!parse_args(fname, kLoaderParams, args, nargs, kwnames, bound)) return nullptr;
    auto text = str_arg(bound[0], "text");
    if (!text) return nullptr;
    Loaded prompt = read(*text);
    if (!prompt) return raise_prompt_error(prompt.error());
    return make_prompt(std::move(*prompt), bound[1]);
}

Loaded read_yaml(std::string_view text) { return library::Prompt::from_yaml(text); }
Loaded read_json(std::string_view text) { return library::Prompt::from_json(text); }
Loaded read_toml(std::string_view text) { return library::Prompt::from_toml(text); }

}  // namespace

PyObject* prompt_new(PyTypeObject*, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 2> bound{};
        if (!parse_args("Prompt", kConstructorParams, args, kwargs, bound)) return nullptr;
        PyObject* shape = bound[0];

        auto json = pydantic_json(shape);
        if (!json) json = document_json(shape);
        if (!*json) return raise_prompt_error(json->error());

        Loaded prompt = library::Prompt::from_json(**json);
        if (!prompt) return raise_prompt_error(prompt.error());
        return make_prompt(std::move(*prompt), bound[1]);
    });
}

PyObject* prompt_from_yaml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return load_text("from_yaml", &read_yaml, args, nargs, kwnames); });
}

PyObject* prompt_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return load_text("from_json", &read_json, args, nargs, kwnames); });
}

PyObject* prompt_from_toml(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&] { return load_text("from_toml", &read_toml, args, nargs, kwnames); });
}

}  // namespace vantrel::python
