/*
 * Checks wyhash::hash() against known results for seven texts, from the empty one up to 80 bytes.
 */
#include "base/wyhash.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// The algorithm's published vectors: each text hashed with its row number as the seed.
TEST(Wyhash, MatchesThePublishedVectors) {
    struct Case {
        const char* text;
        uint64_t expected;
    };
    const Case cases[] = {
        {"", 0x0409638ee2bde459ull},
        {"a", 0xa8412d091b5fe0a9ull},
        {"abc", 0x32dd92e4b2915153ull},
        {"message digest", 0x8619124089a3a16bull},
        {"abcdefghijklmnopqrstuvwxyz", 0x7a43afb61d7f5f40ull},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", 0xff42329b90e50d58ull},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         0xc39cab13b115aad3ull},
    };
    // The index doubles as the seed, so the order of the rows matters: abc stands third and is
    // hashed with seed 2. Moving a row would break its expected value.
    for (uint64_t seed = 0; seed < std::size(cases); ++seed) {
        const Case& c = cases[seed];
        EXPECT_EQ(wyhash::hash(c.text, std::strlen(c.text), seed), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
