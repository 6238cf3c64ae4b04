/*
 * Cuts a folder of sound files into short units, places them on a 2D map by measured features, and
 * plays the units near a cursor as windowed grains. The main thread does the analysis in small
 * slices from refreshGUI(): cut, measure, publish, then rescale the map. The audio thread reads
 * the published count, picks a unit and renders the grains. The two sides share State through
 * relaxed field accesses and one count, stored with release and loaded with acquire, so a record
 * has to be complete before the count covers it.
 */
#include "graph/nodes/lowercase/corpora.h"

#include <atomic>
#include <cmath>
#include <string>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_dsp.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "json/fields.h"

namespace graph::nodes::lowercase::corpora {

namespace {

using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("Trig", 7.5f, SignalKind::Gate),
    inputPort("X", 8.5f, SignalKind::Control),
    inputPort("Y", 9.5f, SignalKind::Control),
    outputPort("Out", 3.0f, SignalKind::Audio),
};

constexpr ParamDef params[] = {
    lc_node::knobDef("seg_ms", "Seg", 0, 7),
    lc_node::knobDef("spread", "Spread", 2, 7),
    lc_node::knobDef("rate", "Rate", 4, 7),
    lc_node::knobDef("pitch", "Pitch", 6, 7, false, true),
    lc_node::knobDef("level", "Level", 8, 7),
    lc_node::toggleDef("scrub", "Scrub", {10, 7, 2, 2.5f}),
    lc_node::selectDef("x_axis", "X", AXES, {0, 9.5f, 3, 1}),
    lc_node::selectDef("y_axis", "Y", AXES, {3, 9.5f, 3, 1}),
    lc_node::selectDef("window", "Window", WINDOWS, {6, 9.5f, 6, 1}),
};

// The folder, the cursor and the settings are saved, but no units: onDeserialize() has the folder
// loaded and cut again.
constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, folder, folder_len), JSON_FIELD(Data, cursor_x), JSON_FIELD(Data, cursor_y),
    NODE_PARAM(Data, seg_ms),            NODE_PARAM(Data, spread),   NODE_PARAM(Data, rate),
    NODE_PARAM(Data, pitch),             NODE_PARAM(Data, level),    NODE_SWITCH(Data, scrub),
    JSON_FIELD(Data, x_axis),            JSON_FIELD(Data, y_axis),   JSON_FIELD(Data, window),
};

constexpr NodeDef definition{
    .name = "Corpora",
    .description = "Corpus explorer: a folder is cut into micro-units, analysed by brightness, noisiness, energy "
                   "and length, and mapped in 2D. Drag the map to play what's nearest",
    .flags = node_flags::Audio | node_flags::Sampler | node_flags::Instrument | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 10.5f,
};

constexpr float output_scale = 0.8f;
constexpr float most_grains_per_second = 200.0f;
// Units with less material than this are not played.
constexpr double least_grain_frames = 32;
constexpr double pi = 3.14159265358979323846;

// The six modulatable parameters; axes and window are plain fields, read with loadRelaxed().
auto parameters(Data& d) { return std::tuple{&d.seg_ms, &d.spread, &d.rate, &d.pitch, &d.level, &d.scrub}; }

// The acquire pairs with the release in publishUnits(): whoever sees a count also sees the
// measured records below it. The clamp keeps loops over the units inside the arrays.
uint64_t publishedUnits(const State& s) {
    const uint64_t n = std::atomic_ref(const_cast<uint64_t&>(s.unit_count)).load(std::memory_order_acquire);
    return std::min<uint64_t>(n, max_units);
}
void publishUnits(State& s, uint64_t n) { std::atomic_ref(s.unit_count).store(n, std::memory_order_release); }

// Linear search; equal distances go to the lower index, and an empty corpus gives -1.
int32_t nearest(const State& s, float x, float y, uint64_t n) {
    int32_t best = -1;
    float best_d2 = 0;
    for (uint64_t u = 0; u < n; ++u) {
        const float dx = loadRelaxed(s.unit_x[u]) - x, dy = loadRelaxed(s.unit_y[u]) - y;
        const float d2 = dx * dx + dy * dy;
        if (best < 0 || d2 < best_d2) {
            best = int32_t(u);
            best_d2 = d2;
        }
    }
    return best;
}

// The mono signal of frame f: the mean of the first two channels, the one channel, or 0.
float mono(const assets::Sample& sample, uint64_t f) {
    if (sample.channels >= 2) return (sample.value(f, 0) + sample.value(f, 1)) * 0.5f;
    return sample.channels == 1 ? sample.value(f, 0) : 0.0f;
}

}  // namespace

float grainWindow(uint32_t window, double phase, double length) {
    switch (window) {
        // A triangle: 0 at both ends, 1 in the middle, 0.5 at phase 0.25.
        case window_linear: return float(1.0 - std::fabs(2.0 * phase - 1.0));
        case window_perc: {
            // The attack lasts 96 source frames but at most half the grain: a length of 960 gives
            // a = 0.1. The decay then ends at e^-5, about 0.007.
            const double a = std::min(96.0 / std::max(length, 1.0), 0.5);
            return float(phase < a ? phase / a : std::exp(-5.0 * (phase - a) / (1.0 - a)));
        }
        case window_flat:
            // Raised-cosine fades over the first and last 5 %: phase 0.025 gives 0.5.
            if (phase < 0.05) return float(0.5 - 0.5 * std::cos(pi * phase / 0.05));
            if (phase > 0.95) return float(0.5 - 0.5 * std::cos(pi * (1.0 - phase) / 0.05));
            return 1.0f;
        // A bell around the middle, down to about 0.013 at the ends. An unknown window number from
        // a saved record lands here too.
        default: {
            const double z = (phase - 0.5) / 0.17;
            return float(std::exp(-0.5 * z * z));
        }
    }
}

// Random choice among the units within pick_radius, by reservoir sampling: one pass and a fixed
// buffer, however many units match. The radius must have been stored first, which process() does
// at the start of each block.
int32_t pick(State& s, float x, float y, uint64_t n) {
    const float r = loadRelaxed(s.pick_radius);
    const float r2 = r * r;
    int32_t reservoir[pick_reservoir];
    uint32_t found = 0;
    for (uint64_t u = 0; u < n; ++u) {
        const float dx = loadRelaxed(s.unit_x[u]) - x, dy = loadRelaxed(s.unit_y[u]) - y;
        if (dx * dx + dy * dy > r2) continue;
        ++found;
        if (found <= pick_reservoir) {
            reservoir[found - 1] = int32_t(u);
        } else {
            // The found-th match gets in with chance pick_reservoir / found, so early and late
            // units are equally likely to remain.
            const uint32_t j = lc_dsp::nextRandom(s.rng) % found;
            if (j < pick_reservoir) reservoir[j] = int32_t(u);
        }
    }
    // Nothing in reach: the closest unit plays, however far away. With n = 0 this is -1, which
    // play() ignores.
    if (found == 0) return nearest(s, x, y, n);
    return reservoir[lc_dsp::nextRandom(s.rng) % std::min<uint32_t>(found, pick_reservoir)];
}

void play(State& s, int32_t u, uint64_t frame) {
    if (u < 0 || uint64_t(u) >= max_units) return;
    // Read field by field: a restart rewrites the records while a block may still use the
    // count it loaded.
    const CorpusUnit& record = s.units[u];
    const CorpusUnit unit{.start = loadRelaxed(record.start),
                          .length = loadRelaxed(record.length),
                          .energy = loadRelaxed(record.energy),
                          .slot = loadRelaxed(record.slot)};
    const assets::Sample* sample = folder_slots::current(s.files, unit.slot);
    if (unit.slot >= file_slots || !sample) return;
    // A replacement file may be shorter than the unit's start: nothing left to play.
    const uint64_t frames = sample->frameCount();
    // Cut to what the file still holds after the start.
    const double len = unit.start < frames ? double(std::min<uint64_t>(unit.length, frames - unit.start)) : 0.0;
    if (len < least_grain_frames) return;

    // grain_count serves as "no free grain found".
    size_t chosen = grain_count;
    for (size_t g = 0; g < grain_count; ++g) {
        if (!s.grains[g].active) {
            chosen = g;
            break;
        }
    }
    if (chosen == grain_count) {
        chosen = 0;
        for (size_t g = 1; g < grain_count; ++g) {
            // With every grain busy, the one furthest through its window gives way, as it has the
            // least left to play.
            if (s.grains[g].phase > s.grains[chosen].phase) chosen = g;
        }
    }
    const float sr = sampleRate();
    // Pitch is read once, at the start, and stays fixed for the whole grain.
    const double semitones = effect_common::paramAt(s.data.pitch, frame);
    // Also corrects the file's rate: 12 semitones with a 44100 Hz file at 48000 Hz give 2 x
    // 0.91875 = 1.8375.
    const double ratio = std::exp2(semitones / 12.0) * (sr > 0.0f ? double(sample->rate()) / double(sr) : 1.0);
    CorpusGrain& g = s.grains[chosen];
    g.active = true;
    g.slot = unit.slot;
    g.start = double(unit.start);
    g.length = len;
    g.phase = 0;
    // Phase runs from 0 to 1 over the unit, so 4410 frames at a ratio of 1.8375 last 2400 output
    // samples.
    g.step = ratio / len;
    // The map's x sets the pan: 0 gives -0.7, the middle 0 and the right edge 0.7.
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound((loadRelaxed(s.unit_x[u]) - 0.5f) * 1.4f, -1.0f, 1.0f));
    g.gain_l = pan.left;
    g.gain_r = pan.right;
    // Evens out loudness between units: energy is in dB, so -20 dB (0.1) gives 0.05 / 0.12 = 0.42
    // and -60 dB about 2.4. The 0.02 limits the boost for near-silent units.
    g.amp = bound(0.05f / (std::exp2(unit.energy * 0.1661f) + 0.02f), 0.3f, 6.0f);
    std::atomic_ref(s.last_played).store(u, std::memory_order_release);
    ++s.grains_started;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Corpora, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    // Pointers into this State, so the map view reads live values and holds good just as long as
    // the State stays where it is.
    s.map_view = {s.unit_x, s.unit_y, s.unit_level, &s.unit_count, &s.data.cursor_x, &s.data.cursor_y,
                  &s.last_played, &s.pick_radius};
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    folder_slots::release(s.files, node.pool->onAudioThread());
    // Clears the analysis side's own copies of the pointers, so that none outlives the release.
    for (const assets::Sample*& sample : s.file_samples) sample = nullptr;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    // Comes before the lookups through folder_slots::current() in play() and in the grain loop.
    folder_slots::take(s.files);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    // One count for the whole block, even if the main thread publishes more units or restarts
    // meanwhile.
    const uint64_t n = publishedUnits(s);
    const float sr = sampleRate();

    const float* x_in = lc_node::connectedControl(node, input_x);
    const float* y_in = lc_node::connectedControl(node, input_y);
    using audio_effects_general::delay_lines::finiteOr0;
    // The X and Y inputs shift the saved cursor; their first sample counts for the block, a
    // non-finite one as 0. The sum is held on the map.
    const float tx = bound((x_in ? finiteOr0(x_in[0]) : 0.0f) + loadRelaxed(d.cursor_x), 0.0f, 1.0f);
    const float ty = bound((y_in ? finiteOr0(y_in[0]) : 0.0f) + loadRelaxed(d.cursor_y), 0.0f, 1.0f);
    // A radius of 0.01 to 0.26 in map units; Spread 0.5 gives 0.135.
    storeRelaxed(s.pick_radius, bound(d.spread.at(0), 0.0f, 1.0f) * 0.25f + 0.01f);

    if (n > 0 && d.scrub.at(0)) {
        const int32_t near = nearest(s, tx, ty, n);
        if (near != s.last_nearest) {
            // The first unit after scrubbing starts is just noted; a sound needs a move from one
            // nearest unit to another.
            if (s.last_nearest >= 0) play(s, near, 0);
            s.last_nearest = near;
        }
    } else {
        // Forgets the last unit when scrub is off or the corpus is empty, so the next scrub begins
        // silently.
        s.last_nearest = -1;
    }
    const float level = bound(d.level.at(0), 0.0f, 1.0f);
    // Squared for a smoother knob: Level 0.5 gives 0.25 x 0.8 = 0.2.
    const float gain = level * level * output_scale;
    const uint8_t* trig = lc_node::connectedGate(node, input_trig);
    const uint32_t window = loadRelaxed(d.window);

    for (uint64_t i = 0; i < frames; ++i) {
        if (n > 0) {
            if (trig && audio_effects_general::glitch_common::risingEdge(s.trig_prev, trig, i)) {
                play(s, pick(s, tx, ty, n), i);
            }
            const float r = bound(d.rate.at(i), 0.0f, most_grains_per_second);
            // Random starts with a mean of r per second: a rate of 48 at 48 kHz is a chance of
            // 0.001 per sample. At rate 0 no random number is drawn.
            if (r > 0.0f && lc_dsp::uniform(s.rng) < r / sr) play(s, pick(s, tx, ty, n), i);
        }
        float left = 0.0f, right = 0.0f;
        for (CorpusGrain& g : s.grains) {
            if (!g.active) continue;
            const assets::Sample* sample = folder_slots::current(s.files, g.slot);
            if (!sample) {
                // The grain's file is no longer there, so the grain ends at once.
                g.active = false;
                continue;
            }
            const double pos = g.start + g.phase * g.length;
            const double floor_pos = std::floor(pos);
            const uint64_t f = uint64_t(floor_pos);
            // The fraction between two source frames, for linear interpolation.
            const float w = float(pos - floor_pos);
            const float l0 = sample->side(f, 0), l1 = sample->side(f + 1, 0);
            const float r0 = sample->side(f, 1), r1 = sample->side(f + 1, 1);
            const float win = grainWindow(window, g.phase, g.length) * g.amp;
            left += g.gain_l * (l0 + (l1 - l0) * w) * win;
            right += g.gain_r * (r0 + (r1 - r0) * w) * win;
            g.phase += g.step;
            // Written as a negation so that a NaN phase ends the grain as well.
            if (!(g.phase < 1.0)) g.active = false;
        }
        out.left[i] = lc_dsp::softClip(gain * left);
        out.right[i] = lc_dsp::softClip(gain * right);
    }
}

// --- Analysis (main thread) --------------------------------------------------------------

namespace {

void restartCorpus(State& s) {
    // Comes first, so that a block starting from now on sees an empty corpus before the records
    // are rewritten.
    publishUnits(s, 0);
    s.cut_count = 0;
    s.next_file = 0;
    s.cut = CutCursor{};
    // Kept for the whole cut, so units of one corpus share a length limit even while the knob
    // moves; refreshGUI() compares against it.
    s.applied_seg_ms = loadRelaxed(s.data.seg_ms.value);
}

// Adds a cut but unmeasured unit at cut_count, beyond the published count, so the audio thread
// does not use it yet. A full corpus drops the unit.
void appendUnit(State& s, uint64_t start, uint64_t length, uint16_t slot) {
    if (s.cut_count >= max_units) return;
    CorpusUnit& unit = s.units[s.cut_count];
    storeRelaxed(unit.start, uint32_t(std::min<uint64_t>(start, UINT32_MAX)));
    storeRelaxed(unit.length, uint32_t(std::min<uint64_t>(length, UINT32_MAX)));
    storeRelaxed(unit.energy, 0.0f);
    storeRelaxed(unit.slot, slot);
    // Plain writes are enough: play() does not read these two.
    unit.bright = unit.noise = 0.0f;
    ++s.cut_count;
}

// Cuts up to `hops` hops of file `next_file`; true when the file is done.
bool cutSome(State& s, const assets::Sample& sample, uint64_t hops) {
    const uint64_t frames = sample.frameCount();
    const uint16_t slot = uint16_t(s.next_file);
    // The position and the open unit survive between calls, so a long file can be cut in slices.
    CutCursor& c = s.cut;
    const double fs = sample.rate();
    // The unit length as saved may lie anywhere; it is cut as the knob's end beyond it,
    // before it becomes a frame count (a float outside the integer's range has none).
    const double seg_ms = bound(s.applied_seg_ms, s.data.seg_ms.min, s.data.seg_ms.max);
    // 100 ms at 44100 Hz is 4410 frames; least_longest is the floor for short settings.
    const uint64_t longest = std::max<uint64_t>(uint64_t(seg_ms * 0.001 * fs), least_longest);
    c.started = true;
    for (uint64_t k = 0; k < hops && c.hop_start < frames; ++k) {
        const uint64_t h = c.hop_start;
        const uint64_t end = std::min(h + hop, frames);
        double sum = 0;
        for (uint64_t f = h; f < end; ++f) {
            const double m = mono(sample, f);
            sum += m * m;
        }
        // Divides by the real hop length, since the file's last hop may be shorter.
        const float level = float(std::sqrt(sum / double(end - h)));
        if (c.open) {
            const bool silence = level < silence_level;
            // An onset is a hop more than twice as loud as the running level: 0.12 after 0.05
            // counts. The running level is updated further down, so it does not yet include this
            // hop.
            const bool onset = level > 2.0f * c.smoothed && c.smoothed > 0.0f && level > silence_level;
            if (silence || onset || h - c.segment_start >= longest) {
                // A unit closed by silence keeps the quiet hop as its tail; otherwise it ends
                // where the next one starts.
                const uint64_t unit_end = silence ? end : h;
                if (unit_end - c.segment_start >= least_unit) {
                    appendUnit(s, c.segment_start, unit_end - c.segment_start, slot);
                }
                // After an onset or at the length limit a new unit opens on this same hop; after
                // silence none does.
                c.open = level >= silence_level;
                c.segment_start = h;
            }
        } else if (level >= silence_level) {
            c.open = true;
            c.segment_start = h;
        }
        // With 0.05 before and a hop of 0.12 this becomes 0.071.
        c.smoothed = 0.7f * c.smoothed + 0.3f * level;
        c.hop_start = h + hop;
        if (s.cut_count >= max_units) {
            c.open = false;  // the corpus is full: the rest of the file is skipped
            c.hop_start = frames;
        }
    }
    if (c.hop_start < frames) return false;
    // The file's end closes the last unit, if it is long enough.
    if (c.open && frames - c.segment_start >= least_unit) {
        appendUnit(s, c.segment_start, frames - c.segment_start, slot);
    }
    s.cut = CutCursor{};
    return true;
}

// Derives energy, brightness and noisiness from at most the first measured_frames frames of the
// unit. A missing file leaves all three at 0.
void measure(State& s, CorpusUnit& unit) {
    const assets::Sample* sample = unit.slot < file_slots ? s.file_samples[unit.slot] : nullptr;
    unit.bright = unit.noise = 0.0f;
    storeRelaxed(unit.energy, 0.0f);
    if (!sample) return;
    const double fs = std::max<double>(sample->rate(), 1.0);
    const uint64_t n = std::min<uint64_t>(unit.length, measured_frames);
    static float half_rate[measured_frames / 4];  // main thread only: every other frame, 1,024 at most
    double e = 0, d = 0;
    size_t nx = 0;
    float previous = n > 0 ? mono(*sample, unit.start) : 0.0f;
    for (uint64_t j = 0; j < n; ++j) {
        const float m = mono(*sample, unit.start + j);
        e += double(m) * m;
        // Energy of the sample-to-sample differences, which grows with frequency.
        d += double(m - previous) * (m - previous);
        previous = m;
        if (j % 2 == 0 && nx < measured_frames / 4) half_rate[nx++] = m;
    }
    // RMS in dB: 0.1 gives -20. The 1e-9 sets the floor for silence at -180 dB.
    storeRelaxed(unit.energy, float(20.0 * std::log10(std::sqrt(e / double(std::max<uint64_t>(n, 1))) + 1e-9)));
    // For a sine of frequency f, the root of d / e is 2 sin(pi f / fs), so half of it leads back
    // to f through the arcsine. A ratio of 0.5 at 48 kHz means 8000 Hz. Brightness is the base-2
    // logarithm, not below that of 20 Hz.
    const double r = e > 1e-12 ? std::clamp(std::sqrt(d / e) * 0.5, 0.0, 1.0) : 0.0;
    unit.bright = float(std::log2(std::max(std::asin(r) * fs / pi, 20.0)));
    // Too short to look for a period: counted as pure noise.
    if (nx < 65) {
        unit.noise = 1.0f;
        return;
    }
    double energy_x = 0;
    for (size_t i = 0; i < nx; ++i) energy_x += double(half_rate[i]) * half_rate[i];
    // Lags at half the sample rate for periods of 2000 down to 50 Hz: 12 up to 480 at 48 kHz, and
    // no more than half the stored samples.
    const size_t kmin = std::max<size_t>(size_t(0.5 * fs / 2000.0), 2);
    const size_t kmax = std::min<size_t>(nx / 2, size_t(0.5 * fs / 50.0));
    double best = 0;
    for (size_t k = kmin; k < kmax; ++k) {
        double r_k = 0;
        for (size_t i = 0; i + k < nx; ++i) r_k += double(half_rate[i]) * half_rate[i + k];
        // Autocorrelation relative to the energy, scaled by the overlapping share so that long
        // lags are not marked down for having fewer terms.
        best = std::max(best, r_k / (energy_x * double(nx - k) / double(nx) + 1e-12));
    }
    // A clearly periodic unit comes near 0, one without a repeating pattern near 1.
    unit.noise = float(1.0 - std::clamp(best, 0.0, 1.0));
}

float feature(const CorpusUnit& u, uint32_t axis) {
    switch (axis) {
        case axis_noise: return u.noise;
        case axis_energy: return u.energy;
        // Logarithmic, so each doubling of length is the same step: 4096 frames give 12.
        case axis_length: return float(std::log2(std::max<double>(u.length, 1.0)));
        default: return u.bright;
    }
}

// One map axis: `out[i]` = the feature of unit i scaled over the units' range, 0.5 when
// the range is empty.
template <typename Feature>
void scaleAxis(const State& s, uint64_t n, float* out, Feature value) {
    // Reads unit 0 without a test, so n must be at least 1; updateMap() returns early for an empty
    // corpus.
    float lo = value(s.units[0]), hi = lo;
    for (uint64_t i = 1; i < n; ++i) {
        lo = std::min(lo, value(s.units[i]));
        hi = std::max(hi, value(s.units[i]));
    }
    const float range = hi - lo;
    for (uint64_t i = 0; i < n; ++i) storeRelaxed(out[i], range > 1e-6f ? (value(s.units[i]) - lo) / range : 0.5f);
}

// Places every published unit anew, because one new unit can widen the range for all. An axis
// change therefore shows without a new analysis.
void updateMap(State& s) {
    const uint64_t n = publishedUnits(s);
    if (n == 0) return;
    const uint32_t x_axis = loadRelaxed(s.data.x_axis), y_axis = loadRelaxed(s.data.y_axis);
    scaleAxis(s, n, s.unit_x, [&](const CorpusUnit& u) { return feature(u, x_axis); });
    scaleAxis(s, n, s.unit_y, [&](const CorpusUnit& u) { return feature(u, y_axis); });
    scaleAxis(s, n, s.unit_level, [](const CorpusUnit& u) { return u.energy; });
}

void updateStatus(State& s) {
    const uint64_t count = s.files.file_count.load(std::memory_order_relaxed);
    if (count == 0) {
        // Tells a chosen folder without files from no folder at all, which shows an empty status.
        s.status.set(s.data.folder_len != 0 ? no_files_status : std::string_view{});
        return;
    }
    const auto folder = folder_slots::folderText(s.data.folder, s.data.folder_len);
    const std::string_view name = folder_slots::folderName(folder.value_or(std::string_view{}));
    const uint64_t units = publishedUnits(s);
    // Named strings, because `parts` holds views into them until the status is set.
    const std::string units_text = std::to_string(units), files_text = std::to_string(count);
    if (!analysisDone(s)) {
        std::string_view parts[] = {name, " - analysing... ", units_text, " units"};
        s.status.set(parts, std::size(parts));
        return;
    }
    std::string_view parts[] = {name, " - ", files_text, " files - ", units_text, " units",
                                units >= max_units ? " (full)" : ""};
    s.status.set(parts, std::size(parts));
}

}  // namespace

// True once every file has loaded or failed, every cut unit is published, and the cutting has run
// out of files or room.
bool analysisDone(const State& s) {
    const uint64_t count = s.files.file_count.load(std::memory_order_relaxed);
    for (uint64_t i = 0; i < count; ++i) {
        if (!s.files.loaded[i] && !folder_slots::failed(s.files, i)) return false;
    }
    if (publishedUnits(s) < s.cut_count) return false;
    return s.cut_count >= max_units || s.next_file >= count;
}

// Works until the deadline or until nothing can be done. Each turn measures one unit or cuts one
// slice, measuring first, so units become playable soon after they are cut. The clock is read
// between turns, so the overrun is at most one turn.
void analyse(State& s, std::chrono::steady_clock::time_point deadline) {
    const uint64_t count = s.files.file_count.load(std::memory_order_relaxed);
    constexpr uint64_t hops_between_clock_reads = 64;
    while (std::chrono::steady_clock::now() < deadline) {
        const uint64_t measured = publishedUnits(s);
        if (measured < s.cut_count) {
            measure(s, s.units[measured]);
            // Must follow measure(): publishing is what lets the audio thread use the record.
            publishUnits(s, measured + 1);
        } else if (s.cut_count >= max_units || s.next_file >= count) {
            return;
        } else if (const assets::Sample* sample = s.file_samples[s.next_file]) {
            if (cutSome(s, *sample, hops_between_clock_reads)) ++s.next_file;
        } else if (folder_slots::failed(s.files, s.next_file)) {
            ++s.next_file;  // a file that never loads is skipped
        } else {
            // Files are cut in slot order, so later ones wait for this one even if they are
            // loaded.
            return;  // still loading
        }
    }
}

void loadFolder(State& s) {
    restartCorpus(s);
    // The old pointers go before the new load begins, so the analysis cannot cut a file of the
    // previous folder.
    for (const assets::Sample*& sample : s.file_samples) sample = nullptr;
    (void)folder_slots::load(s.files, s.data.folder, s.data.folder_len);
}

void refreshGUI(gui::GUINode&, Node& node) {
    State& s = node.data<State>();
    (void)folder_slots::poll(s.files, [&](size_t i, const assets::Sample* sample) { s.file_samples[i] = sample; });
    const float seg = loadRelaxed(s.data.seg_ms.value);
    // NaN differs from itself; without the second test a NaN setting would restart the wait at
    // each refresh.
    if (seg != s.seen_seg_ms && !(std::isnan(seg) && std::isnan(s.seen_seg_ms))) {
        s.seen_seg_ms = seg;
        s.seg_settle = 0;
    } else if (s.seg_settle < 1000) {
        ++s.seg_settle;
        // Tested for equality, so a settled knob leads to one restart at most. Changes up to 0.5
        // ms are not worth a new analysis.
        if (s.seg_settle == settle_frames && std::fabs(seg - s.applied_seg_ms) > 0.5f &&
            s.files.file_count.load(std::memory_order_relaxed) != 0) {
            restartCorpus(s);
        }
    }
    // Analysis, map, status, in this order, so that units published now are placed and counted in
    // the same refresh.
    analyse(s, std::chrono::steady_clock::now() + frame_budget);
    updateMap(s);
    updateStatus(s);
}

void onDeserialize(Node& node) {
    State& s = node.data<State>();
    if (s.data.folder_len != 0) loadFolder(s);
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) {
    State& s = node.data<State>();
    // A path that is not accepted leaves the present corpus playing.
    if (!folder_slots::storeDroppedFolder(s.data.folder, s.data.folder_len, path)) return;
    loadFolder(s);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Corpora, definition, init);
    registerNodeData<Data>(tables, NodeType::Corpora, data_fields);
}

}  // namespace graph::nodes::lowercase::corpora
