#pragma once
// What the envelope generators share: the stage codes, the curve law, the blend from
// the level a stage began at, the record the envelope display edits, the node init,
// the GATE/TRIG edge handling, the two-stage curved step of AD 2 and AR, and the
// curved ADSR frame step and block set-up of ADSR 2 and VCA ADSR.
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
// `stage` and `stage_time`. Audio thread.
template <typename State, typename Stage>
void beginStage(State& s, Stage stage) {
    s.stage_start_level = s.level;
    s.stage = stage;
    s.stage_time = 0.0f;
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

// One frame's values of a two-stage curved envelope.
template <typename Stage>
struct TwoStageFrame {
    float attack, fall;  // seconds
    float attack_curve, fall_curve;
    Stage after_attack;  // the fall, or a hold at 1
    Stage fall_stage;
    float fall_display_start;  // where the fall begins on the envelope display
    float period;              // seconds per frame
};

// One frame of a two-stage curved envelope (AD 2, AR) over a state with `level`,
// `stage_time`, `stage_start_level`, `display_position` and `stage`: an attack to 1,
// then the fall from `fall_start_level` to 0, or first a hold at 1 (any stage that is
// neither idle, attack nor the fall). Returns the new level. Audio thread.
template <typename State, typename Stage>
float twoStageStep(State& s, float& fall_start_level, const TwoStageFrame<Stage>& f) {
    s.stage_time += f.period;
    if (s.stage == Stage::idle) {
        s.level = 0.0f;
        storeRelaxed(s.display_position, -1.0f);
        return 0.0f;
    }
    if (s.stage == Stage::attack) {
        if (s.stage_time >= f.attack) {
            if (f.after_attack == f.fall_stage) fall_start_level = s.level;
            beginStage(s, f.after_attack);
        }
        // Still the attack's formula: on the frame the attack ends the stage time is 0,
        // so the blend repeats the level reached.
        const float p = std::clamp(stageFraction(s.stage_time, f.attack), 0.0f, 1.0f);
        s.level = s.stage_start_level + blendFactor(s.stage_time, two_stage_blend_seconds) *
                                            (shapeProgress(p, f.attack_curve) - s.stage_start_level);
        storeRelaxed(s.display_position, p);
        return s.level;
    }
    if (s.stage != f.fall_stage) {
        s.level = 1.0f;
        storeRelaxed(s.display_position, 2.5f);
        return 1.0f;
    }
    if (s.stage_time >= f.fall) {
        s.stage = Stage::idle;
        s.stage_time = 0.0f;
        s.level = 0.0f;
        storeRelaxed(s.display_position, -1.0f);
        return 0.0f;
    }
    const float p = std::clamp(stageFraction(s.stage_time, f.fall), 0.0f, 1.0f);
    const float target = fall_start_level * (1.0f - shapeProgress(p, f.fall_curve));
    s.level = s.stage_start_level + blendFactor(s.stage_time, two_stage_blend_seconds) * (target - s.stage_start_level);
    storeRelaxed(s.display_position, f.fall_display_start + p);
    return s.level;
}

// The block loop of a two-stage curved envelope: `edges(high)` starts or ends stages
// on each frame of a connected gate input, then one step writes the frame. Audio
// thread.
template <typename Data, typename Stage, typename Edges>
void processTwoStage(Node& node, Data& data, ModParam& fall_time, ModParam& fall_curve, float& fall_start_level,
                     TwoStageFrame<Stage> frame, uint8_t gate_input, uint8_t env_output, Edges edges) {
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    frame.period = 1.0f / sampleRate();
    data.attack_time.check(node);
    fall_time.check(node);
    data.attack_curve.check(node);
    fall_curve.check(node);
    frame.attack_curve = loadRelaxed(data.attack_curve.value);
    frame.fall_curve = loadRelaxed(fall_curve.value);
    const Port& gate_port = node.inputs[gate_input];
    const uint8_t* gate = gate_port.connection_count > 0 ? pool.gate(gate_port.buffer_index) : nullptr;
    float* env = pool.control(node.outputs[env_output].buffer_index);

    for (uint64_t i = 0; i < frames; ++i) {
        if (gate) {
            const bool high = gateIsHigh(gate[i]);
            edges(high);
            data.gate_was_high = high;
        }
        frame.attack = data.attack_time.at(i);
        frame.fall = fall_time.at(i);
        env[i] = twoStageStep(data, fall_start_level, frame);
    }
    if (data.attack_time.modulated) storeRelaxed(data.attack_time.display, data.attack_time.at(0));
    if (fall_time.modulated) storeRelaxed(fall_time.display, fall_time.at(0));
}

// One frame's values of a curved ADSR.
struct CurvedAdsrFrame {
    float attack, decay, sustain, release;
    float attack_curve, decay_curve, release_curve;
    float interpolation_time;
    bool trigger;  // TRIG mode: a finished decay runs straight into the release
    float period;  // seconds per frame
};

// One frame of the curved ADSR over a state with `level`, `stage_time`,
// `stage_start_level`, `release_start_level` and `stage`; `scale` is the height of
// the attack, decay and sustain targets. Returns the new level. Audio thread.
template <typename State>
float curvedAdsrStep(State& s, float scale, const CurvedAdsrFrame& f) {
    s.stage_time += f.period;
    const float duration = s.stage == EnvelopeStage::attack  ? f.attack
                           : s.stage == EnvelopeStage::decay ? f.decay
                                                             : f.release;
    const bool timed =
        s.stage == EnvelopeStage::attack || s.stage == EnvelopeStage::decay || s.stage == EnvelopeStage::release;
    if (timed && s.stage_time >= duration) {
        s.stage_start_level = s.level;
        if (s.stage == EnvelopeStage::attack) {
            s.stage = EnvelopeStage::decay;
        } else if (s.stage == EnvelopeStage::decay) {
            if (f.trigger) {
                s.stage = EnvelopeStage::release;
                s.release_start_level = s.level;
            } else {
                s.stage = EnvelopeStage::sustain;
            }
        } else {
            s.stage = EnvelopeStage::idle;
        }
        s.stage_time = 0.0f;
    }
    float target = 0.0f;
    switch (s.stage) {
        case EnvelopeStage::idle: target = 0.0f; break;
        case EnvelopeStage::attack:
            target = scale * shapeProgress(stageFraction(s.stage_time, f.attack), f.attack_curve);
            break;
        case EnvelopeStage::decay:
            target = scale * ((f.sustain - 1.0f) * shapeProgress(stageFraction(s.stage_time, f.decay), f.decay_curve) +
                              1.0f);
            break;
        case EnvelopeStage::sustain: target = f.sustain * scale; break;
        case EnvelopeStage::release:
            target = s.release_start_level *
                     (1.0f - shapeProgress(stageFraction(s.stage_time, f.release), f.release_curve));
            break;
    }
    s.level = s.stage_start_level + (target - s.stage_start_level) * blendFactor(s.stage_time, f.interpolation_time);
    return s.level;
}

// Checks the parameters of a curved ADSR record and gives the frame values that stay
// fixed for the block. Audio thread.
template <typename Data>
CurvedAdsrFrame beginCurvedAdsrBlock(const Node& node, Data& data, bool trigger) {
    for (ModParam* p : {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time,
                        &data.attack_curve, &data.decay_curve, &data.release_curve}) {
        p->check(node);
    }
    return CurvedAdsrFrame{
        .attack_curve = loadRelaxed(data.attack_curve.value),
        .decay_curve = loadRelaxed(data.decay_curve.value),
        .release_curve = loadRelaxed(data.release_curve.value),
        .interpolation_time = data.interpolation_time,
        .trigger = trigger,
        .period = 1.0f / sampleRate(),
    };
}

// The modulated times and level of a curved ADSR record at frame `i`. Audio thread.
template <typename Data>
void readCurvedAdsrFrame(CurvedAdsrFrame& frame, const Data& data, uint64_t i) {
    frame.attack = data.attack_time.at(i);
    frame.decay = data.decay_time.at(i);
    frame.sustain = data.sustain_level.at(i);
    frame.release = data.release_time.at(i);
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

// After a curved ADSR block: the display values of the modulated parameters and the
// display marker. Audio thread.
template <typename Data>
void finishCurvedAdsrBlock(Data& data, uint64_t frames) {
    if (frames > 0) {
        for (ModParam* p : {&data.attack_time, &data.decay_time, &data.sustain_level, &data.release_time}) {
            if (p->modulated) storeRelaxed(p->display, p->at(0));
        }
    }
    storeRelaxed(data.display_position,
        adsrDisplayPosition(data.stage, data.stage_time, loadRelaxed(data.attack_time.value),
                            loadRelaxed(data.decay_time.value), loadRelaxed(data.release_time.value)));
}

}  // namespace graph::nodes::envelopes
