#pragma once
// What the envelope generators share: the stage codes, the curve law, the blend from
// the level a stage began at, the record the envelope display edits, the node init,
// the GATE/TRIG edge handling, the two-stage curved frame of AD 2 and AR, and the
// curved ADSR frame and block set-up of ADSR, ADSR 2 and VCA ADSR, each as the closed
// forms the lanes step (envelope_lanes.h) and the frame rule that takes them on.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/engine_globals.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/envelopes/envelope_lanes.h"
#include "graph/registry/node_def.h"

namespace graph::nodes::envelopes {

enum class EnvelopeStage : uint8_t { idle = 0, attack = 1, decay = 2, sustain = 3, release = 4 };

// Codes of the `trigger_mode` fields (saved as these integers).
namespace trigger_mode {
inline constexpr uint32_t gate = 0;  // the gate's fall starts the release
inline constexpr uint32_t trig = 1;  // only rising edges count
}  // namespace trigger_mode

inline constexpr std::array<std::string_view, 2> trigger_mode_names = {"GATE", "TRIG"};

// A stored trigger mode is kept as saved and read here: past TRIG counts as TRIG, below
// GATE as GATE.
inline bool isTrigMode(int64_t stored) { return stored >= int64_t(trigger_mode::trig); }

// Fraction of a stage's duration that `t` seconds cover. A duration of 0 (or less)
// counts as already over, so a zero-length stage can never give 0 / 0.
inline float stageFraction(float t, float duration) { return duration > 0.0f ? t / duration : 1.0f; }

// Share of the way from the level a stage began at to its target after `t` seconds;
// a blend time of 0 jumps at once (0 / 0 counts as done).
inline float blendFactor(float t, float blend_time) {
    return blend_time > 0.0f ? std::min(t / blend_time, 1.0f) : 1.0f;
}

// The segment curve: progress p in [0, 1] raised to 3^-c. c = 1 rises fast (p^(1/3)),
// c = -1 slowly (p^3), and |c| below 0.01 is the straight line itself.
inline float shapeProgress(float p, float c) {
    p = p > 0.0f ? std::min(p, 1.0f) : 0.0f;  // NaN counts as 0
    if (std::abs(c) < 0.01f) return p;
    return std::pow(p, std::pow(3.0f, -c));
}

inline bool gateIsHigh(uint8_t value) { return value == 1; }

// The init of every envelope node: ports and modulation inputs from the definitions,
// a fresh `Data` record with its modulation inputs bound.
template <typename Data>
Result<Node> initEnvelope(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                          std::span<const PortDef> ports, std::span<const ParamDef> params, NodeType type,
                          ProcessFn process, void (*bind_mod_inputs)(Data&)) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bind_mod_inputs(**data);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

// Starts `stage` from the level reached, over a state with `level`, `stage_start_level`,
// `stage`, `stage_time` and `stage_frames`. Audio thread.
template <typename State, typename Stage>
void beginStage(State& s, Stage stage) {
    s.stage_start_level = s.level;
    s.stage = stage;
    s.stage_time = 0.0f;
    s.stage_frames = 0.0f;
}

// The block an envelope display is bound to; setupGUI fills it, the audio thread
// never reads it.
struct EnvelopeBinding {
    enum Shape : uint8_t { adsr = 0, ad = 1, ar = 2 };
    // attack time, decay time, sustain level, release time, attack curve, decay curve,
    // release curve
    ModParam* params[7] = {};
    float* display_position = nullptr;
    float drag_origin_x = 0, drag_origin_y = 0;  // grid units
    float drag_value = 0, drag_sustain = 0;       // values when the drag began
    uint8_t shape = adsr;
    uint8_t drag_mode = 0;  // 0 none; 1 attack, 2 decay and sustain, 3 last time, 4 to 6 curves
};

// A curve parameter: no modulation input, plain value only.
inline constexpr ModParam curveParam(float value = 0.0f) { return ModParam::make(value, -1.0f, 1.0f); }

// GATE mode of AR, ADSR and ADSR 2: a high gate starts the attack from idle or the
// release, a low gate releases any other stage. Returns whether an attack began.
// Audio thread.
template <typename State>
bool followGateLevel(State& s, bool high) {
    using Stage = decltype(s.stage);
    if (high && (s.stage == Stage::idle || s.stage == Stage::release)) {
        beginStage(s, Stage::attack);
        return true;
    }
    if (!high && s.stage != Stage::idle && s.stage != Stage::release) {
        s.release_start_level = s.level;
        beginStage(s, Stage::release);
    }
    return false;
}

// Whether followGateLevel would start or end a stage on a frame of level `high`.
template <typename State>
bool followsGateLevel(const State& s, bool high) {
    using Stage = decltype(s.stage);
    const bool resting = s.stage == Stage::idle || s.stage == Stage::release;
    return high == resting;
}

// TRIG mode (only a rising edge counts, it starts the attack) or GATE mode, by
// `trigger`. Reads but does not update `gate_was_high`. Audio thread.
template <typename State>
bool followGate(State& s, bool high, bool trigger) {
    if (!trigger) return followGateLevel(s, high);
    if (!(high && !s.gate_was_high)) return false;
    beginStage(s, decltype(s.stage)::attack);
    return true;
}

// Blend time of the two-stage curved envelopes (AD 2, AR), seconds.
inline constexpr float two_stage_blend_seconds = 0.05f;

// A parameter's value at frame `f` of the block: the frame's effective value while a
// cable moves it (`moving`: the block's values), else the set value `fixed`.
inline float valueAt(const float* moving, float fixed, uint64_t f) { return moving ? moving[f] : fixed; }

// The frames of a batch's block.
inline uint64_t batchFrames(Node* const* nodes) { return std::min(nodes[0]->pool->blockLength(), max_block_length); }

// A node's envelope lane: its state and block, its gate input's buffer (null without a
// cable) and its Env output.
template <typename Lane>
EnvelopeLane<Lane> nodeLane(Node& node, typename Lane::State& state, typename Lane::Block& block, uint8_t gate_input,
                            uint8_t env_output, bool every_frame) {
    SignalDataPool& pool = *node.pool;
    const Port& gate_port = node.inputs[gate_input];
    return EnvelopeLane<Lane>{.state = &state,
                              .block = &block,
                              .gate = gate_port.connection_count > 0 ? pool.gate(gate_port.buffer_index) : nullptr,
                              .env = pool.control(node.outputs[env_output].buffer_index),
                              .every_frame = every_frame};
}

// --- The curved ADSR (ADSR, ADSR 2, VCA ADSR) ---------------------------------------

// What a curved ADSR's frame reads besides its state.
struct CurvedAdsrParams {
    float attack = 0, decay = 0, sustain = 0, release = 0;  // seconds; the sustain a level
    float attack_exponent = 1, decay_exponent = 1, release_exponent = 1;  // curveExponent of each curve
    float glide = 0;       // seconds over which a stage blends in
    bool trigger = false;  // TRIG mode: a finished decay runs straight into the release
    float period = 0;      // seconds per frame
};

// The block's values of a curved ADSR record: the set values, and `moving` the block's
// values of A, D, S and R where a cable moves them (null elsewhere). Audio thread.
struct CurvedAdsrBlock {
    CurvedAdsrParams params;
    const float* moving[4] = {};
    bool moves = false;  // any of the four moves

    // The block's values of A, D, S and R where a cable moves them, into `moving_values`
    // (four rows of max_block_length).
    void takeMoving(std::array<const ModParam*, 4> params, float* moving_values, uint64_t frames) {
        for (size_t k = 0; k < params.size(); ++k) {
            if (!params[k]->modulated) continue;
            float* row = moving_values + k * max_block_length;
            params[k]->values(row, frames);
            moving[k] = row;
            moves = true;
        }
    }

    CurvedAdsrParams at(uint64_t f) const {
        if (!moves) return params;
        CurvedAdsrParams p = params;
        p.attack = valueAt(moving[0], p.attack, f);
        p.decay = valueAt(moving[1], p.decay, f);
        p.sustain = valueAt(moving[2], p.sustain, f);
        p.release = valueAt(moving[3], p.release, f);
        return p;
    }
};

// Its time in seconds while `stage` is timed (attack, decay, release), else 0.
inline float curvedAdsrStageTime(EnvelopeStage stage, const CurvedAdsrParams& p) {
    switch (stage) {
        case EnvelopeStage::attack: return p.attack;
        case EnvelopeStage::decay: return p.decay;
        case EnvelopeStage::release: return p.release;
        default: return 0.0f;
    }
}
inline bool timedStage(EnvelopeStage stage) {
    return stage == EnvelopeStage::attack || stage == EnvelopeStage::decay || stage == EnvelopeStage::release;
}

// The stage's closed form over a state with `stage_start_level`, `release_start_level`
// and `stage`; `scale` is the height of the attack, decay and sustain targets.
template <typename State>
Segment curvedAdsrSegment(const State& s, float scale, const CurvedAdsrParams& p) {
    Segment seg{.start = s.stage_start_level, .blend_step = perFrame(p.period, p.glide)};
    switch (s.stage) {
        case EnvelopeStage::idle: break;
        case EnvelopeStage::attack:
            seg.slope = scale;
            seg.x_step = perFrame(p.period, p.attack);
            seg.exponent = p.attack_exponent;
            break;
        case EnvelopeStage::decay:
            seg.base = scale;
            seg.slope = scale * (p.sustain - 1.0f);
            seg.x_step = perFrame(p.period, p.decay);
            seg.exponent = p.decay_exponent;
            break;
        case EnvelopeStage::sustain: seg.base = p.sustain * scale; break;
        case EnvelopeStage::release:
            seg.base = s.release_start_level;
            seg.slope = -s.release_start_level;
            seg.x_step = perFrame(p.period, p.release);
            seg.exponent = p.release_exponent;
            break;
    }
    return seg;
}

// The frame count at which the state's stage ends (`never` for sustain and idle).
template <typename State>
float curvedAdsrEndFrames(const State& s, const CurvedAdsrParams& p) {
    return timedStage(s.stage) ? stageEndFrames(curvedAdsrStageTime(s.stage, p), p.period) : never;
}

// The time part of a curved ADSR frame, after its gate step: the stage's frame count
// moves on, a timed stage that is over gives way to the next (from the level reached),
// and the level follows the stage's line and glide. Returns the new level. Audio thread.
template <typename State>
float curvedAdsrAdvance(State& s, float scale, const CurvedAdsrParams& p) {
    s.stage_frames += 1.0f;
    if (timedStage(s.stage) && stageOver(s.stage_frames, p.period, curvedAdsrStageTime(s.stage, p))) {
        s.stage_start_level = s.level;
        if (s.stage == EnvelopeStage::attack) {
            s.stage = EnvelopeStage::decay;
        } else if (s.stage == EnvelopeStage::decay) {
            if (p.trigger) {
                s.stage = EnvelopeStage::release;
                s.release_start_level = s.level;
            } else {
                s.stage = EnvelopeStage::sustain;
            }
        } else {
            s.stage = EnvelopeStage::idle;
        }
        s.stage_frames = 0.0f;
    }
    s.level = segmentLevel(curvedAdsrSegment(s, scale, p), s.stage_frames);
    return s.level;
}

// Checks the parameters of a curved ADSR record and gives the block's values; a moving
// parameter's values go into `moving_values` (four rows of max_block_length). Audio
// thread.
template <typename Data>
CurvedAdsrBlock beginCurvedAdsrBlock(const Node& node, Data& data, bool trigger, float* moving_values,
                                     uint64_t frames) {
    for (ModParam* p : {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time,
                        &data.attack_curve, &data.decay_curve, &data.release_curve}) {
        p->check(node);
    }
    CurvedAdsrBlock b;
    b.params = CurvedAdsrParams{
        .attack = loadRelaxed(data.attack_time.value),
        .decay = loadRelaxed(data.decay_time.value),
        .sustain = loadRelaxed(data.sustain_level.value),
        .release = loadRelaxed(data.release_time.value),
        .attack_exponent = curveExponent(loadRelaxed(data.attack_curve.value)),
        .decay_exponent = curveExponent(loadRelaxed(data.decay_curve.value)),
        .release_exponent = curveExponent(loadRelaxed(data.release_curve.value)),
        .glide = data.interpolation_time,
        .trigger = trigger,
        .period = 1.0f / sampleRate(),
    };
    b.takeMoving({&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time}, moving_values,
                 frames);
    return b;
}

// Where the envelope display's marker stands for an ADSR-shaped state, from the
// plain parameter values: -1 idle, 0..1 attack, 1..2 decay, 2.5 sustain, 3..4 release.
inline float adsrDisplayPosition(EnvelopeStage stage, float stage_time, float attack, float decay, float release) {
    auto part = [stage_time](float duration) { return std::clamp(stageFraction(stage_time, duration), 0.0f, 1.0f); };
    switch (stage) {
        case EnvelopeStage::attack: return part(attack);
        case EnvelopeStage::decay: return 1.0f + part(decay);
        case EnvelopeStage::sustain: return 2.5f;
        case EnvelopeStage::release: return 3.0f + part(release);
        case EnvelopeStage::idle: break;
    }
    return -1.0f;
}

// After an ADSR-shaped block: the stage time in seconds and the display values of the
// modulated parameters (their frame-0 values). Audio thread.
template <typename Data>
void finishAdsrTimes(Data& data, const CurvedAdsrBlock& block, uint64_t frames) {
    data.stage_time = data.stage_frames * block.params.period;
    if (frames == 0) return;
    for (ModParam* p : {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time}) {
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
}

// After a curved ADSR block: the stage time in seconds, the display values of the
// modulated parameters and the display marker. Audio thread.
template <typename Data>
void finishCurvedAdsrBlock(Data& data, const CurvedAdsrBlock& block, uint64_t frames) {
    finishAdsrTimes(data, block, frames);
    storeRelaxed(data.display_position,
        adsrDisplayPosition(data.stage, data.stage_time, loadRelaxed(data.attack_time.value),
                            loadRelaxed(data.decay_time.value), loadRelaxed(data.release_time.value)));
}

// --- The two-stage curved envelopes (AD 2, AR) ----------------------------------------

// What their frame reads besides the state: the attack, then the fall to 0 (the decay
// or the release), or first a hold at 1 (AR in GATE mode).
template <typename Stage>
struct TwoStageBlock {
    float attack = 0, fall = 0;  // seconds
    float attack_exponent = 1, fall_exponent = 1;
    Stage after_attack;  // the fall, or the hold
    Stage fall_stage;
    float fall_display_start;  // where the fall begins on the envelope display
    float period = 0;
    const float* moving_attack = nullptr;  // the block's values while a cable moves them
    const float* moving_fall = nullptr;
};

// Checks the parameters of a two-stage record (its attack, and `fall_time` and
// `fall_curve` for the decay or release) and fills `shape`'s `two_stage` with the block's
// values; a time a cable moves has its values in `moving_values` (two rows of
// max_block_length). Audio thread.
template <typename Data, typename Block>
Block beginTwoStageBlock(const Node& node, Data& data, ModParam& fall_time, ModParam& fall_curve, Block shape,
                         float* moving_values, uint64_t frames) {
    data.attack_time.check(node);
    fall_time.check(node);
    data.attack_curve.check(node);
    fall_curve.check(node);
    auto& b = shape.two_stage;
    b.attack = loadRelaxed(data.attack_time.value);
    b.fall = loadRelaxed(fall_time.value);
    b.attack_exponent = curveExponent(loadRelaxed(data.attack_curve.value));
    b.fall_exponent = curveExponent(loadRelaxed(fall_curve.value));
    b.period = 1.0f / sampleRate();
    if (data.attack_time.modulated) {
        data.attack_time.values(moving_values, frames);
        b.moving_attack = moving_values;
        storeRelaxed(data.attack_time.display, data.attack_time.at(0));
    }
    if (fall_time.modulated) {
        fall_time.values(moving_values + max_block_length, frames);
        b.moving_fall = moving_values + max_block_length;
        storeRelaxed(fall_time.display, fall_time.at(0));
    }
    return shape;
}

// The batch process of a two-stage type: `Lane` its envelope lane (its Block holding a
// `two_stage`), `shape(data)` the block's stage layout, `fall_time` and `fall_curve` its
// decay or release, `gate_input` and `env_output` its ports. Audio thread.
template <typename Lane, typename Data, typename Shape>
void processTwoStageBatch(Node* const* nodes, uint16_t count, ModParam Data::*fall_time, ModParam Data::*fall_curve,
                          Shape shape, uint8_t gate_input, uint8_t env_output) {
    const uint64_t frames = batchFrames(nodes);
    typename Lane::Block blocks[max_process_batch];
    float moving_values[2 * max_block_length];
    runEnvelopeBatch<Lane>(
        count, frames,
        [&](uint16_t k, EnvelopeLane<Lane>& lane) {
            Node& node = *nodes[k];
            Data& data = node.data<Data>();
            auto& b = blocks[k];
            b = beginTwoStageBlock(node, data, data.*fall_time, data.*fall_curve, shape(data), moving_values, frames);
            lane = nodeLane<Lane>(node, data, b, gate_input, env_output,
                                  b.two_stage.moving_attack || b.two_stage.moving_fall);
            return true;
        },
        [](EnvelopeLane<Lane>&) {});
}

// The closed form of a two-stage state's stage (`level`, `stage_start_level`, `stage`;
// `fall_start_level` the scale of the fall).
template <typename State, typename Stage>
Segment twoStageSegment(const State& s, float fall_start_level, const TwoStageBlock<Stage>& b) {
    const float blend = perFrame(b.period, two_stage_blend_seconds);
    if (s.stage == Stage::idle) return Segment{};
    if (s.stage == Stage::attack) {
        return Segment{.start = s.stage_start_level, .slope = 1.0f, .x_step = perFrame(b.period, b.attack),
                       .blend_step = blend, .exponent = b.attack_exponent};
    }
    if (s.stage != b.fall_stage) return Segment{.start = 1.0f, .base = 1.0f};  // the hold
    return Segment{.start = s.stage_start_level, .base = fall_start_level, .slope = -fall_start_level,
                   .x_step = perFrame(b.period, b.fall), .blend_step = blend, .exponent = b.fall_exponent};
}

template <typename State, typename Stage>
float twoStageEndFrames(const State& s, const TwoStageBlock<Stage>& b) {
    if (s.stage == Stage::attack) return stageEndFrames(b.attack, b.period);
    if (s.stage == b.fall_stage) return stageEndFrames(b.fall, b.period);
    return never;
}

// Where the display's marker stands for a two-stage state.
template <typename State, typename Stage>
float twoStageDisplayPosition(const State& s, float fall_start_level, const TwoStageBlock<Stage>& b) {
    if (s.stage == Stage::idle) return -1.0f;
    const float x = segmentProgress(twoStageSegment(s, fall_start_level, b), s.stage_frames);
    if (s.stage == Stage::attack) return x;
    if (s.stage != b.fall_stage) return 2.5f;
    return b.fall_display_start + x;
}

// The time part of a two-stage frame (after its gate step) at frame `f`, over a state
// with `level`, `stage_frames`, `stage_start_level`, `display_position` and `stage`: an
// attack to 1, then the fall from `fall_start_level` to 0, or first a hold at 1 (any
// stage that is neither idle, attack nor the fall). Returns the new level. Audio thread.
template <typename State, typename Stage>
float twoStageAdvance(State& s, float& fall_start_level, const TwoStageBlock<Stage>& b, uint64_t f) {
    s.stage_frames += 1.0f;
    if (s.stage == Stage::attack &&
        stageOver(s.stage_frames, b.period, valueAt(b.moving_attack, b.attack, f))) {
        if (b.after_attack == b.fall_stage) fall_start_level = s.level;
        beginStage(s, b.after_attack);
        // Still the attack's formula: with the stage time at 0 it repeats the level.
        storeRelaxed(s.display_position, 0.0f);
        return s.level = s.stage_start_level;
    }
    if (s.stage == b.fall_stage && stageOver(s.stage_frames, b.period, valueAt(b.moving_fall, b.fall, f))) {
        s.stage = Stage::idle;
        s.stage_frames = 0.0f;
        storeRelaxed(s.display_position, -1.0f);
        return s.level = 0.0f;
    }
    TwoStageBlock<Stage> at = b;
    at.attack = valueAt(b.moving_attack, b.attack, f);
    at.fall = valueAt(b.moving_fall, b.fall, f);
    const Segment seg = twoStageSegment(s, fall_start_level, at);
    s.level = segmentLevel(seg, s.stage_frames);
    storeRelaxed(s.display_position, twoStageDisplayPosition(s, fall_start_level, at));
    return s.level;
}

}  // namespace graph::nodes::envelopes
