// vantrel.FieldError: the Python mirror of one error row. Made only by the module,
// immutable, and not subclassable, so an `errors` list can be trusted as-is.

#include <Python.h>

#include <string>

#include "boundary.h"
#include "error.h"
#include "types.h"
#include "vantrel/library/repr.h"

namespace vantrel::python {
namespace {

using Row = library::FieldError;

PyObject* get_field(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<Row>(self).field).release(); });
}
PyObject* get_code(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<Row>(self).code).release(); });
}
PyObject* get_message(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<Row>(self).message).release(); });
}

PyObject* field_error_repr(PyObject* self) {
    return guarded([&] {
        const Row& row = unbox<Row>(self);
        std::string out = "FieldError(field=";
        library::append_quoted(out, row.field);
        out += ", code=";
        library::append_quoted(out, row.code);
        out += ", message=";
        library::append_quoted(out, row.message);
        out += ")";
        return str_from(out).release();
    });
}

PyGetSetDef field_error_getset[] = {
    {"field", get_field, nullptr, "The offending field or path; empty when no single field applies.", nullptr},
    {"code", get_code, nullptr, "The error code, e.g. \"validation\" or \"load\".", nullptr},
    {"message", get_message, nullptr, "Human-readable message, safe to log.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot field_error_slots[] = {
    {Py_tp_doc, const_cast<char*>("One error row {field, code, message}. Read-only; made only by vantrel.")},
    {Py_tp_dealloc, slot_fn(&boxed_dealloc<Row>)},
    {Py_tp_repr, slot_fn(&field_error_repr)},
    {Py_tp_getset, field_error_getset},
    {0, nullptr},
};

PyType_Spec field_error_spec = {
    "vantrel.FieldError",
    sizeof(Boxed<Row>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    field_error_slots,
};

ProcessOnce field_error_once;

}  // namespace

PyTypeObject* field_error_type() {
    return as_type(field_error_once.get([] { return PyType_FromSpec(&field_error_spec); }));
}

PyObject* make_field_error(library::FieldError row) { return box(field_error_type(), std::move(row)); }

}  // namespace vantrel::python
