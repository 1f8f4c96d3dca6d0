#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "budget.h"
#include "filter_table.h"
#include "filters_common.h"
#include "vantrel/engine/float_digits.h"
#include "text.h"
#include "value_internal.h"

namespace vantrel::engine {

namespace builtin {

std::string to_text(const Value& v) {
    if (v.is_string()) return std::string(v.as_string());
    return printed(v);
}

Value char_at(std::string_view s, std::size_t pos, std::size_t size) { return Value(s.substr(pos, size)); }

std::expected<std::shared_ptr<const List>, Error> iterate(const Value& v) {
    switch (v.kind()) {
        case Kind::List: return v.list_ptr();
        case Kind::String: {
            const std::string_view s = v.as_string();
            // One element per code point: within the caps before anything is built.
            const std::size_t count = s.size() <= 64 ? s.size() : text::length(s);
            if (!detail::budget::items_fit(count) || !detail::budget::spend(detail::cost::elements(count)))
                return std::unexpected(detail::budget::overrun_error());
            List out;
            out.reserve(count);
            for (std::size_t i = 0; i < s.size();) {
                const auto n = text::decode(s, i).size;
                out.push_back(char_at(s, i, n));
                i += n;
            }
            return std::make_shared<const List>(std::move(out));
        }
        case Kind::Map: {
            if (!charge_key_bytes(v.as_map())) return std::unexpected(detail::budget::overrun_error());
            List out;
            out.reserve(v.as_map().size());
            for (const auto& entry : v.as_map()) out.emplace_back(entry.first);
            return std::make_shared<const List>(std::move(out));
        }
        case Kind::Undefined: return fail_undefined();
        default: return fail(ErrorKind::InvalidOperation, std::string(type_name(v)) + " is not iterable");
    }
}

std::expected<AttrPath, Error> parse_attr_path(const Value& attribute) {
    AttrPath path;
    if (attribute.is_integer()) {
        path.add(attribute);
        return path;
    }
    if (attribute.is_undefined()) return fail_undefined();
    if (!attribute.is_string()) {
        return fail(ErrorKind::BadArgument,
                    "attribute must be a string or an integer, not " + std::string(type_name(attribute)));
    }
    std::string_view rest = attribute.as_string();
    for (bool more = true; more;) {
        const std::size_t dot = rest.find('.');
        const std::string_view part = rest.substr(0, dot);
        more = dot != std::string_view::npos;
        if (more) rest.remove_prefix(dot + 1);
        const bool digits =
            !part.empty() && std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
        std::int64_t n = 0;
        if (digits && std::from_chars(part.data(), part.data() + part.size(), n).ec == std::errc()) {
            path.add(Value(n));
        } else {
            path.add(Value(part));
        }
    }
    return path;
}

std::expected<const Value*, Error> reach(Context& ctx, const Value& item, const AttrPath& path, Value& held,
                                         const Value* fallback) {
    static const Value undefined = Value::undefined();
    // Walks by pointer: the steps in between are often whole maps.
    const Value* at = &item;
    for (std::size_t step = 0; step < path.size(); ++step) {
        const Value& part = path[step];
        if (part.is_string() && at->is_map()) {
            // The common case (a key of a map) needs no trip through the evaluator.
            const Map& m = at->as_map();
            const auto it = m.find(part.as_string());
            at = it == m.end() ? &undefined : &it->second;
        } else {
            auto next = part.is_string() ? ctx.get_attribute(*at, part.as_string()) : ctx.get_item(*at, part);
            if (!next) return std::unexpected(std::move(next.error()));
            // `next` is a value of its own, so replacing `held` (which `at` may
            // point into) is safe.
            held = std::move(*next);
            at = &held;
        }
        if (fallback != nullptr && at->is_undefined()) at = fallback;
    }
    return at;
}

Result follow(Context& ctx, const Value& item, const AttrPath& path, const Value* fallback) {
    Value held;
    auto at = reach(ctx, item, path, held, fallback);
    if (!at) return std::unexpected(std::move(at.error()));
    if (*at == &held) return held;  // moved: a local named in a return
    return **at;
}

Value fold_case(const Value& v) {
    if (v.is_string()) {
        // Keys already in lower case (the usual tags and names) are kept as they are.
        if (folds_to_itself(v)) return v;
        std::string folded;
        text::append_lower(folded, v.as_string());
        return Value(std::move(folded));
    }
    return v;
}

std::expected<bool, Error> less(const Value& a, const Value& b) {
    auto c = compare(a, b);
    if (!c) return std::unexpected(c.error());
    return *c == std::partial_ordering::less;
}

namespace {

bool integral(const Value& v) { return v.is_integer() || v.is_bool(); }

std::int64_t small_int(const Value& v) { return v.is_bool() ? (v.as_bool() ? 1 : 0) : v.as_int(); }

}  // namespace

Result add(const Value& a, const Value& b) {
    if (integral(a) && integral(b)) {
        if (!a.is_uint() && !b.is_uint()) {
            std::int64_t r;
            if (!__builtin_add_overflow(small_int(a), small_int(b), &r)) return Value(r);
            // A sum of two int64 that overflows may still fit uint64.
            if (small_int(a) > 0 && small_int(b) > 0) {
                return Value(static_cast<std::uint64_t>(small_int(a)) + static_cast<std::uint64_t>(small_int(b)));
            }
            return fail(ErrorKind::Overflow, "integer result out of range");
        }
        // At least one side is above INT64_MAX.
        const Value& big = a.is_uint() ? a : b;
        const Value& other = a.is_uint() ? b : a;
        if (other.is_uint()) return fail(ErrorKind::Overflow, "integer result out of range");
        const std::int64_t o = small_int(other);
        std::uint64_t r;
        if (o >= 0) {
            if (__builtin_add_overflow(big.as_uint(), static_cast<std::uint64_t>(o), &r)) {
                return fail(ErrorKind::Overflow, "integer result out of range");
            }
        } else {
            r = big.as_uint() - (static_cast<std::uint64_t>(-(o + 1)) + 1);
        }
        return Value(r);
    }
    if ((a.is_number() || a.is_bool()) && (b.is_number() || b.is_bool())) return Value(a.to_double() + b.to_double());
    // Sums add up one term at a time, copying what they hold so far: each
    // copy is charged, so a long sum of lists ends in the budget, not in hours.
    if (a.is_string() && b.is_string()) {
        const std::size_t n = a.as_string().size() + b.as_string().size();
        if (!detail::budget::string_fits(n) || !detail::budget::spend(detail::cost::bytes(n)))
            return std::unexpected(detail::budget::overrun_error());
        return Value(concat(a.as_string(), b.as_string()));
    }
    if (a.is_list() && b.is_list()) {
        const std::size_t n = a.as_list().size() + b.as_list().size();
        if (!detail::budget::items_fit(n) || !detail::budget::spend(detail::cost::elements(n)))
            return std::unexpected(detail::budget::overrun_error());
        List out = a.as_list();
        out.insert(out.end(), b.as_list().begin(), b.as_list().end());
        return Value::make_list(std::move(out));
    }
    if (a.is_undefined() || b.is_undefined()) return fail_undefined();
    return fail(ErrorKind::InvalidOperation,
                "cannot add " + std::string(type_name(a)) + " and " + std::string(type_name(b)));
}

std::expected<std::string, Error> hash_key(const Value& v) {
    const std::size_t text = v.is_string() ? v.as_string().size() : 0;
    if (!detail::budget::spend(detail::cost::kUnitsPerHash + detail::cost::bytes(text)))
        return std::unexpected(detail::budget::overrun_error());
    switch (v.kind()) {
        case Kind::None: return std::string("N");
        case Kind::Bool: return std::string(v.as_bool() ? "i1" : "i0");
        case Kind::Int: return "i" + std::to_string(v.as_int());
        case Kind::UInt: return "i" + std::to_string(v.as_uint());
        case Kind::Float: {
            const double d = v.as_float();
            // Integral floats share the key of the equal integer.
            if (std::trunc(d) == d && std::fabs(d) < 9.2e18) return "i" + std::to_string(static_cast<std::int64_t>(d));
            std::string out = "f";
            append_python_float(out, d);
            return out;
        }
        case Kind::String: return concat("s", v.as_string());
        case Kind::Undefined: return fail_undefined();
        default: return fail(ErrorKind::InvalidOperation, "unhashable type: " + std::string(type_name(v)));
    }
}

std::unexpected<Error> string_too_long(std::size_t) { return std::unexpected(detail::string_too_large()); }

void append_python_float(std::string& out, double d) {
    if (detail::append_non_finite(out, d, "nan")) return;
    // Python's repr: positional when the exponent is in [-4, 16), else d.ddde+XX.
    const detail::FloatDigits f = detail::shortest_digits(d);
    if (f.exponent >= -4 && f.exponent < 16) {
        detail::append_positional(out, f);
        return;
    }
    if (f.negative) out += '-';
    out += f.digits[0];
    if (f.size > 1) {
        out += '.';
        out.append(f.digits + 1, f.size - 1);
    }
    out += 'e';
    out += f.exponent < 0 ? '-' : '+';
    const int a = f.exponent < 0 ? -f.exponent : f.exponent;
    if (a < 10) out += '0';
    out += std::to_string(a);
}

void append_escaped_unless_safe(std::string& out, const Value& v) {
    if (is_safe(v))
        out += v.as_string();
    else if (v.is_string())
        append_html_escaped(out, v.as_string());
    else
        append_html_escaped(out, printed(v));
}

void append_html_escaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            default: out += c;
        }
    }
}

}  // namespace builtin

namespace {

using builtin::FilterEntry;

// Every filter application of every compile looks its name up. A hash of the
// first, middle and last bytes and the length leads to a slot; the multiplier
// gives each of the built-in names a slot of its own (a name that met another
// would take the next free slot, one comparison more).
constexpr std::size_t kSlotBits = 7;
constexpr std::size_t kSlotMask = (std::size_t{1} << kSlotBits) - 1;
constexpr std::size_t kWidth = builtin::kFilterNameWidth;
// Fewer names than slots, so that every search meets an empty slot.
constexpr std::size_t kMaxFilters = kSlotMask;

std::size_t slot_of(std::string_view n) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(n[i])); };
    const std::uint32_t key =
        byte(0) | byte(n.size() - 1) << 8 | static_cast<std::uint32_t>(n.size()) << 16 | byte((n.size() - 1) / 2) << 24;
    return (key * 0x76f73de1u) >> (32 - kSlotBits);
}

// The slices joined: slots into the entries, and each name again, zero-padded
// to a fixed width so that a candidate is compared a word at a time.
struct FilterIndex {
    std::uint8_t slot[kSlotMask + 1];  // index + 1 into the arrays below; 0 for none
    char text[kMaxFilters][kWidth];
    std::uint8_t size[kMaxFilters];
    const FilterSpec* filter[kMaxFilters];
    std::size_t count;
};

constexpr std::span<const FilterEntry> (*kSlices[])() = {builtin::text_filters, builtin::sequence_filters,
                                                         builtin::number_filters, builtin::urlize_filters};

FilterIndex join_slices() {
    FilterIndex index{};
    for (const auto slice : kSlices) {
        for (const FilterEntry& e : slice()) {
            if (index.count == kMaxFilters) std::abort();  // a slot must stay free
            std::size_t slot = slot_of(e.name);
            for (std::uint8_t taken; (taken = index.slot[slot]) != 0; slot = (slot + 1) & kSlotMask) {
                // Two slices naming one filter: the second could never be found.
                if (std::string_view(index.text[taken - 1], index.size[taken - 1]) == e.name) std::abort();
            }
            index.slot[slot] = static_cast<std::uint8_t>(index.count + 1);
            std::memcpy(index.text[index.count], e.name.data(), e.name.size());
            index.size[index.count] = static_cast<std::uint8_t>(e.name.size());
            index.filter[index.count] = &e.filter;
            ++index.count;
        }
    }
    return index;
}

// Built as the library loads (the slices are constant data by then), so that
// a lookup pays no check for a first use.
const FilterIndex kIndex = join_slices();

// The slices searched one by one: only for a lookup made while the library
// is still loading, before kIndex is built.
[[gnu::cold, gnu::noinline]] const FilterSpec* find_while_loading(std::string_view name) {
    for (const auto slice : kSlices) {
        for (const FilterEntry& e : slice()) {
            if (e.name == name) return &e.filter;
        }
    }
    return nullptr;
}

// Whether `name` (1 to kWidth - 1 bytes) is the zero-padded `want`, up to
// `want`'s length: two words of the name's own bytes, overlapping where it
// is short, against the same offsets of the candidate.
bool same_prefix(std::string_view name, const char* want) {
    const auto same = [&]<class W>(W) {
        const std::size_t at[2] = {0, name.size() - sizeof(W)};
        for (std::size_t o : at) {
            W a, b;
            std::memcpy(&a, name.data() + o, sizeof(W));
            std::memcpy(&b, want + o, sizeof(W));
            if (a != b) return false;
        }
        return true;
    };
    if (name.size() >= 8) return same(std::uint64_t{});
    if (name.size() >= 4) return same(std::uint32_t{});
    if (name.size() >= 2) return same(std::uint16_t{});
    return name[0] == want[0];
}

}  // namespace

const FilterSpec* find_builtin_filter(std::string_view name) {
    if (name.empty() || name.size() >= kWidth) return nullptr;
    std::size_t slot = slot_of(name);
    for (std::uint8_t entry; (entry = kIndex.slot[slot]) != 0; slot = (slot + 1) & kSlotMask) {
        // The length check rules out a longer candidate that merely starts the same.
        if (kIndex.size[entry - 1] == name.size() && same_prefix(name, kIndex.text[entry - 1]))
            return kIndex.filter[entry - 1];
    }
    if (kIndex.count == 0) [[unlikely]]
        return find_while_loading(name);
    return nullptr;
}

}  // namespace vantrel::engine
