#include <gtest/gtest.h>

#include <random>
#include <string>

#include "vantrel/core/origin.h"

namespace vantrel::core {
namespace {

std::string escaped_byte_by_byte(std::string_view text) {
    std::string out(kOpenDelimiter);
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out += kCloseDelimiter;
}

// The escaper works sixteen bytes at a time with a scalar tail and counts
// first past a size: every length around those edges, with the three
// characters dense, sparse, at block edges and absent, after text already in
// the output.
TEST(GuardEscape, MatchesEscapingByteByByte) {
    std::mt19937 rng(77);
    const std::string alphabet = "ab&<>\x07\xc3\xa9";
    for (std::size_t len : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 100u, 4095u, 4096u, 4097u, 9000u}) {
        for (int density : {0, 1, 8, 100}) {
            std::string text(len, 'x');
            for (auto& c : text)
                if (static_cast<int>(rng() % 100) < density) c = alphabet[rng() % alphabet.size()];
            std::string out = "kept";
            append_guarded(out, text);
            ASSERT_EQ(out, "kept" + escaped_byte_by_byte(text)) << "length " << len << ", density " << density;
        }
    }
}

}  // namespace
}  // namespace vantrel::core
