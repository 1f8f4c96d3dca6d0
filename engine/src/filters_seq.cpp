// Filters over sequences and maps.
#include <algorithm>
#include <optional>
#include <unordered_set>

#include "filter_table.h"
#include "filters_common.h"
#include "text.h"
#include "value_internal.h"

namespace vantrel::engine::builtin {

namespace {

// Builds a two-item list from a key and its value, the shape of each entry that items and dictsort
// return.
Value pair(Value a, Value b) { return Value::make_list(List{std::move(a), std::move(b)}); }

// Whether parse_attr_path reads `attribute` as one key: no dot, not an index.
bool is_plain_key(std::string_view attribute) {
    // A dot makes the name a path of several steps, so it is not a single key.
    if (attribute.find('.') != std::string_view::npos) return false;
    // A name made only of digits, such as "3", is read as a list index and so is not plain, while
    // "x3" is plain.
    return attribute.empty() ||
           !std::all_of(attribute.begin(), attribute.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Returns an empty optional, not an error, when the attribute was not passed or is none, so
// callers can treat "no attribute" as "use the item itself". Errors from parse_attr_path are
// passed through unchanged.
std::expected<std::optional<AttrPath>, Error> optional_path(const Value* attribute) {
    if (attribute == nullptr || attribute->is_none()) return std::optional<AttrPath>{};
    auto p = parse_attr_path(*attribute);
    if (!p) return std::unexpected(p.error());
    return std::optional<AttrPath>(std::move(*p));
}

// The key an item sorts or groups by: the attribute (if any), case-folded
// unless case-sensitive.
Result key_of(Context& ctx, const Value& item, const std::optional<AttrPath>& path, bool case_sensitive,
              const Value* fallback = nullptr) {
    // With no path, the item itself is the key. An undefined item fails here rather than taking
    // part in a comparison.
    if (!path) {
        if (item.is_undefined()) return fail_undefined();
        return case_sensitive ? item : fold_case(item);
    }
    // The fallback is used by follow when a step of the path is missing. An error from follow is
    // returned unchanged, and an undefined result fails instead of becoming a key.
    auto key = follow(ctx, item, *path, fallback);
    if (!key) return key;
    if (key->is_undefined()) return fail_undefined();
    if (case_sensitive) return key;
    return fold_case(*key);
}

// The arguments are bound as (default_value, boolean), and boolean defaults to false.
Result f_default(Context&, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"default_value", "boolean"}, "default");
    if (!b) return std::unexpected(b.error());
    auto boolean = args::to_bool((*b)[1], false);
    if (!boolean) return std::unexpected(boolean.error());
    // Undefined input always takes the default. With boolean=true, any falsy input takes it too.
    // For example, "" with boolean=true gives the default, while "" alone is returned unchanged.
    bool use_default = input.is_undefined();
    if (!use_default && *boolean) {
        auto t = truthy(input);
        if (!t) return std::unexpected(t.error());
        use_default = !*t;
    }
    if (!use_default) return input;
    // When no default_value was passed, an empty string stands in.
    return b->has(0) ? *(*b)[0] : Value(std::string());
}

// The attribute name is required and is read as a string, so a non-string argument fails in
// to_str.
Result f_attr(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"name"}, "attr");
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing("attr", "name"));
    auto name = args::to_str((*b)[0], "", "name");
    if (!name) return std::unexpected(name.error());
    // Only objects have attributes; `attr` never falls back to map keys.
    if (!input.is_object()) return Value::undefined();
    return ctx.get_attribute(input, *name);
}

// The arguments of batch and slice: a required count and what fills the
// last part (null unless given).
struct CountAndFill {
    // The number of items per batch or the number of slices, read as an integer from the first
    // argument.
    std::int64_t count;
    // Points at the fill_with argument, or is null when that argument was not given, in which case
    // the last part is left short.
    const Value* fill;
};

std::expected<CountAndFill, Error> count_and_fill(const CallArgs& args, std::string_view name,
                                                  std::string_view count_name) {
    auto b = args::bind(args, {count_name, "fill_with"}, name);
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing(name, count_name));
    auto count = args::to_int((*b)[0], 0, count_name);
    if (!count) return std::unexpected(count.error());
    // A missing count has already failed above, so only fill_with is optional.
    return CountAndFill{*count, b->given(1) ? (*b)[1] : nullptr};
}

Result f_batch(Context& ctx, const Value& input, const CallArgs& args) {
    auto a = count_and_fill(args, "batch", "linecount");
    if (!a) return std::unexpected(a.error());
    const std::int64_t linecount = a->count;
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    List out;
    List current;
    // The full batch is pushed only when the next item arrives, so a batch that is exactly full at
    // the end is pushed by the block below. For example, 5 items with linecount 2 give
    // [a,b],[c,d],[e].
    for (const Value& item : **items) {
        if (static_cast<std::int64_t>(current.size()) == linecount) {
            out.push_back(Value::make_list(std::move(current)));
            // The moved-from list is reset explicitly before it is reused for the next batch.
            current = {};
        }
        current.push_back(item);
    }
    // The trailing batch is the only one that can be short, so it is the only one that gets
    // padded.
    if (!current.empty()) {
        if (a->fill != nullptr && static_cast<std::int64_t>(current.size()) < linecount) {
            // With linecount 2 and the trailing batch [e], one copy of fill is added, giving
            // [e,x].
            const auto missing = static_cast<std::size_t>(linecount) - current.size();
            // Padding is the one place a short input could ask for a huge list.
            if (missing > ctx.limits().max_range_length) {
                // The limit is checked before the insert, so no oversized list is ever allocated.
                return fail(ErrorKind::LimitExceeded, "list or map too large");
            }
            current.insert(current.end(), missing, *a->fill);
        }
        // A trailing batch that is already full, or has no fill, is pushed as it is.
        out.push_back(Value::make_list(std::move(current)));
    }
    return Value::make_list(std::move(out));
}

Result f_slice(Context& ctx, const Value& input, const CallArgs& args) {
    auto a = count_and_fill(args, "slice", "slices");
    if (!a) return std::unexpected(a.error());
    const std::int64_t slices = a->count;
    // Zero slices would divide by zero when the length is split below, so it is reported as that
    // error kind.
    if (slices == 0) return fail(ErrorKind::DivisionByZero, "slice count must not be zero");
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    const List& seq = **items;
    List out;
    // A negative count gives an empty list. This happens before the limit check and does not touch
    // the items.
    if (slices < 0) return Value::make_list(std::move(out));
    // Each slice adds a list even when the input is empty, so the count itself is bounded.
    if (static_cast<std::uint64_t>(slices) > ctx.limits().max_range_length) {
        return fail(ErrorKind::LimitExceeded, "list or map too large");
    }
    const auto length = static_cast<std::int64_t>(seq.size());
    // Every slice gets `per` items, and the first `with_extra` slices get one more.
    const std::int64_t per = length / slices;
    // For example, 7 items in 3 slices gives per = 2 and with_extra = 1.
    const std::int64_t with_extra = length % slices;
    std::int64_t offset = 0;
    for (std::int64_t n = 0; n < slices; ++n) {
        // `offset` counts the extra items handed out so far. In the 7/3 example this gives the
        // ranges [0,3), [3,5) and [5,7).
        const std::int64_t start = offset + n * per;
        if (n < with_extra) ++offset;
        const std::int64_t end = offset + (n + 1) * per;
        List part(seq.begin() + start, seq.begin() + end);
        // Slices without an extra item are padded by one fill, so every slice matches the longest.
        // In 7/3 with fill x, slices 1 and 2 become three items each.
        if (a->fill != nullptr && n >= with_extra) part.push_back(*a->fill);
        out.push_back(Value::make_list(std::move(part)));
    }
    return Value::make_list(std::move(out));
}

// One item with the key it sorts by.
struct Keyed {
    // The value compared for ordering, which is already case-folded unless the sort is
    // case-sensitive.
    Value key;
    // The value placed in the result, which may differ from the key, for example a (key, value)
    // pair in dictsort.
    Value item;
};

// The items in key order (stable, so equal keys keep their input order), as sort
// and dictsort return them.
Result sorted_by_key(std::vector<Keyed>& entries, bool reverse) {
    // Reverse swaps the operands instead of reversing the sorted list. Equal keys therefore still
    // keep their input order when reversed. less returns an expected, so a failed comparison
    // between keys of unlike types makes stable_sort report that error.
    auto sorted = stable_sort(
        entries, [&](const Keyed& a, const Keyed& b) { return reverse ? less(b.key, a.key) : less(a.key, b.key); });
    if (!sorted) return std::unexpected(sorted.error());
    List out;
    out.reserve(entries.size());
    // The items are moved out of the caller's vector, so `entries` holds hollow items afterwards
    // and must not be read again.
    for (auto& e : entries) out.push_back(std::move(e.item));
    return Value::make_list(std::move(out));
}

// The arguments are bound as (case_sensitive, by, reverse), and both flags default to false.
Result f_dictsort(Context&, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"case_sensitive", "by", "reverse"}, "dictsort");
    if (!b) return std::unexpected(b.error());
    auto case_sensitive = args::to_bool((*b)[0], false);
    if (!case_sensitive) return std::unexpected(case_sensitive.error());
    auto by = args::to_str((*b)[1], "key", "by");
    if (!by) return std::unexpected(by.error());
    // Only "key" and "value" are accepted. Any other string fails before the input is looked at.
    if (*by != "key" && *by != "value")
        return fail(ErrorKind::BadArgument, "you can only sort by either \"key\" or \"value\"");
    auto reverse = args::to_bool((*b)[2], false);
    if (!reverse) return std::unexpected(reverse.error());
    // Only maps can be sorted this way. A list of pairs is rejected with the type name in the
    // message.
    if (!input.is_map())
        return fail(ErrorKind::InvalidOperation, "dictsort expects a map, not " + std::string(type_name(input)));
    // Each key is copied into the pair (and, sorting by key, into the sort key).
    if (!charge_key_bytes(input.as_map()) || !charge_key_bytes(input.as_map()))
        return std::unexpected(detail::budget::overrun_error());
    // There is one entry per map entry, so reserving avoids regrowth.
    std::vector<Keyed> entries;
    entries.reserve(input.as_map().size());
    const bool by_key = *by == "key";
    for (const auto& [k, v] : input.as_map()) {
        // Sorting by key uses the key string. Sorting by value uses the value, which can be of any
        // kind and is compared by less.
        Value sort_key = by_key ? Value(k) : v;
        // An undefined value fails rather than sorting among defined ones.
        if (sort_key.is_undefined()) return fail_undefined();
        // The sort key may be case-folded, but the pair keeps the key and value exactly as stored.
        entries.push_back({*case_sensitive ? sort_key : fold_case(sort_key), pair(Value(k), v)});
    }
    return sorted_by_key(entries, *reverse);
}

// The arguments are bound as (reverse, case_sensitive, attribute).
Result f_sort(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"reverse", "case_sensitive", "attribute"}, "sort");
    if (!b) return std::unexpected(b.error());
    auto reverse = args::to_bool((*b)[0], false);
    if (!reverse) return std::unexpected(reverse.error());
    auto case_sensitive = args::to_bool((*b)[1], false);
    if (!case_sensitive) return std::unexpected(case_sensitive.error());
    // A comma-separated attribute list sorts by each in turn.
    std::vector<AttrPath> paths;
    // With no attribute `paths` stays empty, and each item is its own key.
    if (b->given(2)) {
        const Value& attribute = *(*b)[2];
        if (attribute.is_string()) {
            // Each comma-separated part becomes its own path. For example, "last,first" makes the
            // key [last, first], so ties on last are broken by first.
            for (std::string_view part : text::split(attribute.as_string(), ",")) {
                auto p = parse_attr_path(Value(part));
                if (!p) return std::unexpected(p.error());
                paths.push_back(std::move(*p));
            }
        } else {
            // A non-string attribute, such as an integer index, is a single path.
            auto p = parse_attr_path(attribute);
            if (!p) return std::unexpected(p.error());
            paths.push_back(std::move(*p));
        }
    }
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    std::vector<Keyed> entries;
    entries.reserve((*items)->size());
    for (const Value& item : **items) {
        Value key;
        if (paths.empty()) {
            // Without an attribute there is no undefined check here, unlike in key_of.
            key = *case_sensitive ? item : fold_case(item);
        } else {
            List keys;
            for (const AttrPath& path : paths) {
                auto k = key_of(ctx, item, path, *case_sensitive);
                if (!k) return k;
                keys.push_back(std::move(*k));
            }
            // A single path keys by its value directly rather than by a one-item list.
            key = keys.size() == 1 ? std::move(keys.front()) : Value::make_list(std::move(keys));
        }
        entries.push_back({std::move(key), item});
    }
    return sorted_by_key(entries, *reverse);
}

// The (case_sensitive, attribute) arguments of unique, min and max, and the
// items they go over.
struct KeyedItems {
    // False unless given; when false, keys are case-folded before they are compared.
    bool case_sensitive;
    // Empty when no attribute was given, in which case items are keyed by themselves.
    std::optional<AttrPath> path;
    // The input's items as iterate returns them, shared rather than rebuilt.
    std::shared_ptr<const List> items;
};

// The arguments are bound as (case_sensitive, attribute). The input is iterated only after both
// arguments have been read without error.
std::expected<KeyedItems, Error> keyed_items(const Value& input, const CallArgs& args, std::string_view name) {
    auto b = args::bind(args, {"case_sensitive", "attribute"}, name);
    if (!b) return std::unexpected(b.error());
    auto case_sensitive = args::to_bool((*b)[0], false);
    if (!case_sensitive) return std::unexpected(case_sensitive.error());
    auto path = optional_path((*b)[1]);
    if (!path) return std::unexpected(path.error());
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    return KeyedItems{*case_sensitive, std::move(*path), std::move(*items)};
}

// Short lists (the usual case) compare keys directly; long ones hash.
constexpr std::size_t kSmallUnique = 32;

// Only called with at most kSmallUnique items, so `seen_count` never exceeds the fixed array of
// kSmallUnique pointers.
Result unique_small(Context& ctx, const KeyedItems& k) {
    const std::size_t n = k.items->size();
    // Keys of the items kept so far. A key that is the item itself (no
    // attribute, nothing to fold: the usual tags) is pointed at rather than
    // copied; other keys live in `made`, reserved before its first key so
    // that pointers into it stay valid.
    const Value* seen_keys[kSmallUnique];
    // The number of pointers in use in seen_keys, which equals the number of items kept so far.
    std::size_t seen_count = 0;
    // At most n keys are made, and `made` is reserved for n before the first push. back() pointers
    // therefore never move.
    List made;
    List out;
    out.reserve(n);
    for (const Value& item : *k.items) {
        const Value* key = &item;
        // Here the item is already its own key, so it is pointed at and not copied.
        if (!k.path && (k.case_sensitive || folds_to_itself(item))) {
            if (item.is_undefined()) return fail_undefined();
        } else {
            auto made_key = key_of(ctx, item, k.path, k.case_sensitive);
            if (!made_key) return made_key;
            if (made.empty()) made.reserve(n);
            made.push_back(std::move(*made_key));
            key = &made.back();
        }
        // Lists, maps and objects are refused as keys, so each comparison below is between simple
        // values.
        if (key->is_list() || key->is_map() || key->is_object()) {
            return fail(ErrorKind::InvalidOperation, "unhashable type: " + std::string(type_name(*key)));
        }
        const auto same = [&](const Value* seen) {
            // Two strings are compared directly, which skips the general equals.
            if (seen->is_string() && key->is_string()) return seen->as_string() == key->as_string();
            return equals(*seen, *key);
        };
        // The key is linear-scanned against every key kept so far. The first item with a key wins,
        // and the output keeps input order.
        if (std::none_of(seen_keys, seen_keys + seen_count, same)) {
            seen_keys[seen_count++] = key;
            out.push_back(item);
        }
    }
    return Value::make_list(std::move(out));
}

Result unique_hashed(Context& ctx, const KeyedItems& k) {
    std::unordered_set<std::string> seen;
    // The set is sized to the item count.
    seen.reserve(k.items->size());  // no rehashing: a million keys rehashed cost a third more
    List out;
    for (const Value& item : *k.items) {
        auto key = key_of(ctx, item, k.path, k.case_sensitive);
        if (!key) return key;
        // hash_key turns the key into a string that equal keys share. Its error, for a key it
        // cannot hash, is returned.
        auto h = hash_key(*key);
        if (!h) return std::unexpected(h.error());
        // Only the first item with a given key is kept, so the output keeps input order like
        // unique_small does.
        if (seen.insert(std::move(*h)).second) out.push_back(item);
    }
    return Value::make_list(std::move(out));
}

Result f_unique(Context& ctx, const Value& input, const CallArgs& args) {
    auto k = keyed_items(input, args, "unique");
    if (!k) return std::unexpected(k.error());
    // Inputs of up to 32 items use the pairwise scan, and longer ones use the hash set.
    return k->items->size() <= kSmallUnique ? unique_small(ctx, *k) : unique_hashed(ctx, *k);
}

Result min_or_max(Context& ctx, const Value& input, const CallArgs& args, bool want_max, std::string_view name) {
    auto k = keyed_items(input, args, name);
    if (!k) return std::unexpected(k.error());
    // An empty input gives undefined, not an error. This also means `best` is set before it is
    // read below.
    if (k->items->empty()) return Value::undefined();
    const Value* best = nullptr;
    Value best_key;
    for (const Value& item : *k->items) {
        auto key = key_of(ctx, item, k->path, k->case_sensitive);
        if (!key) return key;
        if (best != nullptr) {
            // The comparison is strict, so a tie keeps the earlier item. For example, max over
            // items with keys 1, 3, 3 returns the first item keyed 3.
            auto better = want_max ? less(best_key, *key) : less(*key, best_key);
            if (!better) return std::unexpected(better.error());
            if (!*better) continue;
        }
        // The first item is always taken as best. Later ones replace it only when their key is
        // strictly better.
        best = &item;
        best_key = std::move(*key);
    }
    // `best` points into the shared item list, which is still held by `k`.
    return *best;
}

Result f_min(Context& ctx, const Value& input, const CallArgs& args) {
    return min_or_max(ctx, input, args, false, "min");
}
Result f_max(Context& ctx, const Value& input, const CallArgs& args) {
    return min_or_max(ctx, input, args, true, "max");
}

// The arguments are bound as (attribute, default, case_sensitive), and attribute is required.
Result f_groupby(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"attribute", "default", "case_sensitive"}, "groupby");
    if (!b) return std::unexpected(b.error());
    if (!b->has(0)) return std::unexpected(args::missing("groupby", "attribute"));
    auto path = parse_attr_path(*(*b)[0]);
    if (!path) return std::unexpected(path.error());
    // The default value is used by follow when an item lacks the attribute. It is null when no
    // default was passed.
    const Value* fallback = b->given(1) ? (*b)[1] : nullptr;
    auto case_sensitive = args::to_bool((*b)[2], false);
    if (!case_sensitive) return std::unexpected(case_sensitive.error());
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    struct Entry {
        Value key;
        Value shown;  // the key as written, for the group's label
        Value item;
    };
    std::vector<Entry> entries;
    for (const Value& item : **items) {
        // The reached value is kept unfolded as `shown`, to label the group.
        auto shown = follow(ctx, item, *path, fallback);
        if (!shown) return shown;
        // An item whose attribute is undefined, even after any default, fails the whole filter.
        if (shown->is_undefined()) return fail_undefined();
        // Grouping and ordering use the folded key, unless the filter is case-sensitive.
        Value key = *case_sensitive ? *shown : fold_case(*shown);
        entries.push_back({std::move(key), std::move(*shown), item});
    }
    // A stable sort gives groups in ascending key order, with each group's members in input order.
    auto sorted = stable_sort(entries, [](const Entry& a, const Entry& b) { return less(a.key, b.key); });
    if (!sorted) return std::unexpected(sorted.error());
    List out;
    for (std::size_t i = 0; i < entries.size();) {
        // `j` runs to the end of the run of equal keys. For example, with case-insensitive keys
        // "A", "a" and "b", the groups are ("A", [first, second]) and ("b", [third]).
        std::size_t j = i + 1;
        while (j < entries.size() && equals(entries[j].key, entries[i].key)) ++j;
        List members;
        for (std::size_t k = i; k < j; ++k) members.push_back(std::move(entries[k].item));
        // Each group is a (grouper, list) pair; the label keeps the case of its first member.
        out.push_back(make_group(std::move(entries[i].shown), Value::make_list(std::move(members))));
        // The next group starts where this run ended, so each entry is visited once.
        i = j;
    }
    return Value::make_list(std::move(out));
}

// first and last: of a string its first or last character, of a map its
// first or last key, else its first or last item; undefined when empty.
template <bool last>
Result end_item(Context&, const Value& input, const CallArgs& args) {
    // first and last take no arguments, and the error message names whichever filter was called.
    if (auto ok = args::none_allowed(args, last ? "last" : "first"); !ok) return std::unexpected(ok.error());
    if (input.is_string()) {
        const std::string_view s = input.as_string();
        if constexpr (last) {
            // text::at with -1 gives the last character and is empty for an empty string.
            auto c = text::at(s, -1);
            if (!c) return Value::undefined();
            return Value(*c);
        }
        if (s.empty()) return Value::undefined();
        // The length of the first character is found by decoding, so a multi-byte first character
        // is returned whole.
        return char_at(s, 0, text::decode(s, 0).size);
    }
    if (input.is_map()) {
        const Map& m = input.as_map();
        if (m.empty()) return Value::undefined();
        // The first or last key is taken in the map's own iteration order.
        return Value(last ? m.rbegin()->first : m.begin()->first);
    }
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    if ((*items)->empty()) return Value::undefined();
    // Other inputs go through iterate, and a kind it cannot iterate fails there.
    return last ? (*items)->back() : (*items)->front();
}

Result f_items(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "items"); !ok) return std::unexpected(ok.error());
    // An undefined input gives an empty list instead of an error.
    if (input.is_undefined()) return Value::make_list({});
    if (!input.is_map()) return fail(ErrorKind::InvalidOperation, "can only get item pairs from a map");
    // Each key is copied into its pair, so the key bytes are charged before any copying.
    if (!charge_key_bytes(input.as_map())) return std::unexpected(detail::budget::overrun_error());
    List out;
    out.reserve(input.as_map().size());
    for (const auto& [k, v] : input.as_map()) out.push_back(pair(Value(k), v));
    return Value::make_list(std::move(out));
}

// The appending form of join writes straight into `out`, which may already hold earlier text.
std::expected<void, Error> a_join(Context& ctx, const Value& input, const CallArgs& args, std::string& out) {
    auto b = args::bind(args, {"d", "attribute"}, "join");
    if (!b) return std::unexpected(b.error());
    // The separator is the text of `d`, and is empty when `d` is not given.
    const std::string sep = b->has(0) ? to_text(*(*b)[0]) : std::string();
    auto path = optional_path((*b)[1]);
    if (!path) return std::unexpected(path.error());
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    // Size checks measure only what this call appended, not the text already in `out`.
    const std::size_t start = out.size();
    bool first = true;
    for (const Value& item : **items) {
        // A separator goes before every item except the first, so one item gives no separator.
        if (!first) out += sep;
        first = false;
        if (*path) {
            auto v = follow(ctx, item, **path);
            if (!v) return std::unexpected(std::move(v.error()));
            if (v->is_undefined()) return fail_undefined();
            out += to_text(*v);
        } else {
            if (item.is_undefined()) return fail_undefined();
            // Strings are appended as they are. Other values go through append_printed.
            if (item.is_string())
                out += item.as_string();
            else
                append_printed(out, item);
        }
        // The comparison is cheap and comes first, so check_size runs only once the output has
        // passed the limit.
        if (out.size() - start > ctx.limits().max_output_size) {
            if (auto ok = check_size(ctx, out.size() - start); !ok) return std::unexpected(ok.error());
        }
    }
    return {};
}

// `join` under autoescape, as markupsafe joins: when the separator or an
// item is a safe string, the rest are escaped and the result is safe.
// Empty when nothing is safe (the plain join applies).
std::expected<std::optional<Value>, Error> join_autoescaped(Context& ctx, const Value& input, const CallArgs& args) {
    auto b = args::bind(args, {"d", "attribute"}, "join");
    if (!b) return std::unexpected(b.error());
    auto path = optional_path((*b)[1]);
    if (!path) return std::unexpected(path.error());
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    List parts;
    parts.reserve((*items)->size());
    // A safe separator alone is enough to make the whole result safe.
    bool any_safe = b->has(0) && is_safe(*(*b)[0]);
    for (const Value& item : **items) {
        if (*path) {
            auto v = follow(ctx, item, **path);
            if (!v) return std::unexpected(std::move(v.error()));
            parts.push_back(std::move(*v));
        } else {
            parts.push_back(item);
        }
        // Undefined, whether it is the item itself or the value it leads to, fails the join.
        if (parts.back().is_undefined()) return fail_undefined();
        any_safe = any_safe || is_safe(parts.back());
    }
    // When neither the separator nor any part is safe, the caller falls back to the plain join.
    if (!any_safe) return std::nullopt;
    std::string sep;
    // The separator is escaped once and then reused between all the parts.
    if (b->has(0)) append_escaped_unless_safe(sep, *(*b)[0]);
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        append_escaped_unless_safe(out, parts[i]);
        // The size is checked after each part, so growth stops as soon as the limit is crossed.
        if (auto ok = check_size(ctx, out.size()); !ok) return std::unexpected(ok.error());
    }
    return safe_text(std::move(out));
}

Result f_join(Context& ctx, const Value& input, const CallArgs& args) {
    // Under autoescape the safe-aware join is tried first. Its empty result means "not applicable"
    // rather than failure.
    if (ctx.autoescape()) {
        auto safe = join_autoescaped(ctx, input, args);
        if (!safe) return std::unexpected(std::move(safe.error()));
        if (*safe) return std::move(**safe);
    }
    std::string out;
    if (auto ok = a_join(ctx, input, args, out); !ok) return std::unexpected(std::move(ok.error()));
    // The plain join result is unmarked text, escaped later when printed.
    return Result(std::in_place, std::move(out));
}

Result f_length(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "length"); !ok) return std::unexpected(ok.error());
    switch (input.kind()) {
        // Strings count characters as text::length counts them, not bytes.
        case Kind::String: return Value(static_cast<std::int64_t>(text::length(input.as_string())));
        case Kind::List: return Value(static_cast<std::int64_t>(input.as_list().size()));
        case Kind::Map: return Value(static_cast<std::int64_t>(input.as_map().size()));
        // Numbers, none, undefined and objects have no length and fail.
        default: return fail(ErrorKind::InvalidOperation, std::string(type_name(input)) + " has no length");
    }
}

Result f_list(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "list"); !ok) return std::unexpected(ok.error());
    // A list is returned unchanged, with no copy of its items.
    if (input.is_list()) return input;
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    // Anything else iterable becomes the list iterate produced.
    return Value(*items);
}

Result f_reverse(Context&, const Value& input, const CallArgs& args) {
    if (auto ok = args::none_allowed(args, "reverse"); !ok) return std::unexpected(ok.error());
    // A string is reversed by slicing with step -1, and keep_safe carries over the input's safe
    // mark.
    if (input.is_string())
        return keep_safe(input, Value(text::slice(input.as_string(), std::nullopt, std::nullopt, -1)));
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    // Other inputs are iterated and their items copied in reverse order.
    List out((*items)->rbegin(), (*items)->rend());
    return Value::make_list(std::move(out));
}

Result f_map(Context& ctx, const Value& input, const CallArgs& args) {
    // A falsy input gives an empty list before anything is iterated or any argument is checked.
    auto truth = truthy(input);
    if (!truth) return std::unexpected(truth.error());
    if (!*truth) return Value::make_list({});
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    List out;
    out.reserve((*items)->size());
    // Attribute mode applies only when there are no positional arguments and one keyword is named
    // attribute. Otherwise the first positional argument names a filter.
    const bool by_attribute =
        args.positional.empty() &&
        std::any_of(args.keyword.begin(), args.keyword.end(), [](const auto& kw) { return kw.first == "attribute"; });
    if (by_attribute) {
        auto b = args::bind(args, {"attribute", "default"}, "map");
        if (!b) return std::unexpected(b.error());
        const Value& attribute = *(*b)[0];
        const Value* fallback = b->given(1) ? (*b)[1] : nullptr;
        // A plain key of records (`attribute='tag'`, the usual use) is looked up
        // directly, as reach() would; anything else takes the full path.
        const bool plain_key = attribute.is_string() && is_plain_key(attribute.as_string());
        // The path is parsed lazily, on the first item that the plain-key shortcut cannot handle.
        std::optional<AttrPath> path;
        // A missing key needs something to point at, and this shared undefined serves every such
        // lookup.
        static const Value undefined = Value::undefined();
        // Each value reached is copied once, straight into the result.
        Value held;
        for (const Value& item : **items) {
            // A map item with a plain key is looked up directly by that key.
            if (plain_key && item.is_map()) {
                const Map& m = item.as_map();
                const auto it = m.find(attribute.as_string());
                const Value* at = it == m.end() ? &undefined : &it->second;
                // The default replaces a value that is missing or undefined. Without a default,
                // undefined is kept in the result.
                out.push_back(fallback != nullptr && at->is_undefined() ? *fallback : *at);
                continue;
            }
            if (!path) {
                auto parsed = parse_attr_path(attribute);
                if (!parsed) return std::unexpected(parsed.error());
                path = std::move(*parsed);
            }
            // reach may build its value in `held` and return a pointer to it, so the value is
            // copied out at once.
            auto at = reach(ctx, item, *path, held, fallback);
            if (!at) return std::unexpected(std::move(at.error()));
            out.push_back(**at);
        }
        return Value::make_list(std::move(out));
    }
    // With no attribute keyword there must be a filter name.
    if (args.positional.empty()) return fail(ErrorKind::MissingArgument, "map requires a filter argument");
    auto name = args::to_str(&args.positional.front(), "", "filter name");
    if (!name) return std::unexpected(name.error());
    const std::string filter(*name);
    // The arguments after the filter name, and all keywords, are passed to every call of that
    // filter.
    const CallArgs rest{args.positional.subspan(1), args.keyword};
    for (const Value& item : **items) {
        auto v = ctx.apply_filter(filter, item, rest);
        // The first failing call ends the whole map with its error.
        if (!v) return v;
        out.push_back(std::move(*v));
    }
    return Value::make_list(std::move(out));
}

// select/reject/selectattr/rejectattr: keep items whose (attribute's) test
// result equals `keep`.
Result select_or_reject(Context& ctx, const Value& input, const CallArgs& args, bool keep, bool by_attribute,
                        std::string_view name) {
    auto truth = truthy(input);
    if (!truth) return std::unexpected(truth.error());
    // A falsy input gives an empty list before any argument is checked.
    if (!*truth) return Value::make_list({});
    std::size_t off = 0;
    std::optional<AttrPath> path;
    // The attribute variants take the attribute name as the first positional argument, and the
    // test name follows it.
    if (by_attribute) {
        if (args.positional.empty()) {
            return fail(ErrorKind::MissingArgument, std::string(name) + " requires an attribute name");
        }
        auto p = parse_attr_path(args.positional.front());
        if (!p) return std::unexpected(p.error());
        path = std::move(*p);
        off = 1;
    }
    std::optional<std::string> test;
    CallArgs rest;
    // When a test name is present, the remaining positionals and all keywords go to the test.
    if (args.positional.size() > off) {
        auto t = args::to_str(&args.positional[off], "", "test name");
        if (!t) return std::unexpected(t.error());
        test = std::string(*t);
        rest = CallArgs{args.positional.subspan(off + 1), args.keyword};
    } else if (!args.keyword.empty()) {
        return fail(ErrorKind::BadArgument, std::string(name) + " got an unexpected keyword argument '" +
                                                std::string(args.keyword.front().first) + "'");
    }
    auto items = iterate(input);
    if (!items) return std::unexpected(items.error());
    List out;
    for (const Value& item : **items) {
        // With no path, the test subject is the item itself.
        auto subject = follow_if(ctx, item, path);
        if (!subject) return subject;
        bool passed;
        if (test) {
            auto r = ctx.apply_test(*test, *subject, rest);
            if (!r) return std::unexpected(r.error());
            passed = *r;
        } else {
            // Without a test, the subject's truthiness decides.
            auto r = truthy(*subject);
            if (!r) return std::unexpected(r.error());
            passed = *r;
        }
        // select and selectattr keep passing items, and reject and rejectattr keep failing ones.
        // In every case the whole item is returned, not the subject.
        if (passed == keep) out.push_back(item);
    }
    return Value::make_list(std::move(out));
}

Result f_select(Context& ctx, const Value& input, const CallArgs& args) {
    return select_or_reject(ctx, input, args, true, false, "select");
}
Result f_reject(Context& ctx, const Value& input, const CallArgs& args) {
    return select_or_reject(ctx, input, args, false, false, "reject");
}
Result f_selectattr(Context& ctx, const Value& input, const CallArgs& args) {
    return select_or_reject(ctx, input, args, true, true, "selectattr");
}
Result f_rejectattr(Context& ctx, const Value& input, const CallArgs& args) {
    return select_or_reject(ctx, input, args, false, true, "rejectattr");
}

}  // namespace

// The table of sequence filters by name. Some names share a function, such as count and length, or
// d and default. join also registers its appending form.
std::span<const FilterEntry> sequence_filters() {
    static constexpr FilterEntry kSlice[] = {
        filter("attr", f_attr),
        filter("batch", f_batch),
        filter("count", f_length),
        lenient_filter("d", f_default),
        lenient_filter("default", f_default),
        filter("dictsort", f_dictsort),
        filter("first", end_item<false>),
        filter("groupby", f_groupby),
        lenient_filter("items", f_items),
        filter("join", f_join, a_join),
        filter("last", end_item<true>),
        filter("length", f_length),
        filter("list", f_list),
        filter("map", f_map),
        filter("max", f_max),
        filter("min", f_min),
        filter("reject", f_reject),
        filter("rejectattr", f_rejectattr),
        filter("reverse", f_reverse),
        filter("select", f_select),
        filter("selectattr", f_selectattr),
        filter("slice", f_slice),
        filter("sort", f_sort),
        filter("unique", f_unique),
    };
    // valid_slice checks the table at compile time, so a table it rejects does not build.
    static_assert(valid_slice(kSlice));
    return kSlice;
}

}  // namespace vantrel::engine::builtin
