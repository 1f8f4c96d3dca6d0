#include "vantrel/core/hashing.h"

#include <openssl/sha.h>

namespace vantrel::core {

std::string sha256_hex(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // The one-shot call cannot fail for in-memory input; it needs no context
    // allocation, which keeps two digests per render cheap.
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * SHA256_DIGEST_LENGTH, '\0');
    for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace vantrel::core
