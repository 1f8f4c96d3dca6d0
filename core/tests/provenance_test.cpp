#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "vantrel/core/render.h"

namespace vantrel::core {
namespace {

using engine::Value;
using testing::Definition;

// Provenance covers exact bytes: the arm source as stored (its final line
// breaks, CRLF, a byte order mark, NULs, non-ASCII) and the text as returned,
// which loses one final line break of the source and writes the template's
// CRLF as LF. The digests were taken
// with an independent SHA-256 (Python's hashlib), not with sha256_hex.
TEST(Provenance, DigestsCoverExactBytes) {
    using namespace std::string_literals;
    struct Case {
        std::string source;
        std::string text;
        const char* template_hash;
        const char* render_hash;
    };
    const Case cases[] = {
        {"Hi\n", "Hi", "c01a4cfa25cb895cdd0bb25181ba9c1622e93895a6de6f533a7299f70d6b0cfb",
         "3639efcd08abb273b1619e82e78c29a7df02c1051b1820e99fc395dcaa3326b8"},
        {"Hi\n\n", "Hi\n", "9b782c1a38c54c3fd253a9fc173c51da8532b5dfe8732cc0f6cd4069c00c1d92",
         "c01a4cfa25cb895cdd0bb25181ba9c1622e93895a6de6f533a7299f70d6b0cfb"},
        {"Hi\r\n", "Hi", "8feb89d7e2b042332974d8829e0c2f96fd854f3667ce4a24a026004a7377e8d1",
         "3639efcd08abb273b1619e82e78c29a7df02c1051b1820e99fc395dcaa3326b8"},
        // The text's line breaks are the engine's; the source keeps its own.
        {"Hi\r\nyo\r\n", "Hi\nyo", "f369255b2910ba928c59847988d8d1695b519a73562508dd620bb6e1a4f6c6f0",
         "fa714b9f31b3c887eaa9ef5921f21c4510b8725e67eb088544d64b0e1896a149"},
        {"\xef\xbb\xbfHi {{ who }}", "\xef\xbb\xbfHi w",
         "9ad9097923f90451608189a48928a2d2e004b595c0976aaf746121d9a3b17dfb",
         "6e7bf028ab9b45f0e60d6cfa57337e1f005b3ffec2e503a53f8e9da93e8618e2"},
        {"a\0b {{ who }}\0"s, "a\0b w\0"s, "6e654df2e46860f7fe05cf0ff4713e51d4f247389cc5baa1355eb2d05d13a955",
         "0bb2be9734dbd4eb9477027fe2952083dca415c0b1adbc90ce8fc32999b17cc1"},
        {"h\xc3\xa9llo {{ who }} \xe2\x9c\x93\n", "h\xc3\xa9llo w \xe2\x9c\x93",
         "46cfa32f06b11c6414dd52aced0a345a75d90991297c92c6796e54271f80b4da",
         "2c434b187088f321976760c055d644d9b998daeb954cd3a6f4fa905bce89764b"},
    };
    for (const auto& c : cases) {
        // The same bytes as the root body and as a variant's, plain and guarded
        // (the guard rewrites the source it compiles, never the one it digests).
        Definition d;
        d.body = c.source;
        d.variants = {{"v", {c.source}}};
        d.variables = {{"who", {true}}, {"other", {false}}};
        for (const char* variant : {"default", "v"}) {
            for (const bool guarded : {false, true}) {
                auto r = render(d, variant, Value::make_map({{"who", Value("w")}}), GuardConfig{guarded, std::nullopt});
                ASSERT_TRUE(r.has_value()) << c.template_hash << ": " << r.error().text();
                EXPECT_EQ(r->text, c.text) << c.template_hash;
                EXPECT_EQ(r->template_hash, c.template_hash) << variant << (guarded ? ", guarded" : "");
                EXPECT_EQ(r->render_hash, c.render_hash) << variant << (guarded ? ", guarded" : "");
            }
        }
    }
}

}  // namespace
}  // namespace vantrel::core
