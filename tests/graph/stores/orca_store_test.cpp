// The ORCA patch store: text loading, the demo, the ".orca" text, the saved entries
// collected and applied, and the block driver.
#include "graph/stores/orca_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <numeric>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/core/shared_field.h"
#include "graph/stores/orca_vm.h"
#include "support/orca_grid.h"

namespace graph::orca_store {
namespace {

std::string row(const Patch& patch, uint64_t y) { return std::string(patch.cells + y * patch.width, patch.width); }

std::string dots(size_t n) { return std::string(n, '.'); }

bool allEmpty(const Patch& patch) {
    return std::string_view(patch.cells, patch.width * patch.height).find_first_not_of('.') == std::string_view::npos;
}

// The run-time fields a load of text keeps and a project load clears.
void setRunTimeFields(Patch& patch) {
    patch.frame = 77;
    patch.note_count = 2;
    patch.notes[1] = {.remaining = 500, .channel = 3, .pitch = 60};
    patch.event_count = 5;
    patch.events[4] = {.frame_offset = 9, .channel = 1, .pitch = 40, .velocity = 100, .on = 1};
    patch.cc[35] = 127;
    patch.flags[7] = 13;
}

bool runTimeFieldsClear(const Patch& patch) {
    return patch.frame == 0 && patch.note_count == 0 && patch.event_count == 0 && patch.notes[1].remaining == 0 &&
           patch.events[4].pitch == 0 && patch.cc[35] == 0;
}

// The store as the program starts, before any test has run frames on it or loaded into
// it: gtest sets global environments up after start-up and before the first test, in
// whatever order the tests then run.
struct StartUpStore : ::testing::Environment {
    static inline std::unique_ptr<std::array<Patch, patch_count>> copy;
    void SetUp() override { copy = std::make_unique<std::array<Patch, patch_count>>(patches); }
    void TearDown() override { copy.reset(); }
};
[[maybe_unused]] ::testing::Environment* const start_up_store = ::testing::AddGlobalTestEnvironment(new StartUpStore);

struct OrcaStore : ::testing::Test {
    std::unique_ptr<Patch> patch = std::make_unique<Patch>(emptyPatch());
    void TearDown() override { applySaved({}); }  // the start-up store
};

TEST_F(OrcaStore, AtStartUpPatchZeroHoldsTheDemoAndTheOthersAreEmpty) {
    ASSERT_TRUE(StartUpStore::copy);
    const std::array<Patch, patch_count>& start_up = *StartUpStore::copy;
    patch->loadDemo();
    EXPECT_EQ(std::string_view(start_up[0].cells, 40 * 25), std::string_view(patch->cells, 40 * 25));
    EXPECT_EQ(start_up[0].cells[0], '#');
    for (size_t i = 0; i < patch_count; ++i) {
        EXPECT_EQ(start_up[i].width, 40u) << i;
        EXPECT_EQ(start_up[i].height, 25u) << i;
        EXPECT_TRUE(runTimeFieldsClear(start_up[i])) << i;
        if (i > 0) {
            EXPECT_TRUE(allEmpty(start_up[i])) << i;
        }
    }
}

TEST_F(OrcaStore, LoadTextGivesSizeAndRows) {
    struct Case {
        std::string text;
        uint64_t width, height;
        std::vector<std::string> rows;  // the first rows; the rest must be all '.'
    };
    const Case cases[] = {
        {"AB\r\r\nC", 4, 4, {"AB..", "C..."}},
        {"AB\r\r\nC\n", 4, 4, {"AB..", "C..."}},
        {"AB\r\r\nC\n\r\r", 4, 4, {"AB..", "C..."}},
        {"\n\n\n", 4, 4, {}},
        {"", 4, 4, {}},
        {"a b\tc", 5, 4, {"a.b.c"}},
        {"x\xff\x80@-~y", 7, 4, {"x.....y"}},
        {"!#%*.:;=?09AZaz", 15, 4, {"!#%*.:;=?09AZaz"}},
        {"1\n2\n3\n4\n5\n", 4, 5, {"1...", "2...", "3...", "4...", "5..."}},
        {"\n\nABCDEF", 6, 4, {"......", "......", "ABCDEF"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        setRunTimeFields(*patch);
        patch->loadText(c.text);
        ASSERT_EQ(patch->width, c.width);
        ASSERT_EQ(patch->height, c.height);
        for (uint64_t y = 0; y < patch->height; ++y)
            EXPECT_EQ(row(*patch, y), y < c.rows.size() ? c.rows[y] : dots(c.width)) << "row " << y;
        EXPECT_EQ(patch->frame, 77u);
        EXPECT_EQ(patch->note_count, 2u);
        EXPECT_EQ(patch->event_count, 5u);
        EXPECT_EQ(patch->cc[35], 127);
        EXPECT_EQ(patch->flags[7], 0);  // flags are cleared
    }
}

TEST_F(OrcaStore, LoadTextCutsALargeTextToTheLargestGrid) {
    const auto glyph = [](size_t x, size_t y) { return "0123456789abcdefghijklmnopqrstuvwxyz"[(x * 7 + y) % 36]; };
    std::string text;
    for (size_t y = 0; y < 70; ++y) {
        for (size_t x = 0; x < 300; ++x) text.push_back(glyph(x, y));
        text.push_back('\n');
    }
    patch->loadText(text);
    ASSERT_EQ(patch->width, 256u);
    ASSERT_EQ(patch->height, 64u);
    size_t mismatches = 0;
    for (size_t y = 0; y < 64; ++y)
        for (size_t x = 0; x < 256; ++x) mismatches += patch->cells[y * 256 + x] != glyph(x, y);
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(OrcaStore, TheDemoIsTwelveLinesOfFortyAndLoadsAtFortyByTwentyFive) {
    const std::string_view demo = demoText();
    ASSERT_EQ(demo.size(), 12u * 40 + 11);  // no line feed after the last line
    EXPECT_TRUE(demo.starts_with("#.ORCA.DEMO.#....."));
    EXPECT_NE(demo.back(), '\n');

    patch->loadText("A\nB\nC\nD\nE\nF\nG\nH\nI\nJ\nK\nL\nM\nN\nO\nP\nQ\nR\nS\nT\nU\nV\nW\nX\nY\nZ\n0\n1\n2\n3");
    patch->flags[0] = 9;
    patch->frame = 12;
    patch->loadDemo();
    ASSERT_EQ(patch->width, 40u);
    ASSERT_EQ(patch->height, 25u);
    for (uint64_t y = 0; y < 25; ++y) {
        const std::string expected = y < 12 ? std::string(demo.substr(y * 41, 40)) : dots(40);
        EXPECT_EQ(row(*patch, y), expected) << "row " << y;
    }
    EXPECT_EQ(row(*patch, 3), ".D1.8TCEGBAGEC......#.melody.ch0.#......");
    EXPECT_EQ(patch->flags[0], 0);
    EXPECT_EQ(patch->frame, 12u);  // a text load keeps the patch counting
}

TEST_F(OrcaStore, LayOutKeepsEachCellsRowAndColumn) {
    patch->loadText("ABCDEF\nGHIJKL\nMNOPQR\nSTUVWX\nYZ0123");
    patch->layOut(4, 8);
    ASSERT_EQ(patch->width, 4u);
    ASSERT_EQ(patch->height, 8u);
    const char* expected[] = {"ABCD", "GHIJ", "MNOP", "STUV", "YZ01", "....", "....", "...."};
    for (uint64_t y = 0; y < 8; ++y) EXPECT_EQ(row(*patch, y), expected[y]) << y;
    patch->layOut(1000, 1000);  // never past the largest grid
    EXPECT_EQ(patch->width, 256u);
    EXPECT_EQ(patch->height, 64u);
    EXPECT_EQ(row(*patch, 4).substr(0, 6), "YZ01..");
}

TEST_F(OrcaStore, RestoreReadsACopyAtItsOwnStrideAndClearCellsKeepsTheSize) {
    // A 5 x 4 copy (stride 5) restored: each cell in its row and column, flags cleared.
    const std::string copy = "ABCDE" "FGHIJ" "KLMNO" "P\x01RST";
    patch->flags[3] = 9;
    patch->restore(copy.data(), 5, 4);
    ASSERT_EQ(patch->width, 5u);
    ASSERT_EQ(patch->height, 4u);
    EXPECT_EQ(row(*patch, 1), "FGHIJ");
    EXPECT_EQ(row(*patch, 3), "P.RST");  // bytes outside the glyph set become '.'
    EXPECT_EQ(patch->flags[3], 0);
    patch->clearCells();
    EXPECT_EQ(patch->width, 5u);
    EXPECT_EQ(patch->height, 4u);
    EXPECT_TRUE(allEmpty(*patch));
}

TEST_F(OrcaStore, OrcaTextRoundTrips) {
    for (const auto& [width, height] : {std::pair<uint64_t, uint64_t>{4, 4}, {40, 25}, {256, 64}}) {
        SCOPED_TRACE(testing::Message() << width << " x " << height);
        patch->layOut(width, height);
        for (uint64_t i = 0; i < width * height; ++i) patch->cells[i] = "AZ09.*#:az"[(i * 31 + i / 7) % 10];
        auto text = patch->toText();
        ASSERT_TRUE(text);
        ASSERT_EQ(text->size(), height * (width + 1));
        EXPECT_EQ(text->substr(width, 1), "\n");
        EXPECT_EQ(text->back(), '\n');

        auto loaded = std::make_unique<Patch>(emptyPatch());
        loaded->loadText(*text);
        EXPECT_EQ(loaded->width, width);
        EXPECT_EQ(loaded->height, height);
        EXPECT_EQ(std::string_view(loaded->cells, width * height), std::string_view(patch->cells, width * height));
    }
}

TEST_F(OrcaStore, ApplyingSavedEntries) {
    setRunTimeFields(patches[9]);
    const SerializedPatch entries[] = {
        {.index = 3, .width = 2, .height = 100, .glyphs = "ABCDEFGH"},
        {.index = 16, .width = 8, .height = 8, .glyphs = "ZZZZ"},
        {.index = 5, .width = 1000, .height = 0, .glyphs = std::string("a b\xff") + std::string(2000, 'Q')},
        {},  // every key missing
    };
    applySaved(entries);

    const Patch& three = patches[3];
    EXPECT_EQ(three.width, 4u);
    EXPECT_EQ(three.height, 64u);
    EXPECT_EQ(row(three, 0), "ABCD");
    EXPECT_EQ(row(three, 1), "EFGH");
    EXPECT_EQ(row(three, 2), "....");

    const Patch& five = patches[5];
    EXPECT_EQ(five.width, 256u);
    EXPECT_EQ(five.height, 4u);
    EXPECT_EQ(row(five, 0).substr(0, 6), "a.b.QQ");
    EXPECT_EQ(row(five, 3), std::string(256, 'Q'));  // 1,024 cells taken, the surplus ignored

    const Patch& zero = patches[0];  // {} is patch 0 at 40 x 25 of '.', no demo
    EXPECT_EQ(zero.width, 40u);
    EXPECT_EQ(zero.height, 25u);
    EXPECT_TRUE(allEmpty(zero));

    for (size_t i = 0; i < patch_count; ++i) {
        SCOPED_TRACE(i);
        if (i != 3 && i != 5) {
            EXPECT_EQ(patches[i].width, 40u);
            EXPECT_EQ(patches[i].height, 25u);
            EXPECT_TRUE(allEmpty(patches[i]));
        }
        EXPECT_TRUE(runTimeFieldsClear(patches[i]));
        EXPECT_EQ(patches[i].flags[7], 0);
    }
}

TEST_F(OrcaStore, ApplyingNoEntriesPutsTheDemoIntoPatchZero) {
    for (Patch& p : patches) {
        p.loadText("ABC");
        setRunTimeFields(p);
    }
    applySaved({});
    auto demo = std::make_unique<Patch>(emptyPatch());
    demo->loadDemo();
    EXPECT_EQ(std::string_view(patches[0].cells, 40 * 25), std::string_view(demo->cells, 40 * 25));
    EXPECT_EQ(patches[0].width, 40u);
    EXPECT_EQ(patches[0].height, 25u);
    for (size_t i = 0; i < patch_count; ++i) {
        SCOPED_TRACE(i);
        if (i != 0) {
            EXPECT_TRUE(allEmpty(patches[i]));
        }
        EXPECT_TRUE(runTimeFieldsClear(patches[i]));
    }
}

TEST_F(OrcaStore, OnlyPatchesWithGlyphsAreCollectedForSaving) {
    resetStore();
    auto none = collectSaved();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    patches[2].loadText("..\n.*");
    patches[11].layOut(6, 5);
    patches[11].cells[29] = 'z';  // the last cell
    patches[11].cells[30] = 'Q';  // past width x height: plays no part
    patches[14].cells[40 * 25] = 'Q';
    auto saved = collectSaved();
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->size(), 2u);
    EXPECT_EQ((*saved)[0].index, 2u);
    EXPECT_EQ((*saved)[0].width, 4u);
    EXPECT_EQ((*saved)[0].height, 4u);
    EXPECT_EQ((*saved)[0].glyphs, "....." "*.." "........");
    EXPECT_EQ((*saved)[1].index, 11u);
    EXPECT_EQ((*saved)[1].width, 6u);
    EXPECT_EQ((*saved)[1].height, 5u);
    EXPECT_EQ((*saved)[1].glyphs, dots(29) + "z");

    // What is collected applies back to the same grids.
    const std::vector<SerializedPatch> copy = *saved;
    applySaved(copy);
    EXPECT_EQ(row(patches[2], 1), ".*..");
    EXPECT_EQ(patches[11].cells[29], 'z');
    EXPECT_TRUE(allEmpty(patches[0]));
}

}  // namespace
}  // namespace graph::orca_store

// --- the block driver -----------------------------------------------------------------

namespace graph::orca_store {
namespace {

struct Event {
    uint64_t sample;  // from the start of the first block run
    int channel, pitch, velocity, on;
    bool operator==(const Event&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Event& e) {
    return os << (e.on ? "on " : "off ") << e.pitch << " ch " << e.channel << " v " << e.velocity << " @" << e.sample;
}

// Runs a patch block by block (256 samples) and gathers its events.
struct Driver {
    test_support::OrcaGrid grid;
    uint64_t samples_per_frame = 100;
    uint64_t start = 0;  // of the next block
    std::vector<Event> events;

    explicit Driver(std::initializer_list<std::string_view> rows) : grid(rows) {}
    Patch& patch() { return grid.patch(); }
    void block(std::vector<uint16_t> ticks = {}, bool reset = false, bool stop = false) {
        patch().processBlock(ticks.data(), ticks.size(), samples_per_frame, reset, stop);
        for (uint16_t i = 0; i < patch().event_count; ++i) {
            const OrcaEvent& e = patch().events[i];
            events.push_back({start + e.frame_offset, e.channel, e.pitch, e.velocity, e.on});
        }
        start += 256;
    }
};

TEST(OrcaBlock, NotesSoundTheirLengthInFramesAndEndWithoutTicks) {
    struct Case {
        const char* length;
        uint16_t tick;
        uint64_t samples_per_frame;
        uint64_t off;  // sample of the note-off
    };
    const Case cases[] = {
        {".", 10, 100, 11},   // length 0: the next sample
        {".", 255, 100, 255},  // at the block's last sample, the same one
        {"0", 7, 100, 8},
        {"2", 10, 100, 210},
        {"2", 10, 300, 610},  // two blocks without ticks later
        {"1", 0, 1, 1},
    };
    for (const Case& c : cases) {
        Driver d({".D1", std::string("..:05C8") + c.length});
        d.samples_per_frame = c.samples_per_frame;
        d.block({c.tick});
        d.block();
        d.block();
        const std::vector<Event> expected = {{c.tick, 0, 60, 63, 1}, {c.off, 0, 60, 0, 0}};
        EXPECT_EQ(d.events, expected) << c.length << " at " << c.tick;
        EXPECT_EQ(d.patch().note_count, 0u);
    }
}

TEST(OrcaBlock, ANoteReleasesTheNotesItReplaces) {
    {
        // Two ":" of one channel and pitch: the second ends the first between the two ons.
        Driver d({".D1", "..:05C84", ".D1", "..:05C84"});
        d.block({5});
        const std::vector<Event> expected = {{5, 0, 60, 63, 1}, {5, 0, 60, 0, 0}, {5, 0, 60, 63, 1}};
        EXPECT_EQ(d.events, expected);
        EXPECT_EQ(d.patch().note_count, 1u);
    }
    {
        // ":" spares other pitches; "%" ends every note of its channel, and only of its channel.
        Driver d({".D1", "..:05C84", ".D1", "..:05E84", ".D1", "..:15C84", ".D1", "..%05G84"});
        d.block({5});
        const std::vector<Event> expected = {{5, 0, 60, 63, 1}, {5, 0, 64, 63, 1}, {5, 1, 60, 63, 1},
                                             {5, 0, 60, 0, 0},  {5, 0, 64, 0, 0},  {5, 0, 67, 63, 1}};
        EXPECT_EQ(d.events, expected);
        EXPECT_EQ(d.patch().note_count, 2u);
    }
}

TEST(OrcaBlock, APitchAbove127IsCapped) {
    // Z in octave 9: 108 + 40, and C in octave 9 (108) as it is.
    Driver d({".D1", "..:09Z8.", ".D1", "..:19C8."});
    d.block({5});
    const std::vector<Event> expected = {{5, 0, 127, 63, 1}, {6, 0, 127, 0, 0}, {5, 1, 108, 63, 1}, {6, 1, 108, 0, 0}};
    EXPECT_EQ(d.events, expected);
}

TEST(OrcaBlock, TheLaterOfTwoControlWritesOfOneFrameWins) {
    // Two "!" on control 1 in one frame (the channel takes no part), in scan order.
    struct Case {
        char first, second;
        uint8_t kept;
    };
    for (const Case c : {Case{'h', 'z', 127}, Case{'z', 'h', 61}}) {
        Driver d({".D1", std::string("..!01") + c.first, ".D1", std::string("..!51") + c.second});
        d.block({5});
        EXPECT_EQ(d.patch().cc[1], c.kept) << c.first << " then " << c.second;
    }
}

TEST(OrcaBlock, EachTickRunsAFrame) {
    Driver d({});
    d.patch().loadDemo();
    d.patch().frame = 2;
    d.samples_per_frame = 22050;
    d.block({0, 128});
    EXPECT_EQ(d.patch().frame, 4u);
    std::vector<Event> melody;
    for (const Event& e : d.events) {
        if (e.channel == 0) melody.push_back(e);
    }
    // The melody's frames 2 and 3: G and B.
    const std::vector<Event> expected = {{0, 0, 67, 63, 1}, {128, 0, 71, 63, 1}};
    EXPECT_EQ(melody, expected);
    EXPECT_EQ(d.patch().cc[1], 10);  // frame 3 of the saw: 3 x 127 / 35
}

TEST(OrcaBlock, ANoteRunningOutOnATickEndsBeforeTheFrame) {
    // The bass: banged every fourth frame, four frames long.
    Driver d({".D4", "..%13C.4"});
    d.samples_per_frame = 64;
    d.block({0, 64, 128, 192});
    d.block({0});
    const std::vector<Event> expected = {{0, 1, 36, 127, 1}, {256, 1, 36, 0, 0}, {256, 1, 36, 127, 1}};
    EXPECT_EQ(d.events, expected);
}

TEST(OrcaBlock, ResetAndStopEndEverySoundingNoteAtSampleZero) {
    for (const bool reset : {false, true}) {
        Driver d({".D1", "..:05C8z", ".D1", "..:15E8z"});
        d.block({3});
        d.events.clear();
        d.block({}, reset, !reset);
        const std::vector<Event> expected = {{256, 0, 60, 0, 0}, {256, 1, 64, 0, 0}};
        EXPECT_EQ(d.events, expected) << reset;
        EXPECT_EQ(d.patch().note_count, 0u);
        EXPECT_EQ(d.patch().frame, reset ? 0u : 1u);
    }
    {
        // A reset with a tick at sample 0: the releases, then frame 0.
        Driver d({".C8", "..", ".D1", "..:05C8z"});
        d.block({3});
        d.patch().frame = 5;
        d.events.clear();
        d.block({0}, true, true);
        const std::vector<Event> expected = {{256, 0, 60, 0, 0}, {256, 0, 60, 63, 1}};
        EXPECT_EQ(d.events, expected);
        EXPECT_EQ(d.grid.cell(1, 1), '0');  // C saw frame 0
        EXPECT_EQ(d.patch().frame, 1u);
    }
}

// A whole grid replaced while the engine runs: a block never runs frames over cells and
// a size that disagree, nor writes at the old stride into the new cells.
TEST(OrcaBlock, GridReplacementsAndBlocksHoldEachOtherOff) {
    Driver d({".D1", "..:05C84"});
    {
        GridReplacement held(d.patch());
        d.block({0});
        EXPECT_EQ(d.patch().frame, 0u) << "no frame over a grid being replaced";
        EXPECT_TRUE(d.events.empty());
    }
    d.block({0});
    EXPECT_EQ(d.patch().frame, 1u);

    // A long block (a frame on each of its samples over a full 256 x 64 grid of
    // operators) is under way when the editor restores a 4 x 4 copy: the copy lands
    // after the block's last frame, and no frame of it touches the new cells.
    Patch& patch = d.patch();
    patch.layOut(max_width, max_height);
    for (size_t i = 0; i < grid_capacity; ++i) patch.cells[i] = "AD8*.xC3"[i % 8];
    patch.frame = 0;
    std::vector<uint16_t> ticks(std::min<uint64_t>(blockLength(), 256));
    std::iota(ticks.begin(), ticks.end(), uint16_t(0));
    ASSERT_FALSE(ticks.empty());
    std::thread audio([&] { patch.processBlock(ticks.data(), ticks.size(), 100, false, false); });
    while (loadRelaxed(patch.frame) == 0) std::this_thread::yield();
    const std::string copy = "12345678abcdefgh";
    patch.restore(copy.data(), 4, 4);
    const uint64_t frames_before_the_copy = loadRelaxed(patch.frame);
    audio.join();
    EXPECT_EQ(frames_before_the_copy, ticks.size());
    EXPECT_EQ(patch.loadSize().width, 4u);
    EXPECT_EQ(std::string(patch.cells, 16), copy);
    EXPECT_EQ(std::string(patch.cells + 16, grid_capacity - 16), dots(grid_capacity - 16))
        << "nothing written past the copy";
}

TEST(OrcaBlock, AtMost64NotesSoundAnd256EventsABlock) {
    Driver d({});
    Patch& patch = d.patch();
    auto output = std::make_unique<orca_vm::OrcaFrameOutput>();
    output->note_request_count = 64;
    auto requestPitches = [&](uint8_t first) {
        for (uint8_t k = 0; k < 64; ++k) {
            const uint8_t pitch = uint8_t(first + k);
            output->note_requests[k] = {.channel = 0, .octave = uint8_t(pitch / 12), .note = uint8_t(pitch % 12),
                                        .velocity = 100, .length = 1};
        }
    };
    requestPitches(0);
    orca_vm::applyRequests(patch, *output, 0, 256, 100);
    EXPECT_EQ(patch.note_count, 64u);
    EXPECT_EQ(patch.event_count, 64u);
    // 64 notes sound already: the next ones end on the next sample.
    requestPitches(64);
    orca_vm::applyRequests(patch, *output, 1, 256, 100);
    EXPECT_EQ(patch.note_count, 64u);
    ASSERT_EQ(patch.event_count, 192u);
    EXPECT_EQ(patch.events[64].on, 1);
    EXPECT_EQ(patch.events[65].on, 0);
    EXPECT_EQ(patch.events[65].frame_offset, 2);
    // Past 256 events the rest are dropped.
    orca_vm::applyRequests(patch, *output, 2, 256, 100);
    EXPECT_EQ(patch.event_count, 256u);
    EXPECT_EQ(patch.events[255].pitch, 64 + 31);
    EXPECT_EQ(patch.note_count, 64u);

    // Control requests: the later write of one number wins; the channel plays no part.
    output->note_request_count = 0;
    output->control_request_count = 3;
    output->control_requests[0] = {.channel = 0, .control = 5, .value = 10};
    output->control_requests[1] = {.channel = 9, .control = 5, .value = 20};
    output->control_requests[2] = {.channel = 0, .control = 35, .value = 127};
    orca_vm::applyRequests(patch, *output, 3, 256, 100);
    EXPECT_EQ(patch.cc[5], 20);
    EXPECT_EQ(patch.cc[35], 127);
}

}  // namespace
}  // namespace graph::orca_store
