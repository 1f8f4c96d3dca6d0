#pragma once
// Process-wide type objects and the machinery every value class shares: creation
// once per process, instances that hold one C++ value, and allocation/deallocation
// without hand-written reference counting.

#include <Python.h>

#include <new>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>

#include "pyref.h"

namespace vantrel::python {

// Borrowed pointers to type objects that live as long as the interpreter; each is
// created on first call. Null with a Python exception set when creation failed.
// prompt_type() and composition_type() may also return null WITHOUT an exception
// while those classes are not built into the module yet; the module skips them.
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
    auto alloc = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
    PyObject* self = alloc(type, 0);
    if (!self) return nullptr;
    new (&reinterpret_cast<Boxed<V>*>(self)->value) V(std::move(value));
    return self;
}

// tp_dealloc of a Boxed<T> heap type (not garbage-collected: it holds no Python refs).
template <class T>
void boxed_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    reinterpret_cast<Boxed<T>*>(self)->value.~T();
    auto free_fn = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
    free_fn(self);
    Py_DECREF(type);
}

// Text to a new Python str. Our texts are UTF-8; a stray invalid byte becomes U+FFFD
// rather than failing an error report.
inline PyRef str_from(std::string_view text) {
    return PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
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

}  // namespace vantrel::python
