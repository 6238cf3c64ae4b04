// The step-sequence store: its start-up contents, lookup by name, and its project-file
// section written and read through the JSON layer.
#include "graph/stores/step_sequences.h"

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/writer.h"

namespace graph::step_sequences {
namespace {

// Checks the global step-sequence store directly and through its saved text. `writeStore` turns
// the active sequences into JSON, and `readStore` loads JSON straight into the store, with no step
// in between to apply it. A good read therefore replaces what was there, while a failed one has to
// leave it untouched. The fixture renews the store only after each test, so tests that build on
// particular contents call `newProjectStore` or `resetStore` first.
std::string writeStore() {
    json::Writer writer;
    writeSection(writer);
    EXPECT_TRUE(writer.status().has_value());
    return writer.take();
}

Status readStore(std::string_view text) {
    json::Reader reader(text);
    return readSection(reader);
}

struct StoreTest : ::testing::Test {
    void TearDown() override { newProjectStore(); }
};

TEST_F(StoreTest, StartsWithOneTemplatePatternNamedSeq1) {
    newProjectStore();
    const Sequence& first = sequences[0];
    EXPECT_TRUE(first.active);
    EXPECT_EQ(first.nameView(), "Seq 1");
    EXPECT_EQ(first.stepBeats(), 0.25);
    EXPECT_EQ(first.num_channels, 8);
    EXPECT_EQ(first.group_size, 4);
    // All rows are filled in, not just the eight in use, so row 5 has note 65 whether or not it is
    // shown. The round-trip test relies on this for a row that was not saved.
    for (size_t k = 0; k < max_channels; ++k) {
        EXPECT_EQ(first.channels[k].note, 60 + k);
        EXPECT_EQ(first.channels[k].length, 16);
        EXPECT_EQ(std::count(first.channels[k].steps, first.channels[k].steps + max_steps, 0), long(max_steps));
    }
    for (size_t slot = 1; slot < sequence_count; ++slot) EXPECT_FALSE(sequences[slot].active) << slot;
}

TEST_F(StoreTest, FindByNameIsExactAndTakesTheFirstActiveSlot) {
    resetStore();
    // Slot 3 has the name but stays inactive, so the search must pass it and stop at slot 5, ahead
    // of slot 7.
    sequences[3].setName("Beat");
    sequences[5].setName("Beat");
    sequences[5].active = true;
    sequences[7].setName("Beat");
    sequences[7].active = true;
    // An empty name is matched like any other. The remaining slots have empty names too, but they
    // are inactive and do not count.
    sequences[9].active = true;  // empty name
    EXPECT_EQ(findByName("Beat"), 5u);
    EXPECT_EQ(findByName("beat"), std::nullopt);
    EXPECT_EQ(findByName("Bea"), std::nullopt);
    EXPECT_EQ(findByName(""), 9u);
    sequences[9].active = false;
    EXPECT_EQ(findByName(""), std::nullopt);
}

TEST_F(StoreTest, SectionRoundTripsAndSavesOnlyTheStepsWithinEachRow) {
    resetStore();
    Sequence& a = sequences[2];
    a.active = true;
    a.setName("Groove");
    a.time_division = 3;
    a.num_channels = 3;
    a.group_size = 3;
    a.channels[0].steps[0] = 100;
    a.channels[0].steps[7] = 1;
    a.channels[0].steps[8] = 90;  // beyond the row's length: not saved
    a.channels[0].length = 8;
    a.channels[1].steps[63] = 127;
    a.channels[1].length = 64;
    a.channels[1].mute = true;
    a.channels[2].solo = true;
    a.channels[2].note = 36;
    a.channels[2].velocity_rand = 10;
    a.channels[2].timing_rand = 2;
    a.channels[5].steps[1] = 50;  // a row past num_channels is not saved
    sequences[6].active = true;
    sequences[6].setName("Second");
    const std::string text = writeStore();
    // Row 1 is 64 steps long and empty at step 8, so this also shows that steps with velocity 0
    // are not written at all.
    EXPECT_EQ(text.find(R"({"step":8)"), std::string::npos);
    // The 74 characters compared are exactly the length of the text below, which ends just before
    // the number of the second step.
    EXPECT_EQ(text.substr(0, 74),
              R"([{"name":"Groove","channels":[{"steps":[{"step":0,"velocity":100},{"step":)");

    newProjectStore();
    ASSERT_TRUE(readStore(text).has_value()) << text;
    // Loaded in file order into the first free slots.
    const Sequence& b = sequences[0];
    EXPECT_TRUE(b.active);
    EXPECT_EQ(b.nameView(), "Groove");
    EXPECT_EQ(sequences[1].nameView(), "Second");
    EXPECT_FALSE(sequences[2].active);
    EXPECT_EQ(b.time_division, 3);
    EXPECT_EQ(b.num_channels, 3);
    EXPECT_EQ(b.group_size, 3);
    EXPECT_EQ(b.channels[0].steps[0], 100);
    EXPECT_EQ(b.channels[0].steps[7], 1);
    EXPECT_EQ(b.channels[0].steps[8], 0);
    EXPECT_EQ(b.channels[0].length, 8);
    EXPECT_EQ(b.channels[1].steps[63], 127);
    EXPECT_TRUE(b.channels[1].mute);
    EXPECT_TRUE(b.channels[2].solo);
    EXPECT_EQ(b.channels[2].note, 36);
    EXPECT_EQ(b.channels[2].velocity_rand, 10);
    EXPECT_EQ(b.channels[2].timing_rand, 2);
    EXPECT_EQ(b.channels[5].steps[1], 0);
    EXPECT_EQ(b.channels[5].note, 65);  // the template's
    // The sequences moved from slots 2 and 6 to 0 and 1, yet the text is the same, because it
    // holds no slot numbers.
    EXPECT_EQ(writeStore(), text);
}

TEST_F(StoreTest, FortySequencesLoadAsThirtyTwo) {
    std::string text = "[";
    // Each object has only a name; the fields left out take defaults and are no error.
    for (int i = 0; i < 40; ++i) text += (i ? "," : "") + std::string(R"({"name":"P)") + std::to_string(i) + R"("})";
    text += "]";
    ASSERT_TRUE(readStore(text).has_value());
    for (size_t slot = 0; slot < sequence_count; ++slot) {
        // Slot 0 must hold P0, so whatever the store held before the read has given way to the
        // file.
        EXPECT_TRUE(sequences[slot].active);
        EXPECT_EQ(sequences[slot].nameView(), "P" + std::to_string(slot));
    }
    // The eight sequences beyond the table are dropped and the read still succeeds.
    EXPECT_EQ(findByName("P32"), std::nullopt);
}

// Values a file may hold that no table can take are brought within the tables.
TEST_F(StoreTest, ValuesFromAFileStayWithinTheTables) {
    std::string channels;
    // With the row written out below this makes 20 rows for a table of 16. Every one starts with a
    // comma because it follows that first row.
    for (int i = 0; i < 19; ++i) channels += R"(,{"length":0,"note":300})";
    // The name is 31 digits and then a two-byte character, which would end at byte 33. Steps 64
    // and -1 have no cell in a row of 64.
    const std::string text = R"([{"name":"0123456789012345678901234567890\u00e9xyz","num_channels":40,"group_size":1,)"
                             R"("time_division":9,"channels":[{"steps":[{"step":64,"velocity":5},{"step":-1,"velocity":5},)"
                             R"({"step":3,"velocity":200}],"length":99})" +
                             channels + "]}]";
    const Status read = readStore(text);
    ASSERT_TRUE(read.has_value()) << errorName(read.error()) << " in " << text;
    const Sequence& s = sequences[0];
    EXPECT_EQ(s.num_channels, 16);
    EXPECT_EQ(s.group_size, 2);
    // A division past the last one is held to 5, which still gives a usable step length of 0.125
    // beats.
    EXPECT_EQ(s.time_division, 5);
    EXPECT_EQ(s.stepBeats(), 0.125);
    EXPECT_EQ(s.channels[0].length, 64);
    EXPECT_EQ(s.channels[0].steps[3], 127);
    EXPECT_EQ(s.channels[1].length, 1);
    EXPECT_EQ(s.channels[1].note, 127);
    // 32 bytes at most, never ending inside a character: the two-byte one is left out.
    EXPECT_EQ(s.nameView(), "0123456789012345678901234567890");
    // The last byte must be zero and not the first half of the character that was cut off.
    EXPECT_EQ(s.name[31], '\0');
    EXPECT_EQ(writeStore().substr(0, 42), R"([{"name":"0123456789012345678901234567890")");
}

TEST_F(StoreTest, ABrokenSectionLeavesTheStoreAsItWas) {
    newProjectStore();
    // The template has no such step, so a store that was merely reset after the failure would be
    // noticed as well.
    sequences[0].channels[0].steps[4] = 77;
    // In the first text sequence "X" is complete before the second object fails, so a reader that
    // stored sequences as it went would leave "X" behind. The others fail on a wrong type, an
    // object in place of the array, a repeated field and a fraction.
    for (const char* text : {R"([{"name":"X"},{"channels":[{"steps":[{"step":"a"}]}]}])", R"([{"name":5}])",
                             R"({"name":"X"})", R"([{"name":"X","name":"Y"}])", R"([{"num_channels":2.5}])"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(readStore(text).has_value());
        EXPECT_EQ(sequences[0].nameView(), "Seq 1");
        EXPECT_EQ(sequences[0].channels[0].steps[4], 77);
        EXPECT_FALSE(sequences[1].active);
    }
}

}  // namespace
}  // namespace graph::step_sequences
