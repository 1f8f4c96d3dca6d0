#pragma once
// Ownership of one strong reference, so that every early return releases what it
// holds and binding code never pairs increments and decrements by hand.

#include <Python.h>

#include <utility>

namespace vantrel::python {

class PyRef {
public:
    PyRef() noexcept = default;
    // Takes over a new reference (may be null: the failed result of an API call).
    static PyRef steal(PyObject* p) noexcept { return PyRef(p); }
    // Adds a reference to a borrowed pointer (may be null).
    static PyRef borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return PyRef(p);
    }

    PyRef(const PyRef& other) noexcept : p_(other.p_) { Py_XINCREF(p_); }
    PyRef(PyRef&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    PyRef& operator=(PyRef other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(p_); }

    PyObject* get() const noexcept { return p_; }
    // Hands the reference to the caller (e.g. as an entry point's return value).
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    // A second strong reference for the caller; this handle keeps its own.
    PyObject* new_ref() const noexcept {
        Py_XINCREF(p_);
        return p_;
    }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { PyRef().swap(*this); }
    void swap(PyRef& other) noexcept { std::swap(p_, other.p_); }

private:
    explicit PyRef(PyObject* p) noexcept : p_(p) {}
    PyObject* p_ = nullptr;
};

}  // namespace vantrel::python
