// vantrel.Prompt: an immutable, validated prompt. Every invariant is checked once,
// when the object is made (here, in the loaders and in derive); afterwards nothing
// can change it, so one object may be shared by any number of threads.

#include <Python.h>

#include <new>
#include <string>
#include <vector>

#include "args.h"
#include "boundary.h"
#include "error.h"
#include "marshal.h"
#include "prompt_object.h"
#include "pyref.h"
#include "record.h"
#include "types.h"
#include "vantrel/library/json.h"

namespace vantrel::python {
namespace {

// Docstring whose first line is the call signature. The "--" line after it lets Python's
// introspection treat that first line as the signature and show the rest as the class
// documentation.
constexpr const char* kClassDoc =
    "Prompt(shape, *, validators=None)\n--\n\n"
    "An immutable, fully validated prompt. Every invariant is enforced at construction; there\n"
    "are no setters, and derive() is the only way to a changed prompt.\n\n"
    "Four ways to build one: Prompt(shape) from a mapping, a Pydantic model instance, a\n"
    "dataclass or a positional sequence; Prompt.from_yaml(text); Prompt.from_json(text);\n"
    "Prompt.from_toml(text). validators is the Pydantic model class render() validates with\n"
    "by default; it must declare every variable marked validation_required.";

// The cast is valid because the PromptObject begins with PyObject_HEAD. Any object passed here
// must be a vantrel.Prompt.
PromptObject* as_prompt(PyObject* self) { return reinterpret_cast<PromptObject*>(self); }
const library::PromptDefinition& definition_of(PyObject* self) { return prompt_of(self).definition(); }

// --- slots ------------------------------------------------------------------------

void prompt_dealloc(PyObject* self) {
    PyObject_GC_UnTrack(self);
    PromptObject* p = as_prompt(self);
    // Py_CLEAR nulls the field before the reference is dropped, so nothing reached during the
    // decref can see a dangling validators pointer.
    Py_CLEAR(p->validators);
    // The library prompt was built in place by make_prompt, so its destructor has to be called by
    // hand before the raw memory is freed.
    p->prompt.~Prompt();
    free_instance(self);
}

// The validators class may itself reach this prompt (a class attribute holding it),
// so the collector must see the reference to break such a cycle.
int prompt_traverse(PyObject* self, visitproc visit, void* arg) {
    // Instances of a heap type hold a reference to their type, so the type is visited as well.
    Py_VISIT(Py_TYPE(self));
    Py_VISIT(as_prompt(self)->validators);
    return 0;
}

PyObject* prompt_repr(PyObject* self) {
    const auto& def = definition_of(self);
    // Temporaries made for a field, such as the role's text, last until the end of this full
    // expression. So the views that ReprField keeps stay valid for the whole record_repr call.
    return record_repr("Prompt", {{"name", def.name}, {"role", library::to_text(def.role)}});
}

// --- accessors --------------------------------------------------------------------

using Definition = library::PromptDefinition;

// Getter of a text field of the definition (None for an absent optional one).
template <auto Field>
PyObject* get_field(PyObject* self, void*) {
    return guarded([&] { return to_python(definition_of(self).*Field).release(); });
}

// Role is not text in the definition, so it is converted with to_text before it becomes a str.
PyObject* get_role(PyObject* self, void*) {
    return guarded([&] { return str_from(library::to_text(definition_of(self).role)).release(); });
}

// Maps go through the document form so that every read yields fresh dicts with keys
// in byte order, exactly as the definition would be written.
template <auto Field>
PyObject* get_entries(PyObject* self, void*) {
    return guarded([&] {
        library::doc::Object out;
        for (const auto& [name, entry] : definition_of(self).*Field) out.emplace(name, library::to_document(entry));
        return from_document(library::doc::Value(std::move(out))).release();
    });
}

// Metadata needs no per-entry conversion, unlike the variables and variants maps. It is handed
// whole to from_document.
PyObject* get_metadata(PyObject* self, void*) {
    return guarded([&] { return from_document(library::doc::Value(definition_of(self).metadata)).release(); });
}

// --- type -------------------------------------------------------------------------

PyGetSetDef prompt_getset[] = {
    readonly("name", get_field<&Definition::name>, "The prompt's name."),
    readonly("role", get_role, "The role of the prompt's message: \"system\", \"user\" or \"assistant\"."),
    readonly("body", get_field<&Definition::body>, "The root body template source, unrendered."),
    readonly("variables", get_entries<&Definition::variables>,
             "Declared variables: a new dict on every read, name -> {description?, trusted, type, "
             "validation_required}."),
    readonly("variants", get_entries<&Definition::variants>,
             "Named variants: a new dict on every read, name -> {body, metadata?}; empty when there are none."),
    readonly("output_model", get_field<&Definition::output_model>, "The output-model reference, or None."),
    readonly("metadata", get_metadata, "Free metadata: a new dict on every read, never None."),
    kEndOfAttributes,
};

// The three loaders are METH_STATIC, so they receive no class argument and can be called on Prompt
// itself. The other methods take self.
PyMethodDef prompt_methods[] = {
    {"from_yaml", method_fn(&prompt_from_yaml), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_yaml(text, *, validators=None)\n--\n\n"
     "Build a Prompt from YAML text that has already been read. The text must hold exactly one\n"
     "definition document; validators is bound as by the constructor."},
    {"from_json", method_fn(&prompt_from_json), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_json(text, *, validators=None)\n--\n\n"
     "Build a Prompt from JSON text that has already been read (map or positional form)."},
    {"from_toml", method_fn(&prompt_from_toml), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_toml(text, *, validators=None)\n--\n\n"
     "Build a Prompt from TOML text that has already been read. The module's own TOML reader\n"
     "is used, not Python's."},
    {"render", method_fn(&prompt_render), METH_FASTCALL | METH_KEYWORDS,
     "render($self, model=None, *, data=None, variant=None, guard=None, "
     "unsafe_reveal_render_detail=False)\n--\n\n"
     "Validate the variables with Pydantic, then render one arm and return a RenderResult.\n\n"
     "With model and data, model is a model class that validates data. With model only, it is a\n"
     "model instance that is dumped and validated again. With data only, the validators bound at\n"
     "construction validate it. variant selects a named variant (None or \"default\" is the root\n"
     "body); guard is a GuardConfig that encloses untrusted values in <untrusted> delimiters.\n"
     "Validation always runs before the template is touched.\n\n"
     "WARNING: unsafe_reveal_render_detail=True puts the template engine's render-failure detail,\n"
     "and validation rows as Pydantic wrote them (the input's keys, messages that quote the input),\n"
     "into the raised exception. That detail may quote bound values - untrusted input, personal\n"
     "data, secrets - and so may every log line or traceback derived from the exception. Use it\n"
     "only in a controlled debugging context, never as a default or ambient setting."},
    {"get_source", method_fn(&prompt_get_source), METH_FASTCALL | METH_KEYWORDS,
     "get_source($self, *, variant=None)\n--\n\n"
     "Return the unrendered template source of the root body or of a named variant."},
    {"check", method_fn(&prompt_check), METH_NOARGS,
     "check($self)\n--\n\n"
     "Lint the prompt and return a CheckReport: one finding per untrusted variable when the\n"
     "prompt's metadata configures no guard. Never renders and never raises."},
    {"derive", method_fn(&prompt_derive), METH_FASTCALL | METH_KEYWORDS,
     "derive($self, overlay, *, validators=None, strategy=None)\n--\n\n"
     "Return a new Prompt whose top-level fields are those of this one, replaced by the fields\n"
     "present in the overlay mapping (name, role, body, variables, variants, output_model,\n"
     "metadata; fields absent from it stay as they were). strategy=MergeStrategy.MERGE unites the\n"
     "variables, variants and metadata maps by key instead of replacing them. The validators of\n"
     "this prompt carry forward unless validators is given, and their coverage of the merged\n"
     "variables is checked again. This prompt is left untouched."},
    {nullptr, nullptr, 0, nullptr},
};

// Py_TPFLAGS_HAVE_GC pairs with prompt_traverse; without it the validators reference would be
// invisible to the collector. No subclassing flag is passed here, which is why is_prompt can
// compare the exact type.
HeapType prompt_class("vantrel.Prompt", sizeof(PromptObject), Py_TPFLAGS_HAVE_GC, kClassDoc,
                      {
                          {Py_tp_new, slot_fn(&prompt_new)},
                          {Py_tp_dealloc, slot_fn(&prompt_dealloc)},
                          {Py_tp_traverse, slot_fn(&prompt_traverse)},
                          {Py_tp_repr, slot_fn(&prompt_repr)},
                          {Py_tp_methods, prompt_methods},
                          {Py_tp_getset, prompt_getset},
                      });

// --- validators coverage -------------------------------------------------------------

library::PromptError coverage_error(std::string field, std::string message) {
    // A coverage failure is a validation error with one row, carrying the offending variable's
    // name as its field (or an empty field for a problem with validators itself).
    std::vector<library::FieldError> rows;
    rows.push_back({std::move(field), "validation", std::move(message)});
    return library::PromptError::validation(std::move(rows));
}

// Every variable marked validation_required must be a field of the validators model.
// Ordinary exceptions met while asking are dropped: an unanswerable question is a "no".
std::optional<library::PromptError> check_coverage(const library::PromptDefinition& def, PyObject* validators) {
    // The required names are collected in the definition's iteration order, and the first
    // uncovered one is the one reported. For example, if a and b are both required and
    // model_fields has only a, the row names b.
    std::vector<const std::string*> required;
    for (const auto& [name, variable] : def.variables)
        if (variable.validation_required) required.push_back(&name);
    // With no required variables, validators is never inspected. So any object, or none, passes
    // here.
    if (required.empty()) return std::nullopt;
    // Without validators only the first required name is reported, even when several are required.
    if (!validators)
        return coverage_error(*required.front(),
                              "variable `" + *required.front() +
                                  "` has `validation_required = true` but no validators were supplied "
                                  "at construction");
    // model_fields is only looked up, not called. Any object exposing it with a usable containment
    // test passes.
    PyRef fields = PyRef::steal(PyObject_GetAttrString(validators, "model_fields"));
    // An interrupt or exit is no answer: it stays pending, and raise_prompt_error lets
    // it through in place of the row.
    if (!fields) {
        if (pending_must_propagate()) return coverage_error("", "interrupted");
        PyErr_Clear();
        return coverage_error("", "validators must be a Pydantic model class (must have `model_fields`)");
    }
    for (const std::string* name : required) {
        PyRef key = str_from(*name);
        // The containment test on model_fields checks its keys when it is a dict. A failed str
        // creation is treated like a failed lookup (-1).
        int found = key ? PySequence_Contains(fields.get(), key.get()) : -1;
        if (found == 1) continue;
        // Only a failure that must propagate keeps its pending exception. Any other error is
        // cleared and reported as the field being absent.
        if (found < 0 && pending_must_propagate()) return coverage_error(*name, "interrupted");
        PyErr_Clear();
        return coverage_error(*name, "variable `" + *name +
                                         "` has `validation_required = true` but the supplied validators "
                                         "model does not declare this field (introspected via "
                                         "`model_fields`)");
    }
    return std::nullopt;
}

}  // namespace

// Returns the class object built from prompt_class; is_prompt and make_prompt both go through
// here.
PyTypeObject* prompt_type() { return prompt_class.get(); }

bool is_prompt(PyObject* o) {
    // The exact-type comparison rejects any object whose type is not this one. A null type also
    // yields false rather than a crash.
    PyTypeObject* type = prompt_type();
    return type && Py_IS_TYPE(o, type);
}

PyObject* make_prompt(library::Prompt&& prompt, PyObject* validators) {
    // Coverage is checked before any allocation, so a failing prompt never creates a half-built
    // object that would need its Prompt destroyed.
    if (auto failure = check_coverage(prompt.definition(), validators)) return raise_prompt_error(*failure);
    PyTypeObject* type = prompt_type();
    if (!type) return nullptr;
    PyObject* self = alloc_instance(type);
    if (!self) return nullptr;
    PromptObject* p = as_prompt(self);
    // alloc_instance returns raw storage, so the library Prompt is placement-constructed into it.
    // prompt_dealloc calls its destructor to match.
    new (&p->prompt) library::Prompt(std::move(prompt));
    // validators is borrowed from the caller, so the object takes its own strong reference. A null
    // stays null, meaning none are bound.
    p->validators = Py_XNewRef(validators);
    return self;
}

// Loaders call this right after a failed Python API call, while the failure is still the pending
// exception.
library::PromptError load_error_from_pending() { return library::PromptError::load(take_pending_exception()); }

}  // namespace vantrel::python
