#pragma once
// The work and size budget of one render.
//
// A render charges what it really does: loop iterations and calls, bytes it
// builds or copies, elements it visits, compares, hashes or copies. The
// evaluator charges at its dispatch points (filters, tests, methods,
// operators, calls); the value helpers deep inside them (printing,
// comparison, hashing, JSON, substring search) charge through the budget of
// the render running on this thread, which they reach without a Context.
//
// Once the budget is spent, or a string, list or map outgrows its cap, the
// budget stays overrun: every later charge fails, helpers that cannot return
// an error cut their work short, and the render ends in LimitExceeded no
// later than when it returns. A value computed after the overrun is never
// used for output.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "vantrel/engine/context.h"
#include "vantrel/engine/error.h"

namespace vantrel::engine::detail {

enum class Overrun : std::uint8_t { None, Work, String, Items, Memory };

struct Budget {
    std::size_t used = 0;
    std::size_t max = 0;
    std::size_t max_string = 0;  // bytes of any string a render builds
    std::size_t max_items = 0;   // elements of any list or map a render builds
    Overrun overrun = Overrun::None;

    explicit Budget(const Limits& l) : max(l.max_work), max_string(l.max_output_size), max_items(l.max_items) {}

    // Adds `units`; false once the budget is spent or overrun. `used` never
    // passes `max`, so the test cannot overflow.
    bool spend(std::size_t units) {
        if (units > max - used) [[unlikely]]
            return exhausted();
        used += units;
        return true;
    }
    // Records the first reason; every later spend() of a unit or more fails.
    void overrun_by(Overrun why) {
        if (overrun == Overrun::None) overrun = why;
        used = max;
    }
    bool exhausted() {
        overrun_by(Overrun::Work);
        return false;
    }
    // The error that ends the render, by reason.
    Error error() const;
};

// A built string past the string cap: the one text of that limit, which quotes
// no size and no value.
inline Error string_too_large() { return make_error(ErrorKind::LimitExceeded, "string too large"); }

// Units of work, in terms of what they stand for. bench/sweep.py weighs every
// operation's CPU time against them: at the default budget the costliest kind
// of work (an evaluation loop) spends it in about a second, text transforms
// (wordwrap, urlize, striptags) in about half that; work charged by bytes or
// elements ends sooner, since those charges also bound the memory a render
// can build (about 400 MB).
namespace cost {
// Bytes built or copied per unit (strings, printed text): what a render may
// build stays near a gigabyte even if it keeps all of it.
inline constexpr std::size_t kBytesPerUnit = 8;
// Units for each element built or copied into a new list or map: a value is
// 40 bytes, so elements count by the memory they take, like bytes.
inline constexpr std::size_t kUnitsPerElement = 5;

// Bytes of a filter's or method's text input per unit. Transforming text
// (case mapping, wrapping, encoding) costs up to tens of nanoseconds a byte,
// where copying costs a fraction of one.
inline constexpr std::size_t kInputBytesPerUnit = 2;
// Bytes only read (searched, compared) per unit.
inline constexpr std::size_t kScannedBytesPerUnit = 64;

// Units for each word urlize tests as a link (one with a dot, a colon or an
// at sign): the tests split the word into a host's labels and read it a few
// times over: a hundred nanoseconds or more a word.
inline constexpr std::size_t kUnitsPerLinkTest = 6;

// Units for each comparison a sort makes (a call through a key comparison).
inline constexpr std::size_t kUnitsPerComparison = 4;
// Units for each value hashed into a set (a key built and stored).
inline constexpr std::size_t kUnitsPerHash = 32;

inline std::size_t bytes(std::size_t n) { return n / kBytesPerUnit; }
inline std::size_t scanned(std::size_t n) { return n / kScannedBytesPerUnit; }
inline std::size_t elements(std::size_t n) {
    return n > std::numeric_limits<std::size_t>::max() / kUnitsPerElement ? std::numeric_limits<std::size_t>::max()
                                                                          : n * kUnitsPerElement;
}
}  // namespace cost

// The budget of the render running on this thread; null outside a render
// (values printed or compared outside a render are not charged).
extern thread_local Budget* current_budget;

// Installs `b` as this thread's budget for its lifetime.
class ActiveBudget {
public:
    explicit ActiveBudget(Budget& b) : outer_(current_budget) { current_budget = &b; }
    ~ActiveBudget() { current_budget = outer_; }
    ActiveBudget(const ActiveBudget&) = delete;
    ActiveBudget& operator=(const ActiveBudget&) = delete;

private:
    Budget* outer_;
};

namespace budget {

// Charges the current render; false when its budget is spent (callers then
// stop and let the render fail).
inline bool spend(std::size_t units) {
    Budget* b = current_budget;
    return b == nullptr || b->spend(units);
}
// A string being built has `size` bytes: false (and the budget overrun) past
// the string cap.
inline bool string_fits(std::size_t size) {
    Budget* b = current_budget;
    if (b == nullptr || size <= b->max_string) return b == nullptr || b->overrun == Overrun::None;
    b->overrun_by(Overrun::String);
    return false;
}
// A list or map being built will hold `count` elements: false (and the
// budget overrun) past the element cap.
inline bool items_fit(std::size_t count) {
    Budget* b = current_budget;
    if (b == nullptr || count <= b->max_items) return b == nullptr || b->overrun == Overrun::None;
    b->overrun_by(Overrun::Items);
    return false;
}
// Whether the current render's budget is overrun.
inline bool overrun() {
    const Budget* b = current_budget;
    return b != nullptr && b->overrun != Overrun::None;
}
// The current render's overrun as an error (a LimitExceeded "template does
// too much work" outside a render, which no caller meets).
Error overrun_error();

}  // namespace budget

}  // namespace vantrel::engine::detail
