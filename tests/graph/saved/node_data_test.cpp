/*
 * Checks that node settings survive the trip between live nodes, NodeData records and JSON text,
 * and that bad input is refused with a definite error. One group of tests fills the registered
 * records with random values by walking their field tables, writes them, parses the text and
 * compares both the text and the saved bytes. A second group uses a local record, Probe, to
 * exercise the table-driven reader, writer and merge without a node type. The last group captures
 * nodes in a graph fixture, restores them, and checks that ranges, buffers and ports stay with the
 * node while only saved values move.
 */
#include "graph/saved/node_data.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "graph/nodes/sequencing/step_sequencer.h"
#include "graph/nodes/special/feedback.h"
#include "support/audio_node_harness.h"
#include "support/graph_fixture.h"
#include "support/saved_numbers.h"

namespace {

using namespace graph;
using json::FieldDesc;
using json::FieldKind;

// The arena and the reader end with this call, so what is returned has to stand on its own:
// callers go on using the NodeData after both are gone.
Result<NodeData> parse(std::string_view text) {
    allocators::ArenaMemorySource memory;
    json::Reader reader(text);
    return parseNodeData(reader, memory);
}

// A failed write is recorded with EXPECT rather than ASSERT, because gtest's ASSERT macros return
// without a value and so cannot be used in a function that returns a string.
std::string write(const NodeData& data) {
    json::Writer writer;
    EXPECT_TRUE(writeNodeData(writer, data));
    return writer.take();
}

// Picks the node types whose descriptor has a non-zero size, in ascending numeric order. Types of
// size zero have no payload to fill or compare.
std::vector<NodeType> typesWithRecords() {
    std::vector<NodeType> types;
    for (uint16_t t = 0; t < node_type_count; ++t)
        if (nodeDataDesc(NodeType(t)).size != 0) types.push_back(NodeType(t));
    return types;
}

// --- Walking a record's saved parts, independently of the reader and writer ---------

template <typename T>
void put(char* at, T value) {
    // The number of bytes written is the size of T, which is deduced from the argument. Callers
    // therefore cast to the exact width of the field; a plain int passed for a one-byte field
    // would overwrite its neighbours. memcpy also spares the target any alignment requirement.
    std::memcpy(at, &value, sizeof value);
}

// A random value of a scalar kind; inside the field's range when it declares one.
void randomScalar(FieldKind kind, const FieldDesc& field, char* at, std::mt19937_64& rng) {
    // Both draws are made before the kind is looked at, whichever of them ends up being used.
    const uint64_t bits = rng();
    const double unit = std::uniform_real_distribution<double>(0, 1)(rng);
    // When the field declares a range, low and high are ignored: with min 0, max 2 and unit 0.75
    // the result is 1.5, which the integer cases round to 2. Those cases can pass 0, 0 because
    // they call this only when the range is set.
    const auto ranged = [&](double low, double high) { return field.clamp ? field.min + unit * (field.max - field.min) : low + unit * (high - low); };
    switch (kind) {
        case FieldKind::Bool: put(at, bool(bits & 1)); return;
        case FieldKind::F32: {
            // Raw bits reach tiny, huge and negative values that a uniform draw would hardly
            // produce. NaN and infinity have no JSON number form, so they are replaced by a finite
            // value.
            float value = std::bit_cast<float>(uint32_t(bits));
            if (field.clamp || !std::isfinite(value)) value = float(ranged(-1e6, 1e6));
            put(at, value);
            return;
        }
        case FieldKind::F64: {
            double value = std::bit_cast<double>(bits);
            // Same rule as for F32, here without narrowing the replacement value.
            if (field.clamp || !std::isfinite(value)) value = ranged(-1e6, 1e6);
            put(at, value);
            return;
        }
        case FieldKind::I8: put(at, int8_t(field.clamp ? std::llround(ranged(0, 0)) : int64_t(bits))); return;
        case FieldKind::I16: put(at, int16_t(field.clamp ? std::llround(ranged(0, 0)) : int64_t(bits))); return;
        case FieldKind::I32: put(at, int32_t(field.clamp ? std::llround(ranged(0, 0)) : int64_t(bits))); return;
        case FieldKind::I64: put(at, int64_t(field.clamp ? std::llround(ranged(0, 0)) : int64_t(bits))); return;
        case FieldKind::U8: put(at, uint8_t(field.clamp ? std::llround(ranged(0, 0)) : bits)); return;
        case FieldKind::U16: put(at, uint16_t(field.clamp ? std::llround(ranged(0, 0)) : bits)); return;
        case FieldKind::U32: put(at, uint32_t(field.clamp ? std::llround(ranged(0, 0)) : bits)); return;
        case FieldKind::U64: put(at, uint64_t(field.clamp ? uint64_t(std::llround(ranged(0, 0))) : bits)); return;
        default: FAIL() << "not a scalar kind";
    }
}

// Copies as many leading bytes as the kind is wide, which on a little-endian machine are the low
// ones: 300 stored as U16 becomes the bytes 44 and 1. The value has to fit the kind, or its high
// part is dropped.
void putUnsigned(FieldKind kind, char* at, uint64_t value) {
    std::memcpy(at, &value, json::scalarSize(kind));  // little-endian
}

// Declared ahead because fillElement and fillRandom call each other to descend into nested records
// and arrays.
void fillRandom(std::span<const FieldDesc> fields, char* record, std::mt19937_64& rng);

void fillElement(const FieldDesc& field, FieldKind kind, char* at, std::mt19937_64& rng) {
    if (kind == FieldKind::Array) {  // an inner array takes the outer field's range
        // Wrapping the inner field in a one-entry table lets fillRandom handle it like a top-level
        // field, with `at` as the start of its record.
        const FieldDesc inner[1] = {field.clamp ? field.fields[0].range(field.min, field.max) : field.fields[0]};
        fillRandom(inner, at, rng);
    } else if (kind == FieldKind::Record) fillRandom(field.fields, at, rng);
    else if (kind == FieldKind::Param) randomScalar(field.value_kind, field, at + field.value_offset, rng);
    else randomScalar(kind, field, at, rng);
}

// Fills the fields a table describes and leaves other bytes of the record alone, so the record
// must already hold valid defaults.
void fillRandom(std::span<const FieldDesc> fields, char* record, std::mt19937_64& rng) {
    for (const FieldDesc& field : fields) {
        char* at = record + field.offset;
        switch (field.kind) {
            case FieldKind::OptionalU32:
                if (rng() & 1) put(at, std::optional<uint32_t>());
                else put(at, std::optional<uint32_t>(uint32_t(rng())));
                break;
            // Only numbers that have a name are chosen, since an enum is saved by name: three
            // names give 0, 1 or 2.
            case FieldKind::Enum: putUnsigned(field.storage, at, rng() % field.names.size()); break;
            case FieldKind::Custom: break;  // read and written by its own functions, tested with its type
            case FieldKind::Text: {
                // Used bytes are never NUL; some buffers are not UTF-8 and go out as bytes.
                const size_t used = rng() % (field.count + 1);
                // One buffer in three draws bytes from 1 to 255, the others printable ASCII from
                // 32 to 126. The used length runs from 0 to the full buffer inclusive, so both an
                // empty text and one with no terminating NUL can occur.
                const bool raw = rng() % 3 == 0;
                // The unused tail must be zero because savedBytes later compares the entire
                // buffer, not just the used part.
                std::memset(at, 0, field.count);
                for (size_t i = 0; i < used; ++i) at[i] = char(raw ? 1 + rng() % 255 : 32 + rng() % 95);
                // The length is a separate member, so its offset counts from the start of the
                // record and not from the text buffer.
                putUnsigned(field.storage, record + field.length_offset, used);
                break;
            }
            case FieldKind::String: {
                // Printable ASCII, zeroes after the used bytes: what a short text reads back as.
                const size_t used = rng() % (field.count + 1);
                std::memset(at, 0, field.count);
                for (size_t i = 0; i < used; ++i) at[i] = char(32 + rng() % 95);
                putUnsigned(field.storage, record + field.length_offset, used);
                break;
            }
            case FieldKind::Array: {
                // A stride of zero stands for scalars packed back to back, so the step is the
                // scalar's own size, for instance 4 bytes for F32.
                const size_t stride = field.stride ? field.stride : json::scalarSize(field.storage);
                for (size_t i = 0; i < field.count; ++i) fillElement(field, field.storage, at + i * stride, rng);
                break;
            }
            default: fillElement(field, field.kind, at, rng); break;
        }
    }
}

// The bytes of every saved value of a record, in field order.
void savedBytes(std::span<const FieldDesc> fields, const char* record, std::string& out);

// Counterpart of fillElement: it descends the same way, and for a Param it takes only the value's
// bytes. Ranges and modulation members therefore play no part in the comparison.
void savedElement(const FieldDesc& field, FieldKind kind, const char* at, std::string& out) {
    if (kind == FieldKind::Record || kind == FieldKind::Array) savedBytes(field.fields, at, out);
    else if (kind == FieldKind::Param) out.append(at + field.value_offset, json::scalarSize(field.value_kind));
    else out.append(at, json::scalarSize(kind));
}

void savedBytes(std::span<const FieldDesc> fields, const char* record, std::string& out) {
    for (const FieldDesc& field : fields) {
        const char* at = record + field.offset;
        switch (field.kind) {
            case FieldKind::Text:
            case FieldKind::String:
                // The full buffer and the length both go in, so leftover bytes behind the used
                // text count as a difference too.
                out.append(at, field.count);
                out.append(record + field.length_offset, json::scalarSize(field.storage));
                break;
            case FieldKind::Array: {
                const size_t stride = field.stride ? field.stride : json::scalarSize(field.storage);
                for (size_t i = 0; i < field.count; ++i) savedElement(field, field.storage, at + i * stride, out);
                break;
            }
            case FieldKind::OptionalU32:
            case FieldKind::Enum: out.append(at, field.size); break;
            default: savedElement(field, field.kind, at, out); break;
        }
    }
}

// Takes the table from the type the caller names, not from data.tag, so the tag needs its own
// check.
std::string savedBytes(NodeType type, const NodeData& data) {
    std::string out;
    savedBytes(nodeDataFields(type), reinterpret_cast<const char*>(data.payload.data()), out);
    return out;
}

// --- JSON form ---------------------------------------------------------------------

TEST(NodeData, EveryRegisteredRecordSurvivesWriteReadWriteExactly) {
    const auto types = typesWithRecords();
    // Without this an empty registry would let the loop below pass having tested nothing.
    ASSERT_FALSE(types.empty());
    // A fixed seed makes a failing record come up again on the next run of the same build.
    std::mt19937_64 rng(1234);
    for (NodeType type : types) {
        for (int round = 0; round < 50; ++round) {
            // Starting from the defaults gives the members that fillRandom skips, such as
            // parameter ranges, proper values.
            NodeData data = defaultNodeData(type);
            fillRandom(nodeDataFields(type), reinterpret_cast<char*>(data.payload.data()), rng);
            const std::string first = write(data);
            auto back = parse(first);
            // Fatal on failure, because the lines below dereference the result.
            ASSERT_TRUE(back) << nodeTypeTagName(type) << ": " << errorName(back.error()) << " in " << first;
            EXPECT_EQ(back->tag, type);
            EXPECT_EQ(write(*back), first);
            // Equal text is not enough: a field that the writer left out would be missing from
            // both texts and still match. Comparing the saved bytes with the original record
            // exposes such a loss.
            EXPECT_EQ(savedBytes(type, *back), savedBytes(type, data)) << first;
        }
    }
}

// Reading, writing and merging reach fields through raw offsets, so an entry that runs past the
// record's size would touch memory outside it. A text's length is checked separately because it
// sits at an offset of its own, outside the range that offset and size describe.
TEST(NodeData, EveryRegisteredFieldTableFitsItsRecord) {
    for (NodeType type : typesWithRecords()) {
        const NodeDataDesc& desc = nodeDataDesc(type);
        for (const FieldDesc& field : nodeDataFields(type)) {
            EXPECT_LE(field.offset + field.size, desc.size) << nodeTypeTagName(type) << "." << field.name;
            EXPECT_GT(field.size, 0u) << nodeTypeTagName(type) << "." << field.name;
            if (field.kind == FieldKind::Text || field.kind == FieldKind::String) {
                EXPECT_LE(field.length_offset + json::scalarSize(field.storage), desc.size);
            }
        }
    }
}

// Goes through the whole tag range, including types without a record, which still write their key
// with an empty object.
TEST(NodeData, EveryTagWritesOneKeyAndReadsBack) {
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type{t};
        const std::string text = write(defaultNodeData(type));
        EXPECT_TRUE(text.starts_with("{\"" + std::string(nodeTypeTagName(type)) + "\":{")) << text;
        auto back = parse(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->tag, type);
        EXPECT_EQ(write(*back), text);
    }
    // Two exact spellings pin the format down: a type with nothing to save gives empty braces, and
    // a parameter is written as its bare value without range or modulation members.
    EXPECT_EQ(write(defaultNodeData(NodeType::StereoMerge)), R"({"StereoMerge":{}})");
    EXPECT_EQ(write(defaultNodeData(NodeType::Feedback)), R"({"Feedback":{"gain":1,"clip":0}})");
}

TEST(NodeData, ReadingRules) {
    using Data = nodes::special::feedback::Data;
    // The initial gain of 1 and clip of 0 equal the Feedback defaults, so a row states only what
    // its text changes, and a field missing from the text is expected to keep its default.
    struct Case {
        std::string_view text;
        NodeType type;
        float gain = 1.0f;
        int32_t clip = 0;
    };
    // These variations must all be accepted: unknown fields are skipped whatever their nesting,
    // keys may contain escapes, numbers may stand in quotes, and an integer field takes 1.0
    // because it has no fraction. The long decimal 0.800000011920929 has to land on exactly the
    // same float as 0.8f.
    const Case cases[] = {
        {R"({"StereoMerge":{"x":[1,{"y":[[]]}],"z":null}})", NodeType::StereoMerge},
        {R"({"Feed\u0062ack":{}})", NodeType::Feedback},  // escaped key
        {" { \"Feedback\" : { \"clip\" : \"1\" , \"gain\" : 0.25 } } ", NodeType::Feedback, 0.25f, 1},
        {R"({"Feedback":{"clip":1.0,"gain":"0.5"}})", NodeType::Feedback, 0.5f, 1},
        {R"({"Feedback":{"gain":0.800000011920929}})", NodeType::Feedback, 0.8f},
        {R"({"Feedback":{"unknown":{"a":[1,2]},"clip":1}})", NodeType::Feedback, 1.0f, 1},
        {R"({"key_trigger":{}})", NodeType::key_trigger},
    };
    for (const Case& c : cases) {
        auto data = parse(c.text);
        ASSERT_TRUE(data) << c.text << ": " << errorName(data.error());
        EXPECT_EQ(data->tag, c.type) << c.text;
        // The remaining types carry no Feedback record, so for them the tag is all there is to
        // check.
        if (c.type != NodeType::Feedback) continue;
        const Data record = data->record<Data>();
        EXPECT_EQ(record.gain.value, c.gain) << c.text;
        EXPECT_EQ(record.clip.value, c.clip) << c.text;
    }
}

// A record with every kind of field the node records use.
struct Pad {
    // An 8-byte buffer with a 16-bit length: the length can claim far more than the buffer holds,
    // which the length tests make use of.
    char path[8] = {};
    uint16_t path_len = 0;
    float volume = 1;
};
constexpr FieldDesc pad_fields[] = {JSON_TEXT(Pad, path, path_len), JSON_FIELD(Pad, volume)};

enum class Mode : uint8_t { Off, Once, Loop };
// Indexed by the enum's numeric value, so the order must follow Mode: Loop is 2 and is saved as
// "loop".
constexpr std::string_view mode_names[] = {"off", "once", "loop"};

// The initial values are part of the tests. Levels start at 0.5 within 0 to 1, the first step is
// on and the second off, and count is 4 within 1 to 16; expected texts and merge results below
// rely on them.
struct Probe {
    ModParam levels[3] = {ModParam::make(0.5f, 0, 1), ModParam::make(0.5f, 0, 1), ModParam::make(0.5f, 0, 1)};
    ModToggle steps[2] = {ModToggle::make(true), ModToggle::make(false)};
    ModIntParam count = ModIntParam::make(4, 1, 16);
    char name[6] = {};
    uint8_t name_len = 0;
    Pad pads[2];
    uint8_t num_pads = 0;
    Mode mode = Mode::Off;
};
// The writer follows the order of this table, and a test looks for levels, steps and count side by
// side, so moving entries changes the expected text.
constexpr FieldDesc probe_fields[] = {
    NODE_PARAM(Probe, levels),   NODE_PARAM(Probe, steps), NODE_PARAM(Probe, count),
    JSON_TEXT(Probe, name, name_len), JSON_RECORD(Probe, pads, pad_fields),
    JSON_FIELD(Probe, num_pads).range(0, 2), JSON_ENUM(Probe, mode, mode_names),
};

// Reads a bare record without the enclosing type tag, straight into the caller's Probe, so a
// failed read may leave it partly filled.
Status readProbe(std::string_view text, Probe& probe) {
    json::Reader reader(text);
    return json::readRecord(reader, probe_fields, &probe);
}

std::string writeProbe(const Probe& probe) {
    json::Writer writer;
    json::writeRecord(writer, probe_fields, &probe);
    return writer.take();
}

TEST(NodeData, MalformedInputFailsWithItsErrorName) {
    // The brackets sit under an unknown field, so even a value that is merely skipped is held to
    // the nesting limit.
    const std::string deep = R"({"Empty":{"x":)" + std::string(300, '[') + std::string(300, ']') + "}}";
    const std::string deep_ok = R"({"Empty":{"x":)" + std::string(200, '[') + std::string(200, ']') + "}}";
    // The same shape with 200 levels must parse. That shows the error expected for 300 levels
    // comes from the depth and not from the form of the text.
    ASSERT_TRUE(parse(deep_ok));
    struct Case {
        // A view does not own its characters, which is why `deep` is a named string that outlives
        // the table.
        std::string_view text;
        Error error;
        bool probe = false;  // a record with enums, texts and tables, read alone
    };
    // The numeric rows tell three failures apart. 4294967296 is 2 to the 32nd and does not fit a
    // 32-bit field, and 1e39 is a finite double beyond float's limit of about 3.4e38, so both
    // overflow; 1e400 is not finite even as a double and is an invalid number. The name buffer
    // holds 6 bytes and its text must supply exactly that many, so 5 and 7 characters both fail.
    // Likewise, levels takes exactly three elements.
    const Case cases[] = {
        {R"({"Feedback":{"gain":1,"gain":1}})", Error::DuplicateField},
        {R"({"Feedback":{"clip":1,"clip":0}})", Error::DuplicateField},
        {R"({"Feedbackx":{}})", Error::UnknownField},
        {R"({"feedback":{}})", Error::UnknownField},
        {R"({"Key_trigger":{}})", Error::UnknownField},
        {R"({})", Error::UnexpectedToken},
        {R"(null)", Error::UnexpectedToken},
        {R"([])", Error::UnexpectedToken},
        {R"("Feedback")", Error::UnexpectedToken},
        {R"({"Feedback":5})", Error::UnexpectedToken},
        {R"({"Feedback":"x"})", Error::UnexpectedToken},
        {R"({"Empty":[]})", Error::UnexpectedToken},
        {R"({"Empty":{},"Empty":{}})", Error::UnexpectedToken},
        {R"({"Feedback":{"gain":true}})", Error::UnexpectedToken},
        {R"({"Feedback":{"gain":"loud"}})", Error::InvalidCharacter},
        {R"({"Feedback":{"clip":2.5}})", Error::InvalidNumber},
        {R"({"Feedback":{"clip":4294967296}})", Error::Overflow},
        {R"({"Feedback":{"gain":1e39}})", Error::Overflow},
        {R"({"Feedback":{"gain":1e400}})", Error::InvalidNumber},  // not finite
        {R"({"Feedback":{"gain":1)", Error::UnexpectedEndOfInput},
        {R"({"Feedback":{"gain":1})", Error::UnexpectedEndOfInput},
        {R"({"Feedback" {}})", Error::SyntaxError},
        {deep, Error::SyntaxError},
        {R"({"mode":"sideways"})", Error::InvalidEnumTag, true},
        {R"({"mode":3})", Error::InvalidEnumTag, true},
        {R"({"mode":"1.0"})", Error::InvalidEnumTag, true},
        {R"({"name":"abcde"})", Error::LengthMismatch, true},
        {R"({"name":"abcdefg"})", Error::LengthMismatch, true},
        {R"({"name":[1,2,3,4,5]})", Error::UnexpectedToken, true},
        {R"({"levels":[0.1,0.2]})", Error::UnexpectedToken, true},
        {R"({"levels":[0.1,0.2,0.3,0.4]})", Error::UnexpectedToken, true},
        {R"({"pads":[{"volume":1},{"volume":"x"}]})", Error::InvalidCharacter, true},
        {R"({"count":"many"})", Error::InvalidCharacter, true},
    };
    for (const Case& c : cases) {
        if (c.probe) {
            // A new record for each row keeps the fields read before one failure from reaching the
            // next row.
            Probe probe;
            auto status = readProbe(c.text, probe);
            ASSERT_FALSE(status) << c.text;
            // Names are compared instead of enum values so that a failing row prints something
            // readable.
            EXPECT_EQ(errorName(status.error()), errorName(c.error)) << c.text;
            continue;
        }
        auto data = parse(c.text);
        ASSERT_FALSE(data) << c.text;
        EXPECT_EQ(errorName(data.error()), errorName(c.error)) << c.text;
    }
}

TEST(NodeData, TablesOfParametersAndRecordsRoundTrip) {
    Probe probe;
    // One third has no exact float. The text must carry enough digits, 0.3333333432674408, for the
    // reader to arrive at the same bits, which the last check of this test confirms.
    probe.levels[1].value = 1.0f / 3.0f;
    probe.steps[1].value = 1;
    probe.count.value = 9;
    // The letter a followed by one two-byte UTF-8 character: three bytes, hence a name_len of 3.
    std::memcpy(probe.name, "a\xC3\xA9", 3);
    probe.name_len = 3;
    std::memcpy(probe.pads[1].path, "\xFF\x01", 2);  // not UTF-8: written as bytes
    probe.pads[1].path_len = 2;
    probe.num_pads = 2;
    probe.mode = Mode::Loop;
    const std::string first = writeProbe(probe);
    EXPECT_NE(first.find(R"("levels":[0.5,0.3333333432674408,0.5],"steps":[1,1],"count":9)"), std::string::npos)
        << first;
    // In byte form the whole 8-byte buffer is written out, zeroes included, and path_len alone
    // tells that two of them are used.
    EXPECT_NE(first.find(R"({"path":[255,1,0,0,0,0,0,0],"path_len":2,"volume":1})"), std::string::npos) << first;
    // Starts from the defaults, which differ from the probe in several fields, so matching text
    // means those values were really read.
    Probe back;
    ASSERT_TRUE(readProbe(first, back));
    EXPECT_EQ(writeProbe(back), first);
    EXPECT_EQ(std::bit_cast<uint32_t>(back.levels[1].value), std::bit_cast<uint32_t>(probe.levels[1].value));
}

TEST(NodeData, StoredLengthsAndCountsAreKeptInsideTheirBuffers) {
    Probe probe;
    // The text supplies exactly the 6 bytes of the buffer. The stored length of 200 is cut back to
    // 3, where the first NUL ends the text, and num_pads goes from 9 to 2, the top of the range in
    // its table entry.
    ASSERT_TRUE(readProbe(R"({"name":"abc\u0000\u0000\u0000","name_len":200,"num_pads":9})", probe));
    EXPECT_EQ(probe.name_len, 3);
    EXPECT_EQ(probe.num_pads, 2);
    // Here the text fills all 8 bytes without a NUL, so the length of 60000 is limited by the
    // buffer itself. The empty second object is needed because pads must have exactly two
    // elements.
    ASSERT_TRUE(readProbe(R"({"pads":[{"path":"abcdefgh","path_len":60000},{}]})", probe));
    EXPECT_EQ(probe.pads[0].path_len, 8);
}

// --- Merge --------------------------------------------------------------------------

std::string bytesOf(const Probe& probe) { return std::string(reinterpret_cast<const char*>(&probe), sizeof probe); }

TEST(NodeData, MergeWritesSavedValuesOnly) {
    Probe destination;
    // These members tie a parameter to its live graph and are not saved. The source below carries
    // a different mod_buffer and range, so copying the whole parameter would show.
    destination.levels[0].pool = nullptr;
    destination.levels[0].mod_buffer = 21;
    destination.levels[0].has_mod_port = 1;
    destination.levels[0].mod_port = 3;
    std::memcpy(destination.name, "longer", 6);
    destination.name_len = 6;

    Probe source;
    source.levels[0] = ModParam::make(0.75f, -10, 10, 3.0f);
    source.levels[0].mod_buffer = 99;
    source.steps[0].value = 0;
    source.steps[1].value = 5;  // any non-zero byte is on
    source.count = ModIntParam::make(7, 0, 100);
    std::memcpy(source.name, "ab", 2);
    source.name_len = 2;
    source.pads[1].volume = 0.25f;
    source.mode = Mode::Once;

    // Built from the destination before the merge, with just the saved values replaced. bytesOf
    // compares the entire object, so a change to any other member fails the test as well.
    Probe expected = destination;
    expected.levels[0].value = 0.75f;
    expected.steps[0].value = 0;
    expected.steps[1].value = 1;
    expected.count.value = 7;
    std::memcpy(expected.name, source.name, sizeof expected.name);  // no remnant of "longer"
    expected.name_len = 2;
    expected.pads[1].volume = 0.25f;
    expected.mode = Mode::Once;

    mergeParameters(probe_fields, &destination, &source);
    EXPECT_EQ(bytesOf(destination), bytesOf(expected));

    // Source and destination may be the same record, and merging it into itself must change
    // nothing.
    const Probe before = destination;
    mergeParameters(probe_fields, &destination, &destination);
    EXPECT_EQ(bytesOf(destination), bytesOf(before));
}

TEST(NodeData, MergeStoresFiniteValuesAsSavedAndRefusesNonFiniteOnes) {
    struct Case {
        float level;
        int32_t count;
        float expected_level;
        int32_t expected_count;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The Probe ranges are 0 to 1 for a level and 1 to 16 for count, so 2, 40, -1 and -3 all lie
    // outside and are still stored. In the non-finite rows the level stays at its initial 0.5
    // while count still becomes 5: refusal applies to one value, not to the record.
    const Case cases[] = {
        {2.0f, 40, 2.0f, 40},  // beyond the destination's ranges: kept as saved
        {-1.0f, -3, -1.0f, -3},
        {1e-30f, INT32_MAX, 1e-30f, INT32_MAX},
        {INFINITY, 5, 0.5f, 5},  // a non-finite value keeps the node's own value
        {-INFINITY, 5, 0.5f, 5},
        {nan, 5, 0.5f, 5},
    };
    for (const Case& c : cases) {
        Probe destination;
        Probe source;
        source.levels[0].value = c.level;
        source.count.value = c.count;
        mergeParameters(probe_fields, &destination, &source);
        EXPECT_EQ(destination.levels[0].value, c.expected_level) << c.level;
        EXPECT_EQ(destination.count.value, c.expected_count) << c.count;
        EXPECT_EQ(destination.levels[0].max, 1.0f);  // the range stays the destination's
        EXPECT_EQ(destination.count.max, 16);
    }
    Probe destination;
    Probe source;
    // The name itself is all zeroes, yet the result is 6 and not 0. Merging limits the length to
    // the buffer size but does not stop at the first NUL as the JSON reader does.
    source.name_len = 255;  // captured data is trusted no further than its buffer
    mergeParameters(probe_fields, &destination, &source);
    EXPECT_EQ(destination.name_len, sizeof destination.name);
}

// Every type's record, every float in it: a saved NaN or infinity leaves the node's own
// value in that one place, and the finite values around it are restored as saved.
TEST(NodeData, ANonFiniteFloatAnywhereInARecordIsRefusedThereAndTheRestIsRestored) {
    const double poisons[] = {std::numeric_limits<double>::quiet_NaN(), INFINITY, -INFINITY};
    // Grows by one for each field that is an array of plain floats, and the final check uses it to
    // make sure such arrays were covered at all.
    size_t types_with_tables = 0;
    for (NodeType type : typesWithRecords()) {
        std::vector<test_support::SavedNumber> places;
        for (const test_support::SavedNumber& n : test_support::savedNumbers(nodeDataFields(type))) {
            if (test_support::isFloat(n)) places.push_back(n);
        }
        if (places.empty()) continue;
        for (const FieldDesc& field : nodeDataFields(type)) {
            types_with_tables += field.kind == FieldKind::Array &&
                                 (field.storage == FieldKind::F32 || field.storage == FieldKind::F64);
        }
        // Two passes swap the roles: first the even places get a non-finite value and the odd ones
        // a finite value, then the reverse. Each float is thus tested both as the refused value
        // and as the neighbour that must be restored.
        for (size_t parity = 0; parity < 2; ++parity) {
            const NodeData defaults = defaultNodeData(type);
            NodeData saved = defaults;
            for (size_t k = 0; k < places.size(); ++k) {
                // The finite numbers differ from place to place, so a value restored to the wrong
                // place is noticed. In the first pass, place 4 gets poisons[1], which is infinity,
                // and place 5 gets 1000005, a whole number that a float holds exactly.
                test_support::putNumber(saved.payload.data(), places[k], k % 2 == parity ? poisons[k % 3] : 1e6 + double(k));
            }
            NodeData live = defaults;
            mergeParameters(type, live.payload.data(), saved.payload.data());
            for (size_t k = 0; k < places.size(); ++k) {
                // A refused place must show the default, because the live record started out as a
                // copy of the defaults.
                const double expected =
                    k % 2 == parity ? test_support::numberAt(defaults.payload.data(), places[k]) : 1e6 + double(k);
                ASSERT_EQ(test_support::numberAt(live.payload.data(), places[k]), expected)
                    << nodeTypeTagName(type) << " float " << k << " at byte " << places[k].offset;
            }
        }
    }
    EXPECT_GT(types_with_tables, 0u);
}

TEST(NodeData, PortalChannelNamesSurviveSaveAndRestore) {
    test_support::GraphFixture fixture;
    for (NodeType type : {NodeType::PortalIn, NodeType::PortalOut}) {
        SCOPED_TRACE(nodeTypeTagName(type));
        const uint16_t saved = fixture.addReal(type);
        // The second node has not been given the name, so finding it there later means it came
        // through the JSON text.
        const uint16_t restored = fixture.addReal(type);
        ASSERT_NE(saved, 0);
        ASSERT_NE(restored, 0);
        nodes::portal::setChannelName(fixture.node(saved), "drums bus");
        const std::string text = write(nodeDataToUnion(fixture.node(saved)));
        // The raw string ends before any closing quote, so this matches the start of the saved
        // name and leaves open what follows it.
        EXPECT_NE(text.find(R"("channel_name":"drums bus)"), std::string::npos) << text;
        auto parsed = parse(text);
        ASSERT_TRUE(parsed) << text;
        ASSERT_TRUE(applyNodeData(fixture.node(restored), *parsed));
        EXPECT_EQ(fixture.node(restored).data<PortalData>().name(), "drums bus");
    }
}

// The names the Step Sequencer and both portals play by: written as the name alone, and
// read from that form (the first 32 bytes kept) and from the padded buffer with a length
// that the program wrote before.
TEST(NodeData, SequenceAndChannelNamesReadFromTheNameAloneAndFromThePaddedForm) {
    const std::string padded40 = "Seq 2" + std::string(35, '\0');  // with a stale byte past the length below
    // Also 40 bytes, but with a sixth character. The rows that use it give a length of 5, so the
    // trailing 1 has to be dropped and the name read as "Seq 2".
    std::string stale = "Seq 21" + std::string(34, '\0');
    std::string escaped, escaped_stale;
    // Spells each NUL as a JSON escape, so the padded buffer can be placed inside a quoted string.
    for (const char c : padded40) escaped += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    for (const char c : stale) escaped_stale += c == '\0' ? std::string("\\u0000") : std::string(1, c);
    struct Case {
        std::string record;  // the node's data object
        std::string name;    // as read
    };
    // KEY stands for the field name and is filled in for each node type. The length is given both
    // before and after the text, since the order of keys must not matter. The long name has 35
    // characters: two runs of 16 are kept and XYZ is cut off.
    const Case cases[] = {
        {R"({"KEY":"Seq 2"})", "Seq 2"},
        {R"({"KEY":"0123456789abcdef0123456789abcdefXYZ"})", "0123456789abcdef0123456789abcdef"},
        {R"({"KEY":""})", ""},
        {R"({"KEY":")" + escaped + R"(","KEY_len":5})", "Seq 2"},
        {R"({"KEY_len":5,"KEY":")" + escaped_stale + R"("})", "Seq 2"},
        {R"({"KEY":[83,101,113,32,50,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"KEY_len":5})",
         "Seq 2"},
        {R"({"KEY":")" + escaped + R"(","KEY_len":99})", "Seq 2"},  // a length past the text ends at its NUL
    };
    struct Type {
        NodeType type;
        std::string key;
        std::string missing;  // the name a record without the key leaves
        // A plain function pointer suffices because the lambdas capture nothing. The view returned
        // may refer to the node's own storage, so it is used while the fixture is alive.
        std::string_view (*name)(const Node&);
    };
    const Type types[] = {
        {NodeType::StepSequencer, "sequence_name", "Seq 1",
         [](const Node& n) { return n.data<nodes::sequencing::step_sequencer::State>().data.name(); }},
        {NodeType::PortalIn, "channel_name", "", [](const Node& n) { return n.data<PortalData>().name(); }},
        {NodeType::PortalOut, "channel_name", "", [](const Node& n) { return n.data<PortalData>().name(); }},
    };
    test_support::GraphFixture fixture;
    // Replaces all occurrences, so KEY_len turns into the matching length key as well. The loop
    // ends only because no field name contains KEY itself.
    const auto replaced = [](std::string text, const std::string& key) {
        for (size_t at; (at = text.find("KEY")) != std::string::npos;) text.replace(at, 3, key);
        return text;
    };
    for (const Type& t : types) {
        const std::string tag(nodeTypeTagName(t.type));
        SCOPED_TRACE(tag);
        for (const Case& c : cases) {
            const std::string text = "{\"" + tag + "\":" + replaced(c.record, t.key) + "}";
            SCOPED_TRACE(text);
            auto parsed = parse(text);
            ASSERT_TRUE(parsed) << errorName(parsed.error());
            // A new node for each row, so a name left by an earlier row cannot pass for a
            // successful restore.
            const uint16_t id = fixture.addReal(t.type);
            ASSERT_NE(id, 0);
            ASSERT_TRUE(applyNodeData(fixture.node(id), *parsed));
            EXPECT_EQ(t.name(fixture.node(id)), c.name);
            // Written back as the name alone.
            EXPECT_EQ(write(nodeDataToUnion(fixture.node(id))), "{\"" + tag + "\":{\"" + t.key + "\":\"" + c.name + "\"}}");
        }
        auto parsed = parse("{\"" + tag + "\":{}}");
        ASSERT_TRUE(parsed);
        const uint16_t id = fixture.addReal(t.type);
        ASSERT_TRUE(applyNodeData(fixture.node(id), *parsed));
        EXPECT_EQ(t.name(fixture.node(id)), t.missing);
    }
}

// --- Capture and restore of live nodes ----------------------------------------------

using FeedbackData = nodes::special::feedback::Data;

// Copies as many bytes as a Feedback record has, so it may be called only on a node whose state is
// at least that large; the tests use it on Feedback nodes.
std::string stateBytes(const Node& node) {
    return std::string(static_cast<const char*>(node.state), sizeof(FeedbackData));
}

TEST(NodeData, CaptureThenRestoreLeavesTheNodeAsItWas) {
    test_support::GraphFixture fixture;
    const uint16_t id = fixture.addReal(NodeType::Feedback);
    ASSERT_NE(id, 0);
    Node& node = fixture.node(id);
    // Differs from the default gain of 1, so a capture that returned plain defaults would fail.
    node.data<FeedbackData>().gain.value = 0.3f;
    const std::string before = stateBytes(node);
    const NodeData data = nodeDataToUnion(node);
    EXPECT_EQ(data.tag, NodeType::Feedback);
    EXPECT_EQ(data.record<FeedbackData>().gain.value, 0.3f);
    ASSERT_TRUE(applyNodeData(node, data));
    EXPECT_EQ(stateBytes(node), before);
}

TEST(NodeData, RestoreChangesOnlySavedValues) {
    test_support::GraphFixture fixture;
    const uint16_t id = fixture.addReal(NodeType::Feedback);
    ASSERT_NE(id, 0);
    Node& node = fixture.node(id);

    // Data from another node: other ranges, buffers and ports.
    FeedbackData other;
    other.gain = ModParam::make(0.25f, -9.0f, 9.0f, 2.0f);
    other.gain.mod_buffer = 77;
    other.gain.mod_port = 9;
    other.clip = ModIntParam::make(1, -5, 5);
    NodeData data;
    data.tag = NodeType::Feedback;
    data.setRecord(other);

    // A copy of the node's own record with just the two saved values changed. The byte comparison
    // then shows that the other node's ranges, mod_buffer and mod_port were left behind.
    FeedbackData expected = node.data<FeedbackData>();
    expected.gain.value = 0.25f;
    expected.clip.value = 1;
    ASSERT_TRUE(applyNodeData(node, data));
    EXPECT_EQ(stateBytes(node), std::string(reinterpret_cast<const char*>(&expected), sizeof expected));

    // Read from a file: values beyond the node's ranges are kept as saved.
    auto parsed = parse(R"({"Feedback":{"gain":2.5,"clip":7}})");
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(applyNodeData(node, *parsed));
    EXPECT_EQ(node.data<FeedbackData>().gain.value, 2.5f);
    EXPECT_EQ(node.data<FeedbackData>().clip.value, 7);
    // The maximum is still the node's own 1.5, although the stored gain of 2.5 lies above it.
    EXPECT_EQ(node.data<FeedbackData>().gain.max, 1.5f);
}

// The record `json` with the first number after `"key":` (inside an array: its first
// element) written as `value`.
std::string withValue(const std::string& json, const std::string& key, const std::string& value) {
    // Finds the first occurrence of the quoted key with its colon. For {"gain":1,"clip":0} with
    // key gain and value 16, the number starts at index 8 and ends at the comma at 9, giving
    // {"gain":16,"clip":0}.
    size_t at = json.find('"' + key + "\":");
    // An unknown key returns the text unchanged, which the caller detects by comparing it with the
    // input.
    if (at == std::string::npos) return json;
    // The 3 accounts for the two quotes and the colon around the key.
    at += key.size() + 3;
    while (at < json.size() && json[at] == '[') ++at;
    // The old value ends at the next comma or closing bracket, so this suits numbers but not
    // strings that may contain those characters.
    const size_t end = json.find_first_of(",]}", at);
    return json.substr(0, at) + value + json.substr(end);
}

TEST(NodeData, SettingsBeyondWhatTheNodeOffersComeBackAsSavedThroughSaveOpenSave) {
    // Every such setting is bounded where the node uses it, never when it is read, so a
    // file keeps what the user saved.
    const struct {
        NodeType type;
        const char* key;
        // Kept as text in the spelling the writer uses, since the saved JSON is compared with it
        // character by character.
        const char* value;
    } cases[] = {
        {NodeType::Pack4, "num_channels", "40"},
        {NodeType::Pack4, "max_channels", "4000000000"},
        {NodeType::Unpack4, "num_channels", "40"},
        {NodeType::Waveshaper, "mode", "7"},
        {NodeType::Waveshaper, "mode", "-1"},
        {NodeType::BussColors, "output_gain", "16"},
        {NodeType::ADSR, "interpolation_time", "-1"},
        {NodeType::ADSR2, "trigger_mode", "7"},
        {NodeType::AD2, "trigger_mode", "9"},
        {NodeType::AR, "trigger_mode", "4"},
        {NodeType::VCAADSR, "trigger_mode", "-3"},
        {NodeType::VCAADSR, "interpolation_time", "-0.5"},
        {NodeType::KarplusString, "region_start", "-0.5"},
        {NodeType::KarplusString, "region_end", "1.5"},
        {NodeType::WavetableOsc, "control_points", "1.5"},
        {NodeType::AdditiveOsc, "harmonic_amplitudes", "3"},
        {NodeType::WavetableMorphOsc, "frames", "-2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nodeTypeTagName(c.type)) + " " + c.key + " " + c.value);
        test_support::GraphFixture fixture;
        const uint16_t first = fixture.addReal(c.type);
        const uint16_t second = fixture.addReal(c.type);
        ASSERT_NE(first, 0);
        ASSERT_NE(second, 0);
        const std::string fresh = test_support::savedJson(fixture.node(first));
        const std::string stored = withValue(fresh, c.key, c.value);
        // Stops a row that would test nothing, either because the key is not in the record or
        // because the value is already the default.
        ASSERT_NE(stored, fresh);
        ASSERT_TRUE(test_support::restoreJson(fixture.node(first), stored));
        const std::string saved = test_support::savedJson(fixture.node(first));
        EXPECT_EQ(saved, stored);
        // Opening the saved text in a second node covers the full cycle: a value that was altered
        // on reading or on writing would show up in the final text.
        ASSERT_TRUE(test_support::restoreJson(fixture.node(second), saved));
        EXPECT_EQ(test_support::savedJson(fixture.node(second)), stored);
    }
}

TEST(NodeData, DataOfAnotherTypeIsRefusedAndChangesNothing) {
    test_support::GraphFixture fixture;
    const uint16_t feedback = fixture.addReal(NodeType::Feedback);
    const uint16_t empty = fixture.addReal(NodeType::Empty);
    ASSERT_NE(feedback, 0);
    ASSERT_NE(empty, 0);
    // Kept to show that a refused restore leaves the state byte for byte as it was, with no
    // partial merge.
    const std::string before = stateBytes(fixture.node(feedback));

    auto status = applyNodeData(fixture.node(feedback), defaultNodeData(NodeType::Empty));
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error(), Error::NodeTypeMismatch);
    EXPECT_EQ(stateBytes(fixture.node(feedback)), before);

    // The opposite direction: a Feedback record offered to an Empty node is refused too.
    auto parsed = parse(R"({"Feedback":{"gain":0.1}})");
    ASSERT_TRUE(parsed);
    EXPECT_FALSE(applyNodeData(fixture.node(empty), *parsed));

    const NodeData captured = nodeDataToUnion(fixture.node(empty));
    EXPECT_EQ(captured.tag, NodeType::Empty);
    EXPECT_EQ(write(captured), R"({"Empty":{}})");
    // With a matching tag the restore succeeds even though the captured data has no fields, so
    // nothing to restore does not count as an error.
    EXPECT_TRUE(applyNodeData(fixture.node(empty), captured));
}

}  // namespace
