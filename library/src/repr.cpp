#include "vantrel/library/repr.h"

#include <utf8proc.h>

#include <cstdio>

namespace vantrel::library {
namespace {

// Python's str.isprintable() rejects the separator and "other" categories except
// the plain space; combining marks are escaped too so they cannot attach to the
// closing quote or to a neighbouring escape.
bool needs_code_point_escape(utf8proc_int32_t cp) {
    if (cp == 0x20) return false;
    switch (utf8proc_category(cp)) {
        case UTF8PROC_CATEGORY_CC:
        case UTF8PROC_CATEGORY_CF:
        case UTF8PROC_CATEGORY_CS:
        case UTF8PROC_CATEGORY_CO:
        case UTF8PROC_CATEGORY_CN:
        case UTF8PROC_CATEGORY_ZL:
        case UTF8PROC_CATEGORY_ZP:
        case UTF8PROC_CATEGORY_ZS:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME: return true;
        default: return false;
    }
}

void append_code_point_escape(std::string& out, utf8proc_int32_t cp) {
    char buf[16];
    int n = std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
    out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

void append_quoted(std::string& out, std::string_view utf8) {
    out.reserve(out.size() + utf8.size() + 2);
    out.push_back('"');
    auto* p = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    utf8proc_ssize_t left = static_cast<utf8proc_ssize_t>(utf8.size());
    while (left > 0) {
        // ASCII printable characters are the common case and need no lookup.
        if (*p >= 0x20 && *p < 0x7f) {
            char c = static_cast<char>(*p);
            if (c == '"' || c == '\\') out.push_back('\\');
            out.push_back(c);
            ++p;
            --left;
            continue;
        }
        utf8proc_int32_t cp = 0;
        utf8proc_ssize_t len = utf8proc_iterate(p, left, &cp);
        if (len <= 0) {
            // Not UTF-8: show the replacement character's escape rather than raw bytes.
            cp = 0xfffd;
            len = 1;
            append_code_point_escape(out, cp);
        } else if (cp == '\t') {
            out += "\\t";
        } else if (cp == '\r') {
            out += "\\r";
        } else if (cp == '\n') {
            out += "\\n";
        } else if (cp == 0) {
            out += "\\0";
        } else if (needs_code_point_escape(cp)) {
            append_code_point_escape(out, cp);
        } else {
            out.append(reinterpret_cast<const char*>(p), static_cast<std::size_t>(len));
        }
        p += len;
        left -= len;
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
