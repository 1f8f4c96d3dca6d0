#pragma once
// The engine's dynamic value. Copying is cheap for containers and objects
// (shared, immutable); strings are held by value.
//
// Integers: Int holds every value that fits int64; UInt only values above
// INT64_MAX (constructors normalise), so code may treat UInt as "big".

#include <compare>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "vantrel/engine/error.h"

namespace vantrel::engine {

class Value;
class Object;
class Context;
struct CallArgs;

using List = std::vector<Value>;
// String keys in byte order (std::string compares as unsigned bytes).
using Map = std::map<std::string, Value, std::less<>>;

enum class Kind : std::uint8_t { None, Undefined, Bool, Int, UInt, Float, String, List, Map, Object };

class Value {
 public:
  struct NoneTag {};
  struct UndefinedTag {};

  Value() = default;  // none
  static Value none() { return Value(); }
  static Value undefined() { Value v; v.data_ = UndefinedTag{}; return v; }

  template <class T> requires std::same_as<T, bool>
  Value(T b) : data_(b) {}
  template <std::signed_integral T> requires (!std::same_as<T, bool>)
  Value(T i) : data_(static_cast<std::int64_t>(i)) {}
  template <std::unsigned_integral T> requires (!std::same_as<T, bool>)
  Value(T u) {
    if (static_cast<std::uint64_t>(u) <= static_cast<std::uint64_t>(INT64_MAX))
      data_ = static_cast<std::int64_t>(u);
    else
      data_ = static_cast<std::uint64_t>(u);
  }
  Value(double d) : data_(d) {}
  Value(std::string s) : data_(std::move(s)) {}
  Value(std::string_view s) : data_(std::string(s)) {}
  Value(const char* s) : data_(std::string(s)) {}
  Value(std::shared_ptr<const List> l) : data_(std::move(l)) {}
  Value(std::shared_ptr<const Map> m) : data_(std::move(m)) {}
  Value(std::shared_ptr<Object> o) : data_(std::move(o)) {}

  static Value make_list(List items) { return Value(std::make_shared<const List>(std::move(items))); }
  static Value make_map(Map entries) { return Value(std::make_shared<const Map>(std::move(entries))); }

  Kind kind() const { return static_cast<Kind>(data_.index()); }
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

  bool as_bool() const { return std::get<bool>(data_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(data_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(data_); }
  double as_float() const { return std::get<double>(data_); }
  // Any number (or bool) as double.
  double to_double() const;
  const std::string& as_string() const { return std::get<std::string>(data_); }
  std::string& as_string() { return std::get<std::string>(data_); }
  const List& as_list() const { return *std::get<std::shared_ptr<const List>>(data_); }
  const Map& as_map() const { return *std::get<std::shared_ptr<const Map>>(data_); }
  const std::shared_ptr<const List>& list_ptr() const { return std::get<std::shared_ptr<const List>>(data_); }
  const std::shared_ptr<const Map>& map_ptr() const { return std::get<std::shared_ptr<const Map>>(data_); }
  const std::shared_ptr<Object>& as_object() const { return std::get<std::shared_ptr<Object>>(data_); }

 private:
  // Order must match Kind.
  std::variant<NoneTag, UndefinedTag, bool, std::int64_t, std::uint64_t, double, std::string,
               std::shared_ptr<const List>, std::shared_ptr<const Map>, std::shared_ptr<Object>>
      data_;
};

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
  virtual std::expected<Value, Error> call(Context& ctx, CallArgs args);
  // `obj.name(args)`; by default the attribute, then called.
  virtual std::expected<Value, Error> call_method(Context& ctx, std::string_view name, CallArgs args);
  virtual bool callable() const { return false; }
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
