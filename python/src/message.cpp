// vantrel.Message: one resolved composition entry (role and rendered text), frozen.

#include <Python.h>

#include <string>

#include "record.h"
#include "results.h"
#include "types.h"

namespace vantrel::python {
namespace {

// The boxed payload of each Message; both fields are owned strings, so a Message does not depend
// on the caller's buffers.
struct MessageValue {
    std::string role;
    std::string text;
};

PyObject* message_repr(PyObject* self) {
    const MessageValue& m = unbox<MessageValue>(self);
    return record_repr("Message", {{"role", m.role}, {"text", m.text}});
}

// Read-only getters over the boxed fields, so neither role nor text can be reassigned from Python;
// kEndOfAttributes closes the table.
PyGetSetDef message_getset[] = {
    readonly("role", get_member<&MessageValue::role>, "\"system\", \"user\" or \"assistant\"."),
    readonly("text", get_member<&MessageValue::text>, "The entry's rendered text."),
    kEndOfAttributes,
};

BoxedType<MessageValue> message_class(
    "vantrel.Message", "One resolved Composition entry: the prompt's role and its rendered text. Frozen.",
    {
        {Py_tp_repr, slot_fn(&message_repr)},
        {Py_tp_getset, message_getset},
    });

}  // namespace

PyTypeObject* message_type() { return message_class.get(); }

// Role arrives as a view and is copied, while text is moved in, leaving the caller's string
// moved-from.
PyObject* make_message(std::string_view role, std::string&& text) {
    return box(message_type(), MessageValue{std::string(role), std::move(text)});
}

}  // namespace vantrel::python
