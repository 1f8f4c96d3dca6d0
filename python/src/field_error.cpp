// vantrel.FieldError: the Python mirror of one error row. Made only by the module,
// immutable, and not subclassable, so an `errors` list can be trusted as-is.

#include <Python.h>

#include "error.h"
#include "record.h"
#include "types.h"

namespace vantrel::python {
namespace {

using Row = library::FieldError;

PyObject* field_error_repr(PyObject* self) {
    const Row& row = unbox<Row>(self);
    return record_repr("FieldError", {{"field", row.field}, {"code", row.code}, {"message", row.message}});
}

PyGetSetDef field_error_getset[] = {
    readonly("field", get_member<&Row::field>, "The offending field or path; empty when no single field applies."),
    readonly("code", get_member<&Row::code>, "The error code, e.g. \"validation\" or \"load\"."),
    readonly("message", get_member<&Row::message>, "Human-readable message, safe to log."),
    kEndOfAttributes,
};

BoxedType<Row> field_error_class("vantrel.FieldError",
                                 "One error row {field, code, message}. Read-only; made only by vantrel.",
                                 {
                                     {Py_tp_repr, slot_fn(&field_error_repr)},
                                     {Py_tp_getset, field_error_getset},
                                 });

}  // namespace

PyTypeObject* field_error_type() { return field_error_class.get(); }

PyObject* make_field_error(library::FieldError row) { return box(field_error_type(), std::move(row)); }

}  // namespace vantrel::python
