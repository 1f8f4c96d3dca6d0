// The flat map behind engine maps: it must stay in std::map's order and
// duplicate rules, and building it must never go quadratic.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "vantrel/engine/map.h"
#include "vantrel/engine/value.h"

namespace vantrel::engine {
namespace {

template <class V>
std::vector<std::string> keys_of(const FlatMap<V>& m) {
    std::vector<std::string> out;
    for (const auto& [k, v] : m) out.push_back(k);
    return out;
}

// Random inserts, overwrites, erases and lookups, checked against std::map
// over keys that straddle the scan/bisect switch and the signed-char trap.
TEST(FlatMap, AgreesWithStdMap) {
    const std::vector<std::string> pool = {"",
                                           "a",
                                           "ab",
                                           "abc",
                                           "b",
                                           "B",
                                           "\x7f",
                                           "\x80",
                                           "\xc3\xa9",
                                           "\xff",
                                           "z",
                                           "za",
                                           "zz",
                                           "key",
                                           "keys",
                                           "kez",
                                           "k",
                                           "m",
                                           "n",
                                           "o",
                                           "p",
                                           "q",
                                           "r",
                                           "s",
                                           std::string("a\0b", 3),
                                           std::string("\0", 1)};
    std::mt19937 rng(7);
    for (int round = 0; round < 40; ++round) {
        FlatMap<int> flat;
        std::map<std::string, int> model;
        for (int step = 0; step < 60; ++step) {
            const std::string& key = pool[rng() % pool.size()];
            const int value = static_cast<int>(rng() % 1000);
            switch (rng() % 4) {
                case 0: EXPECT_EQ(flat.try_emplace(key, value).second, model.try_emplace(key, value).second); break;
                case 1:
                    EXPECT_EQ(flat.insert_or_assign(key, value).second, model.insert_or_assign(key, value).second);
                    break;
                case 2: EXPECT_EQ(flat.erase(key), model.erase(key)); break;
                default: break;
            }
            ASSERT_EQ(flat.size(), model.size());
            auto mi = model.begin();
            for (const auto& [k, v] : flat) {
                EXPECT_EQ(k, mi->first);
                EXPECT_EQ(v, mi->second);
                ++mi;
            }
            for (const std::string& probe : pool) {
                const auto f = flat.find(probe);
                const auto m = model.find(probe);
                ASSERT_EQ(f == flat.end(), m == model.end())
                    << "key size " << probe.size() << ", map size " << flat.size();
                if (m != model.end()) {
                    EXPECT_EQ(f->second, m->second);
                }
                EXPECT_EQ(flat.contains(probe), model.contains(probe));
            }
        }
    }
}

TEST(FlatMap, BulkBuildKeepsTheRequestedDuplicate) {
    // Sizes on both sides of the small-sort limit; keys drawn from a pool so
    // that some repeat. The value is the arrival index.
    std::mt19937 rng(11);
    for (const std::size_t size : {0, 1, 2, 5, 12, 16, 17, 40, 300}) {
        for (const DuplicateKeys keep : {DuplicateKeys::KeepFirst, DuplicateKeys::KeepLast}) {
            FlatMap<std::size_t>::Entries entries;
            std::map<std::string, std::size_t> expected;
            for (std::size_t i = 0; i < size; ++i) {
                const std::string key = std::string(1, "cabz\xe9"[rng() % 5]) + std::to_string(rng() % (size / 3 + 2));
                entries.emplace_back(key, i);
                if (keep == DuplicateKeys::KeepLast)
                    expected.insert_or_assign(key, i);
                else
                    expected.try_emplace(key, i);
            }
            const auto m = FlatMap<std::size_t>::from_entries(std::move(entries), keep);
            ASSERT_EQ(m.size(), expected.size()) << size;
            auto e = expected.begin();
            for (const auto& [k, v] : m) {
                EXPECT_EQ(k, e->first);
                EXPECT_EQ(v, e->second) << size << ' ' << k;
                ++e;
            }
        }
    }
    const Map listed{{"b", Value(1)}, {"a", Value(2)}, {"b", Value(3)}};  // std::map's list rule: first wins
    EXPECT_EQ(keys_of(listed), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(listed.find("b")->second.as_int(), 1);
}

// Counts how often entries are moved or copied while a map is built.
struct Counted {
    static inline std::size_t transfers = 0;
    int id = 0;
    explicit Counted(int i) : id(i) {}
    Counted(const Counted& o) : id(o.id) { ++transfers; }
    Counted(Counted&& o) noexcept : id(o.id) { ++transfers; }
    Counted& operator=(const Counted& o) {
        id = o.id;
        ++transfers;
        return *this;
    }
    Counted& operator=(Counted&& o) noexcept {
        id = o.id;
        ++transfers;
        return *this;
    }
};

// A dict of 200,000 keys in reverse byte order (a Python mapping may arrive
// so) must build in linear-log steps, not one shift per key.
TEST(FlatMap, BuildsLargeMapsWithoutQuadraticWork) {
    constexpr int kCount = 200000;
    const auto key = [](int i) {
        std::string k = std::to_string(i);
        return std::string(6 - k.size(), '0') + k;  // fixed width, so byte order is numeric order
    };
    const double bound = kCount * (2 * std::log2(double(kCount)) + 8);

    FlatMap<Counted>::Entries reversed;
    reversed.reserve(kCount);
    for (int i = kCount - 1; i >= 0; --i) reversed.emplace_back(key(i), Counted(i));
    Counted::transfers = 0;
    const auto m = FlatMap<Counted>::from_entries(std::move(reversed), DuplicateKeys::KeepLast);
    EXPECT_LT(double(Counted::transfers), bound);
    ASSERT_EQ(m.size(), std::size_t(kCount));
    int expected = 0;
    for (const auto& [k, v] : m) {
        ASSERT_EQ(v.id, expected);
        ++expected;
    }
    EXPECT_EQ(m.find(key(123456))->second.id, 123456);
    EXPECT_EQ(m.find("123456x"), m.end());

    // Ascending keys one at a time only append (plus the vector's regrowth).
    FlatMap<Counted> ascending;
    Counted::transfers = 0;
    for (int i = 0; i < kCount; ++i) ascending.try_emplace(key(i), i);
    EXPECT_LT(Counted::transfers, std::size_t(3 * kCount));
    EXPECT_EQ(ascending.rbegin()->second.id, kCount - 1);
}

// The value written may live in the map being grown: it is read before any
// entry moves.
TEST(FlatMap, InsertsAValueTakenFromItself) {
    const std::string long_text(100, 'x');  // on the heap, so a stale read shows under the sanitizers
    FlatMap<std::string> m{{"m", long_text}};
    for (const char* k : {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}) {
        m.insert_or_assign(k, m.find("m")->second);  // in front of "m": every insert shifts or regrows
        m.try_emplace(std::string(k) + "z", m.find("m")->second);
    }
    ASSERT_EQ(m.size(), 21u);
    for (const auto& [k, v] : m) EXPECT_EQ(v, long_text) << k;
}

}  // namespace
}  // namespace vantrel::engine
