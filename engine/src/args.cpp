/*
 * Binds a call's arguments to named parameter slots and builds the errors the argument helpers
 * return. Those errors cover too many arguments, unknown or repeated keywords, missing arguments
 * and values of the wrong type.
 */
#include "args.h"

#include <string>

namespace vantrel::engine::args {

std::expected<void, Error> bind_into(const CallArgs& args, std::span<const std::string_view> names,
                                     std::span<const Value*> out, std::string_view callee) {
    // Every slot starts null, so an unpassed parameter reads as absent and a keyword can detect a
    // slot a positional already filled; out must hold at least names.size() slots.
    for (auto& slot : out) slot = nullptr;
    // With two names and three positionals the detail reads "f takes at most 2 arguments, 3
    // given"; with one name it says "argument".
    if (args.positional.size() > names.size()) {
        return std::unexpected(make_error(ErrorKind::TooManyArguments,
                                          std::string(callee) + " takes at most " + std::to_string(names.size()) +
                                              " argument" + (names.size() == 1 ? "" : "s") + ", " +
                                              std::to_string(args.positional.size()) + " given"));
    }
    for (std::size_t i = 0; i < args.positional.size(); ++i) out[i] = &args.positional[i];
    for (const auto& [key, value] : args.keyword) {
        // A linear search by name; the first matching name wins.
        std::size_t i = 0;
        while (i < names.size() && names[i] != key) ++i;
        if (i == names.size()) {
            return std::unexpected(
                make_error(ErrorKind::BadArgument,
                           std::string(callee) + " got an unexpected keyword argument '" + std::string(key) + "'"));
        }
        // Triggered when a keyword names a parameter already filled by a positional or by an
        // earlier keyword.
        if (out[i] != nullptr) {
            return std::unexpected(
                make_error(ErrorKind::BadArgument,
                           std::string(callee) + " got multiple values for argument '" + std::string(key) + "'"));
        }
        // The slot points into args, so args must outlive out.
        out[i] = &value;
    }
    return {};
}

std::expected<void, Error> none_allowed_error(const CallArgs& args, std::string_view callee) {
    // Keywords are checked before positionals, so a call that passes both reports the keyword.
    if (!args.keyword.empty()) {
        return std::unexpected(make_error(ErrorKind::BadArgument, std::string(callee) +
                                                                      " got an unexpected keyword argument '" +
                                                                      std::string(args.keyword.front().first) + "'"));
    }
    if (!args.positional.empty()) {
        return std::unexpected(make_error(
            ErrorKind::TooManyArguments,
            std::string(callee) + " takes no arguments, " + std::to_string(args.positional.size()) + " given"));
    }
    return {};
}

std::expected<std::int64_t, Error> to_int_other(const Value& v, std::string_view what) {
    if (v.is_int()) return v.as_int();
    // A bool converts to 1 or 0.
    if (v.is_bool()) return v.as_bool() ? 1 : 0;
    // An undefined value yields an Undefined error with no detail.
    if (v.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    // An unsigned value is reported as an overflow rather than as a wrong type.
    if (v.is_uint()) {
        return std::unexpected(make_error(ErrorKind::Overflow, std::string(what) + " is too large"));
    }
    return std::unexpected(make_error(ErrorKind::BadArgument,
                                      std::string(what) + " must be an integer, not " + std::string(type_name(v))));
}

std::expected<std::string_view, Error> to_str_other(const Value& v, std::string_view what) {
    // The view refers into v's string, so v must outlive it.
    if (v.is_string()) return std::string_view(v.as_string());
    if (v.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    return std::unexpected(
        make_error(ErrorKind::BadArgument, std::string(what) + " must be a string, not " + std::string(type_name(v))));
}

Error missing(std::string_view callee, std::string_view what) {
    return make_error(ErrorKind::MissingArgument,
                      std::string(callee) + " requires the argument '" + std::string(what) + "'");
}

Error bad(std::string_view detail) { return make_error(ErrorKind::BadArgument, std::string(detail)); }

}  // namespace vantrel::engine::args
