// The guard rewrite must accept any byte string, finish in linear time, and
// leave text without an expression opening untouched.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "vantrel/core/origin.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view source(reinterpret_cast<const char*>(data), size);
    static const vantrel::core::UntrustedSet untrusted = {"a", "user", "x"};
    const std::string out = vantrel::core::rewrite_for_guard(source, untrusted);
    if (source.find("{{") == std::string_view::npos && out != source) std::abort();
    // Every wrap adds a fixed amount around a tag of at least four bytes.
    if (out.size() > source.size() * 7 + 64) std::abort();
    return 0;
}
