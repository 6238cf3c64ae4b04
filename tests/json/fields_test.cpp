/*
 * Checks a table-driven mapping between C++ structs and JSON objects in both directions. Each
 * struct gets a constexpr table of field descriptors, which readRecord and writeRecord use
 * together with a pointer to the struct. Most tests go through read(), which fills a default
 * Sample from text, and write(), which turns one back into text, so results can be compared as
 * strings or field by field. Named and Rack have tables of their own for fields that follow other
 * rules than those in Sample: text without a length key, and arrays that may be shorter or longer
 * than their member.
 */
#include "json/fields.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace {

enum class Shape : uint8_t { Sine, Square, Saw };
// The position in this array is the enumerator's number, so the order must match Shape. For
// example "square" is at index 1, and both "square" and 1 are read as Shape::Square, while 3 is
// past the end and is refused.
constexpr std::string_view shape_names[] = {"sine", "square", "saw"};

// The defaults are not zero, so a test can tell a member that was left alone from one that was
// cleared. Reading {"on":false} must leave offset at -4.
struct Inner {
    int16_t offset = -4;
    bool on = true;
};
constexpr json::FieldDesc inner_fields[] = {JSON_FIELD(Inner, offset), JSON_FIELD(Inner, on)};

// The defaults here are spelled out in the expected text of the first test, so changing a default
// or adding a described field means changing that text too.
struct Sample {
    bool enabled = false;
    float gain = 0.8f;
    double time = 0.25;
    int8_t small = 0;
    int64_t big = 0;
    uint16_t port = 9000;
    uint32_t rate = 44100;
    uint64_t frames = 0;
    Shape shape = Shape::Sine;
    // An empty optional is written as null, and null reads back as empty. A plain integer field
    // such as port refuses null.
    std::optional<uint32_t> device;
    // All eight bytes belong to the value and are written out, also those past label_len. A string
    // read into it must therefore unescape to exactly eight bytes.
    char label[8] = {};
    uint32_t label_len = 0;
    float levels[3] = {0.5f, 0.25f, 0.125f};
    Inner inner;
    float level = 1;
};

// The order of the entries is the order in which keys are written. Ranges apply on reading only:
// the default rate of 44100 lies outside 32 to 1024 and is still written as 44100, but reading
// that text back gives 1024.
constexpr json::FieldDesc sample_fields[] = {
    JSON_FIELD(Sample, enabled),
    JSON_FIELD(Sample, gain),
    JSON_FIELD(Sample, time),
    JSON_FIELD(Sample, small),
    JSON_FIELD(Sample, big),
    JSON_FIELD(Sample, port),
    JSON_FIELD(Sample, rate).range(32, 1024),
    JSON_FIELD(Sample, frames),
    JSON_ENUM(Sample, shape, shape_names),
    JSON_FIELD(Sample, device),
    JSON_TEXT(Sample, label, label_len),
    JSON_FIELD(Sample, levels),
    JSON_RECORD(Sample, inner, inner_fields),
    JSON_FIELD(Sample, level).range(0, 2),
};

// Starts from a default Sample, so keys absent from the text keep their defaults. On an error the
// partly filled sample is dropped and only the error is returned. Text after the closing brace is
// not looked at.
Result<Sample> read(std::string_view text) {
    Sample sample;
    json::Reader reader(text);
    if (auto status = json::readRecord(reader, sample_fields, &sample); !status)
        return std::unexpected(status.error());
    return sample;
}

std::string write(const Sample& sample) {
    json::Writer writer;
    json::writeRecord(writer, sample_fields, &sample);
    return writer.take();
}

TEST(JsonFields, AnEmptyObjectKeepsEveryDefault) {
    auto sample = read("{}");
    ASSERT_TRUE(sample);
    // Sample has no equality operator, so two samples are compared through their written text.
    EXPECT_EQ(write(*sample), write(Sample{}));
    // The gain shows that a float is widened to double before it is printed: 0.8f becomes
    // 0.800000011920929. The unused label bytes appear as eight escaped NULs.
    EXPECT_EQ(write(Sample{}),
              R"({"enabled":false,"gain":0.800000011920929,"time":0.25,"small":0,"big":0,"port":9000,)"
              R"("rate":44100,"frames":0,"shape":"sine","device":null,)"
              R"("label":"\u0000\u0000\u0000\u0000\u0000\u0000\u0000\u0000","label_len":0,)"
              R"("levels":[0.5,0.25,0.125],"inner":{"offset":-4,"on":true},"level":1})");
}

TEST(JsonFields, WriteReadWriteIsIdenticalAndFloatsAreBitExact) {
    Sample sample;
    sample.enabled = true;
    sample.gain = 1.0f / 3.0f;
    sample.time = 0.1;
    // -128 is the lowest int8_t. The 64-bit limits below would lose digits if integers passed
    // through a double, which holds only 53 bits exactly.
    sample.small = -128;
    sample.big = INT64_MIN;
    sample.port = 65535;
    // Must lie within 32 to 1024. The default 44100 would be clamped to 1024 on reading and the
    // second text would differ from the first.
    sample.rate = 512;
    sample.frames = UINT64_MAX;
    sample.shape = Shape::Saw;
    // A set zero must stay distinct from an empty optional, so it has to be written as 0 and not
    // as null.
    sample.device = 0;
    // Four bytes: a letter, a quote that needs escaping, and one two-byte UTF-8 character.
    std::memcpy(sample.label, "k\"\xC3\xA9", 4);
    sample.label_len = 4;
    // Rounds to the smallest subnormal float, where a single lost digit could turn the value into
    // zero.
    sample.levels[1] = 1e-45f;
    sample.inner = {.offset = 300, .on = false};
    sample.level = 0.8f;

    const std::string first = write(sample);
    auto back = read(first);
    ASSERT_TRUE(back) << errorName(back.error()) << " in " << first;
    EXPECT_EQ(write(*back), first);
    // Equal texts alone would not show a loss that happened in the first write, so the bits are
    // compared with the original sample.
    EXPECT_EQ(std::bit_cast<uint32_t>(back->gain), std::bit_cast<uint32_t>(sample.gain));
    EXPECT_EQ(std::bit_cast<uint32_t>(back->levels[1]), std::bit_cast<uint32_t>(sample.levels[1]));
    EXPECT_EQ(back->frames, UINT64_MAX);
    EXPECT_EQ(back->device, 0u);
    EXPECT_EQ(std::string_view(back->label, back->label_len), "k\"\xC3\xA9");
}

TEST(JsonFields, NonFiniteFloatsAreWrittenAsStringsAndReadBack) {
    Sample sample;
    sample.gain = std::numeric_limits<float>::quiet_NaN();
    sample.time = -std::numeric_limits<double>::infinity();
    sample.levels[2] = std::numeric_limits<float>::infinity();
    const std::string text = write(sample);
    EXPECT_NE(text.find(R"("gain":"nan")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("time":"-inf")"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("levels":[0.5,0.25,"inf"])"), std::string::npos) << text;
    auto back = read(text);
    ASSERT_TRUE(back) << errorName(back.error());
    // NaN is not equal to itself, so EXPECT_EQ cannot be used here.
    EXPECT_TRUE(std::isnan(back->gain));
    EXPECT_EQ(back->time, -std::numeric_limits<double>::infinity());
    EXPECT_EQ(back->levels[2], std::numeric_limits<float>::infinity());
}

// Each text is read into a fresh Sample, so a check may also rely on the defaults of fields the
// text does not name.
TEST(JsonFields, ValueRules) {
    struct Case {
        std::string text;
        std::function<bool(const Sample&)> check;
    };
    // A ranged field is clamped to its nearer limit, so a level of -3.5 becomes 0. The label
    // string with two NULs in it has exactly eight bytes and is accepted; its stated length of 99
    // is then brought down to 3. A label_len of 4 without a label becomes 0, because the default
    // label starts with a NUL.
    const std::vector<Case> cases = {
        {R"({"rate":"512"})", [](const Sample& s) { return s.rate == 512; }},
        {R"({"rate":512.0})", [](const Sample& s) { return s.rate == 512; }},
        {R"({"rate":5})", [](const Sample& s) { return s.rate == 32; }},        // clamped up
        {R"({"rate":96000})", [](const Sample& s) { return s.rate == 1024; }},  // clamped down
        {R"({"level":-3.5})", [](const Sample& s) { return s.level == 0; }},
        {R"({"gain":"0.5"})", [](const Sample& s) { return s.gain == 0.5f; }},
        {R"({"shape":"square"})", [](const Sample& s) { return s.shape == Shape::Square; }},
        {R"({"shape":2})", [](const Sample& s) { return s.shape == Shape::Saw; }},
        {R"({"shape":"1"})", [](const Sample& s) { return s.shape == Shape::Square; }},
        {R"({"device":7})", [](const Sample& s) { return s.device == 7u; }},
        {R"({"device":null})", [](const Sample& s) { return !s.device; }},
        {R"({"unknown":{"deep":[1,[2,{"x":null}]]},"port":1})", [](const Sample& s) { return s.port == 1; }},
        {R"({"label":[104,105,0,0,0,0,0,0],"label_len":2})",
         [](const Sample& s) { return std::string_view(s.label, s.label_len) == "hi"; }},
        {R"({"label":"abc\u0000\u0000xyz","label_len":99})",
         [](const Sample& s) { return s.label_len == 3; }},  // cut to the first NUL
        {R"({"label_len":4})", [](const Sample& s) { return s.label_len == 0; }},
        {R"({"inner":{"on":false}})", [](const Sample& s) { return !s.inner.on && s.inner.offset == -4; }},
        // the writer's strings for values JSON has no number for
        {R"({"gain":"nan"})", [](const Sample& s) { return std::isnan(s.gain); }},
        {R"({"gain":"-inf","time":"inf"})", [](const Sample& s) { return std::isinf(s.gain) && s.gain < 0 && std::isinf(s.time); }},
    };
    for (const auto& c : cases) {
        auto sample = read(c.text);
        ASSERT_TRUE(sample) << c.text << ": " << errorName(sample.error());
        EXPECT_TRUE(c.check(*sample)) << c.text;
    }
}

TEST(JsonFields, RefusedValuesGiveTheirErrorNames) {
    // The float cases differ by where they fail: 1e39 is a finite double but too large for a
    // float, which is Overflow, while 1e999 is not even a finite double, which is InvalidNumber.
    // Likewise 70000 is a sound number that does not fit uint16_t, and 1.5 is not a whole one.
    // Arrays for label and levels must have exactly as many elements as the member, and each label
    // element must fit in a byte.
    const std::vector<std::pair<std::string, Error>> cases = {
        {R"({"port":1,"port":1})", Error::DuplicateField},
        {R"({"label_len":1,"label_len":1})", Error::DuplicateField},
        {R"({"port":70000})", Error::Overflow},
        {R"({"small":-129})", Error::Overflow},
        {R"({"port":-1})", Error::Overflow},
        {R"({"port":1.5})", Error::InvalidNumber},
        {R"({"port":"x"})", Error::InvalidCharacter},
        {R"({"gain":"1.0.0"})", Error::InvalidCharacter},
        {R"({"gain":1e39})", Error::Overflow},
        {R"({"time":1e999})", Error::InvalidNumber},
        {R"({"level":"nan"})", Error::InvalidNumber},  // a ranged field has no place for it
        {R"({"gain":nan})", Error::SyntaxError},   // only the quoted form
        {R"({"shape":"triangle"})", Error::InvalidEnumTag},
        {R"({"shape":3})", Error::InvalidEnumTag},
        {R"({"shape":1.0})", Error::InvalidEnumTag},
        {R"({"shape":true})", Error::UnexpectedToken},
        {R"({"enabled":1})", Error::UnexpectedToken},
        {R"({"enabled":"true"})", Error::UnexpectedToken},
        {R"({"port":null})", Error::UnexpectedToken},
        {R"({"port":[1]})", Error::UnexpectedToken},
        {R"({"device":"a"})", Error::InvalidCharacter},
        {R"({"label":"short"})", Error::LengthMismatch},
        {R"({"label":[1,2,3]})", Error::UnexpectedToken},
        {R"({"label":[1,2,3,4,5,6,7,8,9]})", Error::UnexpectedToken},
        {R"({"label":[1,2,3,4,5,6,7,256]})", Error::Overflow},
        {R"({"levels":[1,2]})", Error::UnexpectedToken},
        {R"({"levels":[1,2,3,4]})", Error::UnexpectedToken},
        {R"({"inner":[]})", Error::UnexpectedToken},
        {R"([])", Error::UnexpectedToken},
        {R"(null)", Error::UnexpectedToken},
        {R"({"port":1)", Error::UnexpectedEndOfInput},
    };
    for (const auto& [text, expected] : cases) {
        auto sample = read(text);
        ASSERT_FALSE(sample) << "accepted: " << text;
        // Comparing names instead of enum values makes a failure print readable text.
        EXPECT_EQ(errorName(sample.error()), errorName(expected)) << text;
    }
}

TEST(JsonFields, TrailingContentAfterTheRecordIsLeftToTheCaller) {
    // The record reader stops at its closing brace; the caller checks for the end.
    Sample sample;
    json::Reader reader(R"({"port":2} 5)");
    ASSERT_TRUE(json::readRecord(reader, sample_fields, &sample));
    EXPECT_EQ(sample.port, 2);
    // The reader still knows that one top-level value is complete, so the 5 is refused as a second
    // value instead of being returned as a number token.
    auto end = reader.next();
    ASSERT_FALSE(end);
    EXPECT_EQ(end.error(), Error::SyntaxError);
}

// Without mandatory() an absent key is no error, as the empty object read into Sample shows, so
// this needs a table of its own.
TEST(JsonFields, MandatoryFieldsMustBePresent) {
    struct Needs {
        uint32_t id = 0;
    };
    constexpr json::FieldDesc needs_fields[] = {JSON_FIELD(Needs, id).mandatory()};
    Needs needs;
    json::Reader missing("{}");
    EXPECT_EQ(json::readRecord(missing, needs_fields, &needs).error(), Error::MissingField);
    json::Reader present(R"({"id":3})");
    EXPECT_TRUE(json::readRecord(present, needs_fields, &needs));
    EXPECT_EQ(needs.id, 3u);
}

TEST(JsonFields, NonUtf8TextIsWrittenAsBytesAndReadBack) {
    Sample sample;
    // The byte 0xFF cannot occur in UTF-8, so the label cannot be written as a JSON string. The
    // whole buffer is written as an array of byte values instead.
    std::memcpy(sample.label, "\xFF\xFE", 2);
    sample.label_len = 2;
    const std::string text = write(sample);
    EXPECT_NE(text.find(R"("label":[255,254,0,0,0,0,0,0])"), std::string::npos) << text;
    auto back = read(text);
    ASSERT_TRUE(back);
    // Compares all eight bytes, so the zeros after the used part must survive as well.
    EXPECT_EQ(std::memcmp(back->label, sample.label, sizeof sample.label), 0);
}

TEST(JsonFields, CopyValueReemitsMinified) {
    json::Reader reader(" { \"a\" : [ 1.50 , \"x\\n\" , { } ] , \"b\" : null } ");
    json::Writer writer;
    ASSERT_TRUE(json::copyValue(reader, writer));
    // The number keeps its spelling: 1.50 is not shortened to 1.5. Blanks between tokens
    // disappear, while the line break inside the string stays escaped.
    EXPECT_EQ(writer.text(), R"({"a":[1.50,"x\n",{}],"b":null})");
}

}  // namespace

namespace {

struct Named {
    uint64_t name_len = 0;
    char name[6] = {};
};
// Unlike JSON_TEXT, this gives the length no key of its own: name_len is set from the string that
// was read. Shorter strings are accepted and longer ones are cut instead of refused.
constexpr json::FieldDesc named_fields[] = {JSON_STRING(Named, name, name_len)};

TEST(JsonFields, AShortTextIsItsUsedTextCutToTheBufferOnAWholeCharacter) {
    struct Case {
        std::string json;
        std::string kept;
    };
    const Case cases[] = {
        {R"({"name":"abc"})", "abc"},
        {R"({"name":""})", ""},
        {R"({"name":"abcdefgh"})", "abcdef"},
        {"{\"name\":\"abcd\xC3\xA9\"}", "abcd\xC3\xA9"},       // exactly fits
        {"{\"name\":\"abcde\xC3\xA9\"}", "abcde"},             // the two-byte character would be cut
        {R"({"name":"a\u0000b"})", std::string("a\0b", 3)},  // kept as given; the writer stops at the NUL
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Named named;
        // Fills the buffer with bytes other than zero, so the check below can see that the reader
        // clears the places after the text.
        std::memcpy(named.name, "zzzzzz", 6);
        json::Reader reader(c.json);
        ASSERT_TRUE(json::readRecord(reader, named_fields, &named));
        // The length is needed because a text of six bytes fills the buffer and leaves no room for
        // a NUL.
        EXPECT_EQ(std::string(named.name, named.name_len), c.kept);
        for (size_t i = named.name_len; i < sizeof named.name; ++i) EXPECT_EQ(named.name[i], 0) << "zeroed after the text";
    }
    Named named;
    // The literal is split because a hex escape takes every hex digit that follows, and "c" and
    // "d" are hex digits.
    std::memcpy(named.name, "ab\xFF" "cd", 5);
    named.name_len = 5;
    json::Writer writer;
    json::writeRecord(writer, named_fields, &named);
    EXPECT_EQ(writer.take(), R"({"name":"ab"})") << "no length key; bytes that are not UTF-8 end the text";
    json::Reader number(R"({"name":3})");
    EXPECT_EQ(json::readRecord(number, named_fields, &named).error(), Error::UnexpectedToken);
}

struct Rack {
    Inner pads[3];
};
// With leadingElements() the JSON array may have any length. Without it, a fixed array such as
// Sample::levels refuses two or four elements.
constexpr json::FieldDesc rack_fields[] = {JSON_RECORD(Rack, pads, inner_fields).leadingElements()};

TEST(JsonFields, ALeadingArrayFillsItsFirstPlacesAndSkipsWhatDoesNotFit) {
    struct Case {
        std::string json;
        std::array<int16_t, 3> offsets;
    };
    const Case cases[] = {
        {R"({"pads":[]})", {7, 7, 7}},
        {R"({"pads":[{"offset":1}]})", {1, 7, 7}},
        {R"({"pads":[{"offset":1},{},{"offset":3}]})", {1, 7, 3}},
        {R"({"pads":[{"offset":1},{"offset":2},{"offset":3},{"offset":4},[5,{"x":6}]]})", {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        Rack rack;
        // 7 differs from Inner's default of -4, so a place that is reset instead of left alone
        // shows up. This covers both places past the end of the JSON array and elements given as
        // {}.
        for (Inner& pad : rack.pads) pad.offset = 7;
        json::Reader reader(c.json);
        const Status read = json::readRecord(reader, rack_fields, &rack);
        ASSERT_TRUE(read) << errorName(read.error());
        for (size_t i = 0; i < 3; ++i) EXPECT_EQ(rack.pads[i].offset, c.offsets[i]) << i;
        // Surplus elements have to be consumed whole, even [5,{"x":6}], which is no record at all.
        // Otherwise the reader would not stand at the end here.
        EXPECT_EQ(reader.next()->kind, json::TokenKind::End);
    }
    Rack rack;
    json::Reader bad(R"({"pads":[{"offset":1},{"offset":"x"}]})");
    EXPECT_FALSE(json::readRecord(bad, rack_fields, &rack));
    // The first element is valid and holds 1, yet the default of -4 must remain because the second
    // element fails.
    EXPECT_EQ(rack.pads[0].offset, -4) << "a refused array changes nothing";
}

}  // namespace
