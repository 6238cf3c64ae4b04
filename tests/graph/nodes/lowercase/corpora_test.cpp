// Corpora: the corpus analysis run through the GUI refresh until it reports completion,
// and the player driven block by block over units the tests place themselves.
#include "graph/nodes/lowercase/corpora.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "assets/asset_test_support.h"
#include "graph/nodes/samplers/sampler_rig.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"
#include "support/wav_fixture.h"

namespace graph::nodes::lowercase::corpora {
namespace {

constexpr uint32_t fs = 44100;

std::vector<float> sine(size_t frames, double hz, float amplitude = 1.0f) {
    std::vector<float> v(frames);
    for (size_t i = 0; i < frames; ++i) v[i] = amplitude * float(std::sin(2.0 * M_PI * hz * double(i) / fs));
    return v;
}
// The seed is fixed, so each call with the same arguments gives the same samples and the expected
// unit counts cannot drift between runs.
std::vector<float> noise(size_t frames, uint32_t seed = 7) {
    std::minstd_rand rng(seed);
    std::uniform_real_distribution<float> u(-0.9f, 0.9f);
    std::vector<float> v(frames);
    for (float& x : v) x = u(rng);
    return v;
}

struct Rig : test_support::SamplerRig {
    Rig() : SamplerRig(init) {}
    State& s() { return state<State>(); }
    void refresh() { node.refreshGUI(gui_node, node); }
    // Refreshes until the status reports the corpus complete.
    void analyseAll() {
        // The analysis advances only through refreshes, and waiting for the asset manager first
        // means each refresh finds the pending loads finished. The cap turns an analysis that
        // never completes into a failure at the assertion below, not a hang.
        for (int i = 0; i < 20000 && !analysisDone(s()); ++i) {
            assets::asset_manager.waitIdle();
            refresh();
        }
        // A fatal assertion returns from this function only. The calling test carries on, so its
        // own checks may fail as well.
        ASSERT_TRUE(analysisDone(s()));
        // One more refresh, begun with the analysis already complete, so that the status and map
        // the tests read belong to the finished corpus.
        refresh();
    }
    uint64_t units() const { return node.data<State>().unit_count; }
};

struct CorporaTest : test_support::StoreFixture {
    std::filesystem::path kit = dir / "kit";
    CorporaTest() { std::filesystem::create_directories(kit); }
    void wav(const std::string& name, const std::vector<float>& samples) {
        test_support::writeWavFloat(kit / name, 1, fs, samples);
    }
    // Drops the folder itself, not a file in it. Calling this again on the same rig takes in the
    // folder as it then stands, which later tests use after changing the files.
    void analyseFolder(Rig& rig) {
        rig.node.onSampleDrop(rig.node, kit.string(), SampleDropInfo{});
        rig.analyseAll();
    }
};

TEST_F(CorporaTest, ASineIsCutIntoAnOnsetUnitThenLongestUnitsAndMeasuredAsItself) {
    wav("sine.wav", sine(2 * fs, 440.0));
    Rig rig;
    analyseFolder(rig);
    ASSERT_EQ(rig.units(), 9u);
    EXPECT_EQ(rig.s().status.view(), "kit - 1 files - 9 units");
    uint64_t start = 0;
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        const CorpusUnit& u = rig.s().units[i];
        EXPECT_EQ(u.start, start);
        // The 88,200 frames split as 256 + 7 × 11,264 + 9,096. The 250 ms unit length is 11,025
        // frames, and 11,264 is the next multiple of 256 (44 × 256).
        EXPECT_EQ(u.length, i == 0 ? 256u : i < 8 ? 11264u : 9096u);
        // The running sum is the next expected start, so a gap or an overlap between neighbouring
        // units fails.
        start += u.length;
        // Brightness is in octaves, the base-2 logarithm of hertz: 440 Hz is about 8.78.
        EXPECT_NEAR(u.bright, std::log2(440.0), 0.05);
        EXPECT_LT(u.noise, 0.1f);
        // A full-scale sine has an RMS of 1/√2, which is -3.01 dB.
        EXPECT_NEAR(u.energy, -3.01, 0.15);
    }
}

TEST_F(CorporaTest, NoiseIsNoisySilenceCutsNothingClicksCut) {
    struct Case {
        std::vector<float> samples;
        std::function<void(const State&)> check;
    };
    // The √2 turns the wanted RMS of 0.001 into a sine's amplitude. The faint tone keeps the
    // stretches between clicks from being pure silence.
    std::vector<float> clicks = sine(2 * fs, 300.0, 0.001f * std::sqrt(2.0f));  // -60 dB
    for (size_t c = 0; c < clicks.size(); c += 5000) {
        // Each click starts at 0.8 and falls by a factor of e every 5 samples, so by its fortieth
        // sample it is near 0.0003, below the tone. Clicks fall at 0, 5,000 and so on to 85,000,
        // which makes 18.
        for (size_t j = 0; j < 40 && c + j < clicks.size(); ++j) clicks[c + j] += 0.8f * std::exp(-float(j) / 5.0f);
    }
    const Case cases[] = {
        {noise(fs),
         [](const State& s) {
             ASSERT_GT(s.unit_count, 0u);
             // The largest of some 430 normalised correlations of random values: a unit
             // measured over its full 1,024 half-rate values lands near 0.87, a sine's near 0.
             for (uint64_t i = 0; i < s.unit_count; ++i) {
                 // A unit shorter than the measured span gives fewer values to correlate, so its
                 // noisiness is held to a looser bound.
                 EXPECT_GT(s.units[i].noise, s.units[i].length >= measured_frames ? 0.8f : 0.6f) << i;
                 EXPECT_GT(s.units[i].bright, std::log2(5000.0));
             }
         }},
        {std::vector<float>(fs, 0.0f), [](const State& s) { EXPECT_EQ(s.unit_count, 0u); }},
        {clicks,
         [](const State& s) {
             // Every click's hop starts a unit, and every unit starts at a click.
             std::vector<bool> started(18, false);
             for (uint64_t i = 0; i < s.unit_count; ++i) {
                 // A unit starts on a hop boundary at or before its click, so a hop is added
                 // before dividing. Were the hop 256, the click at 5,000 would lie in the hop from
                 // 4,864, and (4,864 + 256) / 5,000 gives click 1, where 4,864 / 5,000 would give
                 // 0.
                 const uint64_t click = (s.units[i].start + hop) / 5000;
                 // Must stay fatal, since the index is used on the 18-element vector below.
                 ASSERT_LT(click, 18u);
                 EXPECT_LE(s.units[i].start, click * 5000 + 40) << i;
                 EXPECT_GE(s.units[i].start + hop, click * 5000) << i;
                 // Integer division, then multiplication, rounds the click's position down to the
                 // start of its hop. Only a unit starting exactly there counts for the click.
                 if (s.units[i].start == click * 5000 / hop * hop) started[click] = true;
             }
             for (size_t c = 0; c < started.size(); ++c) EXPECT_TRUE(started[c]) << "click " << c;
         }},
    };
    for (const Case& c : cases) {
        // The folder is emptied for each case, and a new rig is made, so neither files nor units
        // carry over from the case before.
        std::filesystem::remove_all(kit);
        std::filesystem::create_directories(kit);
        wav("a.wav", c.samples);
        Rig rig;
        analyseFolder(rig);
        c.check(rig.s());
    }
}

TEST_F(CorporaTest, ASettledSegChangeRecutsTwentyRefreshesLaterASmallOneDoesNot) {
    wav("sine.wav", sine(2 * fs, 440.0));
    Rig rig;
    analyseFolder(rig);
    // Thirty refreshes outlast the twenty that a change takes to settle, so nothing left over from
    // loading can trigger a recut in the steps below.
    for (int i = 0; i < 30; ++i) rig.refresh();  // the load's own setting settles
    rig.s().data.seg_ms.value = 250.3f;
    // Twice the settling time, so a recut that was merely delayed would show. A change of 0.3 ms
    // leaves the applied length at 250.
    for (int i = 0; i < 40; ++i) rig.refresh();
    EXPECT_EQ(rig.s().applied_seg_ms, 250.0f);
    EXPECT_EQ(rig.units(), 9u);

    rig.s().data.seg_ms.value = 500.0f;
    for (int i = 0; i < 20; ++i) rig.refresh();  // the change is seen, then 19 still frames
    EXPECT_EQ(rig.s().applied_seg_ms, 250.0f);
    // The twenty-first refresh after the change is the one that applies it.
    rig.refresh();
    EXPECT_EQ(rig.s().applied_seg_ms, 500.0f);
    rig.analyseAll();
    // The 500 ms length is 22,050 frames, rounded up to 87 × 256 = 22,272. Then 256 + 3 × 22,272
    // leaves 21,128 of the 88,200 frames for the last unit.
    EXPECT_EQ(rig.units(), 5u) << "256, three of 22,272 and the rest";
    EXPECT_EQ(rig.s().units[1].length, 22272u);
}

// A stored unit length beyond the knob cuts as the knob's end: 1e30 ms as 2,000, -100 ms
// as 20. Each once reached a float-to-integer conversion the type cannot hold.
TEST_F(CorporaTest, AStoredSegBeyondTheKnobCutsAsTheKnobsEnd) {
    // Three seconds is longer than the 2,000 ms end of the knob, so even the longest setting gives
    // more than one unit to compare.
    wav("sine.wav", sine(3 * fs, 440.0));
    struct Case {
        float stored, cut_as;
    };
    for (const Case c : {Case{1e30f, 2000.0f}, Case{9000.0f, 2000.0f}, Case{-100.0f, 20.0f}, Case{-1e30f, 20.0f}}) {
        SCOPED_TRACE(c.stored);
        std::vector<uint32_t> lengths[2];
        for (int run = 0; run < 2; ++run) {
            Rig rig;
            // Set before the drop, so the first cut already uses the value. Run 0 takes the stored
            // value and run 1 the knob's end it should match.
            rig.s().data.seg_ms.value = run == 0 ? c.stored : c.cut_as;
            analyseFolder(rig);
            for (uint64_t i = 0; i < rig.units(); ++i) lengths[run].push_back(rig.s().units[i].length);
        }
        EXPECT_EQ(lengths[0], lengths[1]);
        // Keeps the comparison from passing on two empty lists or on two uncut files.
        EXPECT_GT(lengths[1].size(), 1u);
    }
}

TEST_F(CorporaTest, TheMapScalesEachAxisAndCentresAnEmptyRange) {
    // 11,025 frames give an onset unit of 256 and a remainder of 10,769. On the length axis the
    // first is the minimum, mapped to 0, and the second the maximum, mapped to 1.
    wav("a.wav", sine(fs / 4, 440.0));
    Rig rig;
    analyseFolder(rig);
    ASSERT_EQ(rig.units(), 2u);  // the onset unit and the rest
    rig.s().data.x_axis = axis_length;
    rig.s().data.y_axis = axis_bright;
    rig.refresh();
    EXPECT_EQ(rig.s().unit_x[0], 0.0f);
    EXPECT_EQ(rig.s().unit_x[1], 1.0f);
    const float bright_y[2] = {rig.s().unit_y[0], rig.s().unit_y[1]};
    rig.s().data.y_axis = 99;  // acts as Bright
    rig.refresh();
    EXPECT_EQ(rig.s().unit_y[0], bright_y[0]);
    EXPECT_EQ(rig.s().unit_y[1], bright_y[1]);

    std::filesystem::remove(kit / "a.wav");
    // With a single unit the minimum and maximum of an axis are equal, so scaling by the range
    // would divide by zero. The map and the level put the unit at 0.5 instead.
    wav("b.wav", std::vector<float>(300, 0.5f));  // one unit
    analyseFolder(rig);
    ASSERT_EQ(rig.units(), 1u);
    EXPECT_EQ(rig.s().unit_x[0], 0.5f);
    EXPECT_EQ(rig.s().unit_y[0], 0.5f);
    EXPECT_EQ(rig.s().unit_level[0], 0.5f);
}

TEST_F(CorporaTest, AnUndecodableFileIsSkippedAndTheStatusReportsTheCorpus) {
    Rig rig;
    rig.refresh();
    EXPECT_EQ(rig.s().status.view(), "") << "no folder";
    analyseFolder(rig);
    EXPECT_EQ(rig.s().status.view(), no_files_status);

    // The name c.wav is left out here and written as text below, so the bad file falls between
    // good ones and the files after it must still be analysed.
    for (const char* name : {"a.wav", "b.wav", "d.wav", "e.wav"}) wav(name, sine(fs / 4, 440.0));
    std::ofstream(kit / "c.wav") << "not a sound";
    analyseFolder(rig);
    EXPECT_EQ(rig.units(), 8u) << "two units from each of the four";
    // The undecodable file still counts among the 5 files but adds no units.
    EXPECT_EQ(rig.s().status.view(), "kit - 5 files - 8 units");
    // With slots in name order, slot 2 is c.wav.
    for (uint64_t i = 0; i < rig.units(); ++i) EXPECT_NE(rig.s().units[i].slot, 2u);
}

TEST_F(CorporaTest, AFullCorpusIsReportedFullWhicheverFileFilledIt) {
    // 20 ms is 882 frames, which rounds up to 1,024, and 26 s is 1,146,600 frames, or about 1,119
    // such units. That fills the corpus before b.wav is reached, yet the status must still count
    // both files.
    wav("a.wav", noise(26 * fs));  // over 1,024 units at the shortest unit length
    wav("b.wav", sine(fs, 440.0));
    Rig rig;
    rig.s().data.seg_ms.value = 20.0f;
    analyseFolder(rig);
    EXPECT_EQ(rig.units(), max_units);
    EXPECT_EQ(rig.s().status.view(), "kit - 2 files - 1024 units (full)");
}

TEST_F(CorporaTest, ALongFileIsCutOverSeveralRefreshesIntoTheSameUnits) {
    std::vector<float> long_file = sine(60 * fs, 220.0, 0.5f);
    // The spikes force onsets at uneven distances from the regular cuts, so the unit list would
    // shift if pausing disturbed the cutting.
    for (size_t i = 0; i < long_file.size(); i += 30000) long_file[i] = 1.0f;
    wav("long.wav", long_file);
    Rig rig;
    rig.node.onSampleDrop(rig.node, kit.string(), SampleDropInfo{});
    // Loading finishes before the clock starts, so the measured time is the refresh alone. The
    // test also drops the folder by hand, because the helper would run the analysis to its end.
    assets::asset_manager.waitIdle();
    const auto before = std::chrono::steady_clock::now();
    rig.refresh();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::milliseconds(30)) << "the budget is 3 ms; the rest is the map and the slots";
    const std::string status(rig.s().status.view());
    // The progress text after one refresh shows that the analysis really was interrupted, without
    // which the comparison below would prove nothing.
    EXPECT_EQ(status, "kit - analysing... " + std::to_string(rig.units()) + " units");
    rig.analyseAll();

    // The reference corpus skips the refresh: it polls the file slots itself, then calls the
    // analysis once with a deadline 60 s away, so the cutting is not split up.
    Rig whole;
    whole.node.onSampleDrop(whole.node, kit.string(), SampleDropInfo{});
    assets::asset_manager.waitIdle();
    (void)folder_slots::poll(whole.s().files, [&](size_t i, const assets::Sample* s) { whole.s().file_samples[i] = s; });
    analyse(whole.s(), std::chrono::steady_clock::now() + std::chrono::seconds(60));
    ASSERT_EQ(whole.units(), rig.units());
    for (uint64_t i = 0; i < rig.units(); ++i) {
        EXPECT_EQ(whole.s().units[i].start, rig.s().units[i].start);
        EXPECT_EQ(whole.s().units[i].length, rig.s().units[i].length);
    }
}

TEST(CorporaWindows, PercRisesOver96FramesAndFallsToEMinus5) {
    // The second argument is the phase through the grain and the third its length in frames: 0.024
    // × 2,000 is frame 48, halfway up the 96-frame rise, and 0.048 × 2,000 is frame 96, its top.
    EXPECT_NEAR(grainWindow(window_perc, 0.024, 2000), 0.5f, 1e-6f);
    EXPECT_NEAR(grainWindow(window_perc, 0.048, 2000), 1.0f, 1e-6f);
    EXPECT_NEAR(grainWindow(window_perc, 1.0, 2000), std::exp(-5.0f), 1e-7f);
    EXPECT_NEAR(grainWindow(window_gauss, 0.5, 2000), 1.0f, 1e-7f);
    EXPECT_NEAR(grainWindow(window_linear, 0.25, 2000), 0.5f, 1e-7f);
    EXPECT_NEAR(grainWindow(window_flat, 0.025, 2000), 0.5f, 1e-6f);
    // An index that names no window acts as the Gaussian one.
    EXPECT_EQ(grainWindow(7, 0.3, 2000), grainWindow(window_gauss, 0.3, 2000));
}

// A player over units the test places: slot 0 holds a 2,000-frame steady file.
struct PlayerTest : CorporaTest {
    // Must be declared before the reference below, whose initialiser constructs the rig inside it.
    // The optional lets teardown destroy the rig early, and after that the reference must not be
    // used.
    std::optional<Rig> made;
    Rig& rig = made.emplace();
    void TearDown() override {
        made.reset();  // the slots let go of the file before the store checks
        CorporaTest::TearDown();
    }
    void SetUp() override {
        CorporaTest::SetUp();
        wav("a.wav", std::vector<float>(2000, 0.5f));
        rig.node.onSampleDrop(rig.node, kit.string(), SampleDropInfo{});
        rig.analyseAll();
        rig.run();  // takes the sample
    }
    // Unit i at (x, y), 1,000 frames from frame 100, energy `db`.
    void place(std::initializer_list<std::array<float, 2>> points, float db = -20.0f) {
        State& s = rig.s();
        size_t i = 0;
        for (const auto& p : points) {
            s.units[i] = CorpusUnit{.start = 100, .length = 1000, .energy = db, .slot = 0};
            s.unit_x[i] = p[0];
            s.unit_y[i] = p[1];
            ++i;
        }
        s.unit_count = i;
        // Forgets the nearest unit seen during setup, so the next block only remembers where the
        // cursor is and starts no grain. The count and the grains are cleared for the same reason.
        s.last_nearest = -1;
        s.grains_started = 0;
        for (CorpusGrain& g : s.grains) g.active = false;
    }
};

TEST_F(PlayerTest, ScrubbingPlaysEachNewNearestUnitOnce) {
    place({{0.1f, 0.1f}, {0.9f, 0.9f}});
    State& s = rig.s();
    s.data.cursor_x = s.data.cursor_y = 0.1f;
    rig.run();
    EXPECT_EQ(s.grains_started, 0u) << "the first block only remembers";
    // At (0.8, 0.8) the unit at 0.9 is about 0.14 away and the one at 0.1 about 0.99, so the
    // nearest changes from unit 0 to unit 1.
    s.data.cursor_x = s.data.cursor_y = 0.8f;
    rig.run();
    EXPECT_EQ(s.grains_started, 1u);
    EXPECT_EQ(s.last_played, 1);
    rig.run();
    rig.run();
    EXPECT_EQ(s.grains_started, 1u) << "holding still";
}

TEST_F(PlayerTest, AStoredRateOf500GivesTwoHundredGrainsASecond) {
    place({{0.5f, 0.5f}});
    State& s = rig.s();
    // Scrubbing is off, so the grains counted come from the rate alone.
    s.data.scrub.value = 0;
    s.data.rate.value = 500;
    for (int b = 0; b < 60 * int(fs) / 256; ++b) rig.run();
    // At 200 a second, 60 s gives about 12,000 grains. Without the limit, a rate of 500 would give
    // about 30,000.
    EXPECT_GT(s.grains_started, 11000u);
    EXPECT_LT(s.grains_started, 13000u);
}

TEST_F(PlayerTest, AThirteenthGrainReplacesTheFurthestThroughAndLoudnessIsCorrected) {
    place({{0.5f, 0.5f}});
    State& s = rig.s();
    for (size_t g = 0; g < grain_count; ++g) play(s, 0, 0);
    // The phases lie between 0.10 and 0.14, so grain 7, set to 0.9 next, is clearly the furthest
    // through and the one to be replaced.
    for (size_t g = 0; g < grain_count; ++g) s.grains[g].phase = 0.1 + 0.01 * double(g % 5);
    s.grains[7].phase = 0.9;
    play(s, 0, 0);
    EXPECT_EQ(s.grains[7].phase, 0.0);
    EXPECT_NEAR(s.grains[7].amp, 0.05f / 0.12f, 1e-4f);
    // The phase advances by one over the unit's length per frame, so a 1,000-frame unit reaches 1
    // after 1,000 frames.
    EXPECT_NEAR(s.grains[7].step, 1.0 / 1000.0, 1e-12);

    s.units[0].start = 1990;  // the file is shorter than the unit now
    const uint64_t started = s.grains_started;
    play(s, 0, 0);
    EXPECT_EQ(s.grains_started, started) << "fewer than 32 frames left";
    // Tested apart from the short remainder: 2,000 - 5,000 would wrap to a huge count if worked
    // out unsigned, and would pass a plain minimum-length check.
    s.units[0].start = 5000;
    play(s, 0, 0);
    EXPECT_EQ(s.grains_started, started) << "past the end";
}

TEST_F(PlayerTest, PickChoosesEvenlyInsideTheRadiusElseTheNearest) {
    State& s = rig.s();
    s.units[0] = CorpusUnit{.start = 0, .length = 1000, .slot = 0};
    for (size_t i = 0; i < 40; ++i) {
        s.units[i] = s.units[0];
        // The first twenty units lie from 0.5 to 0.519, all within 0.05 of the point. The rest are
        // 0.4 away.
        s.unit_x[i] = i < 20 ? 0.5f + 0.001f * float(i) : 0.9f;
        s.unit_y[i] = 0.5f;
    }
    s.pick_radius = 0.05f;
    std::vector<int> counts(40, 0);
    for (int k = 0; k < 10000; ++k) ++counts[size_t(pick(s, 0.5f, 0.5f, 40))];
    // Dividing by 100 turns counts out of 10,000 into percentages. Twenty equal shares are 5% or
    // 500 picks each, with a standard deviation near 22, so the margin of 150 is wide.
    for (size_t i = 0; i < 20; ++i) EXPECT_NEAR(counts[i] / 100.0, 5.0, 1.5) << i;
    for (size_t i = 20; i < 40; ++i) EXPECT_EQ(counts[i], 0);
    EXPECT_EQ(pick(s, 0.1f, 0.1f, 40), 0) << "none inside: the nearest";
}

TEST_F(PlayerTest, TrigPlaysNearTheClampedPointAndSpreadZeroIsARadiusOf001) {
    place({{1.0f, 0.6f}, {0.95f, 0.5f}});  // at (1, 0.5) the second is nearer; at (1.2, 0.5) the first
    State& s = rig.s();
    s.data.scrub.value = 0;
    s.data.spread.value = 0;
    s.data.cursor_x = 0.9f;
    s.data.cursor_y = 0.5f;
    float* x = rig.pool().control(rig.cable(input_x, SignalKind::Control));
    uint8_t* trig = rig.pool().gate(rig.cable(input_trig, SignalKind::Gate));
    for (uint64_t f = 0; f < blockLength(); ++f) {
        // Cursor 0.9 plus 0.3 gives 1.2, clamped to 1. Neither unit lies within 0.01 of that
        // point, so the nearest plays: the second at 0.05, not the first at 0.1.
        x[f] = 0.3f;
        trig[f] = f >= 10 ? 1 : 0;
    }
    rig.run();
    EXPECT_FLOAT_EQ(s.pick_radius, 0.01f);
    EXPECT_EQ(s.grains_started, 1u);
    EXPECT_EQ(s.last_played, 1);

    // A NaN on "X" counts as 0: the point is the cursor, nearest the first unit (a NaN
    // point would sit at 0, nearest the second).
    for (uint64_t f = 0; f < blockLength(); ++f) x[f] = std::nanf("");
    s.data.cursor_x = 1.0f;
    s.data.cursor_y = 0.6f;
    // The gate ended the last block high, so it must drop at frame 0 for the rise at frame 1 to
    // count as a new trigger.
    for (uint64_t f = 0; f < blockLength(); ++f) trig[f] = f == 0 ? 0 : 1;
    rig.run();
    EXPECT_EQ(s.grains_started, 2u);
    EXPECT_EQ(s.last_played, 0);
}

TEST_F(CorporaTest, StaysBoundedUnderNoiseOnEveryInputWithACorpus) {
    wav("a.wav", noise(fs));
    wav("b.wav", sine(fs, 440.0));
    const test_support::OutputBound bounds[] = {{0, -1.0f, 1.0f}};
    test_support::expectBoundedUnderNoise(NodeType::Corpora, bounds, {.prepare = [&](Node& node) {
        // The corpus is finished before the noise starts, so the player has units to play while
        // its inputs are driven.
        node.onSampleDrop(node, kit.string(), SampleDropInfo{});
        gui::GUINode gui_node;
        for (int i = 0; i < 2000 && !analysisDone(node.data<State>()); ++i) {
            store.waitIdle();
            node.refreshGUI(gui_node, node);
        }
        node.data<State>().data.rate.value = 40;
    }});
}

}  // namespace
}  // namespace graph::nodes::lowercase::corpora
