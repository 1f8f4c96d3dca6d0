#pragma once
// What the kernel needs of a prompt definition. The document type itself lives
// in the layer above; the kernel reads it through this shape so that it never
// depends on the readers or on the document model's other fields.

#include <concepts>
#include <string>
#include <string_view>

namespace vantrel::core {

template <class D>
concept KernelDefinition = requires(const D& d) {
    { d.name } -> std::convertible_to<std::string_view>;
    { d.body } -> std::convertible_to<std::string_view>;
    // Variable name -> record with a `trusted` flag, iterated as pairs.
    { d.variables.begin()->first } -> std::convertible_to<std::string_view>;
    { d.variables.begin()->second.trusted } -> std::convertible_to<bool>;
    // Variant name -> record with a `body`.
    { d.variants.begin()->first } -> std::convertible_to<std::string_view>;
    { d.variants.begin()->second.body } -> std::convertible_to<std::string_view>;
    d.variants.end();
};

namespace detail {

// Exact byte lookup that uses heterogeneous find when the map offers it and
// otherwise builds the one key it needs.
template <class Map>
auto find_by_name(const Map& map, std::string_view name) {
    if constexpr (requires { map.find(name); }) {
        return map.find(name);
    } else {
        return map.find(typename Map::key_type(name));
    }
}

}  // namespace detail
}  // namespace vantrel::core
