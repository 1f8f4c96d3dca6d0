#include "vantrel/library/repr.h"

#include <cstdio>

#include "vantrel/engine/text_rules.h"
#include "vantrel/engine/utf8.h"

namespace vantrel::library {
namespace {

// Python's str.isprintable() rejects the separator and "other" categories except
// the plain space; combining marks are escaped too so they cannot attach to the
// closing quote or to a neighbouring escape.
bool needs_code_point_escape(char32_t cp) {
    return !engine::text_rules::is_printable(cp) || engine::text_rules::is_mark(cp);
}

void append_code_point_escape(std::string& out, char32_t cp) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void append_quoted(std::string& out, std::string_view utf8) {
    out.reserve(out.size() + utf8.size() + 2);
    out.push_back('"');
    for (std::size_t i = 0; i < utf8.size();) {
        // ASCII printable characters are the common case and need no lookup.
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte >= 0x20 && byte < 0x7f) {
            const char c = static_cast<char>(byte);
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
            ++i;
            continue;
        }
        const engine::utf8::CodePoint cp = engine::utf8::decode(utf8, i);
        if (!cp.valid) {
            // Not UTF-8: show the replacement character's escape rather than raw bytes.
            append_code_point_escape(out, cp.value);
        } else if (cp.value == '\t') {
            out += "\\t";
        } else if (cp.value == '\r') {
            out += "\\r";
        } else if (cp.value == '\n') {
            out += "\\n";
        } else if (cp.value == 0) {
            out += "\\0";
        } else if (needs_code_point_escape(cp.value)) {
            append_code_point_escape(out, cp.value);
        } else {
            out.append(utf8.substr(i, cp.size));
        }
        i += cp.size;
    }
    out.push_back('"');
}

std::string quote_text(std::string_view utf8) {
    std::string out;
    append_quoted(out, utf8);
    return out;
}

void append_quoted_optional(std::string& out, const std::optional<std::string>& utf8) {
    if (!utf8) {
        out += "None";
        return;
    }
    out += "Some(";
    append_quoted(out, *utf8);
    out.push_back(')');
}

std::string quote_optional(const std::optional<std::string>& utf8) {
    std::string out;
    append_quoted_optional(out, utf8);
    return out;
}

}  // namespace vantrel::library
