// Methods callable on strings, maps and lists (`name.strip()`, `d.items()`,
// `xs.index(3)`), with Python's semantics for the subset chat templates use.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "budget.h"
#include "filters_common.h"
#include "text.h"
#include "value_internal.h"

namespace vantrel::engine {

namespace {

using builtin::fail;
using builtin::fail_undefined;
using builtin::Result;

Value string_list(const std::vector<std::string_view>& parts) {
    // The parts are views; the list of strings made from them is held to the
    // caps before it is built (the evaluator charges the list it returns).
    if (!detail::budget::items_fit(parts.size())) return Value::make_list({});
    List out;
    out.reserve(parts.size());
    for (std::string_view p : parts) out.emplace_back(p);
    return Value::make_list(std::move(out));
}

std::expected<std::optional<std::string_view>, Error> optional_str(const Value* v, std::string_view what) {
    if (v == nullptr || v->is_none()) return std::optional<std::string_view>{};
    auto s = args::to_str(v, "", what);
    if (!s) return std::unexpected(s.error());
    return std::optional<std::string_view>(*s);
}

// Python's start/end arguments of find/count/startswith: code point
// positions, negative from the end, clamped. Returns byte offsets.
std::expected<std::pair<std::size_t, std::size_t>, Error> byte_range(std::string_view s, const Value* start,
                                                                     const Value* end) {
    const auto n = static_cast<std::int64_t>(text::length(s));
    const auto clamp = [&](const Value* v, std::int64_t dflt) -> std::expected<std::int64_t, Error> {
        if (v == nullptr || v->is_none()) return dflt;
        auto i = args::to_int(v, dflt, "index");
        if (!i) return std::unexpected(i.error());
        std::int64_t x = *i;
        if (x < 0) x = std::max<std::int64_t>(0, x + n);
        return std::min(x, n);
    };
    auto lo = clamp(start, 0);
    if (!lo) return std::unexpected(lo.error());
    auto hi = clamp(end, n);
    if (!hi) return std::unexpected(hi.error());
    if (*hi < *lo) return std::pair<std::size_t, std::size_t>{1, 0};  // empty, and marks "no room"
    return std::pair<std::size_t, std::size_t>{text::offset_of(s, static_cast<std::size_t>(*lo)),
                                               text::offset_of(s, static_cast<std::size_t>(*hi))};
}

// The (sub, start, end) arguments of find, index and count: the substring and the
// byte window of the text it is looked for in (lo > hi when the window is empty).
struct SubSearch {
    std::string_view sub;
    std::size_t lo;
    std::size_t hi;
};

std::expected<SubSearch, Error> bind_sub_search(std::string_view s, const CallArgs& args, std::string_view name) {
    auto b = args::bind(args, {"sub", "start", "end"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "sub"));
    auto sub = args::to_str((*b)[0], "", "sub");
    if (!sub) return std::unexpected(sub.error());
    auto range = byte_range(s, (*b)[1], (*b)[2]);
    if (!range) return std::unexpected(range.error());
    return SubSearch{*sub, range->first, range->second};
}

Result str_find(std::string_view s, const CallArgs& args, std::string_view name, bool reverse, bool must_find) {
    auto search = bind_sub_search(s, args, name);
    if (!search) return std::unexpected(search.error());
    const auto [sub, lo, hi] = *search;
    std::size_t pos = std::string_view::npos;
    if (lo <= hi) {
        const std::string_view window = s.substr(lo, hi - lo);
        pos = reverse ? text::rfind(window, sub) : text::find(window, sub);
    }
    if (pos == std::string_view::npos) {
        if (must_find) return fail(ErrorKind::InvalidOperation, "substring not found");
        return Value(std::int64_t{-1});
    }
    return Value(static_cast<std::int64_t>(text::index_of(s, lo + pos)));
}

Result str_affix(std::string_view s, const CallArgs& args, std::string_view name, bool at_end) {
    auto b = args::bind(args, {"prefix", "start", "end"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "prefix"));
    auto range = byte_range(s, (*b)[1], (*b)[2]);
    if (!range) return std::unexpected(range.error());
    auto [lo, hi] = *range;
    if (lo > hi) return Value(false);
    const std::string_view window = s.substr(lo, hi - lo);
    const auto matches = [&](const Value& v) -> std::expected<bool, Error> {
        auto p = args::to_str(&v, "", "prefix");
        if (!p) return std::unexpected(p.error());
        return at_end ? window.ends_with(*p) : window.starts_with(*p);
    };
    const Value& affix = *(*b)[0];
    if (affix.is_list()) {  // Python takes a tuple of alternatives
        for (const Value& v : affix.as_list()) {
            auto m = matches(v);
            if (!m) return std::unexpected(m.error());
            if (*m) return Value(true);
        }
        return Value(false);
    }
    auto m = matches(affix);
    if (!m) return std::unexpected(m.error());
    return Value(*m);
}

Result str_split(std::string_view s, const CallArgs& args, std::string_view name, bool from_right) {
    auto b = args::bind(args, {"sep", "maxsplit"}, name);
    if (!b) return std::unexpected(b.error());
    auto sep = optional_str((*b)[0], "sep");
    if (!sep) return std::unexpected(sep.error());
    auto maxsplit = args::to_int((*b)[1], -1, "maxsplit");
    if (!maxsplit) return std::unexpected(maxsplit.error());
    if (!*sep) {
        return string_list(from_right ? text::rsplit_whitespace(s, *maxsplit) : text::split_whitespace(s, *maxsplit));
    }
    if ((*sep)->empty()) return fail(ErrorKind::BadArgument, "empty separator");
    return string_list(from_right ? text::rsplit(s, **sep, *maxsplit) : text::split(s, **sep, *maxsplit));
}

Result str_justify(Context& ctx, std::string_view s, const CallArgs& args, std::string_view name) {
    auto b = args::bind(args, {"width", "fillchar"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, "width"));
    auto width = args::to_int((*b)[0], 0, "width");
    if (!width) return std::unexpected(width.error());
    auto fill = args::to_str((*b)[1], " ", "fillchar");
    if (!fill) return std::unexpected(fill.error());
    if (text::length(*fill) != 1)
        return fail(ErrorKind::BadArgument, "the fill character must be exactly one character long");
    const auto len = static_cast<std::int64_t>(text::length(s));
    if (*width <= len) return Value(s);
    const std::int64_t margin = *width - len;
    if (auto ok = builtin::check_size(ctx, s.size() + static_cast<std::size_t>(margin) * fill->size()); !ok) {
        return std::unexpected(ok.error());
    }
    std::int64_t left = 0;
    if (name == "rjust")
        left = margin;
    else if (name == "center")
        left = margin / 2 + (margin & *width & 1);
    std::string out;
    for (std::int64_t i = 0; i < left; ++i) out += *fill;
    out += s;
    for (std::int64_t i = left; i < margin; ++i) out += *fill;
    return Value(std::move(out));
}

// ---- str.format -----------------------------------------------------------

struct FormatSpec {
    std::string fill = " ";
    char align = 0;  // '<', '>', '^', '=' or 0 for the type's default
    char sign = '-';
    bool alt = false;
    bool zero = false;
    std::int64_t width = 0;
    char grouping = 0;
    std::int64_t precision = -1;
    char type = 0;
};

std::expected<FormatSpec, Error> parse_spec(std::string_view spec) {
    FormatSpec f;
    std::size_t i = 0;
    // [[fill]align]
    if (!spec.empty()) {
        const std::size_t first = text::decode(spec, 0).size;
        const auto is_align = [](char c) { return c == '<' || c == '>' || c == '^' || c == '='; };
        if (first < spec.size() && is_align(spec[first])) {
            f.fill = std::string(spec.substr(0, first));
            f.align = spec[first];
            i = first + 1;
        } else if (is_align(spec[0])) {
            f.align = spec[0];
            i = 1;
        }
    }
    if (i < spec.size() && (spec[i] == '+' || spec[i] == '-' || spec[i] == ' ')) f.sign = spec[i++];
    if (i < spec.size() && spec[i] == '#') f.alt = true, ++i;
    if (i < spec.size() && spec[i] == '0') f.zero = true, ++i;
    while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
        f.width = f.width * 10 + (spec[i++] - '0');
        if (f.width > 100000) return fail(ErrorKind::LimitExceeded, "format width too large");
    }
    if (i < spec.size() && (spec[i] == ',' || spec[i] == '_')) f.grouping = spec[i++];
    if (i < spec.size() && spec[i] == '.') {
        ++i;
        f.precision = 0;
        std::size_t digits = 0;
        while (i < spec.size() && spec[i] >= '0' && spec[i] <= '9') {
            f.precision = f.precision * 10 + (spec[i++] - '0');
            ++digits;
            if (f.precision > 100000) return fail(ErrorKind::LimitExceeded, "format precision too large");
        }
        if (digits == 0) return fail(ErrorKind::BadArgument, "format specifier missing precision");
    }
    if (i < spec.size()) f.type = spec[i++];
    if (i != spec.size()) return fail(ErrorKind::BadArgument, "invalid format specifier");
    return f;
}

void group_digits(std::string& digits, char sep) {
    if (!sep) return;
    std::string out;
    const std::size_t n = digits.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += sep;
        out += digits[i];
    }
    digits = std::move(out);
}

std::expected<std::string, Error> apply_spec(const Value& v, const FormatSpec& f) {
    std::string sign;
    std::string body;
    char default_align = '<';
    const bool numeric = v.is_number() || v.is_bool();
    char type = f.type;
    if (type == 0) type = v.is_float() ? 'r' : (numeric && !v.is_bool()) ? 'd' : 's';
    if (v.is_bool() && f.type == 0) type = 's';
    if (type == 's') {
        if (numeric && f.type == 's') return fail(ErrorKind::BadArgument, "unknown format code 's' for a number");
        if (f.sign != '-' || f.align == '=' || f.grouping) {
            return fail(ErrorKind::BadArgument,
                        "sign, grouping and '=' alignment are not allowed in a string format specifier");
        }
        body = builtin::to_text(v);
        if (f.precision >= 0) body.resize(text::offset_of(body, static_cast<std::size_t>(f.precision)));
    } else if (!numeric) {
        return fail(ErrorKind::BadArgument,
                    std::string("unknown format code '") + type + "' for " + std::string(type_name(v)));
    } else if (type == 'd' || type == 'x' || type == 'X' || type == 'o' || type == 'b' || type == 'c' || type == 'n') {
        if (v.is_float())
            return fail(ErrorKind::BadArgument, std::string("unknown format code '") + type + "' for float");
        default_align = '>';
        bool negative = false;
        std::uint64_t magnitude;
        if (v.is_bool())
            magnitude = v.as_bool();
        else if (v.is_uint())
            magnitude = v.as_uint();
        else {
            negative = v.as_int() < 0;
            magnitude =
                negative ? static_cast<std::uint64_t>(-(v.as_int() + 1)) + 1 : static_cast<std::uint64_t>(v.as_int());
        }
        if (type == 'c') {
            if (negative || magnitude > 0x10FFFF) return fail(ErrorKind::Overflow, "%c arg not in range(0x110000)");
            text::append_utf8(body, static_cast<char32_t>(magnitude));
        } else {
            const unsigned base = type == 'x' || type == 'X' ? 16 : type == 'o' ? 8 : type == 'b' ? 2 : 10;
            const char* alphabet = type == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
            do {
                body.insert(body.begin(), alphabet[magnitude % base]);
                magnitude /= base;
            } while (magnitude > 0);
            group_digits(body, f.grouping);
            if (f.alt && base != 10)
                body.insert(0, type == 'X' ? "0X" : type == 'x' ? "0x" : type == 'o' ? "0o" : "0b");
            sign = negative ? "-" : f.sign == '+' ? "+" : f.sign == ' ' ? " " : "";
        }
    } else if (type == 'f' || type == 'F' || type == 'e' || type == 'E' || type == 'g' || type == 'G' || type == '%' ||
               type == 'r') {
        default_align = '>';
        double d = v.to_double();
        const bool negative = std::signbit(d) && !std::isnan(d);
        d = std::fabs(d);
        if (type == 'r') {
            // No type: like str() for floats (repr), ints as decimal.
            if (v.is_float())
                builtin::append_python_float(body, d);
            else
                body = printed(v);
            if (f.precision >= 0 && v.is_float()) {
                char buf[512];
                std::snprintf(buf, sizeof buf, "%.*g", static_cast<int>(std::min<std::int64_t>(f.precision, 400)), d);
                body = buf;
            }
        } else {
            const int precision = static_cast<int>(std::min<std::int64_t>(f.precision < 0 ? 6 : f.precision, 400));
            const double x = type == '%' ? d * 100 : d;
            const char conv = type == '%' ? 'f' : type;
            const std::string fmt = std::string("%") + (f.alt ? "#" : "") + ".*" + conv;
            const int n = std::snprintf(nullptr, 0, fmt.c_str(), precision, x);
            body.resize(static_cast<std::size_t>(std::max(n, 0)) + 1);
            std::snprintf(body.data(), body.size(), fmt.c_str(), precision, x);
            body.resize(static_cast<std::size_t>(std::max(n, 0)));
            if (f.grouping) {
                const std::size_t end = body.find_first_not_of("0123456789");
                std::string head = body.substr(0, end);
                group_digits(head, f.grouping);
                body = head + (end == std::string::npos ? "" : body.substr(end));
            }
            if (type == '%') body += '%';
        }
        sign = negative ? "-" : f.sign == '+' ? "+" : f.sign == ' ' ? " " : "";
    } else {
        return fail(ErrorKind::BadArgument, std::string("unknown format code '") + type + "'");
    }
    char align = f.align ? f.align : (f.zero && default_align == '>' ? '=' : default_align);
    const std::string fill = f.align ? f.fill : (f.zero && default_align == '>' ? "0" : f.fill);
    const std::size_t len = text::length(sign) + text::length(body);
    const auto width = static_cast<std::size_t>(f.width);
    if (len >= width) return sign + body;
    const std::size_t margin = width - len;
    std::string out;
    const auto repeat = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) out += fill;
    };
    switch (align) {
        case '<':
            out = sign + body;
            repeat(margin);
            break;
        case '^':
            repeat(margin / 2);
            out += sign + body;
            repeat(margin - margin / 2);
            break;
        case '=':
            out = sign;
            repeat(margin);
            out += body;
            break;
        default:
            repeat(margin);
            out += sign + body;
            break;
    }
    return out;
}

std::expected<std::string, Error> str_format(Context& ctx, std::string_view fmt, const CallArgs& args) {
    std::string out;
    std::size_t auto_index = 0;
    bool used_auto = false, used_manual = false;
    for (std::size_t i = 0; i < fmt.size();) {
        const char c = fmt[i];
        if (c == '}') {
            if (i + 1 < fmt.size() && fmt[i + 1] == '}') {
                out += '}';
                i += 2;
                continue;
            }
            return fail(ErrorKind::BadArgument, "single '}' encountered in format string");
        }
        if (c != '{') {
            out += c;
            ++i;
            continue;
        }
        if (i + 1 < fmt.size() && fmt[i + 1] == '{') {
            out += '{';
            i += 2;
            continue;
        }
        // A replacement field; nested fields inside the format specifier are not supported.
        const std::size_t close = fmt.find('}', i + 1);
        if (close == std::string_view::npos)
            return fail(ErrorKind::BadArgument, "single '{' encountered in format string");
        std::string_view field = fmt.substr(i + 1, close - i - 1);
        i = close + 1;
        std::string_view spec;
        char conversion = 0;
        if (const std::size_t colon = field.find(':'); colon != std::string_view::npos) {
            spec = field.substr(colon + 1);
            field = field.substr(0, colon);
        }
        if (const std::size_t bang = field.find('!'); bang != std::string_view::npos) {
            if (bang + 2 != field.size())
                return fail(ErrorKind::BadArgument, "expected ':' after conversion specifier");
            conversion = field[bang + 1];
            field = field.substr(0, bang);
        }
        // The field's first part picks an argument; the rest are .attr and [key] steps.
        std::size_t stop = std::min(field.find('.'), field.find('['));
        const std::string_view head = field.substr(0, stop);
        Value v;
        if (head.empty() || std::all_of(head.begin(), head.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            std::size_t index;
            if (head.empty()) {
                if (used_manual)
                    return fail(ErrorKind::BadArgument, "cannot switch from manual field numbering to automatic");
                used_auto = true;
                index = auto_index++;
            } else {
                if (used_auto)
                    return fail(ErrorKind::BadArgument, "cannot switch from automatic field numbering to manual");
                used_manual = true;
                if (head.size() > 9) return fail(ErrorKind::BadArgument, "format index too large");
                index = static_cast<std::size_t>(std::stoul(std::string(head)));
            }
            if (index >= args.positional.size()) {
                return fail(ErrorKind::BadArgument, "replacement index " + std::to_string(index) + " out of range");
            }
            v = args.positional[index];
        } else {
            const auto it = std::find_if(args.keyword.begin(), args.keyword.end(),
                                         [&](const auto& kw) { return kw.first == head; });
            if (it == args.keyword.end())
                return fail(ErrorKind::BadArgument, "format key '" + std::string(head) + "' not found");
            v = it->second;
        }
        std::string_view rest = stop == std::string_view::npos ? std::string_view() : field.substr(stop);
        while (!rest.empty()) {
            if (rest.front() == '.') {
                rest.remove_prefix(1);
                const std::size_t end = std::min(rest.find('.'), rest.find('['));
                // Python's format reads attributes, never keys: only objects have them.
                if (!v.is_object()) {
                    return fail(ErrorKind::InvalidOperation, std::string(type_name(v)) + " has no attribute '" +
                                                                 std::string(rest.substr(0, end)) + "'");
                }
                auto next = ctx.get_attribute(v, rest.substr(0, end));
                if (!next) return std::unexpected(next.error());
                v = std::move(*next);
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
            } else {
                const std::size_t end = rest.find(']');
                if (end == std::string_view::npos) return fail(ErrorKind::BadArgument, "missing ']' in format string");
                const std::string_view key = rest.substr(1, end - 1);
                Value k = std::all_of(key.begin(), key.end(), [](char d) { return d >= '0' && d <= '9'; }) &&
                                  !key.empty() && key.size() < 10
                              ? Value(static_cast<std::int64_t>(std::stoll(std::string(key))))
                              : Value(key);
                auto next = ctx.get_item(v, k);
                if (!next) return std::unexpected(next.error());
                v = std::move(*next);
                rest = rest.substr(end + 1);
            }
        }
        if (v.is_undefined()) return fail_undefined();
        if (conversion == 'r' || conversion == 'a')
            v = Value(repr(v));
        else if (conversion == 's')
            v = Value(builtin::to_text(v));
        else if (conversion != 0)
            return fail(ErrorKind::BadArgument, "unknown conversion specifier");
        auto spec_parsed = parse_spec(spec);
        if (!spec_parsed) return std::unexpected(spec_parsed.error());
        auto piece = apply_spec(v, *spec_parsed);
        if (!piece) return std::unexpected(piece.error());
        out += *piece;
        if (auto ok = builtin::check_size(ctx, out.size()); !ok) return std::unexpected(ok.error());
    }
    return out;
}

// ---- dispatch ---------------------------------------------------------------

Error unknown(const Value& self, std::string_view name) {
    return make_error(ErrorKind::UnknownMethod,
                      std::string(type_name(self)) + " has no method '" + std::string(name) + "'");
}

template <std::string (*F)(std::string_view)>
Result no_arg_text(std::string_view s, const CallArgs& args, std::string_view name) {
    if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
    return Value(F(s));
}

template <bool (*Pred)(char32_t)>
bool all_cps(std::string_view s) {
    if (s.empty()) return false;
    for (std::size_t i = 0; i < s.size();) {
        const text::CodePoint cp = text::decode(s, i);
        if (!cp.valid || !Pred(cp.value)) return false;
        i += cp.size;
    }
    return true;
}

bool numeric_cp(char32_t c) { return text::is_alnum(c) && !text::is_alpha(c); }

Result string_method(Context& ctx, const std::string& s, std::string_view name, const CallArgs& args) {
    if (name == "strip" || name == "lstrip" || name == "rstrip") {
        auto b = args::bind(args, {"chars"}, name);
        if (!b) return std::unexpected(b.error());
        auto chars = optional_str((*b)[0], "chars");
        if (!chars) return std::unexpected(chars.error());
        const text::Side side = name == "strip"    ? text::Side::Both
                                : name == "lstrip" ? text::Side::Left
                                                   : text::Side::Right;
        return Value(text::strip(s, side, *chars));
    }
    if (name == "split") return str_split(s, args, name, false);
    if (name == "rsplit") return str_split(s, args, name, true);
    if (name == "splitlines") {
        auto b = args::bind(args, {"keepends"}, name);
        if (!b) return std::unexpected(b.error());
        auto keep = args::to_bool((*b)[0], false);
        if (!keep) return std::unexpected(keep.error());
        return string_list(text::splitlines(s, *keep));
    }
    if (name == "startswith") return str_affix(s, args, name, false);
    if (name == "endswith") return str_affix(s, args, name, true);
    if (name == "upper") return no_arg_text<text::upper>(s, args, name);
    if (name == "lower") return no_arg_text<text::lower>(s, args, name);
    if (name == "title") return no_arg_text<text::title>(s, args, name);
    if (name == "capitalize") return no_arg_text<text::capitalize>(s, args, name);
    if (name == "swapcase") return no_arg_text<text::swapcase>(s, args, name);
    if (name == "casefold") return no_arg_text<text::lower>(s, args, name);
    if (name == "replace") {
        auto b = args::bind(args, {"old", "new", "count"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "old"));
        if (!b->has(1)) return std::unexpected(args::missing(name, "new"));
        auto old = args::to_str((*b)[0], "", "old");
        if (!old) return std::unexpected(old.error());
        auto with = args::to_str((*b)[1], "", "new");
        if (!with) return std::unexpected(with.error());
        auto count = args::to_int((*b)[2], -1, "count");
        if (!count) return std::unexpected(count.error());
        if (with->size() > old->size()) {
            std::size_t n = text::count(s, *old);
            if (*count >= 0) n = std::min<std::size_t>(n, static_cast<std::size_t>(*count));
            if (auto ok = builtin::check_size(ctx, s.size() + n * (with->size() - old->size())); !ok) {
                return std::unexpected(ok.error());
            }
        }
        return Value(text::replace(s, *old, *with, *count));
    }
    if (name == "find") return str_find(s, args, name, false, false);
    if (name == "rfind") return str_find(s, args, name, true, false);
    if (name == "index") return str_find(s, args, name, false, true);
    if (name == "rindex") return str_find(s, args, name, true, true);
    if (name == "count") {
        auto search = bind_sub_search(s, args, name);
        if (!search) return std::unexpected(search.error());
        if (search->lo > search->hi) return Value(std::int64_t{0});
        const std::string_view window = std::string_view(s).substr(search->lo, search->hi - search->lo);
        return Value(static_cast<std::int64_t>(text::count(window, search->sub)));
    }
    if (name == "join") {
        auto b = args::bind(args, {"iterable"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "iterable"));
        auto items = builtin::iterate(*(*b)[0]);
        if (!items) return std::unexpected(items.error());
        std::string out;
        bool first = true;
        for (const Value& item : **items) {
            if (!item.is_string()) {
                return fail(ErrorKind::InvalidOperation, "join expects strings, found " + std::string(type_name(item)));
            }
            if (!first) out += s;
            first = false;
            out += item.as_string();
            if (auto ok = builtin::check_size(ctx, out.size()); !ok) return std::unexpected(ok.error());
        }
        return Value(std::move(out));
    }
    if (name == "format") {
        auto out = str_format(ctx, s, args);
        if (!out) return std::unexpected(out.error());
        return Value(std::move(*out));
    }
    if (name == "center" || name == "ljust" || name == "rjust") return str_justify(ctx, s, args, name);
    if (name == "zfill") {
        auto b = args::bind(args, {"width"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "width"));
        auto width = args::to_int((*b)[0], 0, "width");
        if (!width) return std::unexpected(width.error());
        const auto len = static_cast<std::int64_t>(text::length(s));
        if (*width <= len) return Value(s);
        if (auto ok = builtin::check_size(ctx, static_cast<std::size_t>(*width)); !ok)
            return std::unexpected(ok.error());
        const std::size_t sign = !s.empty() && (s[0] == '+' || s[0] == '-') ? 1 : 0;
        std::string out = s;
        out.insert(sign, static_cast<std::size_t>(*width - len), '0');
        return Value(std::move(out));
    }
    if (name == "removeprefix" || name == "removesuffix") {
        auto b = args::bind(args, {"affix"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "affix"));
        auto affix = args::to_str((*b)[0], "", "affix");
        if (!affix) return std::unexpected(affix.error());
        std::string_view v(s);
        if (name == "removeprefix" && v.starts_with(*affix)) v.remove_prefix(affix->size());
        if (name == "removesuffix" && v.ends_with(*affix)) v.remove_suffix(affix->size());
        return Value(v);
    }
    if (name == "partition" || name == "rpartition") {
        auto b = args::bind(args, {"sep"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "sep"));
        auto sep = args::to_str((*b)[0], "", "sep");
        if (!sep) return std::unexpected(sep.error());
        if (sep->empty()) return fail(ErrorKind::BadArgument, "empty separator");
        const std::size_t pos = name == "partition" ? text::find(s, *sep) : text::rfind(s, *sep);
        if (pos == std::string::npos) {
            return name == "partition" ? Value::make_list({Value(s), Value(""), Value("")})
                                       : Value::make_list({Value(""), Value(""), Value(s)});
        }
        return Value::make_list({Value(s.substr(0, pos)), Value(*sep), Value(s.substr(pos + sep->size()))});
    }
    const auto predicate = [&](bool result) -> Result {
        if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
        return Value(result);
    };
    if (name == "isdigit" || name == "isdecimal") return predicate(all_cps<text::is_digit>(s));
    if (name == "isnumeric") return predicate(all_cps<numeric_cp>(s));
    if (name == "isalpha") return predicate(all_cps<text::is_alpha>(s));
    if (name == "isalnum") return predicate(all_cps<text::is_alnum>(s));
    if (name == "isspace") return predicate(all_cps<text::is_space>(s));
    if (name == "islower") return predicate(text::is_lower(s));
    if (name == "isupper") return predicate(text::is_upper(s));
    return std::unexpected(unknown(Value(std::string()), name));
}

Result map_method(const Value& self, std::string_view name, const CallArgs& args) {
    const Map& m = self.as_map();
    if (name == "items" || name == "keys" || name == "values") {
        if (auto ok = args::none_allowed(args, name); !ok) return std::unexpected(ok.error());
        List out;
        out.reserve(m.size());
        for (const auto& [k, v] : m) {
            if (name == "items")
                out.push_back(Value::make_list({Value(k), v}));
            else if (name == "keys")
                out.emplace_back(k);
            else
                out.push_back(v);
        }
        return Value::make_list(std::move(out));
    }
    if (name == "get") {
        auto b = args::bind(args, {"key", "default"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "key"));
        const Value& key = *(*b)[0];
        if (key.is_undefined()) return fail_undefined();
        if (key.is_string()) {
            const auto it = m.find(key.as_string());
            if (it != m.end()) return it->second;
        }
        return b->has(1) ? *(*b)[1] : Value::none();
    }
    return std::unexpected(unknown(self, name));
}

Result list_method(const Value& self, std::string_view name, const CallArgs& args) {
    const List& l = self.as_list();
    if (name == "count") {
        auto b = args::bind(args, {"value"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "value"));
        const Value& x = *(*b)[0];
        return Value(
            static_cast<std::int64_t>(std::count_if(l.begin(), l.end(), [&](const Value& y) { return equals(x, y); })));
    }
    if (name == "index") {
        auto b = args::bind(args, {"value", "start", "stop"}, name);
        if (!b) return std::unexpected(b.error());
        if (!b->has(0)) return std::unexpected(args::missing(name, "value"));
        const auto n = static_cast<std::int64_t>(l.size());
        const auto clamp = [&](const Value* v, std::int64_t dflt) -> std::expected<std::int64_t, Error> {
            auto i = args::to_int(v, dflt, "index");
            if (!i) return i;
            std::int64_t x = *i;
            if (x < 0) x = std::max<std::int64_t>(0, x + n);
            return std::min(x, n);
        };
        auto lo = clamp((*b)[1], 0);
        if (!lo) return std::unexpected(lo.error());
        auto hi = clamp((*b)[2], n);
        if (!hi) return std::unexpected(hi.error());
        for (std::int64_t i = *lo; i < *hi; ++i) {
            if (equals(l[static_cast<std::size_t>(i)], *(*b)[0])) return Value(i);
        }
        return fail(ErrorKind::InvalidOperation, repr(*(*b)[0]) + " is not in list");
    }
    return std::unexpected(unknown(self, name));
}

}  // namespace

std::expected<Value, Error> call_method(Context& ctx, const Value& self, std::string_view name, const CallArgs& args) {
    switch (self.kind()) {
        case Kind::String: return string_method(ctx, self.as_string(), name, args);
        case Kind::Map: return map_method(self, name, args);
        case Kind::List: return list_method(self, name, args);
        case Kind::Undefined: return fail_undefined();
        default: return std::unexpected(unknown(self, name));
    }
}

}  // namespace vantrel::engine

namespace vantrel::engine {

namespace {

bool listed(std::span<const std::string_view> names, std::string_view name) {
    return std::binary_search(names.begin(), names.end(), name);
}

// Sorted; must name exactly what string_method / map_method / list_method handle.
constexpr std::string_view kStringMethods[] = {
    "capitalize", "casefold", "center",    "count",      "endswith",  "find",         "format",       "index",
    "isalnum",    "isalpha",  "isdecimal", "isdigit",    "islower",   "isnumeric",    "isspace",      "isupper",
    "join",       "ljust",    "lower",     "lstrip",     "partition", "removeprefix", "removesuffix", "replace",
    "rfind",      "rindex",   "rjust",     "rpartition", "rsplit",    "rstrip",       "split",        "splitlines",
    "startswith", "strip",    "swapcase",  "title",      "upper",     "zfill"};
constexpr std::string_view kMapMethods[] = {"get", "items", "keys", "values"};
constexpr std::string_view kListMethods[] = {"count", "index"};

class BoundMethod final : public Object {
public:
    BoundMethod(Value self, std::string_view name) : self_(std::move(self)), name_(name) {}
    std::string_view type_name() const override { return "method"; }
    bool callable() const override { return true; }
    std::expected<Value, Error> call(Context& ctx, const CallArgs& args) override {
        return engine::call_method(ctx, self_, name_, args);
    }
    void append_printed(std::string& out) const override {
        out += "<method ";
        out += name_;
        out += '>';
    }

private:
    Value self_;
    std::string name_;
};

}  // namespace

std::optional<Value> method_value(const Value& self, std::string_view name) {
    bool known = false;
    switch (self.kind()) {
        case Kind::String: known = listed(kStringMethods, name); break;
        // Every `obj.key` read on a map passes here first, so no search for the common miss.
        case Kind::Map:
            switch (name.size()) {
                case 3: known = name == kMapMethods[0]; break;
                case 5: known = name == kMapMethods[1]; break;
                case 4: known = name == kMapMethods[2]; break;
                case 6: known = name == kMapMethods[3]; break;
                default: break;
            }
            break;
        case Kind::List: known = listed(kListMethods, name); break;
        default: break;
    }
    if (!known) return std::nullopt;
    return Value(std::shared_ptr<Object>(std::make_shared<BoundMethod>(self, name)));
}

}  // namespace vantrel::engine
