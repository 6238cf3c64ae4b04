/*
 * Generates a slow wavetable pad and a rhythm of very short clicks, and sends both through one
 * reverb. buildTables has to run before audio does, because the voices read the shared tables
 * without checking them. In process, the voices' births, releases, octave moves and table
 * positions are settled once per block; then each frame advances the clock, lets a pattern step
 * call hit, sums voices and clicks, and passes the sum through reverbChannel. The random choices
 * while running draw on the one generator in State, so an added draw changes every later one.
 */
#include "graph/nodes/lowercase/tavrin.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/nodes/audio_effects_general/glitch_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::tavrin {

namespace {

using lc_dsp::bound;
using lc_dsp::uniform;

constexpr PortDef ports[] = {
    inputPort("Clock", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// A constant copy of the defaults, so the BPM field and the clamp in process take their range from
// the same declaration.
constexpr Data defaults{};

constexpr ParamDef params[] = {
    lc_node::knobDef("density", "Density", 0),
    lc_node::knobDef("chaos", "Chaos", 2),
    lc_node::knobDef("bright", "Bright", 4),
    lc_node::knobDef("pad", "Pad", 6),
    lc_node::knobDef("reverb", "Reverb", 8),
    lc_node::knobDef("level", "Level", 10),
    {.key = "voices",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = 1, .int_max = int32_t(voice_count), .int_default = 3},
     .placed = true,
     .label = "Voices",
     .rect = ParamRect{0, 2.5f, 3, 1}},
    {.key = "transpose",
     .kind = ParamDefKind::IntField,
     .payload = {.int_min = lowest_transpose, .int_max = highest_transpose, .int_default = 0},
     .placed = true,
     .label = "Trans",
     .rect = ParamRect{3, 2.5f, 3, 1}},
    {.key = "tempo",
     .kind = ParamDefKind::FloatField,
     .payload = {.min = defaults.tempo.min, .max = defaults.tempo.max, .default_value = defaults.tempo.default_value},
     .placed = true,
     .label = "BPM",
     .rect = ParamRect{6, 2.5f, 3, 1}},
    {.key = "enigma",
     .kind = ParamDefKind::ToggleButton,
     .placed = true,
     .label = "Enigma",
     .rect = ParamRect{9, 2.5f, 3, 1},
     .mod_input = lc_node::gate_mod},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, density), NODE_PARAM(Data, chaos),     NODE_PARAM(Data, bright),
    NODE_PARAM(Data, pad),     NODE_PARAM(Data, reverb),    NODE_PARAM(Data, level),
    JSON_FIELD(Data, voices),  JSON_FIELD(Data, transpose), NODE_PARAM(Data, tempo),
    NODE_SWITCH(Data, enigma),
};

constexpr NodeDef definition{
    .name = "Tavrin",
    .description = "Hypnagogic generator: a drifting pentatonic wavetable pad and a chaotic microsound click rhythm "
                   "in a shared reverb; Enigma slides voices between octaves",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Sequencer | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 3.5f,
};

// A fixed seed makes the tables the same on every run. It must not be zero, since the
// shift-and-xor steps in buildTables would then yield zero for ever.
constexpr uint32_t table_seed = 0x9E3779B9u;
// A click counts as finished once its amplitude is below this, 80 dB under full scale.
constexpr float least_click = 0.0001f;
constexpr float reverb_input = 0.075f;
constexpr float click_mix = 0.35f;
constexpr float output_scale = 1.4f;
constexpr double fade_seconds = 6.0, rise_seconds = 6.0, fall_seconds = 8.0;
constexpr float octave_glide_seconds = 10.0f;
constexpr float drift_rate = 0.03f;  // Hz

// The parameters the block's modulation refresh covers; the tempo has no input.
auto parameters(Data& d) {
    return std::tuple{&d.density, &d.chaos, &d.bright, &d.pad, &d.reverb, &d.level, &d.enigma};
}

// Shared by all nodes of this type: filled once by buildTables and only read afterwards.
std::array<Wavetable, table_count> wavetables{};
std::atomic<bool> wavetables_built{false};

// The voice's oscillators read at table position `q` in [0, 8.999]: two neighbouring
// tables blended, each read linearly at the phase.
float readTables(size_t t, float r, float phase) {
    const float x = phase * float(table_length);
    const float whole = std::floor(x);
    // The product can round up to the table length for a phase just under 1; the cap keeps m + 1
    // on the last stored entry.
    const size_t m = std::min(size_t(whole), table_length - 1);
    const float g = x - whole;
    const Wavetable& lo = wavetables[t];
    // The next table must exist, which is why the position is held to 8.999 and t to at most 8.
    const Wavetable& hi = wavetables[t + 1];
    const float a = lo[m] + g * (lo[m + 1] - lo[m]);
    const float b = hi[m] + g * (hi[m + 1] - hi[m]);
    return (1.0f - r) * a + r * b;
}

// Chooses a pitch from the five-note scale, in either of two octaves, and gives the voice its
// detuning and lifetime.
void startVoice(State& s, Voice& v) {
    const int32_t interval = pentatonic[lc_dsp::nextRandom(s.rng) % 5];
    const int32_t octave_step = (lc_dsp::nextRandom(s.rng) & 1) ? 12 : 0;
    // The slot may have held an earlier voice; the reset keeps its envelope, octave and drift from
    // carrying over.
    v = Voice{};
    v.active = true;
    // A file's transpose far outside its range would make the frequency infinite.
    const int32_t transpose = std::clamp(loadRelaxed(s.data.transpose), lowest_transpose, highest_transpose);
    const int32_t note = base_note + transpose + interval + octave_step;
    // Equal temperament around note 69 at 440 Hz: note 57 gives 220 Hz.
    v.frequency = 440.0f * std::exp2(float(note - 69) / 12.0f);
    for (Oscillator& o : v.oscillators) {
        // Random start phases keep the oscillators from beginning in step.
        o.phase = uniform(s.rng);
        // Each oscillator is detuned by up to 18 cents either way, a ratio of at most about
        // 1.0105.
        o.ratio = std::exp2((2.0f * uniform(s.rng) - 1.0f) * 18.0f / 1200.0f);
    }
    // A voice lives 6 to 20 s before its release begins, and its first octave move can come after
    // 5 to 25 s.
    v.life = 6.0f + 14.0f * uniform(s.rng);
    v.octave_timer = 5.0f + 20.0f * uniform(s.rng);
}

// One comb of a channel: its output, the line fed back through its low-pass store.
inline float comb(float* buffer, Line& line, float x, float feedback) {
    float& slot = buffer[line.offset + line.position];
    // The slot is read before it is overwritten, which makes the delay exactly the line's length.
    const float o = slot;
    // The two weights add up to 1, so the low-pass passes low frequencies unchanged and the
    // feedback alone sets how long they ring; higher ones die away sooner.
    line.store = lc_dsp::flushTiny(0.65f * o + 0.35f * line.store);
    slot = lc_dsp::flushTiny(x + feedback * line.store);
    if (++line.position >= line.length) line.position = 0;
    return o;
}

inline float allpass(float* buffer, Line& line, float input) {
    float& slot = buffer[line.offset + line.position];
    const float b = slot;
    // The stored value takes half of the delayed sample, while the output takes the input away
    // from it; the pair spreads echoes in time.
    slot = lc_dsp::flushTiny(input + 0.5f * b);
    if (++line.position >= line.length) line.position = 0;
    return b - input;
}

// The combs run side by side on the same scaled input and are summed; the all-passes then follow
// one another, each fed by the one before.
float reverbChannel(State& s, size_t channel, float dry, float feedback) {
    float* buffer = s.buffer.samples;
    const float x = reverb_input * dry;
    float sum = 0.0f;
    for (Line& line : s.combs[channel]) sum += comb(buffer, line, x, feedback);
    for (Line& line : s.allpasses[channel]) sum = allpass(buffer, line, sum);
    return sum;
}

}  // namespace

void buildTables() {
    if (wavetables_built.load(std::memory_order_acquire)) return;
    uint32_t x = table_seed;
    for (size_t t = 0; t < table_count; ++t) {
        // Higher tables are brighter: table 0 is a pure sine and table 9 has 28 harmonics, which
        // is all that the amplitudes array can hold.
        const int harmonics = 1 + 3 * int(t);
        // The harmonics fall off more slowly and the even ones gain weight as t rises: from table
        // 0 to table 9 the exponent goes from 1.4 to 0.68 and the even weight from 0.35 to 0.935.
        const double exponent = 1.4 - 0.08 * double(t);
        const double even_weight = 0.35 + 0.065 * double(t);
        double amplitudes[28];
        for (int h = 1; h <= harmonics; ++h) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            // The upper 24 bits give a value from 0 up to but not including 1, so the random
            // factor below lies between 0.7 and 1.3.
            const double u = double(x >> 8) / 16777216.0;
            amplitudes[h - 1] = (h % 2 == 0 ? even_weight : 1.0) / std::pow(double(h), exponent) * (0.7 + 0.6 * u);
        }
        double samples[table_length];
        double peak = 0.0;
        for (size_t k = 0; k < table_length; ++k) {
            double sum = 0.0;
            for (int h = 1; h <= harmonics; ++h) {
                sum += amplitudes[h - 1] * std::sin(2.0 * std::numbers::pi * (double(k) / double(table_length)) * h);
            }
            samples[k] = sum;
            peak = std::max(peak, std::fabs(sum));
        }
        Wavetable& table = wavetables[t];
        // Dividing by the peak gives all tables the same height, so moving between them changes
        // the colour more than the level.
        for (size_t k = 0; k < table_length; ++k) table[k] = float(samples[k] / peak);
        // The extra entry repeats the first, so that readTables can interpolate past the last
        // sample without wrapping.
        table[table_length] = table[0];
    }
    // The release store comes after the last table write; a thread that sees the flag through an
    // acquire load therefore sees the finished tables too.
    wavetables_built.store(true, std::memory_order_release);
}

const std::array<Wavetable, table_count>& tables() { return wavetables; }
bool tablesBuilt() { return wavetables_built.load(std::memory_order_acquire); }

// Cuts the one long buffer into consecutive slices, one for each comb and all-pass of both
// channels, with lengths scaled to the sample rate. Returns the number of samples used.
uint64_t layOutReverb(State& s, float sr) {
    // The lines take 25,450 samples at 44,100 Hz; above about 194 kHz they would pass the
    // buffer, so the factor stops where they still fit.
    float f = std::min(sr / 44100.0f, float(buffer_length) / 25450.0f);
    // Adds up the lengths for a given factor. The rounding must stay identical to that of the
    // loops below, or the check would not describe the lines really laid out.
    auto span = [](float factor) {
        uint64_t total = 0;
        for (uint32_t c = 0; c < 2; ++c) {
            for (uint32_t l : comb_lengths) total += std::max<uint64_t>(1, uint64_t(factor * float(l + c * stereo_spread)));
            for (uint32_t l : allpass_lengths) {
                total += std::max<uint64_t>(1, uint64_t(factor * float(l + c * stereo_spread)));
            }
        }
        return total;
    };
    while (span(f) > buffer_length) f = std::nextafter(f, 0.0f);
    uint64_t offset = 0;
    for (uint32_t c = 0; c < 2; ++c) {
        for (size_t j = 0; j < comb_count; ++j) {
            // The second channel's lines are longer by the scaled spread, which makes the two
            // tails differ.
            const uint64_t length = std::max<uint64_t>(1, uint64_t(f * float(comb_lengths[j] + c * stereo_spread)));
            s.combs[c][j] = Line{offset, length, 0, 0.0f};
            offset += length;
        }
        for (size_t j = 0; j < allpass_count; ++j) {
            const uint64_t length = std::max<uint64_t>(1, uint64_t(f * float(allpass_lengths[j] + c * stereo_spread)));
            s.allpasses[c][j] = Line{offset, length, 0, 0.0f};
            offset += length;
        }
    }
    // Samples from a former layout would sound at wrong places under the new slice bounds, so the
    // whole buffer is cleared.
    std::memset(s.buffer.samples, 0, s.buffer.length * sizeof(float));
    s.laid_out_rate = sr;
    return offset;
}

// Starts one click of strength a. Steps and ratchets both come through here.
void hit(State& s, float a) {
    const float sr = sampleRate();
    const float b = bound(loadRelaxed(s.data.bright.value), 0.0f, 1.0f);  // the stored value: no modulation
    Click& c = s.clicks[s.next_click];
    // The slots are taken in rotation, so when all are busy the longest-running click is replaced.
    s.next_click = (s.next_click + 1) % click_count;
    c.sine = uniform(s.rng) < 0.4f;
    // With bright at 0 the pitch lies between 900 and 3300 Hz, with bright at 1 between 2400 and
    // 8800 Hz.
    const float f = (b + 0.6f) * (1500.0f + 4000.0f * uniform(s.rng));
    const float length = 0.002f + 0.006f * uniform(s.rng);
    c.amplitude = a;
    c.decay = float(lc_dsp::decayCoefficient(length, sr, lc_dsp::short_decay_constant));
    c.phase = 0.0f;
    // Cycles per sample, with the frequency capped at 0.45 of the sample rate to stay below half
    // of it.
    c.increment = std::min(f, 0.45f * sr) / sr;
    if (!c.sine) {
        const float f2 = std::min(1.5f * f, 0.45f * sr);
        c.tuning = lc_dsp::resonatorCoefficients(f2, std::max(1.5f * length, 0.001f), sr, 0.48f * sr);
        // The resonator is struck by this single value. Because the amplitude is also a, its
        // loudness goes with a squared: 0.4 gives a factor of 0.16.
        c.excitation = a;
    }
    const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(bound(0.9f * lc_dsp::bipolar(s.rng), -1.0f, 1.0f));
    c.pan_l = pan.left;
    c.pan_r = pan.right;
    ++s.hits;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    buildTables();  // already built at registration: only the flag is read
    Node node;
    auto state =
        lc_node::initFrame<State>(node, NodeType::Tavrin, id, ports, params, input_first_mod, parameters, arena, pool,
                                  process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.buffer = pool.takeLongBuffer(buffer_length);
    if (s.buffer.empty() || s.buffer.length < buffer_length) {
        // A buffer shorter than asked for is handed back and counts as a failure, since
        // layOutReverb plans for the full length.
        if (!s.buffer.empty()) pool.freeLongBuffer(s.buffer);
        s.buffer = {};
        return std::unexpected(Error::OutOfBuffers);
    }
    node.deinit = deinit;
    return node;
}

void deinit(Node& node) {
    State& s = node.data<State>();
    node.pool->freeLongBuffer(s.buffer);
    // An empty buffer is what process tests for before it touches the reverb.
    s.buffer = {};
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    if (s.buffer.empty()) {
        effect_common::writeSilence(out, frames);
        return;
    }
    if (frames == 0) return;
    const float sr = sampleRate();
    const float dt = float(frames) / sr;

    // init does not lay out the lines; it happens here whenever the rate differs from the one last
    // used, and it restarts the reverb from silence.
    if (s.laid_out_rate != sr) layOutReverb(s, sr);

    // Per block: the knobs of frame 0, the voices born, released and gliding, the pad's
    // table positions and filter, the clock's rate and the mix constants.
    const float density = bound(effect_common::paramAt(d.density, 0), 0.0f, 1.0f);
    const float chaos = bound(effect_common::paramAt(d.chaos, 0), 0.0f, 1.0f);
    const float bright = bound(effect_common::paramAt(d.bright, 0), 0.0f, 1.0f);
    const float pad = bound(effect_common::paramAt(d.pad, 0), 0.0f, 1.0f);
    const float reverb = bound(effect_common::paramAt(d.reverb, 0), 0.0f, 1.0f);
    // A stored tempo is held to the BPM field's range; one at or below 0 (or not a
    // number) stops the internal clock where it stands, so it never runs backwards.
    const float stored_tempo = loadRelaxed(d.tempo.value);
    const bool clock_runs = stored_tempo > 0.0f;
    const float tempo = clock_runs ? bound(stored_tempo, defaults.tempo.min, defaults.tempo.max) : 0.0f;
    const bool enigma = d.enigma.block();
    const int32_t limit = std::clamp(loadRelaxed(d.voices), 1, int32_t(voice_count));

    // The timer runs on while all places are taken, so a freed place can be filled at once if the
    // wait is already over.
    s.spawn_timer -= dt;
    // Derived from the block's duration, so the octave glide takes the same time at any block
    // size.
    const float glide = 1.0f - std::exp(-dt / octave_glide_seconds);
    int32_t active = 0;
    for (Voice& v : s.voices) {
        if (!v.active) continue;
        v.life -= dt;
        if (v.life <= 0.0f) v.releasing = true;
        if (enigma) {
            v.octave_timer -= dt;
            if (v.octave_timer <= 0.0f) {
                // The target is a whole number of octaves from -2 to 4, and the next move follows
                // after 20 to 50 s.
                v.octave_target = float(int32_t(lc_dsp::nextRandom(s.rng) % 7) - 2);
                v.octave_timer = 20.0f + 30.0f * uniform(s.rng);
            }
        } else {
            // With Enigma off the voices glide back to their own octave, and their timers stand
            // still.
            v.octave_target = 0.0f;
        }
        v.octave += glide * (v.octave_target - v.octave);
        // Releasing voices are counted as well, so they hold their place until they have faded
        // out.
        ++active;
    }
    // At most one voice is born per block, and the next one waits 2 to 7 s.
    if (active < limit && s.spawn_timer <= 0.0f) {
        for (Voice& v : s.voices) {
            if (v.active) continue;
            startVoice(s, v);
            s.spawn_timer = 2.0f + 5.0f * uniform(s.rng);
            break;
        }
    }
    int32_t before = 0;
    for (Voice& v : s.voices) {
        if (!v.active) continue;
        // When Voices is turned down, the surplus in slot order is released and fades out instead
        // of being cut off.
        if (before >= limit) v.releasing = true;
        ++before;
    }
    float positions[voice_count];
    for (size_t k = 0; k < voice_count; ++k) {
        const float wander = s.voices[k].drift.tick(s.rng, frames, drift_rate);
        // A brightness of 0.5 without wander gives 4.5, an even blend of tables 4 and 5.
        positions[k] = bound(9.0f * bright + 1.2f * wander, 0.0f, 8.999f);
    }
    // The cutoff rises six octaves with brightness, from 180 Hz through 1440 Hz at 0.5 to 11520
    // Hz.
    const lc_dsp::SvfCoefficients pad_filter = lc_dsp::svfCoefficients(180.0f * std::exp2(6.0f * bright), 0.8f, sr);
    // Four steps to the beat: 120 BPM makes 8 steps a second, or one in 6000 frames at 48 kHz.
    const double step_increment = clock_runs ? double(tempo) / 60.0 * 4.0 / double(sr) : 0.0;
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    // The feedback runs from 0.7 to 0.98; it has to stay below 1 for the tail to die away.
    const float feedback = 0.7f + 0.28f * reverb;
    const float wet = 0.25f + 0.75f * reverb;
    const float pad_gain = 0.12f * pad * pad;
    const float hit_scale = 1.1f * density + 0.2f;
    const float change_chance = 0.15f + 0.6f * chaos;
    const float ratchet_chance = 0.35f * chaos;
    const double fade_step = 1.0 / (fade_seconds * double(sr));
    const double rise_step = 1.0 / (rise_seconds * double(sr));
    const double fall_step = 1.0 / (fall_seconds * double(sr));
    const float inverse_rate = 1.0f / sr;

    // The oscillators' tables and blends for the block, per voice.
    size_t table_index[voice_count];
    float blend[voice_count];
    for (size_t k = 0; k < voice_count; ++k) {
        table_index[k] = size_t(positions[k]);
        blend[k] = positions[k] - float(table_index[k]);
    }

    alignas(64) float level[max_block_length];
    effect_common::paramValues(d.level, level, frames);
    const uint8_t* clock = lc_node::connectedGate(node, input_clock);

    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);
        // The whole output fades in over the node's first 6 s and then stays at 1.
        s.fade_in = std::min(s.fade_in + fade_step, 1.0);

        bool step = false;
        // A connected clock replaces the internal one, whose phase waits unchanged.
        if (clock) {
            step = audio_effects_general::glitch_common::risingEdge(s.clock_flag, clock, f);
        } else {
            s.clock_phase += step_increment;
            if (s.clock_phase >= 1.0) {
                // Only whole cycles are removed; the remainder carries over, so the steps do not
                // drift from the tempo.
                s.clock_phase -= std::floor(s.clock_phase);
                step = true;
            }
        }
        if (step) {
            ++s.steps;
            const uint8_t old = s.step;
            s.step = uint8_t((old + 1) % step_count);
            // Patterns change only as the last step wraps to the first. The second pattern becomes
            // the first and a new one is drawn behind it, so the rhythm moves on from what it was
            // blending toward.
            if (old == step_count - 1) {
                if (uniform(s.rng) < change_chance) {
                    s.pattern_a = s.pattern_b;
                    s.pattern_b = uint8_t(lc_dsp::nextRandom(s.rng) % pattern_count);
                }
                // At chaos 0 the blend is 0 and only the first pattern is heard.
                s.morph = chaos * uniform(s.rng);
            }
            const float a = patterns[s.pattern_a][s.step];
            const float b = patterns[s.pattern_b][s.step];
            const float v = a + s.morph * (b - a);
            const float j = uniform(s.rng);
            // hit_scale never falls below 0.2, so without this test a density of 0 would still let
            // hits through.
            if (density > 0.0f) {
                // With density 0.5, chaos 0.5 and a step value of 0.8, the chance is 0.75 x 0.8 =
                // 0.6, moved by up to 0.075 either way.
                const float p = bound(hit_scale * v + 0.15f * chaos * (2.0f * j - 1.0f), 0.0f, 1.0f);
                if (uniform(s.rng) < p) {
                    hit(s, 0.3f + 0.7f * v);
                    if (uniform(s.rng) < ratchet_chance) {
                        // One to three extra hits follow, 20 to 50 ms apart.
                        s.ratchets = uint8_t(lc_dsp::nextRandom(s.rng) % 3 + 1);
                        s.ratchet_timer = 0.02f + 0.03f * uniform(s.rng);
                    }
                }
            }
        }
        // Ratchets are timed in frames and not by the clock, so they finish even if no further
        // step comes.
        if (s.ratchets != 0) {
            s.ratchet_timer -= inverse_rate;
            if (s.ratchet_timer <= 0.0f) {
                hit(s, 0.4f);
                --s.ratchets;
                s.ratchet_timer = 0.02f + 0.03f * uniform(s.rng);
            }
        }

        float pad_l = 0.0f, pad_r = 0.0f;
        for (size_t k = 0; k < voice_count; ++k) {
            Voice& v = s.voices[k];
            if (!v.active) continue;
            if (v.releasing) {
                // The fall has a constant slope: a full envelope takes 8 s, one released at half
                // height 4 s.
                v.envelope -= fall_step;
                if (v.envelope <= 0.0) {
                    v.envelope = 0.0;
                    // From the next block on, a new voice can take this slot.
                    v.active = false;
                    continue;
                }
            } else {
                v.envelope = std::min(v.envelope + rise_step, 1.0);
            }
            // The glide is linear in octaves, and the power turns it into a frequency factor: 1.5
            // octaves gives about 2.83.
            const float step_size = v.frequency * std::exp2(v.octave) * inverse_rate;
            float even = 0.0f, odd = 0.0f;
            for (size_t o = 0; o < oscillators_per_voice; ++o) {
                Oscillator& osc = v.oscillators[o];
                if (!(osc.phase >= 0.0f && osc.phase < 1.0f)) osc.phase = 0.0f;  // NaN or out of the cycle
                const float sample = readTables(table_index[k], blend[k], osc.phase);
                osc.phase += osc.ratio * step_size;
                if (osc.phase >= 1.0f) osc.phase -= std::floor(osc.phase);
                (o % 2 == 0 ? even : odd) += sample;
            }
            // Squaring softens the start and the end of the straight envelope: halfway up it gives
            // a quarter.
            const float e = float(v.envelope * v.envelope);
            pad_l += (even + 0.4f * odd) * e;
            pad_r += (0.4f * even + odd) * e;
        }
        const float filtered_l = lc_dsp::svfTick(pad_filter, s.pad_l, pad_l * pad_gain).low;
        const float filtered_r = lc_dsp::svfTick(pad_filter, s.pad_r, pad_r * pad_gain).low;

        float click_l = 0.0f, click_r = 0.0f;
        for (Click& c : s.clicks) {
            // Written as a negated comparison so that an amplitude that is not a number is skipped
            // as well.
            if (!(c.amplitude >= least_click)) continue;
            float y;
            if (c.sine) {
                y = std::sin(2.0f * std::numbers::pi_v<float> * c.phase);
                c.phase += c.increment;
                if (c.phase >= 1.0f) c.phase -= std::floor(c.phase);
            } else {
                y = lc_dsp::resonate(c.tuning, c.ring, c.tuning.sine * c.excitation);
                // The strike lasts one sample; after it the resonator rings by itself.
                c.excitation = 0.0f;
            }
            click_l += c.pan_l * c.amplitude * y;
            click_r += c.pan_r * c.amplitude * y;
            c.amplitude *= c.decay;
        }

        // This mix is both what is heard directly and what feeds the reverb.
        const float dry_l = filtered_l + click_mix * click_l;
        const float dry_r = filtered_r + click_mix * click_r;
        const float wet_l = reverbChannel(s, 0, dry_l, feedback);
        const float wet_r = reverbChannel(s, 1, dry_r, feedback);
        // The level is squared, so a knob at 0.5 gives a quarter of the gain.
        const float gain = float(s.fade_in) * s.level_smooth * s.level_smooth * output_scale;
        out.left[f] = lc_dsp::softClip((dry_l + wet * wet_l) * gain);
        out.right[f] = lc_dsp::softClip((dry_r + wet * wet_r) * gain);
    }
}

void registerNodes(NodeTables& tables) {
    // The tables are built here, on the main thread, before any Tavrin can be made: an
    // init from the command ring runs on the audio thread.
    buildTables();
    tables.add(NodeType::Tavrin, definition, init);
    registerNodeData<Data>(tables, NodeType::Tavrin, data_fields);
}

}  // namespace graph::nodes::lowercase::tavrin
