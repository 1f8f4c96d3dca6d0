// JSON text of a value for `tojson`: the layout of Python's
// json.dumps(sort_keys=True) (ASCII only, ", " and ": " separators, or one
// item per line with `indent`), with the characters that could end a script
// block or an attribute written as \u escapes.
#include <cmath>

#include "budget.h"
#include "filters_common.h"
#include "text.h"

namespace vantrel::engine::builtin {

namespace {

constexpr std::size_t kMaxJsonDepth = 512;

void append_u_escape(std::string& out, unsigned v) {
    static const char hex[] = "0123456789abcdef";
    out += "\\u";
    out += hex[(v >> 12) & 15];
    out += hex[(v >> 8) & 15];
    out += hex[(v >> 4) & 15];
    out += hex[v & 15];
}

void append_json_string(std::string& out, std::string_view s) {
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const text::CodePoint cp = text::decode(s, i);
        i += cp.size;
        const char32_t c = cp.value;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            case '<':
            case '>':
            case '&':
            case '\'': append_u_escape(out, c); continue;
            default: break;
        }
        if (c < 0x20 || c >= 0x7F) {
            if (c >= 0x10000) {
                const char32_t v = c - 0x10000;
                append_u_escape(out, 0xD800 + (v >> 10));
                append_u_escape(out, 0xDC00 + (v & 0x3FF));
            } else {
                append_u_escape(out, c);
            }
        } else {
            out += static_cast<char>(c);
        }
    }
    out += '"';
}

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
            case Kind::List: {
                const List& items = v.as_list();
                if (items.empty()) {
                    out += "[]";
                    return {};
                }
                out += '[';
                bool first = true;
                if (auto r = visit(items.size()); !r) return r;
                for (const Value& item : items) {
                    if (!first) out += indent ? "," : ", ";
                    first = false;
                    if (indent) newline(depth + 1);
                    if (auto r = write(item, depth + 1); !r) return r;
                    if (auto r = room(); !r) return r;
                }
                if (indent) newline(depth);
                out += ']';
                return {};
            }
            case Kind::Map: {
                const Map& entries = v.as_map();
                if (entries.empty()) {
                    out += "{}";
                    return {};
                }
                out += '{';
                bool first = true;
                if (auto r = visit(entries.size()); !r) return r;
                for (const auto& [key, item] : entries) {  // already sorted by key
                    if (!first) out += indent ? "," : ", ";
                    first = false;
                    if (indent) newline(depth + 1);
                    append_json_string(out, key);
                    out += ": ";
                    if (auto r = write(item, depth + 1); !r) return r;
                    if (auto r = room(); !r) return r;
                }
                if (indent) newline(depth);
                out += '}';
                return {};
            }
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
