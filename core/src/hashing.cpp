#include "vantrel/core/hashing.h"

#include <nettle/sha2.h>

namespace vantrel::core {

// nettle picks its compression function once, when the library loads: SHA-NI on x86_64
// and the SHA2 instructions on aarch64 where the CPU has them, portable code otherwise.
// The context lives on the stack, so a digest allocates nothing and cannot fail.
std::string sha256_hex(std::string_view text) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, text.size(), reinterpret_cast<const uint8_t*>(text.data()));
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&ctx, SHA256_DIGEST_SIZE, digest);

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * SHA256_DIGEST_SIZE, '\0');
    for (unsigned int i = 0; i < SHA256_DIGEST_SIZE; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace vantrel::core
