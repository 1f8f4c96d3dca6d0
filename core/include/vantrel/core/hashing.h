#pragma once
// Content addresses for provenance: a template's source and a rendered text
// are identified by their SHA-256 digest.

#include <string>
#include <string_view>

namespace vantrel::core {

// SHA-256 of the bytes of `text`, as 64 lowercase hexadecimal digits.
std::string sha256_hex(std::string_view text);

}  // namespace vantrel::core
