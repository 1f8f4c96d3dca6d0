/*
 * Checks that sha256_hex returns the lowercase hexadecimal SHA-256 digest of its input, 64
 * characters long, for the empty string, short text and input with an embedded NUL.
 */
#include "vantrel/core/hashing.h"

#include <gtest/gtest.h>

namespace vantrel::core {
namespace {

TEST(Sha256Hex, KnownDigests) {
    struct Case {
        std::string input;
        const char* digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // The digest covers every byte, an embedded NUL included.
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
        {"Hello Ada!", "bd411d311e85aeab35f1319a7638c5e6b005fc5b2b7813155faa41391dd06169"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha256_hex(c.input), c.digest) << c.input;
}

}  // namespace
}  // namespace vantrel::core
