#pragma once
// The engine's dynamic value. Copying any value is O(1) and copies no text:
// strings up to kSmallString bytes live inside the value, longer ones in one
// shared immutable buffer with an intrusive count; containers and objects are
// shared, immutable. No value's contents change once built, so a copy is a
// handle, and a mark (Untrusted, Safe) is a bit beside it.
//
// Integers: Int holds every value that fits int64; UInt only values above
// INT64_MAX (constructors normalise), so code may treat UInt as "big".

#include <atomic>
#include <bit>
#include <cstring>
#include <cassert>
#include <compare>
#include <cstdint>
#include <expected>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "vantrel/engine/error.h"
#include "vantrel/engine/map.h"

namespace vantrel::engine {

class Value;
class Object;
class Context;
struct CallArgs;

using List = std::vector<Value>;
// String keys in unsigned byte order.
using Map = FlatMap<Value>;

enum class Kind : std::uint8_t { None, Undefined, Bool, Int, UInt, Float, String, List, Map, Object };

// Marks a value carries beside its content, as bits. A mark never takes part
// in equality, ordering, hashing or the printed form; copies and moves keep it,
// and a value built anew starts with none.
//   Untrusted: the value is, or was computed from, an untrusted input; a
//              container so marked may hold such input anywhere inside it.
//   Safe:      a string that needs no further HTML escaping.
enum class Mark : std::uint8_t { Untrusted = 1, Safe = 2 };
using Marks = std::uint8_t;

namespace detail {
struct CodePointIndex;
// The shared text of a long string. `refs` counts the values holding it;
// the text never changes while any does. `index` (code point offsets) is
// built at most once, on the first non-ASCII position lookup, and kept with
// the text it describes.
struct StringRep {
    std::atomic<std::size_t> refs{1};
    std::string text;
    mutable std::atomic<CodePointIndex*> index{nullptr};

    explicit StringRep(std::string t) : text(std::move(t)) {}
    ~StringRep();
};
}  // namespace detail

class Value {
public:
    Value() noexcept : kind_(Kind::None), raw_(0) {}  // none
    static Value none() { return Value(); }
    static Value undefined() {
        Value v;
        v.kind_ = Kind::Undefined;
        return v;
    }

    template <class T>
    requires std::same_as<T, bool> Value(T b) : kind_(Kind::Bool), raw_(b ? 1 : 0) {}
    template <std::signed_integral T>
    requires(!std::same_as<T, bool>) Value(T i)
        : kind_(Kind::Int), raw_(static_cast<std::uint64_t>(static_cast<std::int64_t>(i))) {}
    template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>) Value(T u)
        : kind_(static_cast<std::uint64_t>(u) <= static_cast<std::uint64_t>(INT64_MAX) ? Kind::Int : Kind::UInt),
          raw_(static_cast<std::uint64_t>(u)) {}
    Value(double d) : kind_(Kind::Float), raw_(std::bit_cast<std::uint64_t>(d)) {}
    Value(std::string s) : kind_(Kind::String) {
        if (s.size() <= kSmallString)
            set_small(s);
        else
            set_shared(std::move(s));
    }
    Value(std::string_view s) : kind_(Kind::String) {
        if (s.size() <= kSmallString)
            set_small(s);
        else
            set_shared(std::string(s));
    }
    Value(const char* s) : Value(std::string_view(s)) {}
    Value(std::shared_ptr<const List> l) : kind_(Kind::List), counted_(true), l_(std::move(l)) {}
    Value(std::shared_ptr<const Map> m) : kind_(Kind::Map), counted_(true), m_(std::move(m)) {}
    Value(std::shared_ptr<Object> o) : kind_(Kind::Object), counted_(true), o_(std::move(o)) {}

    Value(const Value& other) { copy_from(other); }
    Value(Value&& other) noexcept { move_from(other); }
    Value& operator=(const Value& other) {
        if (!owns(kind_) && !owns(other.kind_)) {  // scalars over scalars: nothing to free or share
            kind_ = other.kind_;
            marks_ = other.marks_;
            raw_ = other.raw_;
            return *this;
        }
        if (kind_ == other.kind_ && !view_) {
            marks_ = other.marks_;
            // Same owning kind: the member's own assignment shares (or, for a
            // string, reuses the buffer) and already copes with `other` living
            // inside the old contents, since it takes the new before it drops the old.
            switch (kind_) {
                case Kind::String: {
                    // Take the new text before dropping the old: `other` may be this value.
                    detail::StringRep* old = shared_ ? rep_ : nullptr;
                    copy_string(other);
                    if (old != nullptr) release(old);
                    break;
                }
                case Kind::List: l_ = other.l_; break;
                case Kind::Map: m_ = other.m_; break;
                default: o_ = other.o_; break;
            }
            return *this;
        }
        if (this != &other) {
            Value copy(other);  // first, in case `other` lives inside this value
            destroy();
            move_from(copy);
        }
        return *this;
    }
    Value& operator=(Value&& other) noexcept {
        if (this != &other) {
            // Keep the old contents alive until the move is done: `other` may
            // belong to them (an element of a list this value holds).
            if (owns(kind_)) {
                Value old(std::move(*this));
                move_from(other);
            } else {
                move_from(other);
            }
        }
        return *this;
    }
    ~Value() { destroy(); }

    static Value make_list(List items) { return Value(std::make_shared<const List>(std::move(items))); }
    static Value make_map(Map entries) { return Value(std::make_shared<const Map>(std::move(entries))); }

    Kind kind() const { return kind_; }
    Marks marks() const { return marks_; }
    bool has_mark(Mark m) const { return (marks_ & static_cast<Marks>(m)) != 0; }
    void add_marks(Marks m) { marks_ = static_cast<Marks>(marks_ | m); }
    void add_mark(Mark m) { add_marks(static_cast<Marks>(m)); }
    void clear_mark(Mark m) { marks_ = static_cast<Marks>(marks_ & ~static_cast<Marks>(m)); }
    bool is_none() const { return kind() == Kind::None; }
    bool is_undefined() const { return kind() == Kind::Undefined; }
    bool is_bool() const { return kind() == Kind::Bool; }
    bool is_int() const { return kind() == Kind::Int; }
    bool is_uint() const { return kind() == Kind::UInt; }
    bool is_integer() const { return is_int() || is_uint(); }  // Bool not included
    bool is_float() const { return kind() == Kind::Float; }
    bool is_number() const { return is_integer() || is_float(); }
    bool is_string() const { return kind() == Kind::String; }
    bool is_list() const { return kind() == Kind::List; }
    bool is_map() const { return kind() == Kind::Map; }
    bool is_object() const { return kind() == Kind::Object; }

    bool as_bool() const { return check(Kind::Bool), raw_ != 0; }
    std::int64_t as_int() const { return check(Kind::Int), static_cast<std::int64_t>(raw_); }
    std::uint64_t as_uint() const { return check(Kind::UInt), raw_; }
    double as_float() const { return check(Kind::Float), std::bit_cast<double>(raw_); }
    // Any number (or bool) as double.
    double to_double() const;
    // The text; valid while this value (or a copy sharing it) lives unchanged.
    std::string_view as_string() const {
        check(Kind::String);
        return shared_ ? std::string_view(rep_->text) : std::string_view(small_, small_size_);
    }
    // The shared buffer of a long string (null for a short one): the place
    // for facts computed once per text, such as its code point index.
    const detail::StringRep* string_rep() const { return check(Kind::String), shared_ ? rep_ : nullptr; }
    const List& as_list() const { return *list_ptr(); }
    const Map& as_map() const { return *map_ptr(); }
    const std::shared_ptr<const List>& list_ptr() const { return check(Kind::List), l_; }
    const std::shared_ptr<const Map>& map_ptr() const { return check(Kind::Map), m_; }
    const std::shared_ptr<Object>& as_object() const { return check(Kind::Object), o_; }

    // A view of `v` with `marks` added, placed in `storage` (sizeof(Value)
    // bytes aligned as a Value): it shares v's contents without holding a
    // reference of its own, so placing one costs a copy of the handle's bytes
    // and no count. It reads as `v` while `v` lives unchanged; it is never
    // destroyed, moved from or assigned to (storage is reused by placing
    // again), and a copy of it is an ordinary value.
    static const Value* place_view(void* storage, const Value& v, Marks marks) {
        std::memcpy(storage, static_cast<const void*>(&v), sizeof(Value));
        auto* view = std::launder(static_cast<Value*>(storage));
        view->marks_ = static_cast<Marks>(view->marks_ | marks);
        view->view_ = owns(v.kind_);
        view->counted_ = false;
        return view;
    }
    // Makes `slot` such a view of `v` (`v` must not be `slot`). Unlike a
    // placed view, `slot` stays an ordinary variable: destroying or assigning
    // it drops no count, and moving from it copies. An evaluator's scratch
    // slot holds one where it would otherwise point at `v` itself.
    static void assign_view(Value& slot, const Value& v, Marks marks) {
        // The old contents are dropped last: `v` may live inside them.
        alignas(Value) unsigned char old[sizeof(Value)];
        std::memcpy(old, static_cast<const void*>(&slot), sizeof(Value));
        place_view(&slot, v, marks);
        std::launder(reinterpret_cast<Value*>(old))->destroy();
    }

    // Strings this long or shorter are held inside the value.
    static constexpr std::size_t kSmallString = 24;

private:
    // A tagged union rather than std::variant: copies, moves and destruction of
    // the scalar kinds (most values the evaluator handles) stay inline and
    // branch once, instead of dispatching through a table of visitors.
    static constexpr bool owns(Kind k) { return k >= Kind::String; }

    // Reading the wrong member is a bug in the engine, not in a template.
    void check([[maybe_unused]] Kind k) const { assert(kind_ == k); }

    void copy_from(const Value& other) {
        kind_ = other.kind_;
        marks_ = other.marks_;
        view_ = false;
        if (kind_ == Kind::String) {
            copy_string(other);
        } else if (owns(kind_)) {
            copy_owned(other);
            counted_ = true;
        } else {
            counted_ = false;
            raw_ = other.raw_;
        }
    }
    // Leaves an owning `other` none, so its destructor has nothing left to do.
    void move_from(Value& other) noexcept {
        if (other.view_) [[unlikely]] {
            // A view holds no count to hand over: the new value takes its own.
            copy_from(other);
            other.kind_ = Kind::None;
            other.view_ = false;
            other.raw_ = 0;
            return;
        }
        kind_ = other.kind_;
        marks_ = other.marks_;
        view_ = false;
        counted_ = other.counted_;
        other.counted_ = false;
        if (kind_ == Kind::String) {
            // Strings are the owning kind moved most (filter results); inline.
            // The handle's bytes move as they are; `other` keeps no reference.
            std::memcpy(static_cast<void*>(&bytes_), static_cast<const void*>(&other.bytes_), sizeof bytes_);
            shared_ = other.shared_;
            small_size_ = other.small_size_;
            other.kind_ = Kind::None;  // see move_owned
            other.shared_ = false;
            other.raw_ = 0;
        } else if (owns(kind_)) {
            move_owned(other);
        } else {
            raw_ = other.raw_;
        }
    }
    // Short strings, scalars and views hold nothing to drop: one test.
    void destroy() noexcept {
        if (counted_) destroy_owned();
    }
    void set_small(std::string_view s) {
        shared_ = false;
        counted_ = false;
        small_size_ = static_cast<std::uint8_t>(s.size());
        if (!s.empty()) std::memcpy(small_, s.data(), s.size());
    }
    void set_shared(std::string s) {
        shared_ = true;
        counted_ = true;
        small_size_ = 0;
        rep_ = new detail::StringRep(std::move(s));
    }
    // Shares `other`'s text (a string); this value's old text is not released.
    void copy_string(const Value& other) {
        std::memcpy(static_cast<void*>(&bytes_), static_cast<const void*>(&other.bytes_), sizeof bytes_);
        shared_ = other.shared_;
        counted_ = other.shared_;
        small_size_ = other.small_size_;
        if (shared_) rep_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    static void release(detail::StringRep* rep) noexcept {
        if (rep->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete rep;
    }
    // The owning kinds, out of line (value.cpp).
    void copy_owned(const Value& other);
    void move_owned(Value& other) noexcept;
    void destroy_owned() noexcept;

    Kind kind_;
    Marks marks_ = 0;              // in the padding before the union
    bool shared_ = false;          // a string: held in rep_ (else in small_)
    std::uint8_t small_size_ = 0;  // a short string's length
    bool view_ = false;            // an owning kind whose count this value does not hold
    bool counted_ = false;         // holds a count (a long string, a container, an object) to drop
    union {
        std::uint64_t raw_;  // bool, integers and double, as bits; 0 for none/undefined
        detail::StringRep* rep_;
        char small_[kSmallString];
        struct {
            std::uint64_t words[3];
        } bytes_;  // the union's storage as a whole, for copying a string handle
        std::shared_ptr<const List> l_;
        std::shared_ptr<const Map> m_;
        std::shared_ptr<Object> o_;
    };
};

// The map's out-of-line parts are built once, in value.cpp.
extern template class FlatMap<Value>;

// Engine-internal values with behaviour: namespaces, loop objects, bound
// methods, cyclers, global functions.
class Object {
public:
    virtual ~Object() = default;
    virtual std::string_view type_name() const = 0;
    // Attribute read; an absent attribute yields Value::undefined().
    virtual std::expected<Value, Error> get_attr(Context& ctx, std::string_view name) const;
    // Only namespaces accept attribute assignment.
    virtual std::expected<void, Error> set_attr(std::string_view name, Value value);
    virtual std::expected<Value, Error> call(Context& ctx, const CallArgs& args);
    // `obj.name(args)`; by default the attribute, then called.
    virtual std::expected<Value, Error> call_method(Context& ctx, std::string_view name, const CallArgs& args);
    virtual bool callable() const { return false; }
    // Whether the object keeps a value marked Untrusted inside it (a namespace
    // assigned one): a value holding such an object counts as untrusted.
    virtual bool holds_untrusted() const { return false; }
    // Printed form (also used inside container literals).
    virtual void append_printed(std::string& out) const;
};

// Truth test; Undefined fails with ErrorKind::Undefined.
std::expected<bool, Error> truthy(const Value& v);
// Python equality: 1 == 1.0 == true, containers element-wise; never fails.
bool equals(const Value& a, const Value& b);
// Python ordering for < <= > >=: numbers with numbers, strings by code
// point (= bytes), lists lexicographically. Others: InvalidOperation.
// NaN compares unordered, as in Python.
std::expected<std::partial_ordering, Error> compare(const Value& a, const Value& b);
// Printed form, as an expression tag writes it. Undefined prints nothing.
void append_printed(std::string& out, const Value& v);
std::string printed(const Value& v);
// Literal form used inside containers: strings quoted like Python repr.
void append_repr(std::string& out, const Value& v);
std::string repr(const Value& v);
// Shortest round-trip decimal text of a double, never in exponent form.
void append_float(std::string& out, double d);
// "none", "undefined", "boolean", "integer", "float", "string", "list", "map", or the object's type name.
std::string_view type_name(const Value& v);

}  // namespace vantrel::engine
