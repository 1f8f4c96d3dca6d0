// The public conformance suites are data we did not write and do not ship: the tests
// that read them find them in the folder named by VANTREL_CONFORMANCE_DIR, and are
// skipped with that reason when it is not set. A set name that holds no suite fails.
#pragma once

#include <cstdlib>
#include <filesystem>

namespace vantrel::library {

inline constexpr const char* kConformanceUnset =
    "VANTREL_CONFORMANCE_DIR is not set (the folder holding the json/ and toml/ conformance suites)";

// Empty when the variable is unset or empty.
inline std::filesystem::path conformance_dir() {
    const char* dir = std::getenv("VANTREL_CONFORMANCE_DIR");
    return dir != nullptr ? std::filesystem::path(dir) : std::filesystem::path();
}

}  // namespace vantrel::library
