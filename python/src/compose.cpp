// vantrel.Composition: an ordered list of (prompt, validated value, variant) entries
// that resolves into role-tagged messages. Values are validated when an entry is
// added, so a bad entry fails at the call that adds it and is never stored.
//
// Pydantic code runs during append and may reach this same composition (from a
// serializer, or from another thread while it holds the interpreter). Instead of
// waiting, overlapping use fails with RuntimeError, through a borrow flag: append
// takes it exclusively, the readers share it.

#include <Python.h>

#include <array>
#include <new>
#include <optional>
#include <string>
#include <utility>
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
#include "vantrel/library/repr.h"

namespace vantrel::python {
namespace {

// Implements the Composition type: each instance holds a vector of Entry values and a borrow
// counter. append and from_messages both build entries through make_entry, which validates the
// vars and marshals the dump before anything is stored. append holds ExclusiveAccess for its whole
// run, and len, repr and resolve hold SharedAccess, so the counter decides which overlapping calls
// fail. resolve renders each entry's prompt with its stored value and variant and returns the
// results in entry order as role-tagged messages. The GC slots visit and drop the prompt
// references the entries hold.
constexpr const char* kClassDoc =
    "Composition()\n--\n\n"
    "An ordered sequence of prompt entries that resolves into role-tagged messages. Each\n"
    "entry's variables are validated when it is added; entries are never removed.";

// One stored entry. Only the marshalled value is kept, not the Python vars object, and every
// resolve renders from that same value.
struct Entry {
    PyRef prompt;                        // a vantrel.Prompt, kept alive by the entry
    library::TemplateValue value;        // the marshalled, validated variables
    std::optional<std::string> variant;  // absent: the root body
};

// The allocation does not construct `entries`. new_composition builds it with placement new, and
// composition_dealloc runs its destructor by hand.
struct CompositionObject {
    PyObject_HEAD std::vector<Entry> entries;
    // 0: free; > 0: that many shared readers; -1: an append holds it exclusively.
    Py_ssize_t borrow;
};

CompositionObject* as_composition(PyObject* self) { return reinterpret_cast<CompositionObject*>(self); }

// Reader guard. It fails, with RuntimeError set and a false bool, only while an append holds the
// flag at -1. Otherwise it adds one reader, and the destructor removes it. Readers may overlap:
// two of them move the count 0 -> 1 -> 2 and back.
class SharedAccess {
public:
    explicit SharedAccess(PyObject* self) : c_(as_composition(self)) {
        if (c_->borrow < 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already mutably borrowed");
            // A null c_ marks the failed guard, so the destructor leaves the count untouched.
            c_ = nullptr;
            return;
        }
        ++c_->borrow;
    }
    ~SharedAccess() {
        if (c_) --c_->borrow;
    }
    SharedAccess(const SharedAccess&) = delete;
    SharedAccess& operator=(const SharedAccess&) = delete;
    explicit operator bool() const { return c_ != nullptr; }

private:
    CompositionObject* c_;
};

// Writer guard. It succeeds only when the flag is 0. An append therefore fails while any reader is
// active, or while another append's validation is running, because that append has set the flag to
// -1.
class ExclusiveAccess {
public:
    explicit ExclusiveAccess(PyObject* self) : c_(as_composition(self)) {
        if (c_->borrow != 0) {
            PyErr_SetString(PyExc_RuntimeError, "Already borrowed");
            c_ = nullptr;
            return;
        }
        c_->borrow = -1;
    }
    ~ExclusiveAccess() {
        // Setting the flag straight back to 0 matches how it was taken: success required 0, and
        // nothing else can take the flag while it is -1.
        if (c_) c_->borrow = 0;
    }
    ExclusiveAccess(const ExclusiveAccess&) = delete;
    ExclusiveAccess& operator=(const ExclusiveAccess&) = delete;
    explicit operator bool() const { return c_ != nullptr; }

private:
    CompositionObject* c_;
};

// Validates `vars` in the instance form and marshals the dump; null entry value with
// the exception set on failure. The prompt's bound validators play no part here.
std::optional<Entry> make_entry(PyObject* prompt, PyObject* vars, std::optional<std::string> variant) {
    // Validation runs before marshalling, so vars that fail validation are never converted. The
    // two failures raise different exception types (a validation failure versus a prompt error),
    // and both return nullopt.
    Validated dump = validate_vars(vars, nullptr);
    if (!dump) {
        raise_validate_failure(dump.error());
        return std::nullopt;
    }
    auto value = marshal_value(dump->get());
    if (!value) {
        raise_prompt_error(value.error());
        return std::nullopt;
    }
    // The entry keeps its own reference to the prompt, so the caller's argument or tuple can be
    // released afterwards.
    return Entry{PyRef::borrow(prompt), std::move(*value), std::move(variant)};
}

// Takes over a fully built entry list and starts the borrow flag at 0 (free). If allocation fails,
// `entries` is left with the caller.
PyObject* new_composition(PyTypeObject* type, std::vector<Entry>&& entries) {
    PyObject* self = alloc_instance(type);
    if (!self) return nullptr;
    CompositionObject* c = as_composition(self);
    new (&c->entries) std::vector<Entry>(std::move(entries));
    c->borrow = 0;
    return self;
}

// --- slots ------------------------------------------------------------------------

PyObject* composition_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 0> bound{};
        if (!parse_args("Composition", std::span<const Param>(), args, kwargs, bound)) return nullptr;
        // Composition() has no parameters. A new object starts with no entries and a free flag.
        return new_composition(type, {});
    });
}

void composition_dealloc(PyObject* self) {
    // The object is untracked first, so the collector cannot traverse entries while they are being
    // destroyed.
    PyObject_GC_UnTrack(self);
    as_composition(self)->entries.~vector();
    free_instance(self);
}

int composition_traverse(PyObject* self, visitproc visit, void* arg) {
    Py_VISIT(Py_TYPE(self));
    // Each entry holds a strong reference to its prompt. Visiting them lets the cycle collector
    // find reference cycles that pass through a composition.
    for (const Entry& entry : as_composition(self)->entries) Py_VISIT(entry.prompt.get());
    return 0;
}

int composition_clear(PyObject* self) {
    // Released outside the vector: dropping a prompt may run arbitrary code.
    std::vector<Entry> dropped;
    // After the swap the object already holds an empty vector. The old entries are released when
    // `dropped` goes out of scope.
    dropped.swap(as_composition(self)->entries);
    return 0;
}

Py_ssize_t composition_len(PyObject* self) {
    // Returns -1 with RuntimeError pending while an append holds the flag, which is how a length
    // slot reports an error.
    return guarded([&]() -> Py_ssize_t {
        SharedAccess access(self);
        if (!access) return -1;
        return static_cast<Py_ssize_t>(as_composition(self)->entries.size());
    });
}

PyObject* composition_repr(PyObject* self) {
    return guarded([&]() -> PyObject* {
        SharedAccess access(self);
        if (!access) return nullptr;
        const auto& entries = as_composition(self)->entries;
        // Two entries whose prompts are named a and b give Composition(entries=2, names=[...]),
        // with each name written by append_quoted.
        std::string out = "Composition(entries=" + std::to_string(entries.size()) + ", names=[";
        bool first = true;
        for (const Entry& entry : entries) {
            if (!first) out += ", ";
            first = false;
            library::append_quoted(out, prompt_of(entry.prompt.get()).definition().name);
        }
        out += "])";
        return str_from(out).release();
    });
}

// --- methods ------------------------------------------------------------------------

constexpr std::array<Param, 3> kAppendParams{{
    {"prompt"},
    {"vars"},
    {"variant", true, false},
}};

constexpr std::array<Param, 1> kFromMessagesParams{{
    {"entries"},
}};

PyObject* composition_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 3> bound{};
        // Arguments are parsed before the flag is taken, so a badly formed call fails without
        // touching it.
        if (!parse_args("append", kAppendParams, args, nargs, kwnames, bound)) return nullptr;
        // The guard is held until the lambda returns. make_entry may run Pydantic code, and any
        // use of this composition during that time fails.
        ExclusiveAccess access(self);
        if (!access) return nullptr;
        auto [prompt, vars, variant_arg] = bound;
        // is_prompt can fail by itself. In that case its pending exception is kept, not replaced
        // by the type error.
        if (!is_prompt(prompt)) {
            if (!PyErr_Occurred()) raise_param_type_error("prompt", prompt, "Prompt");
            return nullptr;
        }
        std::optional<std::string> variant;
        if (variant_arg) {
            auto text = str_arg(variant_arg, "variant");
            if (!text) return nullptr;
            variant.emplace(*text);
        }
        auto entry = make_entry(prompt, vars, std::move(variant));
        if (!entry) return nullptr;
        // This is reached only after validation and marshalling succeeded, so a failed append adds
        // nothing.
        as_composition(self)->entries.push_back(std::move(*entry));
        Py_RETURN_NONE;
    });
}

PyObject* type_error(const char* message) {
    PyErr_SetString(PyExc_TypeError, message);
    return nullptr;
}

// A static method: it fills a local vector and creates the Composition only after every tuple
// succeeded. No borrow flag is involved, and the first bad tuple discards everything built so far.
PyObject* composition_from_messages(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded([&]() -> PyObject* {
        std::array<PyObject*, 1> bound{};
        if (!parse_args("from_messages", kFromMessagesParams, args, nargs, kwnames, bound)) return nullptr;
        PyRef iterator = PyRef::steal(PyObject_GetIter(bound[0]));
        if (!iterator) return nullptr;

        std::vector<Entry> entries;
        // PyIter_Next returns null both at the end of iteration and on error. The PyErr_Occurred
        // check after the loop tells the two apart.
        while (PyRef item = PyRef::steal(PyIter_Next(iterator.get()))) {
            if (!PyTuple_Check(item.get()))
                return type_error("composition entry must be a tuple of (prompt, vars) or (prompt, vars, variant)");
            Py_ssize_t size = PyTuple_Size(item.get());
            if (size < 0) return nullptr;
            if (size != 2 && size != 3)
                return PyErr_Format(PyExc_TypeError,
                                    "composition entry must have 2 or 3 elements (prompt, vars[, variant]), got %zd",
                                    size);
            // PyTuple_GetItem returns borrowed references, which stay valid while `item` is held.
            // make_entry takes its own reference to the prompt.
            PyObject* prompt = PyTuple_GetItem(item.get(), 0);
            PyObject* vars = PyTuple_GetItem(item.get(), 1);
            if (!prompt || !vars) return nullptr;
            if (!is_prompt(prompt)) {
                if (PyErr_Occurred()) return nullptr;
                return type_error("composition entry first element must be a Prompt object");
            }
            std::optional<std::string> variant;
            if (size == 3) {
                PyObject* v = PyTuple_GetItem(item.get(), 2);
                if (!v) return nullptr;
                // An explicit None as the third element selects the root body, the same as a
                // 2-tuple does.
                if (v != Py_None) {
                    if (!PyUnicode_Check(v))
                        return PyErr_Format(PyExc_TypeError, "'%s' object is not an instance of 'str'",
                                            type_name_of(v).c_str());
                    auto text = utf8_of(v);
                    if (!text) return nullptr;
                    variant.emplace(*text);
                }
            }
            auto entry = make_entry(prompt, vars, std::move(variant));
            if (!entry) return nullptr;
            entries.push_back(std::move(*entry));
        }
        if (PyErr_Occurred()) return nullptr;  // the iterator itself failed
        // The type is looked up here because a static method receives no type or instance
        // argument.
        PyTypeObject* type = composition_type();
        if (!type) return nullptr;
        return new_composition(type, std::move(entries));
    });
}

PyObject* composition_resolve(PyObject* self, PyObject*) {
    return guarded([&]() -> PyObject* {
        SharedAccess access(self);
        if (!access) return nullptr;
        // Turns one entry into a message tagged with its prompt definition's role. A render
        // failure raises through raise_prompt_error and yields null.
        auto resolve_entry = [](const Entry& entry) -> PyObject* {
            const library::Prompt& prompt = prompt_of(entry.prompt.get());
            std::optional<std::string_view> variant;
            if (entry.variant) variant = *entry.variant;
            // The entry keeps its value for the next resolve, so the render gets a copy.
            // Compositions never guard and never reveal render detail.
            auto result = prompt.render(variant, entry.value, library::GuardConfig{}, false);
            if (!result) return raise_prompt_error(result.error());
            return make_message(library::to_text(prompt.definition().role), std::move(result->text));
        };
        return list_of(as_composition(self)->entries, resolve_entry).release();
    });
}

PyMethodDef composition_methods[] = {
    {"append", method_fn(&composition_append), METH_FASTCALL | METH_KEYWORDS,
     "append($self, prompt, vars, *, variant=None)\n--\n\n"
     "Add one entry: prompt rendered with vars (a Pydantic model instance, validated now) and\n"
     "an optional variant name. A failed append stores nothing. Returns None."},
    {"from_messages", method_fn(&composition_from_messages), METH_FASTCALL | METH_KEYWORDS | METH_STATIC,
     "from_messages(entries)\n--\n\n"
     "Build a Composition from an iterable of (prompt, vars) or (prompt, vars, variant) tuples.\n"
     "The first failing entry aborts the whole call; no composition is returned."},
    {"resolve", method_fn(&composition_resolve), METH_NOARGS,
     "resolve($self)\n--\n\n"
     "Render every entry, in order, and return a new list of Message objects. Guard expansion\n"
     "is off and render detail is never revealed. The composition is not changed."},
    {nullptr, nullptr, 0, nullptr},
};

// The GC flag goes with the traverse and clear slots above, because the entries hold references to
// prompt objects.
HeapType composition_class("vantrel.Composition", sizeof(CompositionObject), Py_TPFLAGS_HAVE_GC, kClassDoc,
                           {
                               {Py_tp_new, slot_fn(&composition_new)},
                               {Py_tp_dealloc, slot_fn(&composition_dealloc)},
                               {Py_tp_traverse, slot_fn(&composition_traverse)},
                               {Py_tp_clear, slot_fn(&composition_clear)},
                               {Py_tp_repr, slot_fn(&composition_repr)},
                               {Py_sq_length, slot_fn(&composition_len)},
                               {Py_tp_methods, composition_methods},
                           });

}  // namespace

PyTypeObject* composition_type() { return composition_class.get(); }

}  // namespace vantrel::python
