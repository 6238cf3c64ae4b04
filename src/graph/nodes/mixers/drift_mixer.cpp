/*
 * Mixes eight inputs through faders that move by themselves. Each block, process reads the
 * parameters into a Block, looks for a trigger or mode change, and lets the rule of the current
 * mode set a target per input. The audio loop then glides each fader towards its target, pans it
 * by a slow drift and adds it to the output, and a last pass applies loudness compensation and the
 * output level. The rules write targets and their own bookkeeping, never audio, so a new mode
 * needs only a new rule. Fader levels, timers and the random state persist in State.
 */
#include "graph/nodes/mixers/drift_mixer.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::mixers::drift_mixer {

namespace {

using lowercase::lc_dsp::Drift;
using lowercase::lc_dsp::nextRandom;
using lowercase::lc_dsp::uniform;

// process finds the tracks by position, input k being track k, so the eight audio inputs must stay
// first and in this order.
constexpr PortDef ports[] = {
    inputPort("In 1", 1.0f, SignalKind::Audio, 6, true, true),
    inputPort("In 2", 2.0f, SignalKind::Audio),
    inputPort("In 3", 3.0f, SignalKind::Audio),
    inputPort("In 4", 4.0f, SignalKind::Audio),
    inputPort("In 5", 5.0f, SignalKind::Audio),
    inputPort("In 6", 6.0f, SignalKind::Audio),
    inputPort("In 7", 7.0f, SignalKind::Audio),
    inputPort("In 8", 8.0f, SignalKind::Audio),
    inputPort("Trig", 9.5f, SignalKind::Gate),
    outputPort("Out", 4.5f, SignalKind::Audio, 6, true, true),
    outputPort("Activity", 6.0f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
constexpr ModInputDef gate_mod{side_left, kindByte(SignalKind::Gate)};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x, bool show_value) {
    return {.key = key,
            .kind = ParamDefKind::Knob,
            .payload = {.show_value = show_value},
            .placed = true,
            .label = label,
            .rect = ParamRect{x, 5, 2, 2.5f},
            .mod_input = control_mod};
}

constexpr ParamDef field(std::string_view key, std::string_view label, float x, float default_value) {
    return {.key = key,
            .kind = ParamDefKind::FloatField,
            .payload = {.min = 0, .max = 1, .default_value = default_value},
            .placed = true,
            .label = label,
            .rect = ParamRect{x, 9, 4, 1},
            .mod_input = control_mod};
}

constexpr ParamDef params[] = {
    knob("rate", "Rate", 0, true),
    knob("fade", "Fade", 2, true),
    knob("density", "Density", 4, false),
    knob("floor", "Floor", 6, false),
    knob("chaos", "Chaos", 8, false),
    knob("level", "Level", 10, false),
    {.key = "mode",
     .kind = ParamDefKind::Segmented,
     .payload = {.options = mode_names},
     .placed = true,
     .rect = ParamRect{0, 7.5f, 12, 1.5f}},
    {.key = "hold",
     .kind = ParamDefKind::ToggleButton,
     .placed = true,
     .label = "Hold",
     .rect = ParamRect{0, 9, 4, 1},
     .mod_input = gate_mod},
    field("norm", "Norm", 4, 0.5f),
    field("spread", "Spread", 8, 0.3f),
};

constexpr NodeDef definition{
    .name = "Drift Mixer",
    .description = "8-input mixer whose faders move on their own: noise-driven fades bring tracks forward, push "
                   "them back or silence them, with Drift / Focus / Sparse / Cycle modes",
    .flags = node_flags::Audio | node_flags::Random | node_flags::Mixer,
    .ports = ports,
    .params = params,
    .width = 12,
    .height = 10,
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, rate),
    NODE_PARAM(Data, fade),
    NODE_PARAM(Data, density),
    NODE_PARAM(Data, floor),
    NODE_PARAM(Data, chaos),
    NODE_PARAM(Data, level),
    JSON_FIELD(Data, mode),
    // Hold is saved as a boolean.
    json::paramField<ModToggle, bool>("hold", offsetof(Data, hold), offsetof(ModToggle, value), param_role::toggle),
    NODE_PARAM(Data, norm),
    NODE_PARAM(Data, spread),
};

// Keeps the rate above zero, because eventInterval divides by it.
constexpr float least_rate = 1e-4f;
constexpr float global_rate_factor = 0.25f;
constexpr float cycle_rate_offset = 0.3f;
constexpr float pi = 3.14159265f;
constexpr float sqrt2 = 1.41421356f;

// A non-finite modulated value (a NaN on a modulation cable) would stay in the faders
// and the loudness gain for good; the block falls back to the parameter's default.
float blockValue(ModParam& param) {
    const float v = param.block();
    return std::isfinite(v) ? v : param.default_value;
}

// The (r mod count)-th input among those whose flag is set, r being one draw.
uint8_t nthSet(uint32_t& rng, const uint8_t (&flags)[channel_count], uint32_t count) {
    // With flags set at 1 and 3, count is 2; a draw of 7 gives n = 1, which skips input 1 and
    // returns 3. The count must not be zero, as it is the divisor.
    uint32_t n = nextRandom(rng) % count;
    for (uint8_t k = 0; k < channel_count; ++k) {
        if (!flags[k]) continue;
        if (n == 0) return k;
        --n;
    }
    return 0;  // not reached: count is the number of set flags
}

uint32_t countSet(const uint8_t (&flags)[channel_count]) {
    uint32_t count = 0;
    for (uint8_t f : flags) count += f != 0;
    return count;
}

// Per-block values the mode rules read.
struct Block {
    uint64_t frames;
    // Length of the block in seconds.
    float dt;
    float rate;
    float d;  // density, 0 to 1
    float c;  // chaos, 0 to 1
    uint8_t connected[channel_count];
    // Can be 0; divisions by it elsewhere use at least 1.
    uint32_t n;  // connected inputs
};

float eventInterval(State& s, const Block& b) {
    const float u = uniform(s.rng);
    // Seconds until the next event, spread evenly in ratio around 1 / rate. For draws from 0 to 1
    // at rate 1, chaos 0 gives about 0.86 to 1.16 s and chaos 1 about 0.17 to 5.75 s.
    return std::exp((2.0f * u - 1.0f) * (1.6f * b.c + 0.15f)) / b.rate;
}

// Focus and Sparse call this before looking at their timer, so an unplugged input loses its target
// at once instead of at the next event.
void zeroUnconnected(State& s, const Block& b) {
    for (size_t k = 0; k < channel_count; ++k) {
        if (!b.connected[k]) s.targets[k] = 0.0f;
    }
}

void driftRule(State& s, const Block& b) {
    const float rate = b.rate * (0.6f + 0.8f * b.c);
    for (size_t k = 0; k < channel_count; ++k) {
        // Unconnected inputs tick too, so their drift keeps moving and the number of ticks does
        // not depend on the cables.
        const float v = s.channel_drifts[k].tick(s.rng, b.frames, rate);
        // Density shifts the centre and the drift swings around it. At chaos 0, density 0.5 gives
        // 0.5 + 1.1 v; density 1 gives 1.15 + 1.1 v, which stays at full until v falls below about
        // -0.14.
        s.targets[k] =
            b.connected[k] ? std::clamp(0.5f + 1.3f * (b.d - 0.5f) + (1.1f + 1.6f * b.c) * v, 0.0f, 1.0f) : 0.0f;
    }
}

// Between events the targets stand still; when the timer runs out, one input becomes the focus and
// the others are redrawn.
void focusRule(State& s, const Block& b) {
    s.event_timer -= b.dt;
    zeroUnconnected(s, b);
    if (s.event_timer > 0.0f) return;

    uint8_t not_focus[channel_count];
    for (size_t k = 0; k < channel_count; ++k) not_focus[k] = k != s.focus_index;
    // The current focus is left out so that the focus really moves. The second pick allows it
    // again, for the case where it is the only connected input.
    std::optional<uint8_t> focus = pick(s.rng, b.connected, not_focus);
    if (!focus) {
        const uint8_t any[channel_count] = {1, 1, 1, 1, 1, 1, 1, 1};
        focus = pick(s.rng, b.connected, any);
    }
    if (focus) {
        s.focus_index = *focus;
        for (size_t k = 0; k < channel_count; ++k) {
            if (!b.connected[k]) continue;
            if (k == *focus) {
                s.targets[k] = 1.0f;
            } else if (uniform(s.rng) >= 0.85f * b.d) {
                s.targets[k] = 0.0f;
            } else {
                // Background inputs sit near half, between 0.3 and 0.7 at chaos 1.
                s.targets[k] = std::clamp(0.5f + 0.2f * b.c * (2.0f * uniform(s.rng) - 1.0f), 0.0f, 1.0f);
            }
        }
    }
    // Restarted even when no input is connected, so the next search waits a full interval.
    s.event_timer = eventInterval(s, b);
}

// Keeps a set of inputs switched on and changes it by small steps: each event adds one, removes
// one or swaps one, moving the count towards the wanted number.
void sparseRule(State& s, const Block& b) {
    s.event_timer -= b.dt;
    zeroUnconnected(s, b);
    if (s.event_timer > 0.0f) return;

    for (size_t k = 0; k < channel_count; ++k) {
        // Unplugged inputs leave the set before it is counted, so on can never exceed b.n.
        if (!b.connected[k]) s.sparse_on[k] = 0;
    }
    const uint32_t on = countSet(s.sparse_on);
    const float g = loadRelaxed(s.global_drift.value);
    // With 5 inputs connected, density 0.5 and no global drift, 2.5 rounds up to 3.
    uint32_t wanted = uint32_t(std::round(std::clamp(b.d + (0.1f + 0.4f * b.c) * g, 0.0f, 1.0f) * float(b.n)));
    // Unless density is almost zero, at least one input stays on.
    if (b.n > 0 && b.d > 0.02f && wanted == 0) wanted = 1;

    uint8_t off[channel_count];
    for (size_t k = 0; k < channel_count; ++k) off[k] = !s.sparse_on[k];
    // Relies on the count taken above, so it must run while sparse_on still has exactly that many
    // flags set, and never when on is 0.
    auto switchOneOff = [&] { s.sparse_on[nthSet(s.rng, s.sparse_on, on)] = 0; };

    if (on < wanted) {
        if (auto k = pick(s.rng, b.connected, off)) s.sparse_on[*k] = 1;
    } else if (on > wanted) {
        switchOneOff();
    } else if (on == b.n && b.n >= 2) {
        // All inputs are on and wanted, so there is nothing to swap in; now and then one drops
        // out, and a later event brings one back.
        if (uniform(s.rng) < 0.35f) switchOneOff();
    } else if (on > 0) {
        if (auto k = pick(s.rng, b.connected, off)) {  // some connected input is off
            // Off before on: the replacement was picked from the inputs that were already off, and
            // setting its flag first would upset the count the switch-off relies on.
            switchOneOff();
            s.sparse_on[*k] = 1;
        }
    }

    for (size_t k = 0; k < channel_count; ++k) {
        if (!s.sparse_on[k]) {
            s.targets[k] = 0.0f;
        } else if (s.targets[k] <= 0.0f) {
            // The level is drawn only when an input comes on, down to 0.5 at chaos 1. One that
            // stays on keeps its target.
            s.targets[k] = 1.0f - 0.5f * b.c * uniform(s.rng);
        }
    }
    s.event_timer = eventInterval(s, b);
}

void cycleRule(State& s, const Block& b) {
    const float v = s.channel_drifts[0].tick(s.rng, b.frames, b.rate + cycle_rate_offset);
    const float m = float(std::max<uint32_t>(b.n, 1));
    // Phase is measured in connected inputs, so at rate 1 the peak moves on by one input per
    // second. High chaos with a strongly negative drift makes the factor negative and the cycle
    // runs backwards.
    float phase = s.cycle_phase + b.dt * b.rate * (1.0f + 2.2f * b.c * v);
    phase = std::fmod(phase, m);
    // fmod keeps the sign, so a backward step past zero is brought round to the far end.
    if (phase < 0.0f) phase += m;
    if (!(phase < m)) phase = 0.0f;  // -tiny + m rounds to m
    s.cycle_phase = phase;

    // At density 0 the width is 1 and neighbours crossfade: phase 0.25 gives the first input 0.75
    // and the second 0.25. With 4 inputs at density 1 it is 2.5, and all within 1.5 of the phase
    // are at full.
    const float width = 1.0f + 0.5f * b.d * (m - 1.0f);
    uint32_t position = 0;
    for (size_t k = 0; k < channel_count; ++k) {
        if (!b.connected[k]) {
            s.targets[k] = 0.0f;
            continue;
        }
        // On a circle of one position the lone input is wherever the phase is.
        const float gap = std::abs(float(position++) - phase);
        // The shorter way round: with 4 inputs and phase 3.5, position 0 has a gap of 3.5 but a
        // distance of 0.5.
        const float dist = b.n <= 1 ? 0.0f : std::min(gap, m - gap);
        s.targets[k] = std::clamp(width - dist, 0.0f, 1.0f);
    }
}

void clear(float* buffer, uint64_t frames) { std::memset(buffer, 0, frames * sizeof(float)); }

}  // namespace

std::optional<uint8_t> pick(uint32_t& rng, const uint8_t (&eligible_connected)[channel_count],
                            const uint8_t (&eligible_rule)[channel_count]) {
    uint8_t both[channel_count];
    for (size_t k = 0; k < channel_count; ++k) both[k] = eligible_connected[k] && eligible_rule[k];
    const uint32_t count = countSet(both);
    // Returning here also keeps nthSet from dividing by zero, and no random number is drawn.
    if (count == 0) return std::nullopt;
    return nthSet(rng, both, count);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    Data& data = (*state)->data;
    bindModInput(data.rate, input_rate_mod);
    bindModInput(data.fade, input_fade_mod);
    bindModInput(data.density, input_density_mod);
    bindModInput(data.floor, input_floor_mod);
    bindModInput(data.chaos, input_chaos_mod);
    bindModInput(data.level, input_level_mod);
    bindModInput(data.hold, input_hold_mod);
    bindModInput(data.norm, input_norm_mod);
    bindModInput(data.spread, input_spread_mod);
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::DriftMixer);
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& data = s.data;
    SignalDataPool& pool = *node.pool;
    const float sr = sampleRate();

    Block b{};
    b.frames = std::min(pool.blockLength(), max_block_length);
    b.dt = float(b.frames) / sr;

    for (ModParam* p : {&data.rate, &data.fade, &data.density, &data.floor, &data.chaos, &data.level, &data.norm,
                        &data.spread}) {
        p->check(node);
    }
    data.hold.check(node);
    b.rate = std::fmax(blockValue(data.rate), least_rate);
    const float fade = blockValue(data.fade);
    b.d = std::clamp(blockValue(data.density), 0.0f, 1.0f);
    const float floor = std::clamp(blockValue(data.floor), 0.0f, 1.0f);
    b.c = std::clamp(blockValue(data.chaos), 0.0f, 1.0f);
    const float norm = std::clamp(blockValue(data.norm), 0.0f, 1.0f);
    const float spread = std::clamp(blockValue(data.spread), 0.0f, 1.0f);
    const bool hold = data.hold.block();

    for (size_t k = 0; k < channel_count; ++k) {
        b.connected[k] = node.inputs[k].connection_count > 0;
        storeRelaxed(s.connected[k], b.connected[k]);  // the face's strips read it
        b.n += b.connected[k];
    }

    bool triggered = false;
    const Port& trig = node.inputs[input_trig];
    if (trig.connection_count > 0 && b.frames > 0) {
        const uint8_t* gate = pool.gate(trig.buffer_index);
        // Bit 0 of the last gate sample is carried over from the previous block, so a gate held
        // high across the boundary does not trigger twice.
        uint8_t previous = s.previous_trigger & 1;
        for (uint64_t f = 0; f < b.frames; ++f) {
            const uint8_t bit = gate[f] & 1;
            triggered |= bit && !previous;
            previous = bit;
        }
        s.previous_trigger = gate[b.frames - 1];
    }

    // Every stored mode of 4 or more plays as Drift, so they count as one for changes.
    const uint32_t stored_mode = std::min<uint32_t>(loadRelaxed(data.mode), 4);
    const Mode mode = stored_mode >= 4 ? Mode::Drift : Mode(stored_mode);
    if (int32_t(stored_mode) != s.previous_mode) {
        s.previous_mode = int32_t(stored_mode);
        // Seeds the Sparse set from the inputs that are up now, so that switching to it carries on
        // from the present mix.
        for (size_t k = 0; k < channel_count; ++k) s.sparse_on[k] = s.targets[k] > 0.5f;
        triggered = true;
    }

    // Hold freezes the targets and the rules' timers, while faders still glide to their targets
    // and panning goes on. A trigger during hold is not kept for later.
    if (!hold) {
        s.global_drift.tick(s.rng, b.frames, b.rate * global_rate_factor);
        if (triggered) {
            // With the timer at zero, Focus and Sparse act in this very block.
            s.event_timer = 0.0f;
            for (Drift& drift : s.channel_drifts) drift.countdown = 0.0f;
        }
        switch (mode) {
            case Mode::Drift: driftRule(s, b); break;
            case Mode::Focus: focusRule(s, b); break;
            case Mode::Sparse: sparseRule(s, b); break;
            case Mode::Cycle: cycleRule(s, b); break;
        }
    }

    // Loudness compensation from the fader levels as they stand before this block.
    float power = 0.0f;
    for (size_t k = 0; k < channel_count; ++k) {
        if (!b.connected[k]) continue;
        const float level = s.fader_levels[k];
        // Level is squared for the fader curve and then lifted onto the floor, so level 0.5 with
        // floor 0 gives a gain of 0.25.
        const float g = floor + (1.0f - floor) * level * level;
        power += g * g;
    }
    // Four inputs at full gain give a power of 4 and a comp of 0.5, which norm 0.5 softens to
    // 0.75. The limits stop near silence from being boosted more than fourfold.
    const float comp = std::clamp(1.0f / std::sqrt(std::max(power, 1e-6f)), 0.25f, 4.0f);
    const float wanted = 1.0f + norm * (comp - 1.0f);
    // Follows with a 0.4 s time constant; using dt in the exponent keeps that speed the same for
    // any block length.
    s.loudness_gain += (wanted - s.loudness_gain) * (1.0f - std::exp(-b.dt / 0.4f));

    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    float* activity = pool.control(node.outputs[output_activity].buffer_index);
    clear(out.left, b.frames);
    clear(out.right, b.frames);
    clear(activity, b.frames);

    // The time constant is a third of the fade time, so about 95 percent of a move is done after
    // one fade time.
    const float fade_coeff = 1.0f - std::exp(-1.0f / (std::max(std::max(fade, 0.01f) / 3.0f, 1e-5f) * sr));
    const float activity_share = 1.0f / float(std::max<uint32_t>(b.n, 1));
    const float pan_rate = 0.3f * b.rate + 0.02f;

    for (size_t k = 0; k < channel_count; ++k) {
        if (!b.connected[k]) {
            // An input plugged in later therefore starts from level 0 and fades in rather than
            // jumping to its old level.
            s.fader_levels[k] = 0.0f;
            storeRelaxed(s.channel_gains[k], 0.0f);
            continue;
        }
        const float v = s.pan_drifts[k].tick(s.rng, b.frames, pan_rate);
        const float p = std::clamp(spread * 1.6f * v, -1.0f, 1.0f);
        const float angle = (p + 1.0f) * (pi / 4.0f);
        // Equal-power panning scaled by the root of 2: the centre gives 1 on both sides, hard
        // right gives 0 and about 1.41.
        const float left_gain = sqrt2 * std::cos(angle);
        const float right_gain = sqrt2 * std::sin(angle);

        const AudioBuffer in = pool.audio(node.inputs[k].buffer_index);
        const float target = s.targets[k];
        float level = s.fader_levels[k];
        float g = floor + (1.0f - floor) * level * level;
        float peak_left = 0.0f, peak_right = 0.0f;
        for (uint64_t f = 0; f < b.frames; ++f) {
            level += (target - level) * fade_coeff;
            g = floor + (1.0f - floor) * level * level;
            const float l = g * left_gain * in.left[f];
            const float r = g * right_gain * in.right[f];
            out.left[f] += l;
            out.right[f] += r;
            // Sums to the average level of the connected inputs, without floor or pan.
            activity[f] += level * activity_share;
            peak_left = std::fmax(peak_left, std::abs(l));  // fmax skips a NaN sample
            peak_right = std::fmax(peak_right, std::abs(r));
        }
        s.fader_levels[k] = level;
        storeRelaxed(s.channel_gains[k], g);  // the face's strips read it
        raisePeak(s.peaks[k][0], peak_left);
        raisePeak(s.peaks[k][1], peak_right);
    }

    const float smooth_coeff = 1.0f - std::exp(-1.0f / (sr * 0.05f));
    ModParam& level_param = data.level;
    // Level is read sample by sample below rather than through blockValue, so the shown value is
    // taken from the block's first sample.
    if (level_param.modulated) storeRelaxed(level_param.display, level_param.at(0));
    float smoothed = s.smoothed_level;
    const float loudness = s.loudness_gain;
    float peak_left = 0.0f, peak_right = 0.0f;
    for (uint64_t f = 0; f < b.frames; ++f) {
        const float level = level_param.at(f);
        // Smoothed over about 50 ms, so level jumps do not click.
        smoothed += (std::fmax(level, 0.0f) - smoothed) * smooth_coeff;  // fmax turns NaN into 0
        const float gain = loudness * smoothed;
        out.left[f] *= gain;
        out.right[f] *= gain;
        peak_left = std::fmax(peak_left, std::abs(out.left[f]));
        peak_right = std::fmax(peak_right, std::abs(out.right[f]));
    }
    s.smoothed_level = smoothed;
    // The slot after the last input holds the peaks of the finished output.
    raisePeak(s.peaks[channel_count][0], peak_left);
    raisePeak(s.peaks[channel_count][1], peak_right);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::DriftMixer, definition, init);
    registerNodeData<Data>(tables, NodeType::DriftMixer, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::mixers::drift_mixer
