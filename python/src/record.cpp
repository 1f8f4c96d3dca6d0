// The repr of the frozen record classes.

#include "record.h"

#include "vantrel/library/repr.h"

namespace vantrel::python {

// Exactly one representation is set per field, checked in order: a flag is written bare (True or
// False), an optional goes through the optional quoting, otherwise the text is quoted. For
// example, name "greet" gives name= followed by the quoted text.
void ReprField::append_to(std::string& out) const {
    out += name_;
    out += '=';
    if (flag_)
        out += flag_;
    else if (optional_)
        library::append_quoted_optional(out, *optional_);
    else
        library::append_quoted(out, text_);
}

// Fields are joined with ", " between them only, so for example Prompt(name=..., role=...) ends
// with no trailing separator.
PyObject* record_repr(std::string_view class_name, std::initializer_list<ReprField> fields) {
    return guarded([&] {
        std::string out(class_name);
        out += '(';
        bool first = true;
        for (const ReprField& field : fields) {
            if (!first) out += ", ";
            first = false;
            field.append_to(out);
        }
        out += ')';
        return str_from(out).release();
    });
}

}  // namespace vantrel::python
