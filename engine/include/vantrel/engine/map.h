#pragma once
// The engine's map: string keys in unsigned byte order, held as one sorted
// vector of (key, value) entries.
//
// A render context is mostly small records read by key and walked in order;
// one contiguous block costs one allocation per record instead of one per
// key, and a lookup reads neighbouring entries instead of chasing nodes.
// The price is that inserting a key in the middle moves the entries after
// it, so building goes through one of two linear-log paths:
//   - keys arriving in ascending order append (try_emplace and friends check
//     the last key first), or
//   - keys arriving in any order are collected in an Entries vector and
//     handed to from_entries(), which sorts once and drops duplicates.
// Single inserts at arbitrary places stay correct but cost O(size) each;
// keep them for maps whose size the template text bounds.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace vantrel::engine {

namespace keys {

// Equality of two (short) keys without a call to memcmp. Keys that match are
// read in full: a few word loads (the last ones overlapping) rather than a
// loop over bytes.
inline bool equal(std::string_view a, std::string_view b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* x = a.data();
    const char* y = b.data();
    const auto load8 = [](const char* p) {
        std::uint64_t w;
        std::memcpy(&w, p, 8);
        return w;
    };
    const auto load4 = [](const char* p) {
        std::uint32_t w;
        std::memcpy(&w, p, 4);
        return w;
    };
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8) {
            if (load8(x + i) != load8(y + i)) return false;
        }
        return load8(x + n - 8) == load8(y + n - 8);
    }
    if (n >= 4) return load4(x) == load4(y) && load4(x + n - 4) == load4(y + n - 4);
    if (n == 0) return true;
    // One to three bytes: first, middle and last cover them all.
    return x[0] == y[0] && x[n / 2] == y[n / 2] && x[n - 1] == y[n - 1];
}

// Byte order, bytes compared unsigned (as std::string compares). Keys
// usually differ early, so an inline loop beats a call to memcmp.
inline bool less(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]);
    }
    return a.size() < b.size();
}

}  // namespace keys

// Which entry survives when a bulk build meets one key several times:
// the first, as repeated emplace() would leave it, or the last, as repeated
// insert_or_assign() would.
enum class DuplicateKeys : std::uint8_t { KeepFirst, KeepLast };

template <class V>
class FlatMap {
public:
    using key_type = std::string;
    using mapped_type = V;
    // Keys are not const (a bulk build sorts entries in place); changing one
    // through an iterator would break the order every lookup relies on.
    using value_type = std::pair<std::string, V>;
    using Entries = std::vector<value_type>;
    using iterator = typename Entries::iterator;
    using const_iterator = typename Entries::const_iterator;
    using reverse_iterator = typename Entries::reverse_iterator;
    using const_reverse_iterator = typename Entries::const_reverse_iterator;
    using size_type = std::size_t;

    FlatMap() = default;
    // Repeated keys keep the first, as std::map's list constructor does.
    FlatMap(std::initializer_list<value_type> init) : entries_(init) { settle(DuplicateKeys::KeepFirst); }

    // Entries in any order: one stable sort, then one pass over repeated keys.
    static FlatMap from_entries(Entries entries, DuplicateKeys keep) {
        FlatMap m;
        m.entries_ = std::move(entries);
        m.settle(keep);
        return m;
    }

    iterator begin() { return entries_.begin(); }
    iterator end() { return entries_.end(); }
    const_iterator begin() const { return entries_.begin(); }
    const_iterator end() const { return entries_.end(); }
    const_reverse_iterator rbegin() const { return entries_.rbegin(); }
    const_reverse_iterator rend() const { return entries_.rend(); }
    size_type size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    void reserve(size_type n) { entries_.reserve(n); }
    void clear() { entries_.clear(); }

    iterator find(std::string_view key) { return begin() + (std::as_const(*this).find(key) - cbegin()); }
    const_iterator find(std::string_view key) const {
        // Records (a document's fields, a loop item) are small: scanning them
        // compares lengths first and settles most keys without reading bytes.
        if (entries_.size() <= kScanLimit) {
            for (auto it = entries_.begin(); it != entries_.end(); ++it)
                if (keys::equal(it->first, key)) return it;
            return entries_.end();
        }
        return bisect(key);
    }
    bool contains(std::string_view key) const { return find(key) != end(); }
    size_type count(std::string_view key) const { return contains(key) ? 1 : 0; }
    // As std::map::at: a missing key is a caller's bug, not a template's.
    const V& at(std::string_view key) const {
        const auto it = find(key);
        if (it == end()) throw std::out_of_range("FlatMap::at: no such key");
        return it->second;
    }

    // Adds (key, V(args...)) unless the key is present; never overwrites.
    template <class K, class... Args>
    std::pair<iterator, bool> try_emplace(K&& key, Args&&... args) {
        const auto [at, found] = locate(std::string_view(key));
        if (found) return {at, false};
        return {insert_at(at, std::forward<K>(key), std::forward<Args>(args)...), true};
    }
    template <class K, class M>
    std::pair<iterator, bool> emplace(K&& key, M&& value) {
        return try_emplace(std::forward<K>(key), std::forward<M>(value));
    }
    template <class K, class M>
    std::pair<iterator, bool> insert_or_assign(K&& key, M&& value) {
        const auto [at, found] = locate(std::string_view(key));
        if (found) {
            at->second = std::forward<M>(value);
            return {at, false};
        }
        return {insert_at(at, std::forward<K>(key), std::forward<M>(value)), true};
    }

    size_type erase(std::string_view key) {
        const auto it = find(key);
        if (it == end()) return 0;
        entries_.erase(it);
        return 1;
    }

private:
    // Above this size a lookup bisects instead of scanning. Measured on
    // field-name keys: scanning wins up to 16-32 keys (sooner when keys share
    // lengths and prefixes), and most records are far smaller.
    static constexpr size_type kScanLimit = 16;
    // Up to this size a bulk build sorts without std::stable_sort, which
    // allocates a buffer first.
    static constexpr size_type kSmallSortLimit = 16;
    static_assert(kSmallSortLimit <= 255, "positions are sorted as bytes");

    const_iterator cbegin() const { return entries_.begin(); }

    // find() on a larger map; out of line to keep every inlined find() small.
    const_iterator bisect(std::string_view key) const;

    const_iterator lower_bound(std::string_view key) const {
        // The keys a bisection meets near its target share ever longer prefixes,
        // where memcmp (std::string_view's order: unsigned bytes) beats the
        // byte loop of keys::less.
        return std::partition_point(entries_.begin(), entries_.end(),
                                    [key](const value_type& e) { return std::string_view(e.first) < key; });
    }

    // Where `key` is or would go. Ascending keys append without a search.
    std::pair<iterator, bool> locate(std::string_view key) {
        if (entries_.empty() || keys::less(entries_.back().first, key)) return {entries_.end(), false};
        // The last key is >= key, so the lower bound is a real entry.
        const auto at = begin() + (lower_bound(key) - cbegin());
        return {at, keys::equal(at->first, key)};
    }

    // The new entry is built before any entry moves, so `args` may refer to
    // a value inside this map.
    template <class K, class... Args>
    iterator insert_at(iterator at, K&& key, Args&&... args) {
        return entries_.emplace(at, std::piecewise_construct, std::forward_as_tuple(std::forward<K>(key)),
                                std::forward_as_tuple(std::forward<Args>(args)...));
    }

    static bool entry_less(const value_type& a, const value_type& b) { return keys::less(a.first, b.first); }

    // Restores the invariant (strictly ascending keys) over entries in any
    // order. Out of line (see below) so that the sort's code stays out of
    // every caller.
    void settle(DuplicateKeys keep);
    void sort_small();

    Entries entries_;
};

// Defined outside the class, so not inline: a map type that is explicitly
// instantiated once (as the engine's Map is) keeps these in one place.
template <class V>
typename FlatMap<V>::const_iterator FlatMap<V>::bisect(std::string_view key) const {
    const auto it = lower_bound(key);
    return it != entries_.end() && keys::equal(it->first, key) ? it : entries_.end();
}

template <class V>
void FlatMap<V>::settle(DuplicateKeys keep) {
    const auto first = entries_.begin();
    const auto last = entries_.end();
    // Already strictly ascending (keys from another map, fields declared in
    // order): nothing to move.
    if (std::adjacent_find(first, last, [](const value_type& a, const value_type& b) { return !entry_less(a, b); }) ==
        last)
        return;
    if (entries_.size() <= kSmallSortLimit)
        sort_small();
    else
        std::stable_sort(first, last, entry_less);
    // Equal keys now sit together, in their arrival order.
    auto out = first;
    for (auto run = first; run != last;) {
        auto run_end = std::next(run);
        while (run_end != last && keys::equal(run_end->first, run->first)) ++run_end;
        const auto kept = keep == DuplicateKeys::KeepFirst ? run : std::prev(run_end);
        if (out != kept) *out = std::move(*kept);
        ++out;
        run = run_end;
    }
    entries_.erase(out, last);
}

template <class V>
void FlatMap<V>::sort_small() {
    // Sorts positions first and moves each entry about once after: an entry
    // (a string and a value) costs far more to move than a byte, and records
    // often arrive in an order far from sorted (a model's field order).
    const size_type n = entries_.size();
    std::uint8_t order[kSmallSortLimit];  // order[k]: where the k-th smallest entry is now
    for (size_type i = 0; i < n; ++i) {
        size_type j = i;
        // Stable: an entry only passes entries with strictly greater keys.
        while (j > 0 && entry_less(entries_[i], entries_[order[j - 1]])) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = static_cast<std::uint8_t>(i);
    }
    // Apply the permutation one cycle at a time; order[k] == k marks a
    // position already filled.
    for (size_type start = 0; start < n; ++start) {
        if (order[start] == start) continue;
        value_type held = std::move(entries_[start]);
        size_type to = start;
        for (size_type from = order[start]; from != start; from = order[from]) {
            entries_[to] = std::move(entries_[from]);
            order[to] = static_cast<std::uint8_t>(to);
            to = from;
        }
        entries_[to] = std::move(held);
        order[to] = static_cast<std::uint8_t>(to);
    }
}

}  // namespace vantrel::engine
