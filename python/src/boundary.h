#pragma once
// The one place where C++ exceptions stop: every entry point Python can call runs
// its body through guarded(), so a broken invariant becomes a Python exception
// instead of terminating the interpreter.

#include <Python.h>

#include <exception>
#include <new>
#include <type_traits>

namespace vantrel::python {

// Raises vantrel.InternalError (derived from BaseException only, so handlers for
// Exception or VantrelError do not swallow a bug) with the given text.
void raise_internal_fault(const char* what) noexcept;

// Runs `body` and returns its result. A C++ exception escaping it becomes a Python
// exception and the error value of the return type: null for pointers, -1 for
// integers (the conventions of the slots and methods that use it).
template <class Body>
auto guarded(Body&& body) noexcept -> std::invoke_result_t<Body&> {
    using R = std::invoke_result_t<Body&>;
    try {
        return body();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        raise_internal_fault(e.what());
    } catch (...) {
        raise_internal_fault("unknown C++ exception");
    }
    if constexpr (std::is_void_v<R>) {
        return;
    } else if constexpr (std::is_pointer_v<R>) {
        return nullptr;
    } else {
        return static_cast<R>(-1);
    }
}

}  // namespace vantrel::python
