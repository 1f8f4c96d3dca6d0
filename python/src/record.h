#pragma once
// What the frozen record classes share: read-only attributes that show one member
// of the value an instance holds, and a repr that lists some of those members.

#include <Python.h>

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "boundary.h"
#include "pyref.h"
#include "types.h"

namespace vantrel::python {

// New Python values of member types: str for text, None for absent text, bool.
inline PyRef to_python(std::string_view text) { return str_from(text); }
inline PyRef to_python(const std::string& text) { return str_from(text); }
inline PyRef to_python(const std::optional<std::string>& text) {
    return text ? str_from(*text) : PyRef::borrow(Py_None);
}
inline PyRef to_python(std::same_as<bool> auto flag) { return PyRef::borrow(flag ? Py_True : Py_False); }

template <class>
struct MemberOf;
template <class C, class V>
struct MemberOf<V C::*> {
    using Class = C;
};

// Getter of the attribute that shows member `M` of the value a Boxed instance holds.
template <auto M>
PyObject* get_member(PyObject* self, void*) {
    using T = typename MemberOf<decltype(M)>::Class;
    return guarded([&] { return to_python(unbox<T>(self).*M).release(); });
}

// A read-only attribute, and the entry that ends an attribute table.
constexpr PyGetSetDef readonly(const char* name, getter get, const char* doc) {
    return {name, get, nullptr, doc, nullptr};
}
constexpr PyGetSetDef kEndOfAttributes{nullptr, nullptr, nullptr, nullptr, nullptr};

// One `name=value` of a repr: text in the module's quoted form, an optional text
// (None when absent, Some("...") when present), or a flag (True / False).
class ReprField {
public:
    ReprField(const char* name, std::string_view text) : name_(name), text_(text) {}
    ReprField(const char* name, const std::string& text) : name_(name), text_(text) {}
    ReprField(const char* name, const std::optional<std::string>& text) : name_(name), optional_(&text) {}
    ReprField(const char* name, std::same_as<bool> auto flag) : name_(name), flag_(flag ? "True" : "False") {}

    void append_to(std::string& out) const;

private:
    const char* name_;
    std::string_view text_;
    const std::optional<std::string>* optional_ = nullptr;
    const char* flag_ = nullptr;
};

// "Class(a=..., b=...)" as a new str; null with an exception set on failure.
PyObject* record_repr(std::string_view class_name, std::initializer_list<ReprField> fields);

}  // namespace vantrel::python
