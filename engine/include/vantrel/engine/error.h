#pragma once
// Failures of the template engine. Library code returns them as values
// (std::expected<..., Error>); nothing in the engine throws for control flow.

#include <optional>
#include <string>
#include <string_view>

namespace vantrel::engine {

enum class ErrorKind {
    Syntax,            // "syntax error"
    Undefined,         // "undefined value" (never carries a detail)
    UnknownFilter,     // "unknown filter"
    UnknownTest,       // "unknown test"
    UnknownMethod,     // "unknown method"
    InvalidOperation,  // "invalid operation"
    TooManyArguments,  // "too many arguments"
    MissingArgument,   // "missing argument"
    BadArgument,       // "bad argument"
    LimitExceeded,     // "limit exceeded"
    Overflow,          // "integer overflow"
    DivisionByZero,    // "division by zero"
};

std::string_view describe(ErrorKind kind);

struct Error {
    ErrorKind kind = ErrorKind::InvalidOperation;
    std::optional<std::string> detail;
    std::string name;  // template name; filled in by the evaluator when empty
    int line = 0;      // 0 = not tied to a line

    // "<describe(kind)>[: <detail>]": what went wrong, without where.
    std::string message() const;
    // message() + "[ (in <name>:<line>)]"
    std::string full_text() const;
};

// Shorthand for filters, tests and methods: the evaluator adds name and line.
inline Error make_error(ErrorKind kind, std::string detail) { return Error{kind, std::move(detail), {}, 0}; }
inline Error make_error(ErrorKind kind) { return Error{kind, std::nullopt, {}, 0}; }

}  // namespace vantrel::engine
