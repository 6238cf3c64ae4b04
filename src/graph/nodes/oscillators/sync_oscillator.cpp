/*
 * Runs a master phase and two slave oscillators that it resyncs, and writes them out as a stereo
 * signal one frame late. For each frame, process finds where within the sample a sync event falls,
 * moves each slave up to that instant, applies the sync mode, then moves it through the rest of
 * the sample. Each corner, wrap and sync jump becomes a pair of Side values whose difference
 * correct spreads over the slave's two pending frames. The order matters: pending is shifted
 * first, corrections are added during the moves, and the plain waveform value goes in last.
 * previewEval reuses the same shape and window functions for the display, without corrections.
 */
#include "graph/nodes/oscillators/sync_oscillator.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::oscillators::sync_oscillator {

namespace {

// The order must agree with the index constants in the header: Freq and Sync are inputs 0 and 1,
// Out and Trig are outputs 0 and 1. setupGUI also picks these rows by position, 0 to 3.
constexpr PortDef ports[] = {
    inputPort("Freq", 3.0f, SignalKind::Control, 6, true, true),
    inputPort("Sync", 4.0f, SignalKind::Audio, 6),
    outputPort("Out", 3.0f, SignalKind::Audio, 6, true, true),
    outputPort("Trig", 4.0f, SignalKind::Gate, 6),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};

constexpr ParamPayload dragFloat(float min, float max, float default_value) {
    return {.min = min, .max = max, .default_value = default_value, .drag_scale = 4, .skew = 1, .decimals = 2};
}

// Row order fixes the modulation inputs. The eight rows with a mod_input take consecutive inputs
// from input_first_mod, and "mode" has none, so "depth" is row 6 but input_first_mod + 5. Moving a
// row means changing the bindings in init and setupGUI too.
constexpr ParamDef params[] = {
    {.key = "sync", .placed = true, .label = "Sync", .rect = ParamRect{0, 2.5f, 2, 2.5f}, .mod_input = control_mod},
    {.key = "skew", .placed = true, .label = "Skew", .rect = ParamRect{2, 2.5f, 2, 2.5f}, .mod_input = control_mod},
    {.key = "window", .placed = true, .label = "Window", .rect = ParamRect{4, 2.5f, 2, 2.5f}, .mod_input = control_mod},
    {.key = "spread", .placed = true, .label = "Spread", .rect = ParamRect{6, 2.5f, 2, 2.5f}, .mod_input = control_mod},
    {.key = "shape",
     .kind = ParamDefKind::Select,
     .payload = {.options = shape_options, .default_index = 2},
     .placed = true, .label = "Shape",
     .rect = ParamRect{0, 5, 3.5f, 1},
     .mod_input = integer_mod},
    {.key = "mode", .kind = ParamDefKind::Segmented, .payload = {.options = mode_options}, .placed = true, .rect = ParamRect{3.5f, 5, 4.5f, 1}},
    {.key = "depth",
     .kind = ParamDefKind::FloatField,
     .payload = dragFloat(0, 1, 1),
     .placed = true, .label = "Depth",
     .rect = ParamRect{0, 6, 3, 1},
     .mod_input = control_mod},
    {.key = "reset_phase",
     .kind = ParamDefKind::FloatField,
     .payload = dragFloat(0, 1, 0),
     .placed = true, .label = "Phase",
     .rect = ParamRect{3, 6, 2.5f, 1},
     .mod_input = control_mod},
    {.key = "chance",
     .kind = ParamDefKind::FloatField,
     .payload = dragFloat(0, 1, 1),
     .placed = true, .label = "Chance",
     .rect = ParamRect{5.5f, 6, 2.5f, 1},
     .mod_input = control_mod},
};

// Written in this order; "mode" sits between "shape" and "depth" in the file.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, sync),  NODE_PARAM(Data, skew),  NODE_PARAM(Data, window),
    NODE_PARAM(Data, spread), NODE_PARAM(Data, shape), JSON_ENUM(Data, mode, mode_names),
    NODE_PARAM(Data, depth), NODE_PARAM(Data, reset_phase), NODE_PARAM(Data, chance),
};

constexpr NodeDef definition{
    .name = "Sync Osc",
    .description = "Band-limited sync oscillator with hard/soft/reverse sync, skew, formant window, stochastic "
                   "sync and stereo spread",
    .flags = node_flags::Audio | node_flags::Oscillator,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 7,
};

float segmentPosition(float skew, float p, bool second) {
    return second ? 0.5f + (p - skew) * 0.5f / (1.0f - skew) : p * 0.5f / skew;
}

// The derivative of segmentPosition by phase, constant within a segment: with skew 0.25 it is 2 in
// the first and about 0.67 in the second.
float segmentRate(float skew, bool second) { return second ? 0.5f / (1.0f - skew) : 0.5f / skew; }

// A sine-squared bump over the master cycle: 1 - depth at m = 0 and m = 1, and 1 at m = 0.5. Depth
// 0 gives a constant 1.
float windowAt(float depth, float m) {
    const float s = std::sin(pi * m);
    return (1.0f - depth) + depth * s * s;
}

// The derivative of windowAt by m, scaled by the master increment to give the change per sample,
// the unit correct needs.
float windowChange(float depth, float m, float master_increment) {
    return depth * pi * std::sin(two_pi * m) * master_increment;
}

float frac(float v) { return v - std::floor(v); }

// Distance around the phase circle, for phases in 0..1: 0.95 and 0.05 are 0.1 apart, not 0.9. The
// largest result is 0.5.
float circularDistance(float a, float b) {
    const float d = std::fabs(a - b);
    return std::min(d, 1.0f - d);
}

// Adds the two-sample correction of a discontinuity at time t (0 the previous frame,
// 1 this one) to the slave's pending values.
struct Side {
    // The signal on one side of a discontinuity. The slope is per unit of slave phase, while
    // window_change is per sample.
    float y, slope, direction, window, window_change;
};
void correct(Slave& slave, float t, const Side& before, const Side& after, float inc) {
    // The part of the sample left after the event; the clamp absorbs rounding in t.
    const float r = std::clamp(1.0f - t, 0.0f, 1.0f);
    // Half the jump of the windowed signal. A saw wrap from 1 to -1 with window 1 gives h = -1; at
    // t = 0.5, with equal slopes, it adds -0.25 to the earlier frame and +0.25 to this one.
    const float h = (after.y * after.window - before.y * before.window) / 2.0f;
    // The change of slope per sample, by the product rule over waveform and window. Direction
    // gives the waveform slope its sign, so a reversal is corrected even though the value doesn't
    // jump.
    const float g = (after.direction * after.slope * after.window * inc + after.y * after.window_change) -
                    (before.direction * before.slope * before.window * inc + before.y * before.window_change);
    const float q = 1.0f - r;
    slave.pending[0] += r * r * r * g / 6.0f + r * r * h;
    slave.pending[1] += q * q * q * g / 6.0f - q * q * h;
}

// The value of a ModIntParam at frame i: the set value plus its integer input, clamped.
int32_t shapeAt(const ModIntParam& shape, uint64_t i) {
    // Clamped while still 64 bits wide, so a sum far out of range ends at shape 0 or 3 instead of
    // wrapping in the cast.
    int64_t v = loadRelaxed(shape.value);
    if (shape.modulated) v += shape.pool->integer(shape.mod_buffer)[i];
    return int32_t(std::clamp<int64_t>(v, 0, 3));
}

}  // namespace

// The segment is an argument because the phase alone is ambiguous at a corner. At p = skew the
// pulse is 1 seen from the first segment and -1 from the second, and correct needs both.
float shapeValue(int32_t shape, float skew, float p, bool second) {
    const float u = segmentPosition(skew, p, second);
    switch (shape) {
        case 0: return std::sin(two_pi * u);
        case 1: return second ? 3.0f - 4.0f * u : 4.0f * u - 1.0f;
        case 2: return 2.0f * u - 1.0f;
        default: return second ? -1.0f : 1.0f;
    }
}

// Chain rule: the slope by position times segmentRate. The result is for rising phase; callers
// account for direction and increment separately.
float shapeSlope(int32_t shape, float skew, float p, bool second) {
    const float rate = segmentRate(skew, second);
    switch (shape) {
        case 0: return two_pi * std::cos(two_pi * segmentPosition(skew, p, second)) * rate;
        case 1: return (second ? -4.0f : 4.0f) * rate;
        case 2: return 2.0f * rate;
        default: return 0.0f;
    }
}

// Hops from corner to corner until the remaining travel ends inside a segment. With the increment
// process passes, at most 0.49, a sample can cross no more than two corners, so the loop limit is
// only a backstop.
void Slave::advance(const ShapeInfo& info, float inc, float t0, float t1, float m0) {
    float left = inc * (t1 - t0);
    const float d = direction;
    float t = t0;
    for (int corner_count = 0; corner_count < 32; ++corner_count) {
        const bool second = in_second_segment != 0;
        // The next corner in the direction of travel: the skew or 1 going up, the skew or 0 going
        // down.
        const float corner = d > 0 ? (second ? 1.0f : info.skew) : (second ? info.skew : 0.0f);
        // A phase already slightly past its corner counts as on it; a negative distance would move
        // time backwards.
        const float distance = std::max(d > 0 ? corner - phase : phase - corner, 0.0f);
        // Strict, so a move ending exactly on a corner crosses it now and the phase is left in the
        // segment it enters.
        if (distance > left) {
            phase += left * d;
            return;
        }
        // Taken at the corner itself from the segment being left. The window fields are zero here
        // and filled in below, once the time of the crossing is known.
        const Side before{shapeValue(info.shape, info.skew, corner, second),
                          shapeSlope(info.shape, info.skew, corner, second), d, 0, 0};
        // Turns phase travel into a fraction of a sample, so inc must not be zero; process keeps
        // it at 0.0000001 or more.
        t += distance / inc;
        const float m = m0 + (t - t0) * info.master_increment;
        if (d > 0) phase = second ? 0.0f : info.skew;  // from the second segment: a wrap
        else phase = second ? info.skew : 1.0f;         // from the first segment: a wrap
        in_second_segment = second ? 0 : 1;
        const float w = windowAt(info.window, m);
        const float dw = windowChange(info.window, m, info.master_increment);
        Side b = before;
        b.window = w;
        b.window_change = dw;
        const Side after{shapeValue(info.shape, info.skew, phase, !second),
                         shapeSlope(info.shape, info.skew, phase, !second), d, w, dw};
        correct(*this, t, b, after, inc);
        left -= distance;
    }
}

// Steps through eight master cycles to approach the slave's settled starting phase, then evaluates
// one point of the next cycle. Chance, spread and modulation play no part. With the default values
// h is 2 and p stays 0, so x = 0.25 reads the saw at phase 0.5, its zero crossing.
float previewEval(const void* context, float x) {
    const Data& data = *static_cast<const Data*>(context);
    const float h = std::exp2(std::clamp(loadRelaxed(data.sync.value), data.sync.min, data.sync.max) / 12.0f);
    const float s = std::clamp(loadRelaxed(data.skew.value), 0.02f, 0.98f);
    const int32_t shape = std::clamp(loadRelaxed(data.shape.value), 0, 3);
    const float reset = std::clamp(loadRelaxed(data.reset_phase.value), 0.0f, 1.0f);
    const float depth = std::clamp(loadRelaxed(data.depth.value), 0.0f, 1.0f);
    float p = reset;
    for (int cycle = 0; cycle < 8; ++cycle) {
        switch (data.mode) {
            case SyncMode::Hard:
                p = frac(p + h);
                p = p + depth * (reset - p);
                break;
            case SyncMode::Soft:
                p = frac(p + h);
                if (circularDistance(p, reset) <= depth / 2.0f) p = reset;
                break;
            // Forward and backward cycles alternate, so after eight of them p is back at the reset
            // phase and the drawn cycle is a forward one.
            case SyncMode::Reverse: p = frac(cycle % 2 == 0 ? p + h : p - h); break;
        }
    }
    const float q = frac(p + x * h);
    const float W = std::clamp(loadRelaxed(data.window.value), 0.0f, 1.0f);
    return shapeValue(shape, s, q, q >= s) * windowAt(W, x);
}

// Builds the ports and allocates the state from the arena, returning the first error. The bindings
// follow the order of the params table without "mode".
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto made = allocateState<Data>(arena);
    if (!made) return std::unexpected(made.error());
    Data& data = **made;
    ModParam* floats[] = {&data.sync, &data.skew, &data.window, &data.spread};
    for (size_t k = 0; k < 4; ++k) bindModInput(*floats[k], input_first_mod + k);
    bindModInput(data.shape, input_first_mod + 4);
    bindModInput(data.depth, input_first_mod + 5);
    bindModInput(data.reset_phase, input_first_mod + 6);
    bindModInput(data.chance, input_first_mod + 7);
    node.state = &data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::SyncOsc);
    node.flags = 0;
    return node;
}

// Values are read per frame, but the mode once per block. All state that must survive between
// blocks is in Data.
void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* float_params[] = {&data.sync, &data.skew, &data.window, &data.spread,
                                &data.depth, &data.reset_phase, &data.chance};
    for (ModParam* p : float_params) p->check(node);
    data.shape.check(node);

    const Port& trig_port = node.outputs[output_trig];
    uint8_t* trig = trig_port.connection_count > 0 ? pool.gate(trig_port.buffer_index) : nullptr;
    const Port& freq_port = node.inputs[input_freq];
    const float* freq = freq_port.connection_count > 0 ? pool.control(freq_port.buffer_index) : nullptr;
    const Port& sync_port = node.inputs[input_sync];
    // Only the left channel of Sync drives the detector.
    const float* sync_in = sync_port.connection_count > 0 ? pool.audio(sync_port.buffer_index).left : nullptr;
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    if (frames == 0) return;
    const float sample_rate = sampleRate();
    float* channels[2] = {out.left, out.right};
    const SyncMode mode = loadRelaxed(data.mode);  // the sync mode holds for the block

    for (uint64_t i = 0; i < frames; ++i) {
        if (trig) trig[i] = 0;
        float f = unconnected_freq_hz;
        if (freq) {
            if (freqIsSilent(freq[i])) {
                out.left[i] = 0.0f;
                out.right[i] = 0.0f;
                // Drops the pending samples so that nothing from before the silence sounds when
                // the pitch returns. The master, the slaves' phases and the crossing detector
                // stand still meanwhile.
                for (Slave& slave : data.slaves) slave.pending[0] = slave.pending[1] = 0.0f;
                continue;
            }
            f = freqFromControl(freq[i]);
        }

        const float sync = data.sync.at(i);
        const float spread = data.spread.at(i);
        // Stored values past their knobs' ends would throw the slave's phase far off at each
        // sync, and a window beyond 1 multiplies the edge corrections past any float.
        const float reset_phase = std::clamp(data.reset_phase.at(i), 0.0f, 1.0f);
        const float depth = std::clamp(data.depth.at(i), 0.0f, 1.0f);
        const float chance = data.chance.at(i);
        const int32_t shape = shapeAt(data.shape, i);
        const float skew = std::clamp(data.skew.at(i), 0.02f, 0.98f);
        const float window = std::clamp(data.window.at(i), 0.0f, 1.0f);
        if (i == 0) {
            for (ModParam* p : float_params) {
                if (p->modulated) storeRelaxed(p->display, p->at(0));
            }
            if (data.shape.modulated) storeRelaxed(data.shape.display, float(shape));
        }

        // The master: when and where this frame's sync event falls, if any.
        bool event = false;
        float event_time = 0, event_master_phase = 1.0f, m_start = 0;
        float increment_before = 0, increment_after = 0;
        if (!sync_in) {
            const float inc_m = std::min(f / sample_rate, 0.49f);
            m_start = data.master_phase;
            float m = m_start + inc_m;
            if (m >= 1.0f) {
                m -= 1.0f;
                event = true;
                // The fraction of the sample at which the master reaches 1: from 0.95 with
                // increment 0.1 it is 0.5, and the master ends the frame at 0.05.
                event_time = (1.0f - m_start) / inc_m;
            }
            data.master_phase = data.window_phase = m;
            increment_before = increment_after = inc_m;
        } else {
            const float x = sync_in[i];
            const float previous = data.last_sync_input;
            data.last_sync_input = x;
            // Hysteresis: after a crossing the input must fall below -0.001 again, so tiny ripple
            // around zero doesn't fire repeated events.
            if (x < -0.001f) data.sync_armed = 1;
            if (x >= 0.0f && data.sync_armed && previous < 0.0f) {
                data.sync_armed = 0;
                // Linear interpolation of the crossing: from -0.2 to 0.6 gives t = 0.25.
                float t = previous / (previous - x);
                if (!(t >= 0.0f && t <= 1.0f)) t = 1.0f;  // an infinite input sample
                // The counter holds the fraction left after the last crossing plus the whole
                // frames since. A crossing at t = 0.25 leaves 0.75; after 99 more frames and
                // another crossing at 0.25 the period is 100.
                const float measured = t + data.edge_counter;
                event = true;
                event_time = t;
                // These three use the old period, on which the window has been running, so they
                // must come before sync_period is replaced. An early crossing gives a phase below
                // 1, a late one is held at 1.
                event_master_phase = std::min(measured / data.sync_period, 1.0f);
                m_start = std::min(data.edge_counter / data.sync_period, 1.0f);
                increment_before = 1.0f / data.sync_period;
                data.sync_period = std::max(measured, 2.0f);
                data.edge_counter = 1.0f - t;
                increment_after = 1.0f / data.sync_period;
            } else {
                m_start = std::min(data.edge_counter / data.sync_period, 1.0f);
                data.edge_counter = std::min(data.edge_counter + 1.0f, 1000000.0f);
                increment_before = increment_after = 1.0f / data.sync_period;
            }
            data.window_phase = std::min(data.edge_counter / data.sync_period, 1.0f);
        }

        bool accepted = false;
        if (event) {
            // A chance of 1 accepts without drawing a random number, leaving rng_state as it was.
            if (chance >= 1.0f) {
                accepted = true;
            } else {
                uint32_t r = data.rng_state;
                r ^= r << 13;
                r ^= r >> 17;
                r ^= r << 5;
                data.rng_state = r;
                // The top 24 bits over 2^24 give a value from 0 to just below 1, so chance 0
                // accepts nothing. The state must never be zero, since these shifts would keep it
                // there. Both slaves share the one decision.
                accepted = float(r >> 8) / 16777216.0f < chance;
            }
            if (accepted && trig) trig[i] = 1;
        }

        for (size_t k = 0; k < 2; ++k) {
            Slave& slave = data.slaves[k];
            const float offset = k == 0 ? -spread / 2.0f : spread / 2.0f;
            const float ratio = std::exp2((sync + offset) / 12.0f);
            // The frame finished by this sample's corrections moves to slot 0 before anything is
            // added; slot 1 starts empty for the current frame.
            slave.pending[0] = slave.pending[1];
            slave.pending[1] = 0.0f;
            // The segment follows a changed skew; at equality it stays.
            if (!slave.in_second_segment && slave.phase > skew) slave.in_second_segment = 1;
            else if (slave.in_second_segment && slave.phase < skew) slave.in_second_segment = 0;
            // The upper limit keeps a slave below half a cycle per sample, the lower one keeps the
            // division in advance defined.
            const float inc = std::max(std::min(f * ratio / sample_rate, 0.49f), 0.0000001f);

            // A skipped event still splits the sample, because the window restarts at every master
            // event whether or not the slave is synced.
            if (event) {
                const ShapeInfo before_info{shape, skew, window, increment_before};
                slave.advance(before_info, inc, 0.0f, event_time, m_start);
                bool second = slave.in_second_segment != 0;
                const Side before{shapeValue(shape, skew, slave.phase, second),
                                  shapeSlope(shape, skew, slave.phase, second), slave.direction,
                                  windowAt(window, event_master_phase),
                                  windowChange(window, event_master_phase, increment_before)};
                if (accepted) {
                    switch (mode) {
                        case SyncMode::Hard:
                            // Depth sets how far the phase is pulled: at 0.5 with reset phase 0, a
                            // phase of 0.8 goes to 0.4.
                            slave.phase = slave.phase + depth * (reset_phase - slave.phase);
                            slave.direction = 1.0f;
                            break;
                        case SyncMode::Soft:
                            // Snaps only from nearby: with depth 0.2 and reset phase 0, phase 0.93
                            // is 0.07 away and snaps, while 0.8 stays. Depth 1 covers the whole
                            // circle.
                            if (circularDistance(slave.phase, reset_phase) <= depth / 2.0f) slave.phase = reset_phase;
                            slave.direction = 1.0f;
                            break;
                        case SyncMode::Reverse: slave.direction = -slave.direction; break;
                    }
                }
                // The phase may have landed in the other segment, so this must be set again before
                // the after side is evaluated.
                slave.in_second_segment = slave.phase >= skew ? 1 : 0;
                second = slave.in_second_segment != 0;
                // The window at master phase 0, written out: its value is 1 - window and its slope
                // is zero.
                const Side after{shapeValue(shape, skew, slave.phase, second),
                                 shapeSlope(shape, skew, slave.phase, second), slave.direction, 1.0f - window, 0.0f};
                correct(slave, event_time, before, after, inc);
                const ShapeInfo after_info{shape, skew, window, increment_after};
                slave.advance(after_info, inc, event_time, 1.0f, 0.0f);
            } else {
                const ShapeInfo info{shape, skew, window, increment_before};
                slave.advance(info, inc, 0.0f, 1.0f, m_start);
            }
            // The uncorrected value at the end of the sample goes in after the moves. It is output
            // on the next frame, once that frame's corrections have been added.
            slave.pending[1] += shapeValue(shape, skew, slave.phase, slave.in_second_segment != 0) *
                                windowAt(window, data.window_phase);
            channels[k][i] = slave.pending[0] * 0.5f;
        }
    }
    storeRelaxed(data.shown_phase, double(data.window_phase));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::SyncOsc, definition, init);
    registerNodeData<Data>(tables, NodeType::SyncOsc, data_fields);
}

}  // namespace graph::nodes::oscillators::sync_oscillator
