/*
 * Checks the exact text the JSON writer produces and that the reader gets the same values back.
 * The first two tests compare the output with fixed strings. The last two send numbers and strings
 * through the writer and then through parseDouble or the reader, comparing bits or bytes.
 */
#include "json/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

#include "json/reader.h"

namespace {

TEST(JsonWriter, WritesMinifiedNestedValues) {
    json::Writer writer;
    writer.beginObject();
    writer.key("a");
    writer.beginArray();
    writer.integer(-3);
    writer.unsignedInteger(UINT64_MAX);
    writer.boolean(true);
    writer.null();
    writer.beginObject();
    writer.endObject();
    writer.endArray();
    writer.key("s");
    writer.string("q\"b\\n\n\x01/");
    writer.endObject();
    ASSERT_TRUE(writer.status());
    EXPECT_EQ(writer.text(), R"({"a":[-3,18446744073709551615,true,null,{}],"s":"q\"b\\n\n\u0001/"})");
}

TEST(JsonWriter, FloatsUseTheShortestTextThatReadsBack) {
    // A float is printed with the digits of the double it widens to, so 0.1f gives more digits
    // than 0.1. Negative zero keeps its sign, and no exponent is written even for 1e21 or 1e-7.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.0, "1"},
        {1.25, "1.25"},
        {0.1, "0.1"},
        {static_cast<double>(0.8f), "0.800000011920929"},
        {-0.0, "-0"},
        {120.0, "120"},
        {-1.0, "-1"},
        {static_cast<double>(0.1f), "0.10000000149011612"},
        {1e21, "1000000000000000000000"},  // positional at every magnitude
        {1e20, "100000000000000000000"},
        {1e-7, "0.0000001"},
        {1.5e-7, "0.00000015"},
        {0.000001, "0.000001"},
        {std::numeric_limits<double>::quiet_NaN(), "\"nan\""},
        {std::numeric_limits<double>::infinity(), "\"inf\""},
        {-std::numeric_limits<double>::infinity(), "\"-inf\""},
    };
    for (const auto& [value, text] : cases) {
        json::Writer writer;
        writer.number(value);
        EXPECT_EQ(writer.text(), text);
    }
}

TEST(JsonWriter, FloatsRoundTripBitExact) {
    // Includes the smallest subnormal, the smallest normal and the largest finite double. The last
    // value is 2^53 + 1, which the compiler already rounds to a neighbouring double.
    const std::vector<double> doubles = {0.1, 1.0 / 3.0, 5e-324, 2.2250738585072014e-308,
                                         1.7976931348623157e308, -123456.789, 9007199254740993.0};
    for (const double value : doubles) {
        json::Writer writer;
        writer.number(value);
        auto back = json::parseDouble(writer.text());
        ASSERT_TRUE(back) << writer.text();
        EXPECT_EQ(std::bit_cast<uint64_t>(*back), std::bit_cast<uint64_t>(value)) << writer.text();
    }
    const std::vector<float> floats = {0.8f, 1e-45f, 3.4028235e38f, 0.1f, 1.0f / 3.0f, -7.25f, 16777217.0f};
    for (const float value : floats) {
        json::Writer writer;
        writer.number(value);
        auto back = json::parseDouble(writer.text());
        ASSERT_TRUE(back);
        // The text is parsed as a double and then narrowed, which must give back the very same
        // float.
        EXPECT_EQ(std::bit_cast<uint32_t>(static_cast<float>(*back)), std::bit_cast<uint32_t>(value)) << writer.text();
    }
}

TEST(JsonWriter, EscapedStringsReadBackUnchanged) {
    std::string all;
    // Covers all of ASCII, including NUL, the control characters, the quote and the backslash.
    // Bytes from 128 up are valid only within UTF-8 sequences, so they are added as whole
    // characters below.
    for (int c = 0; c < 128; ++c) all.push_back(static_cast<char>(c));
    all += "\xC3\xA9\xF0\x9F\x8E\xB5";
    json::Writer writer;
    writer.string(all);
    json::Reader reader(writer.text());
    auto token = reader.next();
    ASSERT_TRUE(token) << errorName(token.error());
    EXPECT_EQ(token->text, all);
}

}  // namespace
