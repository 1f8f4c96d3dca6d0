// Throughput of core::sha256_hex (nettle) next to OpenSSL's libcrypto driven the way a
// digest per render would drive it (algorithm fetched once, one reusable context per
// thread), over texts from a short prompt to 1 MiB. libcrypto is loaded at run time, so
// the benchmark needs no OpenSSL headers; without libcrypto.so.3 it times nettle alone.
//   digest_bench            every size, best of 5 rounds of about 0.2 s of thread CPU time each
#include "vantrel/core/hashing.h"

#include <dlfcn.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Crypto {
    using Fetch = void* (*)(void*, const char*, const char*);
    using CtxNew = void* (*)();
    using Init = int (*)(void*, const void*, const void*);
    using Update = int (*)(void*, const void*, size_t);
    using Final = int (*)(void*, unsigned char*, unsigned int*);
    Fetch fetch = nullptr;
    CtxNew ctx_new = nullptr;
    Init init = nullptr;
    Update update = nullptr;
    Final final = nullptr;
    void* md = nullptr;
    void* ctx = nullptr;

    bool load() {
        void* lib = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr) return false;
        fetch = reinterpret_cast<Fetch>(dlsym(lib, "EVP_MD_fetch"));
        ctx_new = reinterpret_cast<CtxNew>(dlsym(lib, "EVP_MD_CTX_new"));
        init = reinterpret_cast<Init>(dlsym(lib, "EVP_DigestInit_ex2"));
        update = reinterpret_cast<Update>(dlsym(lib, "EVP_DigestUpdate"));
        final = reinterpret_cast<Final>(dlsym(lib, "EVP_DigestFinal_ex"));
        if (!fetch || !ctx_new || !init || !update || !final) return false;
        md = fetch(nullptr, "SHA256", nullptr);
        ctx = ctx_new();
        return md != nullptr && ctx != nullptr;
    }

    std::string hex(std::string_view text) const {
        unsigned char digest[64];
        unsigned int length = 0;
        init(ctx, md, nullptr);
        update(ctx, text.data(), text.size());
        final(ctx, digest, &length);
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out(2 * length, '\0');
        for (unsigned int i = 0; i < length; ++i) {
            out[2 * i] = kHex[digest[i] >> 4];
            out[2 * i + 1] = kHex[digest[i] & 0x0f];
        }
        return out;
    }
};

// CPU time of this thread: other processes competing for the cores do not inflate it.
double thread_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Best-of-rounds bytes per second of `digest` over `text`.
template <class F>
double throughput(const std::string& text, F digest) {
    size_t sink = 0;
    long reps = 1;
    for (;;) {  // grow the repetition count until one round takes about 0.2 s
        double start = thread_seconds();
        for (long i = 0; i < reps; ++i) sink += digest(text)[0];
        if (thread_seconds() - start > 0.2) break;
        reps *= 2;
    }
    double best = 1e300;
    for (int round = 0; round < 5; ++round) {
        double start = thread_seconds();
        for (long i = 0; i < reps; ++i) sink += digest(text)[0];
        best = std::min(best, thread_seconds() - start);
    }
    if (sink == 1) std::puts("");  // keeps the digests alive
    return static_cast<double>(text.size()) * static_cast<double>(reps) / best;
}

}  // namespace

int main() {
    Crypto crypto;
    bool have_crypto = crypto.load();
    if (vantrel::core::sha256_hex("abc") != "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" ||
        (have_crypto && crypto.hex("abc") != vantrel::core::sha256_hex("abc"))) {
        std::fprintf(stderr, "wrong digest\n");
        return 1;
    }
    std::printf("%10s %14s %14s %8s\n", "bytes", "nettle MB/s", "OpenSSL MB/s", "ratio");
    for (size_t size : {64, 1024, 4096, 65536, 1 << 20}) {
        std::string text(size, '\0');
        for (size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + i % 26);
        double ours = throughput(text, [](const std::string& t) { return vantrel::core::sha256_hex(t); });
        if (have_crypto) {
            double theirs = throughput(text, [&](const std::string& t) { return crypto.hex(t); });
            std::printf("%10zu %14.0f %14.0f %8.3f\n", size, ours / 1e6, theirs / 1e6, ours / theirs);
        } else {
            std::printf("%10zu %14.0f %14s %8s\n", size, ours / 1e6, "-", "-");
        }
    }
    return 0;
}
