// vantrel.MergeStrategy: the two fixed members REPLACE (0) and MERGE (1) that select
// how derive overlays a prompt. Members compare equal to their integer value but are
// unhashable and unordered, so they cannot be confused with plain ints in sets/dicts.

#include <Python.h>

#include <array>
#include <string>

#include "args.h"
#include "boundary.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

constexpr const char* kClassDoc =
    "How Prompt.derive applies an overlay: MergeStrategy.REPLACE (0) replaces each given\n"
    "field wholesale; MergeStrategy.MERGE (1) unites variables, variants and metadata at\n"
    "their top-level keys, the overlay's entry winning.";

struct Member {
    long long value;  // 0 = REPLACE, 1 = MERGE
};

constexpr std::array<const char*, 2> kMemberNames{"REPLACE", "MERGE"};

PyObject* merge_strategy_repr(PyObject* self) {
    return guarded([&] {
        std::string out = "MergeStrategy.";
        out += kMemberNames[static_cast<std::size_t>(unbox<Member>(self).value)];
        return str_from(out).release();
    });
}

PyObject* merge_strategy_int(PyObject* self) { return PyLong_FromLongLong(unbox<Member>(self).value); }

// The integer `other` stands for, if it converts to a signed 64-bit int.
std::optional<long long> as_int64(PyObject* other) {
    if (!PyLong_Check(other) && !PyIndex_Check(other)) return std::nullopt;
    PyRef index = PyRef::steal(PyNumber_Index(other));
    if (!index) {
        PyErr_Clear();
        return std::nullopt;
    }
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        return std::nullopt;
    }
    return v;
}

PyObject* merge_strategy_richcompare(PyObject* self, PyObject* other, int op) {
    return guarded([&]() -> PyObject* {
        if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
        long long mine = unbox<Member>(self).value;
        bool equal;
        if (Py_TYPE(other) == Py_TYPE(self)) {
            equal = unbox<Member>(other).value == mine;
        } else if (auto theirs = as_int64(other)) {
            equal = *theirs == mine;
        } else {
            Py_RETURN_NOTIMPLEMENTED;
        }
        return PyBool_FromLong((op == Py_EQ) == equal);
    });
}

BoxedType<Member> merge_strategy_class("vantrel.MergeStrategy", kClassDoc,
                                       {
                                           {Py_tp_repr, slot_fn(&merge_strategy_repr)},
                                           {Py_tp_richcompare, slot_fn(&merge_strategy_richcompare)},
                                           {Py_tp_hash, slot_fn(&PyObject_HashNotImplemented)},
                                           {Py_nb_int, slot_fn(&merge_strategy_int)},
                                       });

// The class is immutable to Python code, so the members go straight into its
// dictionary before anyone can look them up.
bool add_members(PyObject* type) {
    for (std::size_t i = 0; i < kMemberNames.size(); ++i) {
        PyRef member = PyRef::steal(box(as_type(type), Member{static_cast<long long>(i)}));
        if (!member) return false;
        PyRef name = PyRef::steal(PyUnicode_InternFromString(kMemberNames[i]));
        if (!name || PyObject_GenericSetAttr(type, name.get(), member.get()) < 0) return false;
    }
    PyType_Modified(as_type(type));
    return true;
}

}  // namespace

PyTypeObject* merge_strategy_type() { return merge_strategy_class.get(add_members); }

std::optional<library::MergeStrategy> merge_strategy_of(PyObject* obj, const char* param) {
    PyTypeObject* type = merge_strategy_type();
    if (!type) return std::nullopt;
    if (Py_TYPE(obj) != type) {
        raise_param_type_error(param, obj, "MergeStrategy");
        return std::nullopt;
    }
    return unbox<Member>(obj).value == 0 ? library::MergeStrategy::Replace : library::MergeStrategy::Merge;
}

}  // namespace vantrel::python
