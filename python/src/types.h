#pragma once
// Process-wide type objects and the machinery every class of the module shares:
// creation once per process from the class's own slots, instances that hold one C++
// value, allocation/deallocation without hand-written reference counting, and the
// small conversions (str, list, interned names) the entry points repeat.

#include <Python.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <new>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "pyref.h"

namespace vantrel::python {

// Borrowed pointers to type objects that live as long as the interpreter; each is
// created on first call. Null with a Python exception set when creation failed.
PyTypeObject* field_error_type();
PyTypeObject* render_result_type();
PyTypeObject* guard_config_type();
PyTypeObject* check_report_type();
PyTypeObject* finding_type();
PyTypeObject* composition_type();
PyTypeObject* message_type();
PyTypeObject* prompt_type();
PyTypeObject* merge_strategy_type();

// One object shared by the whole process, made on first use. Callers hold the GIL,
// which orders every access to these fields. Making the object may run Python code
// that lets another thread in; that thread then waits with the GIL released instead
// of making a second object, so racing first uses neither duplicate nor deadlock.
class ProcessOnce {
public:
    // `make` returns a new reference or null with an exception set; on failure the
    // next caller tries again.
    template <class Make>
    PyObject* get(Make&& make) {
        while (!value_ && busy_) {
            if (owner_ == std::this_thread::get_id()) {
                PyErr_SetString(PyExc_RuntimeError, "recursive initialisation of a vantrel class");
                return nullptr;
            }
            PyThreadState* state = PyEval_SaveThread();
            std::this_thread::yield();
            PyEval_RestoreThread(state);
        }
        if (value_) return value_;
        busy_ = true;
        owner_ = std::this_thread::get_id();
        PyObject* made = make();
        busy_ = false;
        owner_ = {};
        value_ = made;  // kept for the life of the process
        return value_;
    }

private:
    PyObject* value_ = nullptr;
    bool busy_ = false;
    std::thread::id owner_{};
};

inline PyTypeObject* as_type(PyObject* o) { return reinterpret_cast<PyTypeObject*>(o); }

// A new, zeroed instance of `type` from its own allocator; null with an exception set.
inline PyObject* alloc_instance(PyTypeObject* type) {
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    return alloc(type, 0);
}

// The end of every tp_dealloc, once the instance's own fields are gone: its memory
// goes back to its type's allocator and it drops its reference to the heap type.
inline void free_instance(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

// A Python object holding one immutable C++ value.
template <class T>
struct Boxed {
    PyObject_HEAD T value;
};

template <class T>
T& unbox(PyObject* self) {
    return reinterpret_cast<Boxed<T>*>(self)->value;
}

// New instance of `type` holding `value`; null with an exception set on failure.
// Moving the value in cannot throw, so nothing can leak between allocation and
// construction.
template <class T>
PyObject* box(PyTypeObject* type, T&& value) {
    using V = std::remove_cvref_t<T>;
    static_assert(std::is_nothrow_move_constructible_v<V>);
    if (!type) return nullptr;
    PyObject* self = alloc_instance(type);
    if (!self) return nullptr;
    new (&reinterpret_cast<Boxed<V>*>(self)->value) V(std::move(value));
    return self;
}

// tp_dealloc of a Boxed<T> heap type (not garbage-collected: it holds no Python refs).
template <class T>
void boxed_dealloc(PyObject* self) {
    reinterpret_cast<Boxed<T>*>(self)->value.~T();
    free_instance(self);
}

// Function-pointer casts for PyMethodDef / slot tables without -Wcast-function-type noise.
template <class F>
void* slot_fn(F f) {
    return reinterpret_cast<void*>(f);
}
template <class F>
PyCFunction method_fn(F f) {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

// A class of the module, made from its spec on first use and kept for the life of
// the process. The table holds the class's own slots; the docstring and the
// terminator are added here. Every class is immutable to Python code.
class HeapType {
public:
    HeapType(const char* name, int basicsize, unsigned int flags, const char* doc,
             std::initializer_list<PyType_Slot> own)
        : spec_{name, basicsize, 0, static_cast<unsigned int>(Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | flags),
                nullptr} {
        add_slot({Py_tp_doc, const_cast<char*>(doc)});
        for (const PyType_Slot& slot : own) add_slot(slot);
    }

    // Null with an exception set when the class could not be made. `finish`, when
    // given, completes a new class before anyone can see it; it returns false with an
    // exception set on failure.
    PyTypeObject* get() {
        return get([](PyObject*) { return true; });
    }
    template <class Finish>
    PyTypeObject* get(Finish&& finish) {
        return as_type(once_.get([&]() -> PyObject* {
            spec_.slots = slots_.data();
            PyRef type = PyRef::steal(PyType_FromSpec(&spec_));
            if (!type || !finish(type.get())) return nullptr;
            return type.release();
        }));
    }

protected:
    void add_slot(PyType_Slot slot) {
        // Room for the terminator stays; a table that does not fit is a build fault.
        if (count_ + 1 >= slots_.size()) std::abort();
        slots_[count_++] = slot;
    }

private:
    PyType_Spec spec_;
    std::array<PyType_Slot, 16> slots_{};  // zero-filled: the terminator follows the last slot
    std::size_t count_ = 0;
    ProcessOnce once_;
};

// A class whose instances hold one T. Without a tp_new of its own it cannot be
// instantiated from Python: its instances are made only by the module.
template <class T>
class BoxedType : public HeapType {
public:
    BoxedType(const char* name, const char* doc, std::initializer_list<PyType_Slot> own)
        : HeapType(name, sizeof(Boxed<T>), constructible(own) ? 0 : Py_TPFLAGS_DISALLOW_INSTANTIATION, doc, own) {
        add_slot({Py_tp_dealloc, slot_fn(&boxed_dealloc<T>)});
    }

private:
    static bool constructible(std::initializer_list<PyType_Slot> own) {
        for (const PyType_Slot& slot : own)
            if (slot.slot == Py_tp_new) return true;
        return false;
    }
};

// Text to a new Python str. Our texts are UTF-8; a stray invalid byte becomes U+FFFD
// rather than failing an error report.
inline PyRef str_from(std::string_view text) {
    return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// A new list of make(item) for each of `items`, in order; null with an exception set
// as soon as one make fails (make returns a new reference or null).
template <class Items, class Make>
PyRef list_of(const Items& items, Make&& make) {
    PyRef list = PyRef::steal(PyList_New(static_cast<Py_ssize_t>(std::size(items))));
    if (!list) return {};
    Py_ssize_t i = 0;
    for (const auto& item : items) {
        PyObject* made = make(item);
        if (!made) return {};
        PyList_SetItem(list.get(), i++, made);  // steals made
    }
    return list;
}

// A string literal as a template argument.
template <std::size_t N>
struct Literal {
    constexpr Literal(const char (&s)[N]) { std::copy_n(s, N, text); }
    char text[N];
};

// The interned str `S`, made on first use and kept for the process (borrowed).
template <Literal S>
PyObject* interned() {
    static ProcessOnce once;
    return once.get([] { return PyUnicode_InternFromString(S.text); });
}

}  // namespace vantrel::python
