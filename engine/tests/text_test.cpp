// Text helpers on input the differential corpus cannot carry: malformed
// UTF-8, which must never read out of bounds and must survive unchanged.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "text.h"

namespace vantrel::engine::text {
namespace {

// Each invalid case reports a size of 1, so a caller stepping by `size` resumes at the very next
// byte and can never skip over a valid sequence.
TEST(TextDecode, RejectsMalformedSequencesOneByteAtATime) {
    struct Case {
        std::string bytes;
        bool valid;
        int size;
    };
    const Case cases[] = {
        {"\xC3\xA9", true, 2},           // é
        {"\xF0\x9F\x98\x80", true, 4},   // emoji
        {"\xC0\xAF", false, 1},          // overlong '/'
        {"\xE0\x80\xAF", false, 1},      // overlong, 3 bytes
        {"\xED\xA0\x80", false, 1},      // surrogate
        {"\xF4\x90\x80\x80", false, 1},  // past U+10FFFF
        {"\xE2\x82", false, 1},          // truncated
        {"\x80", false, 1},              // lone continuation
        {"\xFF", false, 1},
    };
    for (const Case& c : cases) {
        const CodePoint cp = decode(c.bytes, 0);
        EXPECT_EQ(cp.valid, c.valid) << c.bytes;
        EXPECT_EQ(cp.size, c.size) << c.bytes;
    }
}

TEST(TextLength, CountsInvalidBytesAsOneCodePointEach) {
    // The truncated E2 82 counts as two invalid units, so the six units are a, é, FF, E2, 82 and
    // z. at(s, -7) maps to -1, which is out of range.
    const std::string s = "a\xC3\xA9\xFF\xE2\x82z";  // a é <FF> <E2> <82> z
    EXPECT_EQ(length(s), 6u);
    EXPECT_EQ(at(s, 1), "\xC3\xA9");
    EXPECT_EQ(at(s, 2), "\xFF");
    EXPECT_EQ(at(s, -1), "z");
    EXPECT_EQ(at(s, 6), std::nullopt);
    EXPECT_EQ(at(s, -7), std::nullopt);
    // Slicing every way keeps whole code points and the stray bytes.
    EXPECT_EQ(slice(s, 1, 3, 1), "\xC3\xA9\xFF");
    EXPECT_EQ(slice(s, std::nullopt, std::nullopt, -1),
              "z\x82\xE2\xFF\xC3\xA9"
              "a");
    EXPECT_EQ(slice(s, -2, std::nullopt, 1), "\x82z");
    // For step -1, a start of 100 clamps to the last unit and a stop of -100 clamps to before the
    // first, so the whole string comes back reversed.
    EXPECT_EQ(slice(s, 100, -100, -1), slice(s, std::nullopt, std::nullopt, -1));
    // With step 4 the indices picked are 0 and 4, giving 'a' and the stray 0x82.
    EXPECT_EQ(slice(s, 0, 6, 4), "a\x82");
}

TEST(TextSlice, ExtremeBoundsDoNotOverflow) {
    const std::string s = "abc";
    EXPECT_EQ(slice(s, INT64_MIN, INT64_MAX, 1), "abc");
    EXPECT_EQ(slice(s, INT64_MAX, INT64_MIN, -1), "cba");
    // After index 0, the next index 0 + INT64_MAX is past the end, so only "a" is taken, and the
    // step must not wrap around.
    EXPECT_EQ(slice(s, 0, INT64_MAX, INT64_MAX), "a");
    EXPECT_EQ(slice(s, INT64_MAX, INT64_MIN, INT64_MIN), "c");
    EXPECT_EQ(slice("", std::nullopt, std::nullopt, -1), "");
}

TEST(TextCase, MapsCodePointsAndPassesInvalidBytesThrough) {
    // ß expands to "SS", so upper-casing can lengthen a string by code points and by bytes.
    EXPECT_EQ(upper("straße é"), "STRASSE É");
    EXPECT_EQ(lower("ÀÉÎ\xFFX"), "àéî\xFFx");
    // Any non-letter ends a word, so a digit makes "x1y" into "X1Y", and an invalid byte starts a
    // new word before z.
    EXPECT_EQ(title("hello wORLD x1y \xFFz"), "Hello World X1Y \xFFZ");
    EXPECT_EQ(capitalize("\xFF"
                         "ABC"),
              "\xFF"
              "abc");
    EXPECT_TRUE(is_lower("été 1"));
    // A string with no cased character is not lower case.
    EXPECT_FALSE(is_lower("123"));
    EXPECT_TRUE(is_upper("ÉTÉ"));
}

TEST(TextAscii, FindsOneHighByteAnywhere) {
    // Every length up to a few vector blocks, the odd byte at every place:
    // short loops, whole blocks, words and the overlapping tail.
    for (std::size_t n = 0; n <= 70; ++n) {
        const std::string plain(n, 'a');
        EXPECT_TRUE(is_ascii(plain)) << n;
        for (std::size_t at = 0; at < n; ++at) {
            std::string s = plain;
            s[at] = '\x80';
            EXPECT_FALSE(is_ascii(s)) << n << " " << at;
        }
    }
}

TEST(TextCase, AsciiLettersOnlyAcrossWordsAndTails) {
    // Every byte around the letter ranges, long enough for whole words, then
    // non-ASCII text starting inside a word and in the tail.
    std::string all;
    // Every byte from 1 to 127, including '@', '[', '`' and '{', which sit just outside the letter
    // ranges. Adding or subtracting 32 builds the expected case change.
    for (int c = 1; c < 0x80; ++c) all += static_cast<char>(c);
    std::string up = all, low = all;
    for (char& c : up) c = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    for (char& c : low) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    EXPECT_EQ(upper(all), up);
    EXPECT_EQ(lower(all), low);
    EXPECT_EQ(upper("abcdefghij\xC3\xA9klmnopqrst"), "ABCDEFGHIJ\xC3\x89KLMNOPQRST");
    EXPECT_EQ(lower("ABC\xC3\x89"
                    "DEFGHIJK"),
              "abc\xC3\xA9"
              "defghijk");
    EXPECT_EQ(upper("abcdefgh\xFF"
                    "z"),
              "ABCDEFGH\xFF"
              "Z");
    std::string out = "keep ";
    // `append_upper` appends to what is already in `out` instead of replacing it.
    append_upper(out, "sz@[`{");
    EXPECT_EQ(out, "keep SZ@[`{");
}

TEST(TextStrip, StopsAtInvalidBytesAndHandlesUnicodeSpace) {
    // With no character set given, Unicode spaces such as U+3000 and U+00A0 are stripped too, not
    // only ASCII spaces.
    EXPECT_EQ(strip("\xE3\x80\x80 a \xC2\xA0", Side::Both), "a");  // ideographic space, nbsp
    EXPECT_EQ(strip(" \xFF ", Side::Both), "\xFF");
    // A trailing truncated sequence is not mistaken for whitespace.
    EXPECT_EQ(strip("a \xE3\x80", Side::Right), "a \xE3\x80");
    EXPECT_EQ(strip("xyax", Side::Both, std::string_view("xy")), "a");
    // The strip set holds whole code points, so é is removed as one unit, not byte by byte.
    EXPECT_EQ(strip("ééaé", Side::Left, std::string_view("é")), "aé");
}

TEST(TextSplit, FollowsPythonIncludingMaxsplit) {
    using V = std::vector<std::string_view>;
    EXPECT_EQ(split_whitespace("  a b  c "), (V{"a", "b", "c"}));
    // With maxsplit 1, the rest keeps its inner and trailing spaces, and only the leading run is
    // dropped. rsplit mirrors this from the right.
    EXPECT_EQ(split_whitespace("  a b  c ", 1), (V{"a", "b  c "}));
    EXPECT_EQ(rsplit_whitespace(" a b c ", 1), (V{" a b", "c"}));
    EXPECT_EQ(split("a,b,,c", ","), (V{"a", "b", "", "c"}));
    EXPECT_EQ(rsplit("a,b,c", ",", 1), (V{"a,b", "c"}));
    // \r\n is one break, and the final segment gets no empty element after it.
    EXPECT_EQ(splitlines("a\r\nb\rc\n\nd"), (V{"a", "b", "c", "", "d"}));
    EXPECT_EQ(splitlines("a\nb\n", true), (V{"a\n", "b\n"}));
}

TEST(TextReplace, EmptyPatternInsertsBetweenCodePoints) {
    // An empty pattern matches at every code point boundary: "aé" has 2 code points, so 3
    // positions. A limit of 2 fills only the first two.
    EXPECT_EQ(replace("aé", "", "-"), "-a-é-");
    EXPECT_EQ(replace("aé", "", "-", 2), "-a-é");
    EXPECT_EQ(replace("aaa", "a", "b", 2), "bba");
    EXPECT_EQ(count("aé", ""), 3u);
}

// The code points of `s` as decoding forward finds them: the reference for
// indexing and slicing, which may walk from either end.
std::vector<std::string> code_points(std::string_view s) {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < s.size();) {
        // Stepping by decode's size needs that size to be at least 1, which the malformed cases
        // above show even for invalid bytes.
        const std::size_t n = decode(s, i).size;
        out.emplace_back(s.substr(i, n));
        i += n;
    }
    return out;
}

// Texts whose code points are easy to mis-split: multi-byte sequences,
// truncated ones, stray continuation bytes, a lead byte at either end.
const std::string kTricky[] = {
    "",
    "abc",
    "h\xc3\xa9llo",
    "\xe2\x82\xac\xe2\x82",
    "\x80\xc3\xa9\xa9\xf0\x9f\x98\x80x",
    "\xc3",
    "a\xf0\x9f\x98",
    "\xed\xa0\x80\xc3\xa9\xc0\xaf\xe0\x80\x80",
};

TEST(TextIndex, FromEitherEndMatchesForwardDecoding) {
    for (const std::string& s : kTricky) {
        const auto cps = code_points(s);
        const auto n = static_cast<std::int64_t>(cps.size());
        // Indices run two past each end, so both the in-range and the out-of-range sides are
        // checked. For example, with n = 3, i = -4 gives k = -1, which must fail.
        for (std::int64_t i = -n - 2; i <= n + 2; ++i) {
            const std::int64_t k = i < 0 ? i + n : i;
            const auto got = at(s, i);
            if (k < 0 || k >= n) {
                EXPECT_FALSE(got) << i;
            } else {
                ASSERT_TRUE(got) << i;
                EXPECT_EQ(*got, cps[static_cast<std::size_t>(k)]) << i;
            }
        }
        EXPECT_FALSE(at(s, INT64_MIN));
        EXPECT_FALSE(at(s, INT64_MAX));
    }
}

TEST(TextSlice, WalksLikeAPythonSliceOfCodePoints) {
    const std::optional<std::int64_t> bounds[] = {std::nullopt, -9, -3, -1, 0, 1, 2, 5, 9};
    const std::int64_t steps[] = {1, 2, 3, -1, -2, -4};
    for (const std::string& s : kTricky) {
        const auto cps = code_points(s);
        const auto n = static_cast<std::int64_t>(cps.size());
        for (const auto start : bounds) {
            for (const auto stop : bounds) {
                for (const std::int64_t step : steps) {
                    // Python's slice.indices, then the code points it picks.
                    const auto adjust = [&](std::optional<std::int64_t> v, std::int64_t dflt) {
                        if (!v) return dflt;
                        std::int64_t x = *v < 0 ? *v + n : *v;
                        if (x < 0) return step < 0 ? std::int64_t{-1} : std::int64_t{0};
                        if (x >= n) return step < 0 ? n - 1 : n;
                        return x;
                    };
                    std::string want;
                    const std::int64_t lo = adjust(start, step < 0 ? n - 1 : 0), hi = adjust(stop, step < 0 ? -1 : n);
                    for (std::int64_t i = lo; step > 0 ? i < hi : i > hi; i += step)
                        want += cps[static_cast<std::size_t>(i)];
                    EXPECT_EQ(slice(s, start, stop, step), want)
                        << s.size() << " " << start.value_or(99) << ":" << stop.value_or(99) << ":" << step;
                }
            }
        }
    }
}

TEST(TextFind, AgreesWithTheStandardSearchOnShortAndLongNeedles) {
    // 8012 bytes in all: a short prefix, long runs of 'a' around a single 'b', and an "abc" tail.
    // The positions probe both ends and past the end.
    const std::string hay = "abcabcab" + std::string(5000, 'a') + "b" + std::string(3000, 'a') + "abc";
    const std::string needles[] = {"",
                                   "a",
                                   "abc",
                                   "cab",
                                   "zz",
                                   std::string(20, 'a') + "b",
                                   "b" + std::string(20, 'a'),
                                   std::string(3000, 'a') + "abc",
                                   std::string(6000, 'a')};
    const std::size_t positions[] = {0, 1, 7, 5000, 5008, hay.size() - 1, hay.size(), hay.size() + 1};
    for (const std::string& sub : needles) {
        for (const std::size_t p : positions) {
            EXPECT_EQ(text::find(hay, sub, p), std::string_view(hay).find(sub, p)) << sub.size() << " from " << p;
            // Unlike std's rfind, which takes the start of the last match, `text::rfind` takes an
            // end bound. A match must finish by min(p, size). For example, "abc" with p = 7
            // searches starts up to 4 and finds 3.
            const std::size_t end = std::min(p, hay.size());
            const std::size_t want =
                end < sub.size() ? std::string_view::npos : std::string_view(hay).rfind(sub, end - sub.size());
            EXPECT_EQ(text::rfind(hay, sub, p), want) << sub.size() << " to " << p;
        }
    }
}

}  // namespace
}  // namespace vantrel::engine::text
