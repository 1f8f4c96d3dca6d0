// vantrel.Message: one resolved composition entry (role and rendered text), frozen.

#include <Python.h>

#include <string>

#include "boundary.h"
#include "results.h"
#include "types.h"
#include "vantrel/library/repr.h"

namespace vantrel::python {
namespace {

struct MessageValue {
    std::string role;
    std::string text;
};

template <std::string MessageValue::*Field>
PyObject* get_text(PyObject* self, void*) {
    return guarded([&] { return str_from(unbox<MessageValue>(self).*Field).release(); });
}

PyObject* message_repr(PyObject* self) {
    return guarded([&] {
        const MessageValue& m = unbox<MessageValue>(self);
        std::string out = "Message(role=";
        library::append_quoted(out, m.role);
        out += ", text=";
        library::append_quoted(out, m.text);
        out += ")";
        return str_from(out).release();
    });
}

PyGetSetDef message_getset[] = {
    {"role", get_text<&MessageValue::role>, nullptr, "\"system\", \"user\" or \"assistant\".", nullptr},
    {"text", get_text<&MessageValue::text>, nullptr, "The entry's rendered text.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyType_Slot message_slots[] = {
    {Py_tp_doc, const_cast<char*>("One resolved Composition entry: the prompt's role and its rendered text. Frozen.")},
    {Py_tp_dealloc, slot_fn(&boxed_dealloc<MessageValue>)},
    {Py_tp_repr, slot_fn(&message_repr)},
    {Py_tp_getset, message_getset},
    {0, nullptr},
};

PyType_Spec message_spec = {
    "vantrel.Message",
    sizeof(Boxed<MessageValue>),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE | Py_TPFLAGS_DISALLOW_INSTANTIATION,
    message_slots,
};

ProcessOnce message_once;

}  // namespace

PyTypeObject* message_type() {
    return as_type(message_once.get([] { return PyType_FromSpec(&message_spec); }));
}

PyObject* make_message(std::string_view role, std::string_view text) {
    return box(message_type(), MessageValue{std::string(role), std::string(text)});
}

}  // namespace vantrel::python
