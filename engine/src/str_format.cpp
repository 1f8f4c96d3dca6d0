/*
 * Formats a string the way Python's str.format does, for templates. str_format copies the literal
 * text and turns each `{...}` field into text. For each field, split_field separates the name,
 * conversion and spec, and ArgumentPicker chooses the argument. follow_steps then walks any .attr
 * and [key] steps through the Context, and parse_field_format reads the spec into a FieldFormat.
 * field_text builds the sign and body for the value's type, and padded lays them out to the width.
 * One picker serves every field of a call, so its numbering mode holds across them.
 */
#include "str_format.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "filters_common.h"
#include "text.h"

namespace vantrel::engine {

namespace {

using builtin::fail;
using builtin::fail_undefined;

// Returns true for an empty string, which pick relies on to send `{}` to automatic numbering.
bool all_digits(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char d) { return d >= '0' && d <= '9'; });
}

// ---- the format mini-language: what follows the colon of a field ------------

// How one replacement field lays its value out.
struct FieldFormat {
    // A string rather than a char, because the fill may be one multi-byte UTF-8 character.
    std::string fill = " ";
    char align = 0;  // '<', '>', '^', '=' or 0 for the type's default
    // '-' is the default and marks only negatives; '+' and ' ' also mark non-negatives.
    char sign = '-';
    bool alt = false;
    bool zero = false;
    // 0 means no padding.
    std::int64_t width = 0;
    char grouping = 0;
    // -1 means no precision was given.
    std::int64_t precision = -1;
    char type = 0;
};

bool is_align(char c) { return c == '<' || c == '>' || c == '^' || c == '='; }

// Reads [[fill]align]; returns where the rest starts.
std::size_t read_fill_align(std::string_view text, FieldFormat& f) {
    if (text.empty()) return 0;
    // Byte size of the first character, so a multi-byte fill is taken whole. For "*^10" it is 1,
    // text[1] is '^', and the rest starts at 2. For "<5", text[1] is not an align, so '<' alone is
    // the align.
    const std::size_t first = text::decode(text, 0).size;
    if (first < text.size() && is_align(text[first])) {
        f.fill = std::string(text.substr(0, first));
        f.align = text[first];
        return first + 1;
    }
    if (is_align(text[0])) {
        f.align = text[0];
        return 1;
    }
    return 0;
}

// Adds the decimal digits at `i` to `n`; returns how many there were.
std::expected<std::size_t, Error> read_digits(std::string_view text, std::size_t& i, std::int64_t& n,
                                              const char* too_large) {
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        // Accumulates onto the caller's value, so width and precision start from 0.
        n = n * 10 + (text[i++] - '0');
        ++digits;
        // Checked after every digit, so `n` never grows past about a million and cannot overflow.
        if (n > 100000) return fail(ErrorKind::LimitExceeded, too_large);
    }
    return digits;
}

std::expected<FieldFormat, Error> parse_field_format(std::string_view text) {
    FieldFormat f;
    std::size_t i = read_fill_align(text, f);
    const auto next_is = [&](std::string_view options) {
        return i < text.size() && options.find(text[i]) != std::string_view::npos;
    };
    // The parts are read in the spec's fixed order: sign, '#', '0', width, grouping, .precision,
    // then type.
    if (next_is("+- ")) f.sign = text[i++];
    if (next_is("#")) f.alt = true, ++i;
    if (next_is("0")) f.zero = true, ++i;
    if (auto r = read_digits(text, i, f.width, "format width too large"); !r) return std::unexpected(r.error());
    if (next_is(",_")) f.grouping = text[i++];
    if (next_is(".")) {
        ++i;
        f.precision = 0;
        auto digits = read_digits(text, i, f.precision, "format precision too large");
        if (!digits) return std::unexpected(digits.error());
        // A '.' with no digits after it is rejected rather than read as precision 0.
        if (*digits == 0) return fail(ErrorKind::BadArgument, "format specifier missing precision");
    }
    // The type is one character, and anything after it makes the spec invalid.
    if (i < text.size()) f.type = text[i++];
    if (i != text.size()) return fail(ErrorKind::BadArgument, "invalid format specifier");
    return f;
}

void group_digits(std::string& digits, char sep) {
    if (!sep) return;
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Puts a separator wherever a multiple of three digits remains, so "1234567" becomes
        // "1,234,567".
        if (i > 0 && (n - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    digits = std::move(out);
}

// A field's text before padding: the sign apart, as '=' alignment pads between them.
struct FieldText {
    std::string sign;
    std::string body;
    char default_align = '<';
};

const char* sign_text(bool negative, const FieldFormat& f) {
    return negative ? "-" : f.sign == '+' ? "+" : f.sign == ' ' ? " " : "";
}

std::expected<FieldText, Error> string_text(const Value& v, const FieldFormat& f, bool numeric) {
    if (numeric && f.type == 's') return fail(ErrorKind::BadArgument, "unknown format code 's' for a number");
    if (f.sign != '-' || f.align == '=' || f.grouping) {
        return fail(ErrorKind::BadArgument,
                    "sign, grouping and '=' alignment are not allowed in a string format specifier");
    }
    FieldText out;
    out.body = builtin::to_text(v);
    // Truncates to `precision` characters, not bytes, so a multi-byte character is never split.
    if (f.precision >= 0) out.body.resize(text::offset_of(out.body, static_cast<std::size_t>(f.precision)));
    return out;
}

std::expected<FieldText, Error> integer_text(const Value& v, const FieldFormat& f, char type) {
    if (v.is_float()) return fail(ErrorKind::BadArgument, std::string("unknown format code '") + type + "' for float");
    FieldText out;
    out.default_align = '>';
    bool negative = false;
    std::uint64_t magnitude;
    if (v.is_bool())
        magnitude = v.as_bool();
    else if (v.is_uint())
        magnitude = v.as_uint();
    else {
        // Negating as -(x+1)+1 in unsigned arithmetic keeps the most negative int64 from
        // overflowing.
        negative = v.as_int() < 0;
        magnitude =
            negative ? static_cast<std::uint64_t>(-(v.as_int() + 1)) + 1 : static_cast<std::uint64_t>(v.as_int());
    }
    if (type == 'c') {
        // 'c' writes the code point itself, so only 0 through 0x10FFFF are accepted.
        if (negative || magnitude > 0x10FFFF) return fail(ErrorKind::Overflow, "%c arg not in range(0x110000)");
        text::append_utf8(out.body, static_cast<char32_t>(magnitude));
        return out;
    }
    // 'd' and 'n' both fall through to base 10.
    const unsigned base = type == 'x' || type == 'X' ? 16 : type == 'o' ? 8 : type == 'b' ? 2 : 10;
    const char* alphabet = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    do {
        out.body.insert(out.body.begin(), alphabet[magnitude % base]);
        magnitude /= base;
    } while (magnitude > 0);
    // Grouping runs before the prefix is added, so "0x" is never split. Grouping also applies to
    // hex, octal and binary digits.
    group_digits(out.body, f.grouping);
    if (f.alt && base != 10) out.body.insert(0, type == 'X' ? "0X" : type == 'x' ? "0x" : type == 'o' ? "0o" : "0b");
    // The sign stays apart from the body so that '=' alignment can pad between them.
    out.sign = sign_text(negative, f);
    return out;
}

// No type letter: str() of the number (repr for floats), or %g at the precision given.
std::string plain_number_text(const Value& v, const FieldFormat& f, double magnitude) {
    std::string body;
    if (v.is_float())
        builtin::append_python_float(body, magnitude);
    else
        body = printed(v);
    if (f.precision >= 0 && v.is_float()) {
        char buf[512];
        // Precision is capped at 400 so that %g output fits the 512-byte buffer.
        std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(std::min<std::int64_t>(f.precision, 400)), magnitude);
        body = buf;
    }
    return body;
}

// f, e, g (either case) and %, as printf writes them.
std::string printf_number_text(const FieldFormat& f, char type, double magnitude) {
    // Precision defaults to 6, as printf does, and is capped at 400.
    const int precision = static_cast<int>(std::min<std::int64_t>(f.precision < 0 ? 6 : f.precision, 400));
    // '%' scales by 100 and prints as 'f'; 0.125 with ".1%" gives "12.5%".
    const double x = type == '%' ? magnitude * 100 : magnitude;
    const char conv = type == '%' ? 'f' : type;
    const std::string fmt = std::string("%") + (f.alt ? "#" : "") + ".*" + conv;
    // The first call only measures, because 'f' on a huge value can run to hundreds of digits.
    const int n = std::snprintf(nullptr, 0, fmt.c_str(), precision, x);
    std::string body;
    // Adds one byte for snprintf's terminator, which is trimmed off afterwards.
    body.resize(static_cast<std::size_t>(std::max(n, 0)) + 1);
    std::snprintf(body.data(), body.size(), fmt.c_str(), precision, x);
    body.resize(static_cast<std::size_t>(std::max(n, 0)));
    if (f.grouping) {
        // Only the leading integer digits are grouped, so "1234567.50" becomes "1,234,567.50". The
        // body has no sign here, because it was formatted from the magnitude.
        const std::size_t end = body.find_first_not_of("0123456789");
        std::string head = body.substr(0, end);
        group_digits(head, f.grouping);
        body = head + (end == std::string::npos ? "" : body.substr(end));
    }
    if (type == '%') body += '%';
    return body;
}

// `type` 0: a float without a type letter (plain_number_text).
FieldText float_text(const Value& v, const FieldFormat& f, char type) {
    double d = v.to_double();
    // signbit gives -0.0 a "-" sign, while NaN never gets one.
    const bool negative = std::signbit(d) && !std::isnan(d);
    d = std::fabs(d);
    return FieldText{.sign = sign_text(negative, f),
                     .body = type == 0 ? plain_number_text(v, f, d) : printf_number_text(f, type, d),
                     .default_align = '>'};
}

std::expected<FieldText, Error> field_text(const Value& v, const FieldFormat& f) {
    const bool numeric = v.is_number() || v.is_bool();
    char type = f.type;
    // With no type letter, integers become 'd', and bools and non-numbers become 's'. Floats keep
    // 0 and are printed plainly.
    if (type == 0 && !v.is_float()) type = (numeric && !v.is_bool()) ? 'd' : 's';
    if (type == 's') return string_text(v, f, numeric);
    if (!numeric) {
        return fail(ErrorKind::BadArgument,
                    std::string("unknown format code '") + type + "' for " + std::string(type_name(v)));
    }
    // Only a float reaches this point with type 0.
    if (type == 0) return float_text(v, f, type);
    if (std::string_view("dxXobcn").find(type) != std::string_view::npos) return integer_text(v, f, type);
    if (std::string_view("fFeEgG%").find(type) != std::string_view::npos) return float_text(v, f, type);
    return fail(ErrorKind::BadArgument, std::string("unknown format code '") + type + "'");
}

std::string padded(const FieldText& t, const FieldFormat& f) {
    // With no explicit align, a '0' flag on a right-aligned (numeric) field means '=' with '0'
    // fill. For "-5" at width 5, margin 3 goes between the sign and body, giving "-0005".
    const char align = f.align ? f.align : (f.zero && t.default_align == '>' ? '=' : t.default_align);
    const std::string fill = f.align ? f.fill : (f.zero && t.default_align == '>' ? "0" : f.fill);
    // Length counts characters, not bytes, for both the sign and the body.
    const std::size_t len = text::length(t.sign) + text::length(t.body);
    const auto width = static_cast<std::size_t>(f.width);
    if (len >= width) return t.sign + t.body;
    const std::size_t margin = width - len;
    // Fill before, between (for '=') and after the sign and body.
    const std::size_t before = align == '<' || align == '=' ? 0 : align == '^' ? margin / 2 : margin;
    const std::size_t between = align == '=' ? margin : 0;
    std::string out;
    const auto repeat = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out += fill;
    };
    repeat(before);
    out += t.sign;
    repeat(between);
    out += t.body;
    repeat(margin - before - between);
    return out;
}

std::expected<std::string, Error> format_field(const Value& v, const FieldFormat& f) {
    auto t = field_text(v, f);
    if (!t) return std::unexpected(t.error());
    return padded(*t, f);
}

// ---- replacement fields -----------------------------------------------------

// The parts of `{name!conversion:format}`.
struct FieldParts {
    std::string_view name;  // argument, then .attr and [key] steps
    char conversion = 0;
    std::string_view format;
};

// The first ':' ends the name. A '!' must then be followed by exactly one character, so "0!r:>5"
// gives name "0", conversion 'r' and spec ">5".
std::expected<FieldParts, Error> split_field(std::string_view field) {
    FieldParts parts;
    parts.name = field;
    if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
        parts.format = field.substr(colon + 1);
        parts.name = field.substr(0, colon);
    }
    if (const std::size_t bang = parts.name.find('!'); bang != std::string_view::npos) {
        if (bang + 2 != parts.name.size())
            return fail(ErrorKind::BadArgument, "expected ':' after conversion specifier");
        parts.conversion = parts.name[bang + 1];
        parts.name = parts.name.substr(0, bang);
    }
    return parts;
}

// The argument each field names: `{}` takes the next positional one, `{0}` a
// given one (the two do not mix), `{word}` a keyword.
class ArgumentPicker {
public:
    explicit ArgumentPicker(const CallArgs& args) : args_(args) {}

    // A non-digit head names a keyword argument, using the first match. An empty head takes the
    // next positional argument, and digits give an index.
    std::expected<Value, Error> pick(std::string_view head) {
        if (!all_digits(head)) {
            const auto it = std::find_if(args_.keyword.begin(), args_.keyword.end(),
                                         [&](const auto& kw) { return kw.first == head; });
            if (it == args_.keyword.end())
                return fail(ErrorKind::BadArgument, "format key '" + std::string(head) + "' not found");
            return it->second;
        }
        std::size_t index;
        if (head.empty()) {
            if (manual_) return fail(ErrorKind::BadArgument, "cannot switch from manual field numbering to automatic");
            automatic_ = true;
            index = next_++;
        } else {
            if (automatic_)
                return fail(ErrorKind::BadArgument, "cannot switch from automatic field numbering to manual");
            manual_ = true;
            // More than nine digits is rejected, so stoul cannot overflow.
            if (head.size() > 9) return fail(ErrorKind::BadArgument, "format index too large");
            index = static_cast<std::size_t>(std::stoul(std::string(head)));
        }
        if (index >= args_.positional.size()) {
            return fail(ErrorKind::BadArgument, "replacement index " + std::to_string(index) + " out of range");
        }
        return args_.positional[index];
    }

private:
    const CallArgs& args_;
    std::size_t next_ = 0;
    // These flags persist across all fields of one format string, so mixing `{}` and `{0}` fails
    // on the first field that switches.
    bool automatic_ = false;
    bool manual_ = false;
};

// Applies the .attr and [key] steps of `steps` to `v`.
std::expected<void, Error> follow_steps(Context& ctx, Value& v, std::string_view steps) {
    while (!steps.empty()) {
        std::expected<Value, Error> next;
        if (steps.front() == '.') {
            steps.remove_prefix(1);
            // An attribute name runs up to the next '.' or '[', or to the end.
            const std::size_t end = std::min(steps.find('.'), steps.find('['));
            // Python's format reads attributes, never keys: only objects have them.
            if (!v.is_object()) {
                return fail(ErrorKind::InvalidOperation, std::string(type_name(v)) + " has no attribute '" +
                                                             std::string(steps.substr(0, end)) + "'");
            }
            next = ctx.get_attribute(v, steps.substr(0, end));
            steps = end == std::string_view::npos ? std::string_view() : steps.substr(end);
        } else {
            // Any step not starting with '.' is treated as a bracket, and its first character is
            // skipped.
            const std::size_t end = steps.find(']');
            if (end == std::string_view::npos) return fail(ErrorKind::BadArgument, "missing ']' in format string");
            const std::string_view key = steps.substr(1, end - 1);
            // A key of up to nine digits is looked up as an integer, so it fits int64; any other
            // key is looked up as a string.
            const Value k = all_digits(key) && !key.empty() && key.size() < 10
                                ? Value(static_cast<std::int64_t>(std::stoll(std::string(key))))
                                : Value(key);
            next = ctx.get_item(v, k);
            steps = steps.substr(end + 1);
        }
        if (!next) return std::unexpected(next.error());
        v = std::move(*next);
    }
    return {};
}

std::expected<std::string, Error> replacement(Context& ctx, std::string_view field, ArgumentPicker& picker) {
    auto parts = split_field(field);
    if (!parts) return std::unexpected(parts.error());
    const std::size_t stop = std::min(parts->name.find('.'), parts->name.find('['));
    auto v = picker.pick(parts->name.substr(0, stop));
    if (!v) return std::unexpected(v.error());
    if (stop != std::string_view::npos) {
        if (auto ok = follow_steps(ctx, *v, parts->name.substr(stop)); !ok) return std::unexpected(ok.error());
    }
    // Undefined is checked after the steps, so a missing attribute or item reaches here as well.
    if (v->is_undefined()) return fail_undefined();
    // 'a' is handled the same as 'r'.
    if (parts->conversion == 'r' || parts->conversion == 'a')
        *v = Value(repr(*v));
    else if (parts->conversion == 's')
        *v = Value(builtin::to_text(*v));
    else if (parts->conversion != 0)
        return fail(ErrorKind::BadArgument, "unknown conversion specifier");
    // An empty spec parses to all defaults, so `{}` prints the value unpadded.
    auto how = parse_field_format(parts->format);
    if (!how) return std::unexpected(how.error());
    return format_field(*v, *how);
}

}  // namespace

std::expected<std::string, Error> str_format(Context& ctx, std::string_view fmt, const CallArgs& args) {
    std::string out;
    ArgumentPicker picker(args);
    for (std::size_t i = 0; i < fmt.size();) {
        // find_first_of returns npos when no brace is left, and the min turns that into the
        // string's end.
        const std::size_t brace = std::min(fmt.find_first_of("{}", i), fmt.size());
        out.append(fmt, i, brace - i);
        i = brace;
        if (i == fmt.size()) break;
        const char c = fmt[i];
        // A doubled brace is checked before a lone '}' is rejected, so "}}" gives "}".
        if (i + 1 < fmt.size() && fmt[i + 1] == c) {  // {{ and }} stand for one brace
            out += c;
            i += 2;
            continue;
        }
        if (c == '}') return fail(ErrorKind::BadArgument, "single '}' encountered in format string");
        // A replacement field; nested fields inside its format are not supported.
        const std::size_t close = fmt.find('}', i + 1);
        if (close == std::string_view::npos)
            return fail(ErrorKind::BadArgument, "single '{' encountered in format string");
        auto piece = replacement(ctx, fmt.substr(i + 1, close - i - 1), picker);
        if (!piece) return std::unexpected(piece.error());
        out += *piece;
        // The size limit is charged after every field, which stops output from growing without
        // bound through large arguments or widths.
        if (auto ok = builtin::check_size(ctx, out.size()); !ok) return std::unexpected(ok.error());
        i = close + 1;
    }
    return out;
}

}  // namespace vantrel::engine
