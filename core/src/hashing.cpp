#include "vantrel/core/hashing.h"

#include <openssl/evp.h>

#include <memory>

namespace vantrel::core {
namespace {

// OpenSSL 3's one-shot SHA256() fetches the algorithm behind a global lock on every
// call; two digests per render made that visible. The algorithm is fetched once per
// process and each thread keeps one reusable context.
const EVP_MD* sha256_algorithm() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    return md;
}

struct ContextFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

EVP_MD_CTX* thread_context() {
    thread_local std::unique_ptr<EVP_MD_CTX, ContextFree> ctx(EVP_MD_CTX_new());
    return ctx.get();
}

}  // namespace

std::string sha256_hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_MD_CTX* ctx = thread_context();
    const EVP_MD* md = sha256_algorithm();
    bool ok = ctx != nullptr && md != nullptr && EVP_DigestInit_ex2(ctx, md, nullptr) == 1 &&
              EVP_DigestUpdate(ctx, text.data(), text.size()) == 1 && EVP_DigestFinal_ex(ctx, digest, &length) == 1 &&
              length == 32;
    if (!ok) {
        // Only allocation failure inside OpenSSL gets here; fall back to the
        // self-contained call, which cannot fail for in-memory input.
        length = 32;
        EVP_Digest(text.data(), text.size(), digest, nullptr, EVP_sha256(), nullptr);
    }

    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(2 * length, '\0');
    for (unsigned int i = 0; i < length; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 0x0f];
    }
    return out;
}

}  // namespace vantrel::core
