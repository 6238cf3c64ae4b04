// The Scope, Spectrum and Spectrogram tabs and their feeds: the transforms against a
// direct DFT, the meter's ballistics, the Scope's window, the frequency axis at two
// sample rates, the spectrogram's histories and the resets a new target brings.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <numbers>
#include <random>
#include <vector>

#include "cairnlib/renderer.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph.h"
#include "gui/canvas/selection.h"
#include "gui/inspector/analysis_view.h"
#include "gui/inspector/fft.h"
#include "gui/inspector/scope_tab.h"
#include "gui/inspector/spectrograph_tab.h"
#include "gui/inspector/spectrum_tab.h"
#include "gui/inspector/vu_meter.h"
#include "gui/support/canvas_fixture.h"

namespace {

namespace ins = gui::inspector;
namespace renderer = cairnlib::renderer;
using graph::SignalKind;
// A probe's write index counts every sample ever written; the slot of sample n is n % ring.
constexpr uint64_t ring = graph::probe_ring_size;

// A ring holding f(n) at sample n for n < count.
template <typename F>
std::unique_ptr<graph::Probe> probeOf(uint64_t count, F f) {
    auto probe = std::make_unique<graph::Probe>();
    // Both channels get the same value. When count exceeds the ring, later samples overwrite
    // earlier ones, so just the newest ring's worth remains, as with a running engine.
    for (uint64_t n = 0; n < count; ++n) probe->left[n % ring] = probe->right[n % ring] = float(f(n));
    probe->write_index.store(count);
    return probe;
}

// Runs the fast transform and a plain double-precision sum over the same windowed samples and
// compares them bin by bin. Both use index k directly, so the fast version must deliver its bins
// in natural order, with any reordering done inside its two calls.
template <size_t N>
void expectMatchesDirectDft() {
    ins::FftTables<N> tables;
    tables.build();
    // The fixed seed gives the same noise on each run, so a failure can be repeated. Noise puts
    // energy into all bins, where a single sine would leave most of them untested.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<float> samples(ring);
    for (float& s : samples) s = u(rng);
    std::array<ins::Complex, N> data{};
    const uint64_t write_index = 70000;  // wraps the ring
    // Loading must take the N samples that end just before write_index, oldest first, and apply
    // the window. The butterflies then work in place on that array, so the order of the two calls
    // matters.
    tables.loadWindowed(data, samples.data(), ring, write_index);
    tables.butterflies(data);
    std::vector<std::complex<double>> direct(N);
    double largest = 0;
    for (size_t k = 0; k < N; ++k) {
        for (size_t i = 0; i < N; ++i) {
            const double x = samples[(write_index - N + i) % ring] * tables.window[i];
            // Reducing k * i modulo N keeps the angle within one turn, where the sine and cosine
            // are most exact. With N = 2048 and k = i = 2047 the product 4,190,209 becomes 1,
            // which is the same angle.
            direct[k] += x * std::polar(1.0, -2 * std::numbers::pi * double(k * i % N) / double(N));
        }
        largest = std::max(largest, std::abs(direct[k]));
    }
    double worst = 0;
    for (size_t k = 0; k < N; ++k) worst = std::max(worst, std::abs(std::complex<double>(data[k]) - direct[k]));
    // The tolerance is relative to the largest bin because single-precision rounding errors grow
    // with the size of the values summed.
    EXPECT_LT(worst, 1e-4 * largest) << N << " points";
    EXPECT_FLOAT_EQ(tables.window[0], 0);
    EXPECT_NEAR(tables.window[N / 2], 1, 1e-5);
}

TEST(AnalysisFftTest, BothSizesAgreeWithADirectDft) {
    expectMatchesDirectDft<2048>();
    expectMatchesDirectDft<4096>();
}

TEST(VuMeterTest, SilenceSettlesAndAPeakHoldsThenFalls) {
    // The channel starts at 0 dB, the top of the scale, so reaching the floor needs the fall to
    // work and is not just the starting value.
    ins::MeterChannel c{0, 0, 0, 0};
    // At 0.3 dB a frame a peak needs 200 frames for the 60 dB, and the hold waits up to 60 frames
    // more, so 400 leaves a margin. The level only approaches the floor, hence its looser
    // comparison.
    for (int i = 0; i < 400; ++i) ins::applyBallistics(c, ins::meterDb(0), ins::meterDb(0));
    EXPECT_NEAR(c.level, -60, 1e-3);
    EXPECT_FLOAT_EQ(c.peak, -60);
    EXPECT_FLOAT_EQ(c.hold, -60);

    // A louder peak is taken over at once by both the peak and the hold; only the way down is
    // slow.
    ins::applyBallistics(c, -2, -2);
    EXPECT_FLOAT_EQ(c.peak, -2);
    EXPECT_FLOAT_EQ(c.hold, -2);
    // For 60 frames the hold stands still while the peak falls 0.3 dB a frame: -5 after ten
    // frames, -20 after sixty.
    for (int frame = 1; frame <= 60; ++frame) {
        ins::applyBallistics(c, -60, -60);
        EXPECT_FLOAT_EQ(c.hold, -2) << frame;
        EXPECT_NEAR(c.peak, -2 - 0.3f * float(frame), 1e-3) << frame;
    }
    // The 61st quiet frame is the first that lowers the hold, by the same 0.3 dB step.
    ins::applyBallistics(c, -60, -60);
    EXPECT_NEAR(c.hold, -2.3f, 1e-4);

    // Through the probe: a full-scale square reads 0 dB level and peak.
    auto square = probeOf(4096, [](uint64_t n) { return n % 2 ? 1.0 : -1.0; });
    ins::VuMeter meter;
    for (int i = 0; i < 60; ++i) meter.update(*square, 4096, uint8_t(SignalKind::Audio));
    EXPECT_NEAR(meter.left.level, 0, 1e-3);
    // The tolerance is just above one frame's fall of 0.3 dB, so a reading taken between a fall
    // and the next raise still passes.
    EXPECT_NEAR(meter.right.peak, 0, 0.31f);  // a steady peak is only raised when higher
    // A gate leaves it as it was.
    ins::VuMeter gate;
    gate.update(*square, 4096, uint8_t(SignalKind::Gate));
    EXPECT_FLOAT_EQ(gate.left.level, -60);
}

TEST(ScopeWindowTest, ZoomSetsTheWindowAndDecimation) {
    auto probe = probeOf(100000, [](uint64_t n) { return std::sin(double(n) * 0.01); });
    const auto w0 = ins::scopeWindow(probe->left, 100000, 0, false, uint8_t(SignalKind::Audio), 300);
    // Both zooms fit a window of 37.5 samples doubled per zoom step and cut to a whole number: 37
    // at zoom 0 and 37.5 * 1024 = 38,400 at zoom 10.
    EXPECT_EQ(w0.samples, 37u);
    EXPECT_EQ(w0.step, 1u);
    EXPECT_EQ(w0.columns, 37u);
    EXPECT_FALSE(w0.decimated);
    const auto w10 = ins::scopeWindow(probe->left, 100000, 10, false, uint8_t(SignalKind::Audio), 300);
    EXPECT_EQ(w10.samples, 38400u);
    // 38,400 samples over 300 columns make 128 samples a column. At zoom 0 there are fewer samples
    // than columns, so each sample gets its own and nothing is combined.
    EXPECT_EQ(w10.step, 128u);
    EXPECT_EQ(w10.columns, 300u);
    EXPECT_TRUE(w10.decimated);

    // A column keeps the extreme of larger magnitude, the minimum on a tie.
    auto spikes = probeOf(1000, [](uint64_t n) { return n == 500 ? -0.9 : n == 501 ? 0.5 : n == 700 ? 0.4 : 0.0; });
    // The window starts 600 samples back from 1,000, at sample 400, so column c covers samples 400
    // + 100c to 499 + 100c.
    ins::ScopeWindow w{.samples = 600, .start = 600, .step = 100, .columns = 6, .decimated = true};
    // The column holds both -0.9 and 0.5. Averaging, or keeping only the maximum, would hide the
    // spike.
    EXPECT_FLOAT_EQ(ins::scopeColumnValue(spikes->left, 1000, w, 1), -0.9f);  // samples 500..599
    EXPECT_FLOAT_EQ(ins::scopeColumnValue(spikes->left, 1000, w, 3), 0.4f);   // samples 700..799
    auto tie = probeOf(1000, [](uint64_t n) { return n == 400 ? 0.5 : n == 450 ? -0.5 : 0.0; });
    EXPECT_FLOAT_EQ(ins::scopeColumnValue(tie->left, 1000, w, 0), -0.5f);
}

TEST(ScopeWindowTest, SyncStartsAtTheNewestRisingZeroCrossingAtLeastNBack) {
    // Rising crossings lie at the multiples of 100. Sample 10,000 is exactly 37 back from the read
    // index, the length of the window, so this is the boundary case: a crossing at the minimum
    // distance counts.
    constexpr uint64_t period = 100, read = 10'037;
    // The small phase offset keeps the samples around the crossing off exact zero: sample 10,000
    // is about 0.01 and the one before it about -0.05, so rounding cannot change their signs.
    auto probe = probeOf(read, [](uint64_t n) { return std::sin(2 * std::numbers::pi * double(n % period) / period + 0.01); });
    const auto w = ins::scopeWindow(probe->left, read, 0, true, uint8_t(SignalKind::Audio), 300);
    ASSERT_EQ(w.samples, 37u);
    // Distances count backwards from the read index, so at(d + 1) is the sample just before at(d)
    // in time.
    const auto at = [&](uint64_t d) { return probe->left[(read - d) % ring]; };
    EXPECT_GE(w.start, w.samples);
    EXPECT_GE(at(w.start), 0);
    // An older sample below zero followed by one at or above it is what makes the crossing a
    // rising one.
    EXPECT_LT(at(w.start + 1), 0);
    for (uint64_t d = w.samples; d < w.start; ++d) EXPECT_FALSE(at(d) >= 0 && at(d + 1) < 0) << d;
    // Integer signals never sync.
    EXPECT_EQ(ins::scopeWindow(probe->left, read, 0, true, uint8_t(SignalKind::Integer), 300).start, 37u);
}

TEST(ScopeWindowTest, KindsMapOntoTheirScales) {
    // One unit of border above and below puts the scale between y 101 and y 301, with zero at 201.
    // The y axis grows downwards, so larger values give smaller results.
    const float top = 100, h = 202;  // inner height 200
    const uint8_t gate = uint8_t(SignalKind::Gate), integer = uint8_t(SignalKind::Integer);
    EXPECT_FLOAT_EQ(ins::scopeValueY(gate, 1, top, h), 101);
    EXPECT_FLOAT_EQ(ins::scopeValueY(gate, -1, top, h), 301);
    // Audio reaches the top edge at 1.25 and not at 1, which leaves headroom to show a signal
    // above full scale.
    EXPECT_FLOAT_EQ(ins::scopeValueY(uint8_t(SignalKind::Audio), 1.25f, top, h), 101);
    EXPECT_FLOAT_EQ(ins::scopeValueY(uint8_t(SignalKind::Audio), 9, top, h), 101);  // beyond the scale: its edge
    const float y127 = ins::scopeValueY(integer, 127, top, h);
    EXPECT_GT(y127, 101);
    EXPECT_LT(y127, 102);  // just below the top
    EXPECT_FLOAT_EQ(ins::scopeValueY(integer, 0, top, h), 201);
    // Values below the Integer scale are held at the bottom edge, as the audio value above is at
    // the top.
    EXPECT_FLOAT_EQ(ins::scopeValueY(integer, -200, top, h), 301);
}

// The x of the highest point of the left curve a full-scale sine draws, as a fraction
// of the plot's width, with the engine at `rate`.
float spectrumPeakFraction(double frequency, float rate) {
    // The rate is a global of the engine, so it is set back to 44,100 before returning; later
    // tests would otherwise inherit it.
    graph::engine_sample_rate.store(rate);
    auto probe = probeOf(8192, [&](uint64_t n) { return std::sin(2 * std::numbers::pi * frequency * double(n) / rate); });
    auto tab = std::make_unique<ins::SpectrumTab>();
    // runFFT is called directly here, so the tables have to be built by hand first.
    tab->tables.build();
    // The same samples are transformed again and again so that any smoothing between runs has
    // settled before the curve is drawn.
    for (int i = 0; i < 40; ++i) tab->runFFT(tab->fft[0], tab->left, probe->left, 8192);
    // Starting a new command frame empties the list, so the scan below sees this one curve and
    // nothing drawn earlier.
    renderer::beginFrameCommands();
    const float x = 10, w = 602;
    ins::SpectrumTab::drawSpectrumChannel(tab->left, {255, 0, 0, 255}, x, 0, w, 300, rate / 4096.0);
    float best_y = 1e9, best_x = 0;
    for (size_t i = 0; i < renderer::g_command_count; ++i) {
        // Each command is read as a line without checking its kind, so nothing but the curve may
        // be drawn between the two frame starts.
        const auto& line = renderer::g_commands[i].line;
        if (line.y2 < best_y) best_y = line.y2, best_x = line.x2;
    }
    renderer::beginFrameCommands();
    graph::engine_sample_rate.store(44100.0f);
    return (best_x - x) / w;
}

TEST(SpectrumTest, AFullScaleSinePeaksAtItsFrequencyAtBothRates) {
    // On the logarithmic axis from 20 Hz to 20 kHz, 1 kHz lies at ln(50) / ln(1000) = 0.566 of the
    // width.
    const float expected = float(ins::axisFraction(1000));
    EXPECT_NEAR(expected, 0.566f, 0.001f);
    EXPECT_NEAR(spectrumPeakFraction(1000, 44100), expected, 0.005f);
    // The tolerance is tight enough to notice a fixed rate. At 48 kHz the sine falls near bin
    // 85.3; read with the 44.1 kHz bin width that would be about 919 Hz, or 0.554.
    EXPECT_NEAR(spectrumPeakFraction(1000, 48000), expected, 0.005f);
    EXPECT_NEAR(spectrumPeakFraction(440, 48000), ins::axisFraction(440), 0.005f);
}

TEST(SpectrogramTest, HistoriesStepAtTheirRates) {
    auto tab = std::make_unique<ins::SpectrogramTab>();
    const double bin_hz = 44100.0 / 2048;
    const uint8_t audio = uint8_t(SignalKind::Audio);
    // One loud bin in the transform: a band reads it, every other band decays to 0.
    tab->fft[93] = ins::Complex(512, 0);  // 2 kHz, magnitude 1: 0 dB
    // Calls step directly, without an analysis before it, so the hand-made transform stays in
    // place. Each call starts again at time 1.0 and advances a sixtieth of a second a frame.
    const auto steps = [&](uint8_t style, int frames) {
        tab->style = style;
        for (int f = 0; f < frames; ++f) tab->step(1.0 + f / 60.0, bin_hz, audio);
    };
    steps(0, 3);
    // The heatmap moved three pixels: the newest three columns of the loud band are lit,
    // the quiet band's are black and transparent.
    const auto pixel = [&](size_t band, size_t column) {
        // The picture has four bytes a pixel with its rows running from the top, so band 0 is the
        // last row and the highest band the first. Time runs from left to right.
        return &tab->image[((ins::image_height - 1 - band) * ins::image_width + column) * 4];
    };
    // Looks up which band reads bin 93 instead of fixing its index, so the test survives a change
    // in the number of bands.
    size_t loud = 0;
    for (size_t b = 0; b < ins::heat_band_count; ++b)
        if (tab->heat_bands.bands[b].first <= 93 && 93 < tab->heat_bands.bands[b].end) loud = b;
    for (size_t column = ins::image_width - 3; column < ins::image_width; ++column) EXPECT_GT(pixel(loud, column)[3], 0);
    // The fourth column from the right must still be empty, which shows that three frames moved
    // the picture by exactly three.
    EXPECT_EQ(pixel(loud, ins::image_width - 4)[3], 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(pixel(0, ins::image_width - 1)[k], 0);
    EXPECT_TRUE(tab->image_dirty);

    // Over one second at 60 frames a second, lines push at most 30 columns (about every
    // second frame) and ridges at most 20 rows (about every third).
    steps(2, 60);
    // The loud band makes each pushed column differ from all zeros, so counting non-zero columns
    // counts the pushes. The lower bound allows for frames that just miss a due time.
    size_t lit = 0;
    for (const auto& column : tab->line_history) lit += column != std::array<float, ins::line_band_count>{} ? 1 : 0;
    EXPECT_LE(lit, 30u);
    EXPECT_GE(lit, 20u);
    steps(1, 60);
    lit = 0;
    for (const auto& row : tab->ridge_history) lit += row != std::array<float, ins::ridge_band_count>{} ? 1 : 0;
    EXPECT_LE(lit, 20u);
    EXPECT_GE(lit, 15u);

    // Band tables divide 20 Hz .. 20 kHz; bin ranges never run backwards or past bin 1023.
    for (const auto& b : tab->ridge_bands.bands) {
        // The end is exclusive, so 1024 still means that bin 1023 is the last one read.
        EXPECT_LT(b.first, b.end);
        EXPECT_LE(b.end, 1024);
    }
    // An empty band reads level 0.
    std::array<float, 1> level{0.5f};
    const ins::BandRange empty{5, 5};
    ins::followBandLevels(std::span(&empty, 1), level, tab->fft, 1, 1);
    EXPECT_FLOAT_EQ(level[0], 0);
}

// Gives each test a canvas and graph with helpers that act on the real panels and the real probe
// selection, so the feeds see the same state as after a user's action.
class AnalysisFeedTest : public ::testing::Test {
protected:
    test_support::CanvasFixture fx;
    gui::GUI& gui() { return fx.gui(); }
    // The inspector leaf shows `kind`, on screen.
    void show(gui::panel_wm::ContentKind kind) {
        // Takes the first leaf with a visible tab strip whose first tab is not the canvas, and
        // changes its active tab. The rectangle is set too, so that the leaf has an area on
        // screen.
        for (auto& leaf : fx.harness.panels().nodes) {
            if (!leaf.isLeaf() || leaf.hide_tab_strip || leaf.tab_count == 0) continue;
            if (leaf.tabs[0].kind == gui::panel_wm::ContentKind::Canvas) continue;
            leaf.tabs[leaf.active_tab].kind = kind;
            leaf.rect = {0, 600, 800, 300};
            return;
        }
        // This ends only the helper and marks the test as failed; the calling test runs on.
        FAIL() << "no tabbed leaf";
    }
    void click(uint16_t node, uint8_t port, SignalKind kind) {
        gui::selection::setProbeTargets(gui(), {.node_id = node, .port = port, .is_output = true, .kind = uint8_t(kind)});
    }
};

TEST_F(AnalysisFeedTest, ANewTargetResetsEveryViewAndTheSameOneNothing) {
    const uint16_t osc = fx.addPlaced({}, {SignalKind::Audio, SignalKind::Audio}, {0, 0});
    click(osc, 0, SignalKind::Audio);
    const auto drawAll = [&] {
        gui().scope_tab.draw(gui(), {0, 0, 400, 200});
        gui().spectrum_tab.draw(gui(), {0, 0, 400, 200});
        gui().spectrogram_tab.draw(gui(), {0, 0, 400, 200});
    };
    drawAll();  // every view takes the target
    // Marks are planted by hand in each view. Only drawing runs in this test, so nothing but a
    // reset can remove them.
    gui().spectrum_tab.left[10] = 1;
    gui().spectrogram_tab.line_history[3][2] = 1;
    gui().scope_tab.read_index = 99;
    click(osc, 0, SignalKind::Audio);
    drawAll();
    EXPECT_EQ(gui().spectrum_tab.left[10], 1);
    EXPECT_EQ(gui().spectrogram_tab.line_history[3][2], 1);
    EXPECT_EQ(gui().scope_tab.read_index, 99u);
    // Another port of the same node is already a new target, even with the same signal kind.
    click(osc, 1, SignalKind::Audio);
    drawAll();
    EXPECT_EQ(gui().spectrum_tab.left[10], 0);
    EXPECT_EQ(gui().spectrogram_tab.line_history[3][2], 0);
    EXPECT_EQ(gui().scope_tab.read_index, 0u);
}

TEST_F(AnalysisFeedTest, OnlyViewsOnScreenAreAnalysed) {
    const uint16_t osc = fx.addPlaced({}, {SignalKind::Control}, {0, 0});
    click(osc, 0, SignalKind::Control);
    // No samples are written; the index alone is the telltale, because an analysed view copies it
    // into its read_index.
    fx.graph().probe().write_index.store(5000);
    gui().analysisFeeds();
    EXPECT_EQ(gui().scope_tab.read_index, 0u) << "hidden";
    EXPECT_FALSE(gui().spectrum_tab.tables.ready);
    show(gui::panel_wm::ContentKind::Scope);
    gui().analysisFeeds();
    EXPECT_EQ(gui().scope_tab.read_index, 5000u);
    EXPECT_FALSE(gui().spectrum_tab.tables.ready);
    // The same leaf changes its tab, so the Scope is hidden again while the Spectrum builds its
    // tables on first use.
    show(gui::panel_wm::ContentKind::Spectrum);
    gui().analysisFeeds();
    EXPECT_TRUE(gui().spectrum_tab.tables.ready);
    EXPECT_EQ(gui().spectrum_tab.read_index, 5000u);
}

// One NaN sample on the probed cable: the Scope's and the Spectrum's meters and the
// Spectrum's curve stay finite while it is in their window and read the signal again
// (a 0.5 sine: -9 dB, its peak at 1 kHz) once it has left.
TEST_F(AnalysisFeedTest, ANaNSampleLeavesTheMetersAndTheCurveWhole) {
    const uint16_t osc = fx.addPlaced({}, {SignalKind::Audio}, {0, 0});
    click(osc, 0, SignalKind::Audio);
    graph::Probe& probe = fx.graph().probe();
    // The sample count runs on across all writes, so the sine keeps its phase from one block to
    // the next.
    uint64_t n = 0;
    // Writes a block whose first sample is replaced by `first`, then analyses it for a number of
    // frames without new data, which gives the meters time to move.
    const auto write = [&](uint64_t count, float first, int frames = 30) {
        for (uint64_t i = 0; i < count; ++i, ++n) {
            const float sine = 0.5f * float(std::sin(2 * std::numbers::pi * 1000 * double(n) / 44100));
            probe.left[n % ring] = probe.right[n % ring] = i == 0 ? first : sine;
        }
        probe.write_index.store(n);
        for (int frame = 0; frame < frames; ++frame) {
            gui().scope_tab.analyse(gui());
            gui().spectrum_tab.analyse(gui());
        }
    };
    const auto& bins = gui().spectrum_tab.left;
    // Adding a half before the cut rounds to the nearest bin: with 4096 points, 1000 / 10.77 =
    // 92.9 gives bin 93.
    const auto bin_of = [](double hz) { return size_t(hz / (44100.0 / double(ins::spectrum_points)) + 0.5); };
    for (const float bad : {NAN, INFINITY}) {
        write(8192, 0);
        // The bad value is the first of only 256 samples, so it lies 256 back from the newest and
        // is still read by both views.
        write(256, bad);  // inside every window
        for (const ins::VuMeter* m : {&gui().scope_tab.meter, &gui().spectrum_tab.meter})
            EXPECT_TRUE(std::isfinite(m->left.level) && std::isfinite(m->left.peak) && std::isfinite(m->left.hold)) << bad;
        EXPECT_TRUE(std::all_of(bins.begin(), bins.end(), [](float b) { return std::isfinite(b); })) << bad;
        write(8192, 0, 90);  // the level falls back from full scale at its own pace
        for (const ins::VuMeter* m : {&gui().scope_tab.meter, &gui().spectrum_tab.meter}) {
            // A sine of amplitude 0.5 has an RMS of 0.354, which is -9.03 dB.
            EXPECT_NEAR(m->left.level, -9.03f, 0.3f) << bad;
            EXPECT_NEAR(m->right.level, -9.03f, 0.3f) << bad;
        }
        const size_t loudest = size_t(std::max_element(bins.begin(), bins.end()) - bins.begin());
        EXPECT_NEAR(double(loudest), double(bin_of(1000)), 1) << bad;
    }
}

TEST_F(AnalysisFeedTest, AGenericPortThatBecomesAudioSwitchesTheViews) {
    const uint16_t node = fx.addPlaced({}, {SignalKind::Generic}, {0, 0});
    click(node, 0, SignalKind::Generic);
    gui().analysisFeeds();
    EXPECT_EQ(gui().probe_targets[1].kind, uint8_t(SignalKind::Generic));
    // The port changes kind without a new click, so the feeds must notice it by looking at the
    // port again.
    fx.graph_fx.node(node).outputs[0].kind = uint8_t(SignalKind::Audio);
    gui().analysisFeeds();
    for (const auto& target : gui().probe_targets) EXPECT_EQ(target.kind, uint8_t(SignalKind::Audio));
    EXPECT_EQ(fx.graph().probe().kind.load(), uint8_t(SignalKind::Audio));
}

TEST_F(AnalysisFeedTest, EmptyStatesAndTheStyleButton) {
    // Returns the texts of one drawing. The flush is what hands the queued commands to the
    // recorder, and clearing it afterwards keeps one call's texts out of the next.
    const auto texts = [&](auto draw) {
        fx.harness.poll();
        draw();
        fx.harness.flush();
        std::vector<std::string> out;
        for (const auto& c : fx.harness.recorder.commands)
            if (!c.text.empty()) out.push_back(c.text);
        fx.harness.recorder.clear();
        return out;
    };
    const gui::panel_wm::ContentRect r{0, 0, 600, 300};
    using testing::Contains;
    EXPECT_THAT(texts([&] { gui().scope_tab.draw(gui(), r); }), Contains(std::string(ins::scope_empty_text)));
    EXPECT_THAT(texts([&] { gui().spectrogram_tab.draw(gui(), r); }), Contains(std::string(ins::spectrogram_empty_text)));
    const uint16_t counter = fx.addPlaced({}, {SignalKind::Integer}, {0, 0});
    click(counter, 0, SignalKind::Integer);
    EXPECT_THAT(texts([&] { gui().spectrum_tab.draw(gui(), r); }), Contains(std::string(ins::spectrum_unavailable_text)));
    // An Integer on the Scope: its newest value in the meter box.
    fx.graph().probe().left[99] = 127;
    fx.graph().probe().write_index.store(100);
    gui().scope_tab.read_index = 100;
    // Matching the generations makes the view believe it has already taken this target. Otherwise
    // the draw would reset it and set read_index back to 0, losing the value.
    gui().probe_targets[0].generation = gui().scope_tab.generation;
    EXPECT_THAT(texts([&] { gui().scope_tab.draw(gui(), r); }), Contains(std::string("127")));

    const uint16_t osc = fx.addPlaced({}, {SignalKind::Audio}, {0, 0});
    click(osc, 0, SignalKind::Audio);
    std::vector<std::string> names;
    // Five presses for four styles, so the last name shows the wrap back to the first.
    for (int i = 0; i < 5; ++i) {
        names.push_back(ins::spectrogram_style_names[gui().spectrogram_tab.style].data());
        // The style button sits left of the 52-unit freeze button.
        const float fx_ = 5 + (600 - 10) - 57;
        fx.harness.moveTo(fx_ - 10, 7 + 5 + 11);
        fx.harness.buttons.insert(0);
        texts([&] { gui().spectrogram_tab.draw(gui(), r); });
        // The release needs a poll of its own; without it the next round would see a held button
        // instead of a new press.
        fx.harness.buttons.erase(0);
        fx.harness.poll();
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Heatmap", "Ridges", "Lines", "Rings", "Heatmap"}));
}

TEST_F(AnalysisFeedTest, TheHeatmapIsUploadedOnlyWhenItChanged) {
    const uint16_t osc = fx.addPlaced({}, {SignalKind::Audio}, {0, 0});
    click(osc, 0, SignalKind::Audio);
    auto& tab = gui().spectrogram_tab;
    auto& recorder = fx.harness.recorder;
    const gui::panel_wm::ContentRect r{0, 0, 600, 300};
    tab.draw(gui(), r);
    // Nothing changed since the first draw, so the texture must be neither made nor uploaded
    // again.
    tab.draw(gui(), r);
    ASSERT_EQ(recorder.textures_made, 1u);
    EXPECT_EQ(recorder.uploads.size(), 1u);
    tab.fft.fill(ins::Complex(512, 0));
    // One step moves the heatmap by one column, so only the last column is lit and the one before
    // it stays empty.
    tab.step(1, 44100.0 / 2048, uint8_t(SignalKind::Audio));
    tab.draw(gui(), r);
    ASSERT_EQ(recorder.uploads.size(), 2u);
    // The newest column is the picture's last; band 0 is its last row.
    const auto& pixels = recorder.uploads.back().second;
    EXPECT_GT(pixels[(ins::image_width * ins::image_height - 1) * 4 + 3], 0);
    EXPECT_EQ(pixels[(ins::image_width * ins::image_height - 2) * 4 + 3], 0);
    fx.harness.flush();
    const auto images = recorder.ofKind(cairnlib::renderer::DrawKind::image);
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.back()->command.image.texture, 1u);
}

}  // namespace
