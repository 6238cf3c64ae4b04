/*
 * Synthesises a stereo night of cricket calls as heard from a listening point in the field. At the
 * start of a block process takes in a new-field request, a changed seed and a stamp, in that
 * order, because traits and positions must be settled before distances are measured. It then works
 * out one Voice per cricket from distance, drift and the group's mean phase, and the sample loop
 * runs chirp clock, pulse clock and carrier from it. Traits follow from the saved seed alone,
 * while timing and wander draw on the State's running generator. Atomic loads and stores carry
 * positions, requests and display levels through the shared view.
 */
#include "graph/nodes/lowercase/cricket_field.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <tuple>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::cricket_field {

namespace {

using lc_dsp::bound;
using lc_dsp::uniform;

constexpr PortDef ports[] = {
    outputPort("Out", 7.25f, SignalKind::Audio),
};

constexpr ModInputDef control_mod = lc_node::control_mod;

constexpr ParamDef params[] = {
    lc_node::knobDef("density", "Density", 0, 6),
    lc_node::knobDef("temp", "Temp", 2, 6, true),
    lc_node::knobDef("sync", "Sync", 4, 6),
    lc_node::knobDef("pitch", "Pitch", 6, 6, false, true),
    lc_node::knobDef("night", "Night", 8, 6),
    lc_node::knobDef("level", "Level", 10, 6),
    {.key = "listen_x", .kind = ParamDefKind::Knob, .label = "Listen X", .mod_input = control_mod},
    {.key = "listen_y", .kind = ParamDefKind::Knob, .label = "Listen Y", .mod_input = control_mod},
};

// The seed and positions are stored next to the knobs, so a reloaded field keeps its layout and
// regrows the same crickets from the seed.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, density),  NODE_PARAM(Data, temp),     NODE_PARAM(Data, sync),  NODE_PARAM(Data, pitch),
    NODE_PARAM(Data, night),    NODE_PARAM(Data, level),    NODE_PARAM(Data, listen_x),
    NODE_PARAM(Data, listen_y), JSON_FIELD(Data, seed),     JSON_FIELD(Data, pos_x), JSON_FIELD(Data, pos_y),
};

constexpr NodeDef definition{
    .name = "Cricket Field",
    .description = "A night field of crickets you stand in: drag yourself to walk, click to stamp them quiet, drag "
                   "crickets around, double-click for a new field. Temperature sets the chirp rate, Sync lets them "
                   "entrain",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Oscillator | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 8.5f,
};

constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
// Below this presence a cricket's sound is not computed, though its chirp phase keeps running.
constexpr float least_presence = 0.001f;
constexpr float flash_seconds = 0.09f;

// Listed in the order of `params`; init hands both to initFrame.
auto parameters(Data& d) {
    return std::tuple{&d.density, &d.temp,  &d.sync,     &d.pitch,
                      &d.night,   &d.level, &d.listen_x, &d.listen_y};
}

// Reads the parameter at index 0, so the value holds for the whole block.
float unitAt0(const ModParam& p, float lo, float hi) { return bound(effect_common::paramAt(p, 0), lo, hi); }

// One step of a plain xorshift generator: the new state.
uint32_t rawStep(uint32_t& x) {
    // Zero maps to zero here and would stay stuck; buildSpecies sets the lowest bit of its start
    // value, so its sequence never gets there.
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
}
// The top 24 bits fit a float exactly, so the result runs from 0 to 16777215/16777216 and never
// rounds up to 1.
float fieldUniform(uint32_t& x) { return float(rawStep(x) >> 8) / 16777216.0f; }

// The field's distance: x differences count double (the field is twice as wide as tall).
float distance(float dx, float dy) { return std::sqrt(4.0f * dx * dx + dy * dy); }

// A negative coordinate marks a cricket as unplaced. Those get a position and the others stay
// where they are, so process can call this each block without disturbing saved or dragged
// crickets.
void place(State& s) {
    Data& d = s.data;
    float centres[3][2];
    for (auto& c : centres) {
        c[0] = 0.15f + 0.7f * uniform(s.rng);
        c[1] = 0.15f + 0.7f * uniform(s.rng);
    }
    for (size_t k = 0; k < cricket_count; ++k) {
        if (!(loadRelaxed(d.pos_x[k]) < 0.0f) && !(loadRelaxed(d.pos_y[k]) < 0.0f)) continue;
        const float a = uniform(s.rng), b = uniform(s.rng), c = uniform(s.rng);
        float x = a, y = b;
        // About three in ten crickets land anywhere; the rest gather round one of three centres.
        // Adding two uniform draws favours the middle of a cluster, with offsets up to 0.288
        // across and 0.36 upwards or downwards.
        if (c >= 0.3f) {
            const float* centre = centres[lc_dsp::nextRandom(s.rng) % 3];
            const float u1 = uniform(s.rng), u2 = uniform(s.rng), u3 = uniform(s.rng), u4 = uniform(s.rng);
            x = centre[0] + 0.144f * ((2.0f * u1 - 1.0f) + (2.0f * u2 - 1.0f));
            y = centre[1] + 0.18f * ((2.0f * u3 - 1.0f) + (2.0f * u4 - 1.0f));
        }
        // The lower bounds keep the stored position positive, so the next call sees this cricket
        // as placed.
        storeRelaxed(d.pos_x[k], bound(x, 0.03f, 0.97f));
        storeRelaxed(d.pos_y[k], bound(y, 0.04f, 0.97f));
    }
}

// Acquire order keeps the relaxed reads after it, such as a stamp's position and radius, from
// moving ahead of the counter.
int32_t acquire(int32_t& count) { return std::atomic_ref<int32_t>(count).load(std::memory_order_acquire); }

}  // namespace

// Rebuilds the traits from the seed with a generator of its own. The order and number of draws are
// part of the result: adding, removing or swapping one changes the crickets of saved fields. Seeds
// 2 and 3 give the same field, since the lowest bit is set.
void buildSpecies(State& s, uint32_t seed) {
    uint32_t x = seed | 1u;
    for (size_t k = 0; k < cricket_count; ++k) {
        Cricket& c = s.crickets[k];
        const float v = fieldUniform(x);
        c.species = v < 0.6f ? 0 : v < 0.83f ? 1 : 2;
        // Species 0 chirps in 2 to 6 pulses and follows the group most closely. Species 1 trills
        // 12 to 35 pulses at a fifth to a third of the base rate. Species 2 gives one or two high
        // pulses, irregularly and hardly coupled.
        switch (c.species) {
            case 0:
                c.carrier = 3600.0f + 1800.0f * fieldUniform(x);
                c.rate_factor = 0.8f + 0.4f * fieldUniform(x);
                c.pulses_per_chirp = uint8_t(2 + rawStep(x) % 5);
                c.pulse_factor = 0.85f + 0.3f * fieldUniform(x);
                c.coupling = 1.0f;
                c.jitter = 0.04f + 0.1f * fieldUniform(x);
                break;
            case 1:
                c.carrier = 2600.0f + 1400.0f * fieldUniform(x);
                c.rate_factor = 0.18f + 0.15f * fieldUniform(x);
                c.pulses_per_chirp = uint8_t(12 + rawStep(x) % 24);
                c.pulse_factor = 0.5f + 0.25f * fieldUniform(x);
                c.coupling = 0.4f;
                c.jitter = 0.15f + 0.2f * fieldUniform(x);
                break;
            default:
                c.carrier = 5000.0f + 2500.0f * fieldUniform(x);
                c.rate_factor = 0.4f + fieldUniform(x);
                c.pulses_per_chirp = uint8_t(1 + (rawStep(x) & 1));
                c.pulse_factor = 0.7f + 0.6f * fieldUniform(x);
                c.coupling = 0.1f;
                c.jitter = 0.4f + 0.4f * fieldUniform(x);
                break;
        }
        // Ranks rise with the index and stay below 1, so turning Density up adds crickets in a
        // fixed order: none at 0, all at 1.
        c.rank = (float(k) + 0.5f * fieldUniform(x)) / float(cricket_count);
    }
    s.built_seed = seed;
}

void startPulse(Cricket& c, uint32_t& rng) {
    c.pulse_amp = 0.65f + 0.35f * uniform(rng);
    c.pulse_duty = 0.5f + 0.2f * uniform(rng);
    c.pulse_pitch = 1.0f + 0.008f * (2.0f * uniform(rng) - 1.0f);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::CricketField, id, ports, params, input_first_mod,
                                           parameters, arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    // The view points into this State, so it can be wired only once initFrame has built it.
    s.view.xs = s.data.pos_x;
    s.view.ys = s.data.pos_y;
    s.view.listener_x = &s.data.listen_x.value;
    s.view.listener_y = &s.data.listen_y.value;
    s.view.new_field_count = &s.new_field_requests;
    s.view.shown_listener[0] = 0.5f;
    s.view.shown_listener[1] = 0.7f;
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    if (frames == 0) return;
    const float sr = sampleRate();
    const float dt = float(frames) / sr;
    CricketFieldBinding& view = s.view;

    // A new field: a new seed, every cricket placed anew and fading in.
    if (const int32_t requests = acquire(s.new_field_requests); requests != s.seen_new_fields) {
        // Counters are compared for inequality, so several requests between two blocks make one
        // new field.
        s.seen_new_fields = requests;
        // The set bit keeps the seed from being zero, which means "no seed yet" in the record and
        // "nothing built yet" in built_seed.
        storeRelaxed(d.seed, lc_dsp::nextRandom(s.rng) | 1u);
        for (size_t k = 0; k < cricket_count; ++k) {
            storeRelaxed(d.pos_x[k], -1.0f);
            storeRelaxed(d.pos_y[k], -1.0f);
        }
        for (Cricket& c : s.crickets) c.quiet_timer = 0.3f + 2.5f * uniform(s.rng);
    }
    if (loadRelaxed(d.seed) == 0) storeRelaxed(d.seed, lc_dsp::nextRandom(s.rng) | 1u);
    const uint32_t seed = loadRelaxed(d.seed);
    if (seed != s.built_seed) {
        // On the first build phases and timers are scattered so the crickets don't start in
        // unison; a later field keeps the running ones.
        if (s.built_seed == 0) {
            for (Cricket& c : s.crickets) {
                c.phase = uniform(s.rng);
                c.activity_timer = 2.0f + 20.0f * uniform(s.rng);
            }
            s.lull_timer = 30.0f + 90.0f * uniform(s.rng);
        }
        buildSpecies(s, seed);
    }
    place(s);

    // A stamp: crickets within its radius fall quiet, longest at its centre.
    if (const int32_t pokes = acquire(view.poke_count); pokes != s.seen_pokes) {
        s.seen_pokes = pokes;
        const float px = loadRelaxed(view.poke_x), py = loadRelaxed(view.poke_y);
        const float radius = loadRelaxed(view.poke_strength);
        for (size_t k = 0; k < cricket_count; ++k) {
            Cricket& c = s.crickets[k];
            const float dist = distance(loadRelaxed(d.pos_x[k]) - px, loadRelaxed(d.pos_y[k]) - py);
            if (!(dist < radius)) continue;
            const float u1 = uniform(s.rng), u2 = uniform(s.rng);
            // Halfway out with both draws at 0.5 this gives 0.5 * 4.5 + 0.75 = 3 seconds. The
            // maximum keeps a longer quiet already running, and a zero radius never reaches the
            // division because no distance is below it.
            c.quiet_timer = std::max(c.quiet_timer, (1.0f - dist / radius) * (2.5f + 4.0f * u1) + 1.5f * u2);
        }
    }

    const float density = unitAt0(d.density, 0.0f, 1.0f);
    const float temp = unitAt0(d.temp, 5.0f, 40.0f);
    const float sync = unitAt0(d.sync, 0.0f, 1.0f);
    const float pitch = std::exp2(0.7f * unitAt0(d.pitch, -1.0f, 1.0f));
    const float night = unitAt0(d.night, 0.0f, 1.0f);
    const float lx = unitAt0(d.listen_x, 0.0f, 1.0f), ly = unitAt0(d.listen_y, 0.0f, 1.0f);
    const float f0 = baseChirpRate(temp);
    const float pulse_base = basePulsePeriod(temp);

    // A lull: the whole field falls silent together and comes back one by one.
    s.lull_timer -= dt;
    if (!(s.lull_timer > 0.0f)) {
        s.lull_timer = 40.0f + 120.0f * uniform(s.rng);
        const float u0 = uniform(s.rng);
        for (Cricket& c : s.crickets) {
            const float u1 = uniform(s.rng), u2 = uniform(s.rng);
            // The shared draw u0 holds the field silent together for 1 to 4 seconds; the product
            // of two draws leans towards small values, leaving a few stragglers up to 12 seconds.
            c.quiet_timer = 1.0f + 3.0f * u0 + 8.0f * u1 * u2;
        }
    }

    // Phases are averaged as points on a circle: 0.9 and 0.1 average to 0 rather than 0.5.
    // Weighting by presence keeps silent crickets from pulling the others.
    float sum_x = 0.0f, sum_y = 0.0f;
    for (const Cricket& c : s.crickets) {
        sum_x += c.presence * std::cos(two_pi * c.phase);
        sum_y += c.presence * std::sin(two_pi * c.phase);
    }
    const float mean = sum_x == 0.0f && sum_y == 0.0f ? 0.0f : std::atan2(sum_y, sum_x) / two_pi;

    // Values held for the block, so the sample loop needs no roots or powers per cricket; the
    // filter's memory stays in the Cricket.
    struct Voice {
        float gain, step, tone, left, right;
        lc_dsp::SvfCoefficients filter;
    };
    Voice voices[cricket_count];
    for (size_t k = 0; k < cricket_count; ++k) {
        Cricket& c = s.crickets[k];
        c.activity_timer -= dt;
        if (!(c.activity_timer > 0.0f)) {
            c.active = uniform(s.rng) < 0.75f;
            const float u = uniform(s.rng);
            c.activity_timer = c.active ? 4.0f + 30.0f * u : 1.0f + 8.0f * u;
        }
        c.quiet_timer = std::max(c.quiet_timer - dt, 0.0f);
        const bool counted = c.rank < density;
        const float target = counted && c.active && c.quiet_timer == 0.0f ? 1.0f : 0.0f;
        // A disturbed cricket fades out with a time constant near 1/12 second; otherwise it comes
        // and goes over about 1.25 seconds.
        const float speed = c.quiet_timer > 0.0f ? 12.0f : 0.8f;
        // Capping the step at 1 keeps a long block from overshooting the target.
        c.presence += std::min(dt * speed, 1.0f) * (target - c.presence);
        const float dx = loadRelaxed(d.pos_x[k]) - lx;
        const float dist = distance(dx, loadRelaxed(d.pos_y[k]) - ly);
        storeRelaxed(view.enabled[k], uint8_t(counted));
        Voice& v = voices[k];
        const float r = dist / 0.22f;
        // Gain is 1 at the listener and 0.52 at distance 0.22, and never falls below 0.04 of the
        // presence, so far crickets remain as a faint background.
        v.gain = c.presence * (0.96f / (1.0f + r * r) + 0.04f);
        // Far calls are duller: the cutoff is 10 kHz at the listener, about 4.35 kHz at distance
        // 0.5 and at least 900 Hz.
        v.filter = lc_dsp::svfCoefficients(std::max(10000.0f * std::exp2(-2.4f * dist), 900.0f), 0.6f, sr);
        // The 0.08 avoids dividing by zero when the listener stands on a cricket and draws close
        // ones to the middle: dx 0.02 alone gives 0.32, dx 0.4 gives 0.86.
        const float p = bound(0.95f * bound(2.0f * dx / (dist + 0.08f), -1.0f, 1.0f), -1.0f, 1.0f);
        const lc_dsp::PanGains pan = lc_dsp::equalPowerPan(p);
        v.left = pan.left;
        v.right = pan.right;
        const float a = c.drift_a.tick(s.rng, frames, 0.04f);
        const float b = c.drift_b.tick(s.rng, frames, 0.07f);
        v.step = (1.0f + 0.07f * a) * c.rate_factor * f0 / c.period_scale / sr;
        v.tone = c.carrier * pitch * (1.0f + 0.012f * b);
        const float gap = mean - c.phase;
        // Rounding takes the short way round: phase 0.9 and mean 0.1 give a gap of -0.8, which
        // becomes +0.2. A phase pushed past 1 here starts its chirp in the sample loop.
        c.phase += 0.08f * sync * c.coupling * (gap - std::round(gap));
    }

    const lc_dsp::SvfCoefficients night_filter = lc_dsp::svfCoefficients(700.0f, 0.5f, sr);
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);
    const float night_gain = 0.25f * night * night;
    const float inverse_rate = 1.0f / sr;

    alignas(64) float level[max_block_length];
    effect_common::paramValues(d.level, level, frames);
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    float loudest[cricket_count] = {};

    for (uint64_t f = 0; f < frames; ++f) {
        lc_dsp::lag(s.level_smooth, bound(level[f], 0.0f, 1.0f), level_lag);
        float left = 0.0f, right = 0.0f;
        for (size_t k = 0; k < cricket_count; ++k) {
            Cricket& c = s.crickets[k];
            const Voice& v = voices[k];
            c.phase += v.step;
            if (c.phase >= 1.0f) {
                c.phase -= std::floor(c.phase);
                // Jitter can reach 0.8, so the floor of 0.3 limits how short a cycle gets. The new
                // scale takes effect in the next block, where step is computed.
                c.period_scale = std::max(1.0f + c.jitter * (2.0f * uniform(s.rng) - 1.0f), 0.3f);
                // Whether the new cycle chirps or skips, a chirp still running from the last one
                // is cut off here.
                if (uniform(s.rng) < 0.07f) {
                    c.pulse_index = no_pulse;  // a skipped cycle
                } else {
                    const uint32_t raw = lc_dsp::nextRandom(s.rng);
                    // Trills vary by up to 6 pulses and the others by 1. A one-pulse cricket can
                    // draw 0, which the clamp raises to 1; a doubled trill of 41 is held at 64.
                    int32_t count = c.species == 1 ? int32_t(c.pulses_per_chirp) - 6 + int32_t(raw % 13)
                                                   : int32_t(c.pulses_per_chirp) - 1 + int32_t(raw % 3);
                    if (uniform(s.rng) < 0.04f) count *= 2;
                    c.pulse_count = uint8_t(std::clamp(count, 1, 64));
                    c.pulse_index = 0;
                    c.pulse_time = 0.0f;
                    startPulse(c, s.rng);
                }
            }
            // Skipping here also freezes the pulse clock and distance filter, while the phase
            // above has already advanced, so the cricket returns in time.
            if (c.presence < least_presence) continue;
            float y = 0.0f;
            const float period = pulse_base * c.pulse_factor;
            const float on = period * c.pulse_duty;
            const bool pulsing = c.pulse_index < c.pulse_count;  // else its pulse clock stands still
            if (pulsing && c.pulse_time < on) {
                const float x = c.pulse_time / on;
                const float j = float(c.pulse_index);
                // Each pulse is a half sine. The first three step up through 0.6, 0.8 and 1, while
                // the chirp as a whole sinks by up to a quarter: pulse 2 of 4 peaks at 0.875
                // before pulse_amp.
                const float e = std::min(0.6f + 0.2f * j, 1.0f) * (1.0f - 0.25f * j / float(c.pulse_count)) *
                                lc_dsp::sineAt(0.5f * x) * c.pulse_amp;
                loudest[k] = std::max(loudest[k], e);
                c.carrier_phase += v.tone * c.pulse_pitch * (1.0f - 0.03f * x) * inverse_rate;
                if (c.carrier_phase >= 1.0f) c.carrier_phase -= std::floor(c.carrier_phase);
                const float q = lc_dsp::sineAt(c.carrier_phase);
                // Squaring the envelope softens the pulse's ends, and the cube adds a little third
                // harmonic.
                y = e * e * (q + 0.15f * q * q * q);
            }
            if (pulsing) c.pulse_time += inverse_rate;
            if (pulsing && c.pulse_time >= period) {
                c.pulse_time = 0.0f;
                // Once the index reaches pulse_count the cricket rests until its phase wraps
                // again.
                ++c.pulse_index;
                startPulse(c, s.rng);
            }
            // The filter also runs on the silence between pulses, so its tail rings out instead of
            // stopping short.
            const float heard = v.gain * lc_dsp::svfTick(v.filter, c.distance_filter, y).low;
            left += v.left * heard;
            right += v.right * heard;
        }
        // Each side has its own noise and filter state, which makes the night bed wide rather than
        // centred.
        const float bed_l = lc_dsp::svfTick(night_filter, s.night_l, s.pink_l.step(lc_dsp::bipolar(s.rng))).low;
        const float bed_r = lc_dsp::svfTick(night_filter, s.night_r, s.pink_r.step(lc_dsp::bipolar(s.rng))).low;
        const float gain = 2.0f * s.level_smooth * s.level_smooth;
        out.left[f] = lc_dsp::softClip(gain * (left + night_gain * bed_l));
        out.right[f] = lc_dsp::softClip(gain * (right + night_gain * bed_r));
    }

    const float fade = std::exp(-dt / flash_seconds);
    for (size_t k = 0; k < cricket_count; ++k) {
        // Keeps the block's peak or the fading earlier one, whichever is larger, so a pulse of a
        // few milliseconds stays visible on the display.
        storeRelaxed(view.levels[k], std::max(loadRelaxed(view.levels[k]) * fade, loudest[k]));
        storeRelaxed(view.activity[k], s.crickets[k].presence);
    }
    storeRelaxed(view.shown_listener[0], lx);
    storeRelaxed(view.shown_listener[1], ly);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::CricketField, definition, init);
    registerNodeData<Data>(tables, NodeType::CricketField, data_fields);
}

}  // namespace graph::nodes::lowercase::cricket_field
