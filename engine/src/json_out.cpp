// JSON text of a value for `tojson`: the layout of Python's
// json.dumps(sort_keys=True) (ASCII only, ", " and ": " separators, or one
// item per line with `indent`), with the characters that could end a script
// block or an attribute written as \u escapes.
#include <cmath>

#include "budget.h"
#include "filters_common.h"
#include "text.h"
#include "vantrel/engine/json_text.h"

namespace vantrel::engine::builtin {

namespace {

constexpr std::size_t kMaxJsonDepth = 512;

// Python's json.dumps defaults (ASCII only), with the characters that could
// end a script block or an attribute escaped too.
constexpr json::StringStyle kStyle{.ascii_only = true, .html_safe = true, .replace_invalid = true, .short_bf = true};

void append_json_string(std::string& out, std::string_view s) { json::append_string(out, s, kStyle); }

struct Writer {
    const std::optional<std::string>& indent;
    std::string out;

    void newline(std::size_t depth) {
        out += '\n';
        for (std::size_t i = 0; i < depth; ++i) out += *indent;
    }

    // Charges the elements of a container about to be written.
    static std::expected<void, Error> visit(std::size_t elements) {
        if (!detail::budget::spend(elements)) return std::unexpected(detail::budget::overrun_error());
        return {};
    }
    // After each element: the text stays within the string cap.
    std::expected<void, Error> room() const {
        if (!detail::budget::string_fits(out.size())) return std::unexpected(detail::budget::overrun_error());
        return {};
    }

    // A list's or a map's elements between the two `brackets`, each written
    // by `write_one`, one per line with an indent.
    template <class Items, class WriteOne>
    std::expected<void, Error> write_items(const Items& items, const char (&brackets)[3], std::size_t depth,
                                           WriteOne&& write_one) {
        out += brackets[0];
        if (!items.empty()) {
            bool first = true;
            if (auto r = visit(items.size()); !r) return r;
            for (const auto& item : items) {
                if (!first) out += indent ? "," : ", ";
                first = false;
                if (indent) newline(depth + 1);
                if (auto r = write_one(item); !r) return r;
                if (auto r = room(); !r) return r;
            }
            if (indent) newline(depth);
        }
        out += brackets[1];
        return {};
    }

    std::expected<void, Error> write(const Value& v, std::size_t depth) {
        if (depth > kMaxJsonDepth) return fail(ErrorKind::LimitExceeded, "values nested too deeply");
        switch (v.kind()) {
            case Kind::None: out += "null"; return {};
            case Kind::Undefined: return fail_undefined();
            case Kind::Bool: out += v.as_bool() ? "true" : "false"; return {};
            case Kind::Int: out += std::to_string(v.as_int()); return {};
            case Kind::UInt: out += std::to_string(v.as_uint()); return {};
            case Kind::Float: {
                const double d = v.as_float();
                if (std::isnan(d))
                    out += "NaN";
                else if (std::isinf(d))
                    out += d < 0 ? "-Infinity" : "Infinity";
                else
                    append_python_float(out, d);
                return {};
            }
            case Kind::String: append_json_string(out, v.as_string()); return {};
            case Kind::List:
                return write_items(v.as_list(), "[]", depth, [&](const Value& item) { return write(item, depth + 1); });
            case Kind::Map:  // already sorted by key
                return write_items(v.as_map(), "{}", depth, [&](const auto& entry) {
                    append_json_string(out, entry.first);
                    out += ": ";
                    return write(entry.second, depth + 1);
                });
            case Kind::Object:
                return fail(ErrorKind::InvalidOperation,
                            "object of type " + std::string(type_name(v)) + " is not JSON serializable");
        }
        return {};
    }
};

}  // namespace

std::expected<std::string, Error> to_json(const Value& v, std::optional<std::string> indent) {
    Writer w{indent, {}};
    if (auto r = w.write(v, 0); !r) return std::unexpected(r.error());
    if (auto r = w.room(); !r) return std::unexpected(r.error());
    if (!detail::budget::spend(detail::cost::bytes(w.out.size())))
        return std::unexpected(detail::budget::overrun_error());
    return std::move(w.out);
}

}  // namespace vantrel::engine::builtin
