// The piano-roll clip table: claiming slots, growing a clip's notes in the arena, lookup
// by name and by number, and the project-file section written and read back.
#include "graph/stores/piano_roll_clips.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/allocators.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::piano_roll_clips {
namespace {

// Runs the clip table against a real arena and checks what the slots, notes and saved text become.
// The table is one global array, `clips`, so this fixture gives every test a new project before it
// starts and renews the table again afterwards. Tests reach a slot through `createClip` or by
// setting `used` directly, which is how gaps arise. Saving goes from the table through
// `writeTable` to text. Loading takes two steps: `readTable` fills a vector of SavedClip, and the
// table changes only once `applySaved` is called with it.
struct ClipTable : ::testing::Test {
    void SetUp() override {
        initArena(allocators::general_memory_source);
        newProjectStore();
    }
    void TearDown() override {
        // The table is renewed while the arena still exists, so no clip is left pointing at a note
        // block when the arena goes. One test has already called deinitArena itself, so both calls
        // here must also work a second time.
        newProjectStore();
        deinitArena();
    }
};

std::string writeTable() {
    json::Writer writer;
    writeSection(writer);
    // A failed write is reported here without ending the test, and the text written so far is
    // still returned.
    EXPECT_TRUE(writer.status().has_value());
    return writer.take();
}

Status readTable(std::string_view text, std::vector<SavedClip>& out) {
    json::Reader reader(text);
    return readSection(reader, out);
}

// `count` notes {"pitch": i mod 128} as JSON array elements.
std::string pitchNotes(size_t count) {
    std::string text;
    // The comma goes before each element but the first, so three notes read
    // {"pitch":0},{"pitch":1},{"pitch":2} and the caller can join the text to elements of its own.
    for (size_t i = 0; i < count; ++i) text += (i ? R"(,{"pitch":)" : R"({"pitch":)") + std::to_string(i % 128) + "}";
    return text;
}

TEST_F(ClipTable, CreateClipTakesTheFirstFreeSlotAndNumbersTheClipsInUse) {
    // A new project already has slot 0 in use, which is why the first clip created lands in slot
    // 1.
    EXPECT_EQ(clips[0].nameView(), "Clip 1");
    EXPECT_EQ(createClip(), 1u);
    EXPECT_EQ(createClip(), 2u);
    EXPECT_EQ(clips[2].nameView(), "Clip 3");
    EXPECT_EQ(clips[2].length_bars, 4u);

    // Slot 1 given up (a discarded take): the next clip takes it, named after the count.
    clips[1].used = 0;
    // Slots 0 and 2 are still in use, so the new clip is the third and gets the name that slot 2
    // already has.
    EXPECT_EQ(createClip(), 1u);
    EXPECT_EQ(clips[1].nameView(), "Clip 3");
    // Two clips are now called "Clip 3"; the lower slot wins.
    EXPECT_EQ(findClipByName("Clip 3"), 1u);

    // The loop tests whether a slot was returned, not its number, and ends when the table is full.
    // The last clip made is both the 1,024th in use and the holder of the last slot.
    while (createClip()) {
    }
    EXPECT_EQ(clips[clip_count - 1].nameView(), "Clip 1024");
    EXPECT_FALSE(createClip().has_value());
}

TEST_F(ClipTable, NotesGrowByDoublingUpTo4096AndKeepWhatTheyHad) {
    Clip& clip = clips[0];
    // `addNote` returns the index of the new note. The first 64 fit in the first block, so the
    // capacity has not yet changed after this loop.
    for (size_t i = 0; i < 64; ++i) ASSERT_EQ(clip.addNote({float(i), 1, uint8_t(i), 100}), i);
    EXPECT_EQ(clip.note_capacity, 64u);
    const PianoRollNote* first_block = clip.notes;
    // The 65th note does not fit, so the clip moves to a block of 128 and the 64 notes before it
    // must be copied over.
    ASSERT_EQ(clip.addNote({64, 1, 64, 100}), 64u);
    EXPECT_EQ(clip.note_capacity, 128u);
    EXPECT_NE(clip.notes, first_block);
    for (size_t i = 0; i <= 64; ++i) EXPECT_EQ(clip.notes[i].pitch, i) << i;

    while (clip.addNote({0, 1, 60, 100})) {
    }
    EXPECT_EQ(clip.noteCount(), max_notes);
    EXPECT_EQ(clip.note_capacity, max_notes);
    // Note 64 was stored in the block of 128 and has since been copied five times, through 256,
    // 512, 1,024 and 2,048 to 4,096.
    EXPECT_EQ(clip.notes[64].start, 64.0f);
    EXPECT_FALSE(clip.addNote({0, 1, 60, 100}).has_value());  // the 4,097th
}

TEST_F(ClipTable, AReaderNeverSeesANoteBeforeItIsWhole) {
    Clip& clip = clips[0];
    std::atomic<bool> done{false};
    // A plain counter is enough: the reader thread alone writes it, and the main thread looks at
    // it only after the join.
    size_t wrong = 0;
    std::thread reader([&] {  // as the audio thread reads: the count, then the storage it covers
        while (!done.load(std::memory_order_relaxed)) {
            // The count must be loaded before the storage. The block found afterwards then holds
            // at least that many notes. The other way round, a 64-slot block could be paired with
            // a count of 65 and the loop would read past its end.
            const uint16_t count = clip.noteCount();
            const PianoRollNote* notes = clip.noteStorage();
            for (size_t i = 0; i < count; ++i) {
                const PianoRollNote note = readNote(notes[i]);
                // Each note carries its own index in `start` and `pitch`, so a note seen half
                // written or not yet copied fails the comparison.
                wrong += note.start != float(i) || note.pitch != i % 128 ? 1 : 0;
            }
        }
    });
    for (size_t i = 0; i < max_notes; ++i) clip.addNote({float(i), 1, uint8_t(i % 128), 100});
    done.store(true);
    reader.join();
    EXPECT_EQ(wrong, 0u);
}

TEST_F(ClipTable, TheArenaTakesChunksAsNeededAndANewProjectKeepsOne) {
    // Set-up takes no chunk; the arena grows only when a clip needs a note block.
    EXPECT_EQ(arenaChunkCount(), 0u);
    // Four full clips: 4 x 4,096 slots plus the blocks they outgrew (64 + ... + 2,048 =
    // 4,032 each) need more than one chunk of 16,384.
    for (int c = 0; c < 4; ++c) {
        // These are slots 1 to 4, as slot 0 belongs to the new project. Each clip uses 4,096 +
        // 4,032 = 8,128 slots, 32,512 in all.
        Clip& clip = clips[*createClip()];
        while (clip.addNote({0, 1, 60, 100})) {
        }
    }
    EXPECT_GT(arenaChunkCount(), 1u);
    newProjectStore();
    EXPECT_EQ(arenaChunkCount(), 1u);
    EXPECT_EQ(clips[0].noteCount(), 0u);
    EXPECT_EQ(clips[0].notes, nullptr);
    EXPECT_FALSE(clips[1].used);

    deinitArena();  // no memory to grow into
    EXPECT_FALSE(clips[0].addNote({0, 1, 60, 100}).has_value());
    // A growth that fails must not raise the count, or readers would be sent to storage that is
    // not there.
    EXPECT_EQ(clips[0].noteCount(), 0u);
}

TEST_F(ClipTable, LookupByNameIsExactAndByNumberCountsOnlyClipsInUse) {
    createClip();  // "Clip 2"
    for (size_t i = 0; i < 10; ++i) createClip();
    // Slots 0 to 11 are in use here, so a search for "Clip 1" passes a longer name that starts the
    // same way.
    clips[11].setName("Clip 12");
    EXPECT_EQ(findClipByName("Clip 1"), 0u);
    EXPECT_EQ(findClipByName("Clip 12"), 11u);
    EXPECT_FALSE(findClipByName("Clip").has_value());
    // The name is still in the slot, but a slot not in use is passed over.
    clips[0].used = 0;
    EXPECT_FALSE(findClipByName("Clip 1").has_value());

    // Unlike a new project, a reset table has no clip in use, so the three slots below are the
    // only ones counted.
    resetTable();
    for (size_t slot : {3u, 7u, 9u}) clips[slot].used = 1;
    struct Case {
        int64_t k;
        size_t slot;
    } cases[] = {{0, 3}, {1, 7}, {2, 9}, {4, 7}, {-5, 3}, {3000, 3}};
    // k wraps over the three clips in use: 4 mod 3 = 1 gives the second, slot 7, and 3,000 mod 3 =
    // 0 the first. A negative k counts as 0 and does not wrap, since -5 wrapped would be 1 and
    // give slot 7.
    for (const Case& c : cases) EXPECT_EQ(nthUsedClip(c.k), c.slot) << c.k;
    resetTable();
    EXPECT_FALSE(nthUsedClip(0).has_value());
}

TEST_F(ClipTable, NamesKeepWholeCharactersWithin32Bytes) {
    Clip& clip = clips[0];
    std::string name(31, 'a');
    name += "\xC3\xA9";  // this character would end at byte 33
    clip.setName(name);
    EXPECT_EQ(clip.nameView(), std::string(31, 'a'));
    // The byte FF cannot occur in UTF-8, so it alone becomes a question mark and the letters
    // around it stay.
    clip.setName("bad\xFFname");
    EXPECT_EQ(clip.nameView(), "bad?name");
}

TEST_F(ClipTable, TheSectionWritesUsedClipsAndReadsThemBackIntoTheirSlots) {
    Clip& first = clips[0];
    first.addNote({0, 1.5f, 60, 100});
    // 0.1f has no exact binary form. It is written as the double of the same value, hence the long
    // number in the text, and so it reads back as the identical float.
    first.addNote({2.25f, 0.1f, 64, 1});
    first.transpose = -3;
    first.loop_start = 1;
    Clip& second = clips[*createClip()];
    second.setName("Bass \xE2\x99\xAA");
    second.length_bars = 2;
    const std::string text = writeTable();
    EXPECT_EQ(text,
              R"([{"slot":0,"name":"Clip 1","notes":[{"start":0,"duration":1.5,"pitch":60,"velocity":100},)"
              R"({"start":2.25,"duration":0.10000000149011612,"pitch":64,"velocity":1}],"length_bars":4,)"
              R"("transpose":-3,"loop_start":1},)"
              R"({"slot":1,"name":"Bass ♪","notes":[],"length_bars":2,"transpose":0,"loop_start":0}])");

    std::vector<SavedClip> saved;
    ASSERT_TRUE(readTable(text, saved));
    newProjectStore();
    // Slots 0 to 2 are in use before the load. The file holds only slots 0 and 1, so slot 2 must
    // end up free: applying a section replaces the whole table.
    createClip();
    createClip();
    applySaved(saved);
    EXPECT_EQ(writeTable(), text);
    EXPECT_EQ(clips[0].note_capacity, 2u);  // a block of exactly the notes read
    EXPECT_FALSE(clips[2].used);
}

TEST_F(ClipTable, ClipsKeepTheirSlotsAcrossAGapAndAFileWithoutSlotsFillsInOrder) {
    createClip();
    createClip();
    clips[1].used = 0;  // a discarded take
    std::vector<SavedClip> saved;
    ASSERT_TRUE(readTable(writeTable(), saved));
    newProjectStore();
    applySaved(saved);
    EXPECT_TRUE(clips[0].used);
    EXPECT_FALSE(clips[1].used);
    ASSERT_TRUE(clips[2].used);
    EXPECT_EQ(clips[2].nameView(), "Clip 3");

    // `saved` still holds the clips read above. The names expected below come out only if reading
    // replaces the contents of the vector instead of adding to them.
    ASSERT_TRUE(readTable(R"([{"name":"a","notes":[],"length_bars":1},{"name":"b","notes":[],"length_bars":1},)"
                          R"({"slot":0,"name":"c","notes":[],"length_bars":1}])",
                          saved));
    applySaved(saved);  // no slot: array order; a taken slot: the first free one
    EXPECT_EQ(clips[0].nameView(), "a");
    EXPECT_EQ(clips[1].nameView(), "b");
    EXPECT_EQ(clips[2].nameView(), "c");
}

TEST_F(ClipTable, TheSectionReaderKeepsTheTablesLimitsAndRefusesBrokenClips) {
    {
        SCOPED_TRACE("defaults and limits");
        std::string clip_objects;
        for (int i = 0; i < 1030; ++i) clip_objects += std::string(i ? "," : "") + R"({"name":"c","notes":[],"length_bars":1})";
        // This clip has 1 + 1 + 4,998 = 5,000 notes and the section 1,031 clips, both over the
        // limits; the surplus is dropped without an error. The unknown "future" field is skipped
        // with everything nested in it.
        const std::string text = R"([{"name":"big","length_bars":8,"future":{"x":[1]},"notes":[{},)"
                                 R"({"pitch":200,"velocity":255},)" +
                                 pitchNotes(4998) + "]}," + clip_objects + "]";
        std::vector<SavedClip> saved;
        ASSERT_TRUE(readTable(text, saved));
        ASSERT_EQ(saved.size(), clip_count);
        ASSERT_EQ(saved[0].notes.size(), max_notes);
        // Two notes come before the generated ones, so index 4,095 holds generated note 4,093,
        // with pitch 125.
        EXPECT_EQ(saved[0].notes[4095].pitch, 4093 % 128);
        EXPECT_EQ(saved[0].notes[1].pitch, 200);  // kept: the players bound it
        EXPECT_EQ(saved[0].notes[1].velocity, 255);
        const PianoRollNote& empty = saved[0].notes[0];
        EXPECT_EQ(empty.start, 0);
        EXPECT_EQ(empty.duration, 0);
        EXPECT_EQ(empty.pitch, 0);
        EXPECT_EQ(empty.velocity, 0);
        // `transpose` and `loop_start` may be missing and then read as 0, whereas the cases
        // further down show that name, notes and length_bars must be present.
        EXPECT_EQ(saved[0].transpose, 0);
        EXPECT_EQ(saved[0].loop_start, 0);
        EXPECT_EQ(saved[0].length_bars, 8u);
        applySaved(saved);
        EXPECT_EQ(clips[0].noteCount(), max_notes);
        EXPECT_EQ(clips[clip_count - 1].nameView(), "c");
    }
    struct Case {
        const char* text;
        Error error;
    } cases[] = {
        {R"([{"notes":[],"length_bars":4}])", Error::MissingField},
        {R"([{"name":"a","length_bars":4}])", Error::MissingField},
        {R"([{"name":"a","notes":[]}])", Error::MissingField},
        {R"([{"name":"a","name":"b","notes":[],"length_bars":4}])", Error::DuplicateField},
        {R"([{"name":1,"notes":[],"length_bars":4}])", Error::UnexpectedToken},
        {R"([{"name":"a","notes":{},"length_bars":4}])", Error::UnexpectedToken},
        {R"([{"name":"a","notes":[],"length_bars":-1}])", Error::Overflow},
        {R"([{"name":"a","notes":[{"start":"nan"}],"length_bars":4}])", Error::InvalidNumber},
        {R"([{"name":"a","notes":[],"length_bars":4,"loop_start":"inf"}])", Error::InvalidNumber},
    };
    for (const Case& c : cases) {
        std::vector<SavedClip> saved;
        const Status read = readTable(c.text, saved);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error(), c.error) << c.text;
    }
}

// A pitch or velocity beyond a byte is held to 0 .. 255 where it is read: the note, its
// clip and every other clip of the section load.
TEST_F(ClipTable, APitchOrVelocityBeyondAByteIsHeldToOneAndTheSectionLoads) {
    struct Case {
        const char* saved;
        uint8_t held;
    } cases[] = {{"256", 255}, {"-1", 0}, {"1e30", 255}, {"\"-7\"", 0}, {"200", 200}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.saved);
        // Each value is tried once as the pitch and once as the velocity, with the other field at
        // 100 to show that it is left alone.
        for (const bool as_pitch : {true, false}) {
            const std::string note = as_pitch ? R"({"pitch":)" + std::string(c.saved) + R"(,"velocity":100})"
                                              : R"({"pitch":100,"velocity":)" + std::string(c.saved) + "}";
            const std::string text = R"([{"name":"kept","notes":[{"pitch":60,"velocity":90}],"length_bars":1},)"
                                     R"({"name":"odd","notes":[{"start":1,"pitch":61,"velocity":91},)" +
                                     note + R"(],"length_bars":2}])";
            std::vector<SavedClip> saved;
            const Status read = readTable(text, saved);
            ASSERT_TRUE(read) << errorName(read.error());
            ASSERT_EQ(saved.size(), 2u);
            EXPECT_EQ(saved[0].name, "kept");
            ASSERT_EQ(saved[1].notes.size(), 2u);
            EXPECT_EQ(saved[1].notes[0].start, 1.0f);
            EXPECT_EQ(saved[1].notes[0].pitch, 61);
            EXPECT_EQ(saved[1].notes[1].pitch, as_pitch ? c.held : 100);
            EXPECT_EQ(saved[1].notes[1].velocity, as_pitch ? 100 : c.held);
        }
    }
    std::vector<SavedClip> saved;
    // Only the range is forgiving: a whole number too large or too small is held to the nearest
    // end, but a fraction fails the section.
    const Status fraction = readTable(R"([{"name":"a","notes":[{"pitch":60.5}],"length_bars":4}])", saved);
    ASSERT_FALSE(fraction);
    EXPECT_EQ(fraction.error(), Error::InvalidNumber) << "a pitch between two is no pitch";
}

}  // namespace
}  // namespace graph::piano_roll_clips
