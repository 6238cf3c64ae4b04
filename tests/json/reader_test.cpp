/*
 * Drives the JSON reader one token at a time and checks which error each kind of malformed text
 * gives. readAll() pulls tokens until an error or the end, which is enough for the malformed
 * cases; the other reader tests inspect the tokens themselves. Skipping is tested both from a
 * fresh position and after a peek, together with the nesting limit. The number parsers are called
 * directly on text, since they work without a reader.
 */
#include "json/reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Walks the whole text; returns the first error, or nothing.
Status readAll(std::string_view text) {
    json::Reader reader(text);
    while (true) {
        auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        // This is the only way out for a well-formed text. The reader goes on returning End once
        // the text is used up, so without this return the loop would never finish.
        if (token->kind == json::TokenKind::End) return {};
    }
}

struct MalformedCase {
    std::string text;
    Error expected;
};

TEST(JsonReader, MalformedTextsFailWithTheirErrorNames) {
    // The error depends on how the text goes wrong. Text that stops too early gives
    // UnexpectedEndOfInput, so "-" differs from "-a", where a wrong character follows. Tokens in
    // the wrong place give SyntaxError. Bytes that cannot start a value, bad escapes, lone
    // surrogates and broken UTF-8 give InvalidCharacter. The last case is balanced but has 257
    // levels, one more than the reader allows.
    const std::vector<MalformedCase> cases = {
        {"", Error::UnexpectedEndOfInput},
        {"   ", Error::UnexpectedEndOfInput},
        {"{", Error::UnexpectedEndOfInput},
        {"{\"a\"", Error::UnexpectedEndOfInput},
        {"{\"a\":", Error::UnexpectedEndOfInput},
        {"{\"a\":1", Error::UnexpectedEndOfInput},
        {"[1,", Error::UnexpectedEndOfInput},
        {"\"abc", Error::UnexpectedEndOfInput},
        {"\"ab\\", Error::UnexpectedEndOfInput},
        {"\"\\u12", Error::UnexpectedEndOfInput},
        {"tru", Error::UnexpectedEndOfInput},
        {"-", Error::UnexpectedEndOfInput},
        {"1.", Error::UnexpectedEndOfInput},
        {"1e", Error::UnexpectedEndOfInput},
        {"\"\xC3", Error::UnexpectedEndOfInput},
        {"{\"a\" 1}", Error::SyntaxError},
        {"{\"a\":1 \"b\":2}", Error::SyntaxError},
        {"[1 2]", Error::SyntaxError},
        {"[1,]", Error::SyntaxError},
        {"{\"a\":1,}", Error::SyntaxError},
        {"{1:2}", Error::SyntaxError},
        {"[}", Error::SyntaxError},
        {"{]", Error::SyntaxError},
        {"1 2", Error::SyntaxError},
        {"{} x", Error::SyntaxError},
        {"01", Error::SyntaxError},
        {"1.e5", Error::SyntaxError},
        {"-a", Error::SyntaxError},
        {"truex", Error::SyntaxError},
        {"nul1", Error::SyntaxError},
        {"]", Error::SyntaxError},
        {"+1", Error::InvalidCharacter},
        {"'a'", Error::InvalidCharacter},
        {"NaN", Error::InvalidCharacter},
        {"\"a\tb\"", Error::InvalidCharacter},
        {"\"\\x\"", Error::InvalidCharacter},
        {"\"\\u12G4\"", Error::InvalidCharacter},
        {"\"\\uDC00\"", Error::InvalidCharacter},
        {"\"\\uD800x\"", Error::InvalidCharacter},
        {"\"\\uD800\\u0041\"", Error::InvalidCharacter},
        {"\"\xFF\"", Error::InvalidCharacter},
        {"\"\xC0\xAF\"", Error::InvalidCharacter},       // overlong "/"
        {"\"\xED\xA0\x80\"", Error::InvalidCharacter},   // encoded surrogate
        {std::string(257, '[') + std::string(257, ']'), Error::SyntaxError},
    };
    for (const auto& c : cases) {
        auto result = readAll(c.text);
        // The assertion also keeps error() from being called on a result that holds no error.
        ASSERT_FALSE(result) << "accepted: " << c.text;
        EXPECT_EQ(errorName(result.error()), errorName(c.expected)) << c.text;
    }
}

TEST(JsonReader, TokensOfAWellFormedTextWithBlanks) {
    json::Reader reader(" { \"a\" : [ 1 , -2.5e3 , true , false , null ] , \"b\" : { } } \n");
    using K = json::TokenKind;
    // Commas and colons produce no tokens, and a key arrives as an ordinary String. End is listed
    // twice because asking again after the end must give End again and not an error.
    const std::vector<std::pair<K, std::string>> expected = {
        {K::ObjectBegin, ""}, {K::String, "a"},   {K::ArrayBegin, ""}, {K::Number, "1"},
        {K::Number, "-2.5e3"}, {K::True, ""},     {K::False, ""},      {K::Null, ""},
        {K::ArrayEnd, ""},     {K::String, "b"},  {K::ObjectBegin, ""}, {K::ObjectEnd, ""},
        {K::ObjectEnd, ""},    {K::End, ""},      {K::End, ""},
    };
    for (const auto& [kind, text] : expected) {
        auto token = reader.next();
        ASSERT_TRUE(token) << errorName(token.error());
        EXPECT_EQ(token->kind, kind);
        // Only strings and numbers have their text compared; for the other kinds the empty string
        // in the table is a filler.
        if (kind == K::String || kind == K::Number) {
            EXPECT_EQ(token->text, text);
        }
    }
}

TEST(JsonReader, StringsAreUnescapedToUtf8) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"("plain")", "plain"},
        {R"("a\"b\\c\/d")", "a\"b\\c/d"},
        {R"("\b\f\n\r\t")", "\b\f\n\r\t"},
        {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
        {R"("\ud83c\udfb5")", "\xF0\x9F\x8E\xB5"},
        {R"("\u0000x")", std::string("\0x", 2)},
        {"\"caf\xC3\xA9\"", "caf\xC3\xA9"},
    };
    for (const auto& [text, expected] : cases) {
        json::Reader reader(text);
        auto token = reader.next();
        ASSERT_TRUE(token) << text;
        EXPECT_EQ(token->text, expected) << text;
    }
}

TEST(JsonReader, SkipValuePassesOverNestedValuesAndStopsAtTheDepthLimit) {
    // The "}" inside a string must not count as a closing brace, or the skip would end too early
    // and the next token would not be the key "keep".
    json::Reader reader(R"({"skip":{"a":[1,{"b":[[]]}],"c":"}"},"keep":7})");
    ASSERT_TRUE(reader.next());  // {
    ASSERT_TRUE(reader.next());  // "skip"
    // The key has already been read, so this passes over its value only and leaves the reader
    // before the next key.
    ASSERT_TRUE(reader.skipValue());
    auto key = reader.next();
    ASSERT_TRUE(key);
    EXPECT_EQ(key->text, "keep");
    EXPECT_EQ(reader.next()->text, "7");

    // A value whose first token was peeked is skipped whole.
    json::Reader peeked(R"([{"a":[1]},2])");
    ASSERT_TRUE(peeked.next());  // [
    // Peeking reads the opening brace ahead of time. The skip must still count it as the start of
    // the value, otherwise it would stop somewhere inside the object.
    ASSERT_EQ(peeked.peek()->kind, json::TokenKind::ObjectBegin);
    ASSERT_TRUE(peeked.skipValue());
    EXPECT_EQ(peeked.next()->text, "2");

    // 256 levels is the deepest nesting accepted, and skipping is held to the same limit as
    // reading token by token.
    const std::string deep_ok = std::string(256, '[') + std::string(256, ']');
    json::Reader ok(deep_ok);
    EXPECT_TRUE(ok.skipValue());
    const std::string too_deep = std::string(300, '[') + std::string(300, ']');
    json::Reader deep(too_deep);
    auto result = deep.skipValue();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), Error::SyntaxError);
}

struct IntegerCase {
    std::string text;
    // Both limits are inclusive: -128 passes for INT8_MIN and -129 does not.
    int64_t min, max;
    Result<int64_t> expected;
};

TEST(JsonNumbers, IntegersAcceptWholeValuesInAnyNotation) {
    // Wraps an error in the result type, so good and bad cases can share one table.
    const auto bad = [](Error e) { return Result<int64_t>(std::unexpected(e)); };
    // What counts is the value and not the notation: 4410000e-2 is 44100 and is accepted, while
    // 1e-1 leaves a fraction and is InvalidNumber. A zero stays zero under any exponent, so
    // 0e999999999 must not be reported as an overflow. Blanks are not trimmed.
    const std::vector<IntegerCase> cases = {
        {"44100", 0, UINT32_MAX, 44100},
        {"44100.0", 0, UINT32_MAX, 44100},
        {"4.41e4", 0, UINT32_MAX, 44100},
        {"441E+2", 0, UINT32_MAX, 44100},
        {"4410000e-2", 0, UINT32_MAX, 44100},
        {"-0", 0, 10, 0},
        {"0e999999999", 0, 10, 0},
        {"-128", INT8_MIN, INT8_MAX, -128},
        {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN},
        {"2.5", 0, 10, bad(Error::InvalidNumber)},
        {"1e-1", 0, 10, bad(Error::InvalidNumber)},
        {"-129", INT8_MIN, INT8_MAX, bad(Error::Overflow)},
        {"70000", 0, UINT16_MAX, bad(Error::Overflow)},
        {"-1", 0, UINT32_MAX, bad(Error::Overflow)},
        {"9223372036854775808", INT64_MIN, INT64_MAX, bad(Error::Overflow)},
        {"1e30", INT64_MIN, INT64_MAX, bad(Error::Overflow)},
        {"abc", 0, 10, bad(Error::InvalidCharacter)},
        {" 5", 0, 10, bad(Error::InvalidCharacter)},
        {"", 0, 10, bad(Error::InvalidCharacter)},
    };
    for (const auto& c : cases) {
        auto result = json::parseInteger(c.text, c.min, c.max);
        // Checked first because the branches below read either the value or the error from both
        // results.
        ASSERT_EQ(result.has_value(), c.expected.has_value()) << c.text;
        if (result) {
            EXPECT_EQ(*result, *c.expected) << c.text;
        } else {
            EXPECT_EQ(errorName(result.error()), errorName(c.expected.error())) << c.text;
        }
    }
    EXPECT_EQ(*json::parseUnsigned("18446744073709551615", UINT64_MAX), UINT64_MAX);
    // Shifting the point by one place gives exactly UINT64_MAX. A double cannot hold these twenty
    // digits, so the digits must be handled as integers.
    EXPECT_EQ(*json::parseUnsigned("1844674407370955161.5e1", UINT64_MAX), UINT64_MAX);
    EXPECT_EQ(json::parseUnsigned("18446744073709551616", UINT64_MAX).error(), Error::Overflow);
}

TEST(JsonNumbers, FloatsMustBeFinite) {
    EXPECT_EQ(*json::parseDouble("1.25"), 1.25);
    EXPECT_EQ(*json::parseDouble("-2e-3"), -2e-3);
    // A value too small for a double becomes zero and is accepted, while one too large is an
    // error.
    EXPECT_EQ(*json::parseDouble("1e-400"), 0.0);
    EXPECT_EQ(json::parseDouble("1e400").error(), Error::InvalidNumber);
    // The parser itself refuses the word. Record fields accept "inf" as a quoted string, which is
    // a rule of their own.
    EXPECT_EQ(json::parseDouble("inf").error(), Error::InvalidCharacter);
    EXPECT_EQ(json::parseDouble("1.5x").error(), Error::InvalidCharacter);
}

}  // namespace
