// The arrangement's tracks and placements: lookup by id, first-free placement slots with
// their defaults, and the project section written and read back.
#include "graph/stores/arrangement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace graph::arrangement {
namespace {

// These tests work on the shared `tracks` table, which the fixture resets before and after each
// test, so free slots start with id 0 and nothing is left for the next test. A test fills slots by
// hand through makeTrack or from a list through applySaved. For the project section, written()
// turns the table into JSON, read() parses text into a separate list of SavedTrack, and
// applySaved() then replaces the table with that list. Parsing and applying are separate steps, so
// limits and errors can be checked on the list alone.
struct Arrangement : ::testing::Test {
    void SetUp() override { resetTracks(); }
    void TearDown() override { resetTracks(); }
};

// Writes the slot directly and does not go through takeTrackId, so the caller picks the id and
// must keep it unique. Fields other than these three keep what the slot held, which is why the
// fixture's reset matters.
Track& makeTrack(size_t slot, uint32_t id, TrackKind kind) {
    Track& track = tracks[slot];
    track.used = 1;
    track.id = id;
    track.kind = kind;
    return track;
}

TEST_F(Arrangement, LookupByIdSkipsFreeSlotsAndIdZero) {
    EXPECT_EQ(findTrack(0), nullptr);  // every free slot holds id 0
    // Slot and id differ on purpose: a lookup that mixed up index 4 and id 7 would fail below.
    makeTrack(4, 7, TrackKind::audio);
    EXPECT_EQ(findTrack(7), &tracks[4]);
    EXPECT_EQ(findSlotById(7), 4u);
    EXPECT_EQ(findTrack(8), nullptr);
    EXPECT_EQ(findSlotById(0), std::nullopt);
}

TEST_F(Arrangement, PlacementsTakeTheFirstFreeSlotWithTheDefaults) {
    Track& track = makeTrack(0, 1, TrackKind::audio);
    for (uint16_t i = 0; i < 6; ++i) EXPECT_EQ(track.addPlacement(i, i * 4.0, 4), i);
    // Opens a hole at slot 3 while 4 and 5 stay used. The next placement must fill the hole and
    // not go to slot 6, and it must not inherit the removed placement's values.
    track.removePlacement(3);
    EXPECT_EQ(track.addPlacement(9, 1.5, 2.5), 3u);

    const Placement& p = track.placements[3];
    // The values are widened to double so that one table can compare fields of different types,
    // and the field name is printed when a row fails. The comparison is exact, which works because
    // these numbers have exact binary forms.
    struct Row {
        const char* field;
        double value, expected;
    } rows[] = {
        {"start_beat", p.start_beat, 1.5},
        {"length_beats", p.length_beats, 2.5},
        {"clip_index", double(p.clip_index), 9},
        {"clip_offset_beats", p.clip_offset_beats, 0},
        {"stretch", p.stretch, 1.0},
        {"gain", p.gain, 1.0},
        {"semitones", p.semitones, 0},
        {"stretch_algo", double(p.stretch_algo), double(StretchAlgorithm::repitch)},
        {"reverse", double(p.reverse), 0},
        {"used", double(p.used), 1},
    };
    for (const Row& row : rows) EXPECT_EQ(row.value, row.expected) << row.field;

    // Slots 0 to 5 are in use again, so filling starts at the seventh placement and goes on to the
    // table's end. The assertion tests that a slot was returned, not which one.
    for (size_t i = 6; i < placement_count; ++i) ASSERT_TRUE(track.addPlacement(0, 0, 1));
    EXPECT_EQ(track.addPlacement(0, 0, 1), std::nullopt);  // the 65th
}

// A writer error is recorded as a test failure, but the text is still returned, so the caller's
// comparison also shows how far the writing got.
std::string written() {
    json::Writer writer;
    writeSection(writer);
    EXPECT_TRUE(writer.status());
    return writer.take();
}

// Passes the reader's error on, so a test can compare its exact code. Entries parsed before the
// error are dropped with the local list.
Result<std::vector<SavedTrack>> read(std::string_view text) {
    json::Reader reader(text);
    std::vector<SavedTrack> out;
    if (auto status = readSection(reader, out); !status) return std::unexpected(status.error());
    return out;
}

TEST_F(Arrangement, TheSectionRoundTripsAndDropsTheArmState) {
    Track& lead = makeTrack(0, 3, TrackKind::midi);
    lead.setName("Lead");
    // Set so that its absence shows twice: the text below has no key for it, and the loaded track
    // reads 0.
    lead.armed = 1;
    lead.addPlacement(2, 8, 16);
    // Slot 1 stays free between the two tracks. The section stores no slot numbers, so this gap is
    // what makes the packing visible after loading.
    Track& env = makeTrack(2, 9, TrackKind::automation);
    env.setName("Cutoff");
    env.bipolar = 1;
    const std::string text = written();
    // Comparing the whole text fixes the key order and the form of the values: the kind is written
    // by name, stretch_algo as a number and reverse as a bool. The midi track carries bipolar too.
    EXPECT_EQ(text, R"([{"id":3,"kind":"midi","name":"Lead","placements":[{"clip_index":2,"start_beat":8,)"
                    R"("length_beats":16,"clip_offset_beats":0,"stretch":1,"stretch_algo":0,"gain":1,)"
                    R"("semitones":0,"reverse":false}],"bipolar":false},)"
                    R"({"id":9,"kind":"automation","name":"Cutoff","placements":[],"bipolar":true}])");
    auto saved = read(text);
    ASSERT_TRUE(saved);
    // The table is replaced while `lead` and `env` still refer to slots 0 and 2. The second track
    // is now in slot 1, so the checks index `tracks` and do not use those references.
    applySaved(*saved);
    EXPECT_EQ(tracks[0].armed, 0);
    EXPECT_EQ(tracks[1].bipolar, 1);  // packed into the slots in order
    EXPECT_EQ(tracks[1].nameView(), "Cutoff");
    EXPECT_FALSE(tracks[2].isUsed());
    // The largest loaded id is 9, so the next one is 10.
    EXPECT_EQ(next_track_id, 10u);
    EXPECT_EQ(tracks[0].placements[0].read(), (SerializedPlacement{.start_beat = 8, .length_beats = 16, .clip_index = 2}));
}

TEST_F(Arrangement, TheSectionReaderDefaultsLimitsAndErrors) {
    // The kind is given as the number 2 here, which is accepted beside the names. Optional keys
    // are left out to show their defaults.
    auto saved = read(R"([{"id":4,"kind":2,"name":"x","placements":[{"clip_index":1,"start_beat":0,"length_beats":2}]}])");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 1u);
    EXPECT_EQ((*saved)[0].kind, TrackKind::automation);
    EXPECT_FALSE((*saved)[0].bipolar);
    EXPECT_EQ((*saved)[0].placements[0], (SerializedPlacement{.length_beats = 2, .clip_index = 1}));

    std::string many = "[";
    // Entries past track_count are dropped without an error, and the first ones are kept.
    for (int i = 0; i < 33; ++i) many += std::string(i ? "," : "") + R"({"id":)" + std::to_string(i + 1) + R"(,"kind":"audio","name":"t","placements":[]})";
    saved = read(many + "]");
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->size(), track_count);

    std::string placements;
    // 70 placements are more than a track holds. The extra ones are parsed and dropped, and the
    // track itself stays.
    for (int i = 0; i < 70; ++i) placements += std::string(i ? "," : "") + R"({"clip_index":0,"start_beat":0,"length_beats":1})";
    saved = read(R"([{"id":1,"kind":"midi","name":"t","placements":[)" + placements + "]}]");
    ASSERT_TRUE(saved);
    EXPECT_EQ((*saved)[0].placements.size(), placement_count);

    // Each text has one thing wrong. Kind 3 is one past automation, 70000 does not fit the 16-bit
    // clip index, a quoted "nan" is not taken as a number, and a 1 does not pass for a bool.
    struct Case {
        const char* text;
        Error error;
    } cases[] = {
        {R"([{"id":1,"kind":"drums","name":"t","placements":[]}])", Error::InvalidEnumTag},
        {R"([{"id":1,"kind":3,"name":"t","placements":[]}])", Error::InvalidEnumTag},
        {R"([{"id":1,"kind":"midi","placements":[]}])", Error::MissingField},
        {R"([{"kind":"midi","name":"t","placements":[]}])", Error::MissingField},
        {R"([{"id":1,"kind":"midi","name":"t","placements":[{"clip_index":0,"start_beat":0}]}])", Error::MissingField},
        {R"([{"id":1,"kind":"midi","name":"t","placements":[{"clip_index":70000,"start_beat":0,"length_beats":1}]}])",
         Error::Overflow},
        {R"([{"id":1,"kind":"midi","name":"t","placements":[{"clip_index":0,"start_beat":"nan","length_beats":1}]}])",
         Error::InvalidNumber},
        {R"([{"id":1,"id":2,"kind":"midi","name":"t","placements":[]}])", Error::DuplicateField},
        {R"([{"id":1,"kind":"midi","name":"t","placements":[],"bipolar":1}])", Error::UnexpectedToken},
    };
    for (const Case& c : cases) {
        auto failed = read(c.text);
        ASSERT_FALSE(failed) << c.text;
        EXPECT_EQ(failed.error(), c.error) << c.text;
    }
}

// Placements stay finite: a file's values are brought into the bounds, and so is every
// store (an edit that adds 1e308 to 1e308 gets the largest beat, not infinity).
TEST_F(Arrangement, PlacementsStayWithinTheirBoundsWhenReadAndWritten) {
    // These are finite doubles, so they parse as numbers and reach the bounds. The negative offset
    // shows that the beat limit applies on both sides of zero.
    auto saved = read(R"([{"id":1,"kind":"audio","name":"t","placements":[{"clip_index":0,"start_beat":1e308,)"
                      R"("length_beats":1e308,"clip_offset_beats":-1e308,"stretch":1e300}]}])");
    ASSERT_TRUE(saved);
    const SerializedPlacement p = (*saved)[0].placements[0];
    EXPECT_EQ(p.start_beat, max_beat);
    EXPECT_EQ(p.length_beats, max_beat);
    EXPECT_EQ(p.clip_offset_beats, -max_beat);
    EXPECT_EQ(p.stretch, max_stretch) << "a finite stretch past the bound";

    Track& track = makeTrack(0, 1, TrackKind::audio);
    const size_t slot = track.addPlacement(0, 0, 4).value();
    // One slot takes the cases in turn, and whole placements are compared, so a value left from
    // the previous case would show. 1e308 * 10 is infinity and is stored as max_beat. A NaN
    // stretch becomes 0, not the default 1, while an infinite gain goes back to its default. A
    // plain stretch of 0 is kept.
    const struct {
        SerializedPlacement given, stored;
    } cases[] = {
        {{.start_beat = p.start_beat + 1e308, .length_beats = 1e308 * 10}, {.start_beat = max_beat, .length_beats = max_beat}},
        {{.start_beat = std::nan(""), .length_beats = std::nan(""), .clip_offset_beats = std::nan(""), .stretch = std::nan("")},
         {.stretch = 0}},
        {{.gain = std::numeric_limits<float>::infinity(), .semitones = std::nanf("")}, {}},
        {{.start_beat = 8, .length_beats = 2, .stretch = 0}, {.start_beat = 8, .length_beats = 2, .stretch = 0}},
    };
    for (const auto& c : cases) {
        track.placements[slot].write(c.given);
        EXPECT_EQ(track.placements[slot].read(), c.stored);
    }
    // Whatever was stored, the section reads back.
    track.placements[slot].write({.start_beat = 1e308, .length_beats = 1e308});
    EXPECT_TRUE(read(written()));
}

// Track ids stay unique among the tracks in use: a repeated or missing id read from a file
// is numbered anew (the first track with an id keeps it, and its nodes with it), and a new
// track never takes an id in use, past the largest id too.
TEST_F(Arrangement, TrackIdsStayUniqueAtLoadAndForNewTracks) {
    // The ids are 3, 3, 0 and 9. The second and third tracks need new numbers, which must also
    // avoid the 9 that comes after them in the file.
    auto saved = read(R"([{"id":3,"kind":"midi","name":"a","placements":[]},{"id":3,"kind":"midi","name":"b","placements":[]},)"
                      R"({"id":0,"kind":"audio","name":"c","placements":[]},{"id":9,"kind":"audio","name":"d","placements":[]}])");
    ASSERT_TRUE(saved);
    applySaved(*saved);
    EXPECT_EQ(tracks[0].trackId(), 3u);
    EXPECT_EQ(findTrack(3), &tracks[0]) << "the nodes naming 3 play the track they played";
    EXPECT_EQ(tracks[3].trackId(), 9u);
    const uint32_t renumbered[] = {tracks[1].trackId(), tracks[2].trackId()};
    for (const uint32_t id : renumbered) {
        EXPECT_NE(id, 0u);
        EXPECT_NE(id, 3u);
        EXPECT_NE(id, 9u);
    }
    EXPECT_NE(renumbered[0], renumbered[1]);

    saved = read(R"([{"id":4294967294,"kind":"midi","name":"a","placements":[]},{"id":1,"kind":"midi","name":"b","placements":[]}])");
    ASSERT_TRUE(saved);
    applySaved(*saved);
    EXPECT_EQ(takeTrackId(), 4294967295u);
    // Taking an id does not mark it as used; a track in the table must hold it. With 4294967295
    // now in slot 2, the count wraps past 0, finds 1 in slot 1 and stops at 2.
    makeTrack(2, 4294967295u, TrackKind::midi);
    EXPECT_EQ(takeTrackId(), 2u) << "0 is no id and 1 is taken";
}

}  // namespace
}  // namespace graph::arrangement
