/*
 * Turns an Error into text. describe gives the fixed phrase of each kind, message adds the
 * optional detail after a colon, and full_text adds the template name and line when a line is set.
 */
#include "vantrel/engine/error.h"

namespace vantrel::engine {

std::string_view describe(ErrorKind kind) {
    switch (kind) {
        case ErrorKind::Syntax: return "syntax error";
        case ErrorKind::Undefined: return "undefined value";
        case ErrorKind::UnknownFilter: return "unknown filter";
        case ErrorKind::UnknownTest: return "unknown test";
        case ErrorKind::UnknownMethod: return "unknown method";
        case ErrorKind::InvalidOperation: return "invalid operation";
        case ErrorKind::TooManyArguments: return "too many arguments";
        case ErrorKind::MissingArgument: return "missing argument";
        case ErrorKind::BadArgument: return "bad argument";
        case ErrorKind::LimitExceeded: return "limit exceeded";
        case ErrorKind::Overflow: return "integer overflow";
        case ErrorKind::DivisionByZero: return "division by zero";
    }
    // Reached only for a kind value outside the listed enumerators, such as one cast from a
    // number.
    return "error";
}

std::string Error::message() const {
    std::string out(describe(kind));
    if (detail) {
        out += ": ";
        out += *detail;
    }
    return out;
}

std::string Error::full_text() const {
    std::string out = message();
    if (line > 0) {
        out += " (in ";
        out += name;
        out += ':';
        out += std::to_string(line);
        out += ')';
    }
    return out;
}

}  // namespace vantrel::engine
