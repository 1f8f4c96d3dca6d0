/*
 * Implements the engine's Value lifetime handling, truthiness, equality, ordering and printing. A
 * Value keeps list, map and object payloads as shared_ptrs in a union slot chosen by kind_, and
 * strings as a rep that is released on destruction; copy_owned, move_owned and destroy_owned start
 * and end those slots. Long strings get a lazily built code-point index, shared between threads,
 * so indexing by code point need not walk from the start. Comparisons and printing charge the
 * per-render budget by bytes or elements, and once it is spent they return a short or false
 * answer. Printing walks values recursively under a thread-local depth bound.
 */
#include "vantrel/engine/value.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "budget.h"
#include "text.h"
#include "vantrel/engine/float_digits.h"
#include "vantrel/engine/builtins.h"
#include "value_internal.h"

namespace vantrel::engine {

// Explicit instantiation: FlatMap<Value>'s member definitions are emitted in this translation
// unit.
template class FlatMap<Value>;

// Expects kind_ to already match other's kind and the slot to hold no live object: placement new
// starts the shared_ptr's lifetime in the union slot and adds a reference. Other kinds need
// nothing here.
void Value::copy_owned(const Value& other) {
    switch (kind_) {
        case Kind::List: new (&l_) std::shared_ptr<const List>(other.l_); break;
        case Kind::Map: new (&m_) std::shared_ptr<const Map>(other.m_); break;
        case Kind::Object: new (&o_) std::shared_ptr<Object>(other.o_); break;
        default: break;
    }
}

// Same as copy_owned but takes the reference over. other is left as None with raw_ zeroed, so
// nothing of it is released again.
void Value::move_owned(Value& other) noexcept {
    switch (kind_) {
        case Kind::List: new (&l_) std::shared_ptr<const List>(std::move(other.l_)); break;
        case Kind::Map: new (&m_) std::shared_ptr<const Map>(std::move(other.m_)); break;
        case Kind::Object: new (&o_) std::shared_ptr<Object>(std::move(other.o_)); break;
        default: break;
    }
    // A moved-from shared_ptr owns nothing, so its destructor would
    // do nothing: ending its lifetime by reusing the storage is enough.
    other.kind_ = Kind::None;
    other.raw_ = 0;
}

// Ends the payload for the current kind_: a String releases its rep, containers and objects drop
// their reference. kind_ itself is not changed here.
void Value::destroy_owned() noexcept {
    counted_ = false;
    switch (kind_) {
        case Kind::String: release(rep_); break;
        case Kind::List: l_.~shared_ptr(); break;
        case Kind::Map: m_.~shared_ptr(); break;
        case Kind::Object: o_.~shared_ptr(); break;
        default: break;
    }
}

namespace detail {

// Byte offsets of every kStride-th code point of a text, and the count: any
// position is then found by decoding fewer than kStride code points.
struct CodePointIndex {
    // With 64, code point 130 is found from starts[2] (code point 128) by decoding 2 more.
    static constexpr std::size_t kStride = 64;
    std::size_t count = 0;
    // When set, starts stays empty and a code point's index equals its byte offset.
    bool ascii = false;
    std::vector<std::size_t> starts;
};

// Frees the index if one was built; deleting nullptr does nothing.
StringRep::~StringRep() { delete index.load(std::memory_order_relaxed); }

namespace {

// Builds the index on first use. The acquire load pairs with the acq_rel exchange below, so a
// thread that sees the pointer also sees count, ascii and starts filled in.
const CodePointIndex& code_point_index(const StringRep& rep) {
    if (const CodePointIndex* built = rep.index.load(std::memory_order_acquire)) return *built;
    const std::string_view s = rep.text;
    // Decoding reads every byte once; the table takes a word per stride.
    budget::spend(cost::bytes(s.size()));
    auto index = std::make_unique<CodePointIndex>();
    index->ascii = text::is_ascii(s);
    if (index->ascii) {
        index->count = s.size();
    } else {
        // One entry per stride: a 1000-byte text has at most 1000 code points and so needs at most
        // 16 entries.
        index->starts.reserve(s.size() / CodePointIndex::kStride + 1);
        std::size_t n = 0;
        // n counts code points; the byte start of every 64th one (0, 64, 128, ...) is recorded.
        // ASCII bytes step by one, others by the decoded length, which matches how text.h counts
        // invalid bytes.
        for (std::size_t i = 0; i < s.size(); ++n) {
            if (n % CodePointIndex::kStride == 0) index->starts.push_back(i);
            i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : text::decode(s, i).size;
        }
        index->count = n;
    }
    // Renders on other threads may share the text: the first index stored wins.
    CodePointIndex* expected = nullptr;
    // If another thread stored first, expected now holds its index and this one is freed when the
    // unique_ptr goes out of scope.
    if (rep.index.compare_exchange_strong(expected, index.get(), std::memory_order_acq_rel, std::memory_order_acquire))
        return *index.release();
    return *expected;
}

}  // namespace

}  // namespace detail

// Python-style indexing into a string value. Texts under 256 bytes, or without a rep, fall back to
// text::at, which walks from the start.
std::optional<std::string_view> string_at(const Value& v, std::int64_t index) {
    const std::string_view s = v.as_string();
    // Short texts are walked: no index pays for itself there.
    constexpr std::size_t kIndexFrom = 256;
    const detail::StringRep* rep = v.string_rep();
    if (rep == nullptr || s.size() < kIndexFrom) return text::at(s, index);
    const detail::CodePointIndex& cps = detail::code_point_index(*rep);
    const auto n = static_cast<std::int64_t>(cps.count);
    // Negative indices count from the end: -1 on 300 code points becomes 299.
    if (index < 0) index += n;
    if (index < 0 || index >= n) return std::nullopt;
    const auto k = static_cast<std::size_t>(index);
    // In an ASCII text the code point index is the byte offset.
    if (cps.ascii) return s.substr(k, 1);
    // Index 130 starts at starts[2] and steps over 2 more code points.
    std::size_t pos = cps.starts[k / detail::CodePointIndex::kStride];
    for (std::size_t left = k % detail::CodePointIndex::kStride; left > 0; --left)
        pos += static_cast<unsigned char>(s[pos]) < 0x80 ? 1 : text::decode(s, pos).size;
    // Returns all the bytes of that one code point.
    return s.substr(pos, text::decode(s, pos).size);
}

// Kinds other than Bool and the numbers give 0.0.
double Value::to_double() const {
    switch (kind()) {
        case Kind::Bool: return as_bool() ? 1.0 : 0.0;
        case Kind::Int: return static_cast<double>(as_int());
        case Kind::UInt: return static_cast<double>(as_uint());
        case Kind::Float: return as_float();
        default: return 0.0;
    }
}

// By default every attribute reads as undefined, so call_method reports UnknownMethod for any
// name.
std::expected<Value, Error> Object::get_attr(Context&, std::string_view) const { return Value::undefined(); }

std::expected<void, Error> Object::set_attr(std::string_view, Value) {
    return std::unexpected(
        make_error(ErrorKind::InvalidOperation, "cannot assign attributes of " + std::string(type_name())));
}

std::expected<Value, Error> Object::call(Context&, const CallArgs&) {
    return std::unexpected(make_error(ErrorKind::InvalidOperation, std::string(type_name()) + " is not callable"));
}

// Errors from get_attr pass through; a callable object attribute is called with the same args; an
// undefined one is an unknown method; any other value is not callable.
std::expected<Value, Error> Object::call_method(Context& ctx, std::string_view name, const CallArgs& args) {
    auto attr = get_attr(ctx, name);
    if (!attr) return attr;
    if (attr->is_object() && attr->as_object()->callable()) return attr->as_object()->call(ctx, args);
    if (attr->is_undefined())
        return std::unexpected(make_error(ErrorKind::UnknownMethod,
                                          std::string(type_name()) + " has no method '" + std::string(name) + "'"));
    return std::unexpected(make_error(ErrorKind::InvalidOperation, "'" + std::string(name) + "' is not callable"));
}

// Default printing is the type name in angle brackets, e.g. <namespace> for a type named
// namespace.
void Object::append_printed(std::string& out) const {
    out += '<';
    out += type_name();
    out += '>';
}

// Undefined is an error, not false. UInt is true without looking at the value, which matches
// compare_numbers ranking every UInt above every int64.
std::expected<bool, Error> truthy(const Value& v) {
    switch (v.kind()) {
        case Kind::None: return false;
        case Kind::Undefined: return std::unexpected(make_error(ErrorKind::Undefined));
        case Kind::Bool: return v.as_bool();
        case Kind::Int: return v.as_int() != 0;
        case Kind::UInt: return true;
        case Kind::Float: return v.as_float() != 0.0;
        case Kind::String: return !v.as_string().empty();
        case Kind::List: return !v.as_list().empty();
        case Kind::Map: return !v.as_map().empty();
        case Kind::Object: return true;
    }
    return false;
}

namespace {

// Bools count as numbers, so true equals 1 and 1.0.
bool numeric(const Value& v) { return v.is_number() || v.is_bool(); }

// Exact comparison of an integer (held as int64 or uint64) with a double,
// as Python does: no rounding of large integers through double.
std::partial_ordering compare_int_double(bool big, std::int64_t i, std::uint64_t u, double d) {
    if (std::isnan(d)) return std::partial_ordering::unordered;
    if (big) {
        // The big path assumes u is at or above 2^63: d at or past 2^64 exceeds every uint64, and
        // d below 2^63 is below every such u.
        if (d >= 18446744073709551616.0) return std::partial_ordering::less;
        if (d < 9223372036854775808.0) return std::partial_ordering::greater;
        // Integer parts are compared first; if they match, a fractional d lies just above u.
        double t = std::trunc(d);
        auto tu = static_cast<std::uint64_t>(t);
        if (u != tu) return u < tu ? std::partial_ordering::less : std::partial_ordering::greater;
        return t == d ? std::partial_ordering::equivalent : std::partial_ordering::less;
    }
    // The int64 range is [-2^63, 2^63), both bounds exact doubles, so d outside it orders without
    // converting.
    if (d >= 9223372036854775808.0) return std::partial_ordering::less;
    if (d < -9223372036854775808.0) return std::partial_ordering::greater;
    double t = std::trunc(d);
    auto ti = static_cast<std::int64_t>(t);
    // i=3, d=3.5: t=3 equals i, d>t, so less. i=-3, d=-3.5: t=-3, d<t, so greater.
    if (i != ti) return i < ti ? std::partial_ordering::less : std::partial_ordering::greater;
    if (t == d) return std::partial_ordering::equivalent;
    return d > t ? std::partial_ordering::less : std::partial_ordering::greater;
}

// Bools become 0 or 1; a float on either side goes through the exact int/double comparison.
std::partial_ordering compare_numbers(const Value& a, const Value& b) {
    auto int_of = [](const Value& v, bool& big, std::int64_t& i, std::uint64_t& u) {
        big = v.is_uint();
        if (big)
            u = v.as_uint();
        else
            i = v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int();
    };
    // NaN makes <=> return unordered, so NaN equals nothing, itself included.
    if (a.is_float() && b.is_float()) return a.as_float() <=> b.as_float();
    if (a.is_float()) {
        bool big;
        std::int64_t i = 0;
        std::uint64_t u = 0;
        int_of(b, big, i, u);
        auto r = compare_int_double(big, i, u, a.as_float());
        // compare_int_double orders the integer against the float, so with the float on the left
        // the result is flipped.
        if (r == std::partial_ordering::less) return std::partial_ordering::greater;
        if (r == std::partial_ordering::greater) return std::partial_ordering::less;
        return r;
    }
    if (b.is_float()) {
        bool big;
        std::int64_t i = 0;
        std::uint64_t u = 0;
        int_of(a, big, i, u);
        return compare_int_double(big, i, u, b.as_float());
    }
    bool abig, bbig;
    std::int64_t ai = 0, bi = 0;
    std::uint64_t au = 0, bu = 0;
    int_of(a, abig, ai, au);
    int_of(b, bbig, bi, bu);
    // A UInt is above every int64 here, as truthy and compare_int_double also assume.
    if (abig && bbig) return au <=> bu;
    if (abig) return std::partial_ordering::greater;
    if (bbig) return std::partial_ordering::less;
    return ai <=> bi;
}

}  // namespace

namespace {

// Comparing long strings is charged by the bytes read (short ones cost less
// than the charge would).
bool charge_compared(std::string_view a, std::string_view b) {
    // False only when the budget refuses the charge; comparisons under 256 bytes are free.
    const std::size_t n = std::min(a.size(), b.size());
    return n < 256 || detail::budget::spend(detail::cost::scanned(n));
}

// Two lists or two maps, element by element in order.
template <class Container, class Same>
bool equal_elements(const Container& x, const Container& y, Same&& same) {
    if (x.size() != y.size()) return false;
    // Sizes are checked first, so lists of different lengths cost nothing; the charge is one unit
    // per element pair.
    if (!detail::budget::spend(x.size())) return false;
    return std::equal(x.begin(), x.end(), y.begin(), same);
}

}  // namespace

// Containers are charged by the elements they compare. Once the render's
// budget is spent the answer is cut short (false); the render then fails.
bool equals(const Value& a, const Value& b) {
    // Numbers of any kind compare by value: 1, 1.0 and true are all equal.
    if (numeric(a) && numeric(b)) return compare_numbers(a, b) == std::partial_ordering::equivalent;
    if (a.kind() != b.kind()) return false;
    switch (a.kind()) {
        case Kind::None:
        case Kind::Undefined: return true;
        case Kind::String: return charge_compared(a.as_string(), b.as_string()) && a.as_string() == b.as_string();
        case Kind::List:
            // The same shared list is equal to itself without being charged or walked.
            return a.list_ptr() == b.list_ptr() ||
                   equal_elements(a.as_list(), b.as_list(),
                                  [](const Value& x, const Value& y) { return equals(x, y); });
        case Kind::Map:
            return a.map_ptr() == b.map_ptr() ||
                   equal_elements(a.as_map(), b.as_map(), [](const auto& x, const auto& y) {
                       // Entries are paired by position, so both maps must iterate their keys in
                       // the same order to be equal.
                       return x.first == y.first && equals(x.second, y.second);
                   });
        // Objects are equal only when they are the same object.
        case Kind::Object: return a.as_object() == b.as_object();
        default: return false;
    }
}

// Strings order by bytes, which for UTF-8 is code point order. Maps and mixed kinds are never
// ordered.
std::expected<std::partial_ordering, Error> compare(const Value& a, const Value& b) {
    if (numeric(a) && numeric(b)) return compare_numbers(a, b);
    if (a.is_string() && b.is_string()) {
        if (!charge_compared(a.as_string(), b.as_string())) return std::unexpected(detail::budget::overrun_error());
        int c = a.as_string().compare(b.as_string());
        return c < 0   ? std::partial_ordering::less
               : c > 0 ? std::partial_ordering::greater
                       : std::partial_ordering::equivalent;
    }
    if (a.is_list() && b.is_list()) {
        const List& x = a.as_list();
        const List& y = b.as_list();
        std::size_t n = std::min(x.size(), y.size());
        // Charged by the shorter length, since at most that many pairs are inspected here.
        if (!detail::budget::spend(n)) return std::unexpected(detail::budget::overrun_error());
        for (std::size_t i = 0; i < n; ++i) {
            // The first unequal pair decides, recursively: [1, 2] < [1, 3]. If all shared pairs
            // are equal, the shorter list is less: [1] < [1, 0].
            if (equals(x[i], y[i])) continue;
            return compare(x[i], y[i]);
        }
        return x.size() <=> y.size();
    }
    // Any undefined operand yields the Undefined error before the type mismatch error.
    if (a.is_undefined() || b.is_undefined()) return std::unexpected(make_error(ErrorKind::Undefined));
    return std::unexpected(make_error(ErrorKind::InvalidOperation, "cannot compare " + std::string(type_name(a)) +
                                                                       " with " + std::string(type_name(b))));
}

namespace detail {

// to_chars in scientific form without a precision gives the shortest text that reads back as d.
// Example: 1234.5 gives "1.2345e+03", so digits "12345", exponent 3.
FloatDigits shortest_digits(double d) {
    // Scientific notation gives the shortest round-trip digits: d.ddde[+-]XX.
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
    std::size_t e = text.find('e');
    std::string_view mantissa = text.substr(0, e);
    FloatDigits out;
    // A '+' after the 'e' is skipped; from_chars reads a '-' itself.
    std::from_chars(text.data() + e + (text[e + 1] == '+' ? 2 : 1), text.data() + text.size(), out.exponent);
    if (mantissa.front() == '-') {
        out.negative = true;
        mantissa.remove_prefix(1);
    }
    for (char c : mantissa)
        if (c != '.') out.digits[out.size++] = c;
    return out;
}

void append_positional(std::string& out, const FloatDigits& f) {
    if (f.negative) out += '-';
    const char* digits = f.digits;
    const std::size_t n = f.size;
    // Example 1234.5: point 4 is less than 5 digits, so it prints "1234.5".
    const long point = static_cast<long>(f.exponent) + 1;  // digits before the decimal point
    // 0.001 is "1e-03": point is -2, giving "0." then two zeros then "1".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, n);
    } else if (static_cast<std::size_t>(point) >= n) {
        out.append(digits, n);
        out.append(static_cast<std::size_t>(point) - n, '0');
        out += ".0";
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, n - static_cast<std::size_t>(point));
    }
}

// Returns true when it wrote NaN or an infinity; callers choose how NaN is spelled.
bool append_non_finite(std::string& out, double d, std::string_view nan) {
    if (std::isnan(d))
        out += nan;
    else if (std::isinf(d))
        out += d < 0 ? "-inf" : "inf";
    else
        return false;
    return true;
}

}  // namespace detail

// Finite values print in positional form, never with an exponent: 1e-7 prints as 0.0000001.
void append_float(std::string& out, double d) {
    if (detail::append_non_finite(out, d, "NaN")) return;
    detail::append_positional(out, detail::shortest_digits(d));
}

namespace {

void append_int(std::string& out, std::int64_t i) {
    // 24 bytes cover an int64's 19 digits plus sign and a uint64's 20 digits.
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, i);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

void append_uint(std::string& out, std::uint64_t u) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, u);
    out.append(buf, static_cast<std::size_t>(r.ptr - buf));
}

// Double quotes are used only when the text has a single quote and no double quote: it's prints as
// "it's". Bytes 0x80 and above are copied through, so UTF-8 text stays readable.
void append_quoted(std::string& out, std::string_view s) {
    char q = '\'';
    if (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) q = '"';
    out += q;
    for (char c : s) {
        auto u = static_cast<unsigned char>(c);
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c == q) {
                    out += '\\';
                    out += c;
                } else if (u < 0x20 || u == 0x7f) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\x";
                    out += hex[u >> 4];
                    out += hex[u & 15];
                } else {
                    out += c;
                }
        }
    }
    out += q;
}

// Namespaces print their attributes through here again, so a depth bound
// keeps a namespace that (indirectly) holds itself from recursing forever.
thread_local int print_depth = 0;

// Scope guard: the depth counter drops again on every return from append_value.
struct PrintDepth {
    PrintDepth() { ++print_depth; }
    ~PrintDepth() { --print_depth; }
};

// Returns false when an undefined value was met (it prints as nothing).
bool append_value(std::string& out, const Value& v, bool quoted) {
    PrintDepth guard;
    // Past depth 200 only containers and objects are cut to "..."; scalars still print.
    if (print_depth > 200 && (v.is_list() || v.is_map() || v.is_object())) {
        out += "...";
        return true;
    }
    switch (v.kind()) {
        case Kind::None: out += "none"; return true;
        case Kind::Undefined: return false;
        case Kind::Bool: out += v.as_bool() ? "true" : "false"; return true;
        case Kind::Int: append_int(out, v.as_int()); return true;
        case Kind::UInt: append_uint(out, v.as_uint()); return true;
        case Kind::Float: append_float(out, v.as_float()); return true;
        case Kind::String:
            if (quoted)
                append_quoted(out, v.as_string());
            else
                out += v.as_string();
            return true;
        case Kind::List: {
            bool ok = true;
            out += '[';
            bool first = true;
            // When the budget refuses, the text stays partial and unterminated.
            if (!detail::budget::spend(v.as_list().size())) return true;  // cut short: the render fails
            for (const Value& e : v.as_list()) {
                if (!first) out += ", ";
                first = false;
                ok &= append_value(out, e, true);
                // Stops as soon as the output outgrows the budget's string limit, even mid-list.
                if (!detail::budget::string_fits(out.size())) return true;
            }
            out += ']';
            return ok;
        }
        case Kind::Map: {
            bool ok = true;
            out += '{';
            bool first = true;
            if (!detail::budget::spend(v.as_map().size())) return true;
            for (const auto& [k, e] : v.as_map()) {
                if (!first) out += ", ";
                first = false;
                append_quoted(out, k);
                out += ": ";
                ok &= append_value(out, e, true);
                if (!detail::budget::string_fits(out.size())) return true;
            }
            out += '}';
            return ok;
        }
        case Kind::Object: v.as_object()->append_printed(out); return true;
    }
    return true;
}

// The printed text of a container is charged by its bytes (scalars are
// short, strings are charged where they are copied).
bool append_charged(std::string& out, const Value& v, bool quoted) {
    // Kinds ordered before List (the scalars and strings) are printed uncharged.
    if (v.kind() < Kind::List) return append_value(out, v, quoted);
    const std::size_t start = out.size();
    const bool ok = append_value(out, v, quoted);
    // Charged once by the full printed length, nested elements included.
    detail::budget::spend(detail::cost::bytes(out.size() - start));
    return ok;
}

}  // namespace

void append_printed(std::string& out, const Value& v) { append_charged(out, v, false); }

// Same output as append_printed, but reports whether no undefined value was met at any depth.
bool append_printed_strict(std::string& out, const Value& v) { return append_charged(out, v, false); }

std::string printed(const Value& v) {
    std::string out;
    append_printed(out, v);
    return out;
}

// Like printing, but strings come out quoted and escaped.
void append_repr(std::string& out, const Value& v) { append_charged(out, v, true); }

std::string repr(const Value& v) {
    std::string out;
    append_repr(out, v);
    return out;
}

// Int and UInt share the name integer; objects name themselves.
std::string_view type_name(const Value& v) {
    switch (v.kind()) {
        case Kind::None: return "none";
        case Kind::Undefined: return "undefined";
        case Kind::Bool: return "boolean";
        case Kind::Int:
        case Kind::UInt: return "integer";
        case Kind::Float: return "float";
        case Kind::String: return "string";
        case Kind::List: return "list";
        case Kind::Map: return "map";
        case Kind::Object: return v.as_object()->type_name();
    }
    // Reached only for a kind value outside the enumerators.
    return "value";
}

}  // namespace vantrel::engine
