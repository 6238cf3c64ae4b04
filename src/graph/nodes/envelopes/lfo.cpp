#include "graph/nodes/envelopes/lfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/engine_globals.h"
#include "graph/global_context.h"
#include "graph/node_data.h"
#include "graph/node_tables.h"
#include "graph/pools.h"

namespace graph::nodes::envelopes::lfo {

namespace {

using oscillators::two_pi;
using oscillators::waveform_options;

constexpr PortDef ports[] = {
    inputPort("Reset", 1.25f, SignalKind::Gate),
    outputPort("Out", 1.25f, SignalKind::Control),
};

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};

constexpr ParamDef params[] = {
    {.key = "frequency",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Rate",
     .rect = ParamRect{1.5f, 2.5f, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "amplitude",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Amt",
     .rect = ParamRect{3.5f, 2.5f, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "skew",
     .kind = ParamDefKind::FloatField,
     .payload = {.min = 0.001f, .max = 0.999f, .default_value = 0.5f, .drag_scale = 4.0f, .skew = 1.0f, .decimals = 2},
     .placed = true,
     .label = "Skew",
     .rect = ParamRect{0, 5, 3.5f, 1},
     .mod_input = control_mod},
    {.key = "phase_offset",
     .kind = ParamDefKind::FloatField,
     .payload = {.min = 0.0f, .max = 1.0f, .default_value = 0.0f, .drag_scale = 4.0f, .skew = 1.0f, .decimals = 2},
     .placed = true,
     .label = "Phase",
     .rect = ParamRect{3.5f, 5, 3.5f, 1},
     .mod_input = control_mod},
};

// The saved form, in the order it is written.
constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, waveform, waveform_options),
    NODE_PARAM(Data, frequency),
    NODE_PARAM(Data, amplitude),
    JSON_FIELD(Data, sync),
    JSON_FIELD(Data, division),
    JSON_FIELD(Data, unipolar),
    NODE_PARAM(Data, skew),
    NODE_PARAM(Data, phase_offset),
};

constexpr NodeDef definition{
    .name = "LFO",
    .description = "Low-frequency oscillator for modulating parameters",
    .flags = node_flags::Control | node_flags::LFO | node_flags::Modulation,
    .ports = ports,
    .params = params,
    .width = 7,
    .height = 7,
};

// The skew warp: phase p in [0, 1) maps to w with w(s) = 0.5; identity at s = 0.5.
inline float warp(float p, float skew) {
    const float s = std::clamp(skew, 0.001f, 0.999f);
    return p < s ? 0.5f * p / s : 0.5f + 0.5f * (p - s) / (1.0f - s);
}

template <OscWaveform W>
inline float shape(float w) {
    if constexpr (W == OscWaveform::Sine) return std::sin(two_pi * w);
    else if constexpr (W == OscWaveform::Square) return w < 0.5f ? 1.0f : -1.0f;
    else if constexpr (W == OscWaveform::Saw) return 2.0f * w - 1.0f;
    else return w < 0.5f ? 4.0f * w - 1.0f : 3.0f - 4.0f * w;
}

template <OscWaveform W>
void render(const float* p, const float* skew, const float* amount, bool unipolar, float* out, uint64_t frames) {
    if (unipolar) {
        for (uint64_t f = 0; f < frames; ++f) out[f] = amount[f] * ((shape<W>(warp(p[f], skew[f])) + 1.0f) * 0.5f);
    } else {
        for (uint64_t f = 0; f < frames; ++f) out[f] = amount[f] * shape<W>(warp(p[f], skew[f]));
    }
}

float shapeAt(OscWaveform waveform, float w) {
    switch (waveform) {
        case OscWaveform::Sine: return shape<OscWaveform::Sine>(w);
        case OscWaveform::Square: return shape<OscWaveform::Square>(w);
        case OscWaveform::Saw: return shape<OscWaveform::Saw>(w);
        case OscWaveform::Triangle: return shape<OscWaveform::Triangle>(w);
    }
    return 0.0f;
}

// Per-frame values of a parameter: its set value, or the modulated value per frame
// (frame 0 shown on the widget).
void evaluate(ModParam& param, float* values, uint64_t frames) {
    if (!param.modulated) {
        std::fill(values, values + frames, param.value);
        return;
    }
    param.display = param.at(0);
    for (uint64_t f = 0; f < frames; ++f) values[f] = param.at(f);
}

}  // namespace

double beatsPerCycle(int32_t index) {
    switch (index) {
        case 0: return 1.0 / 6.0;
        case 1: return 0.375;
        case 2: return 0.25;
        case 3: return 1.0 / 3.0;
        case 4: return 0.75;
        case 5: return 0.5;
        case 6: return 2.0 / 3.0;
        case 7: return 1.5;
        case 8: return 1.0;
        case 9: return 4.0 / 3.0;
        case 10: return 3.0;
        case 11: return 2.0;
        case 12: return 4.0;
        case 13: return 8.0;
        case 14: return 16.0;
        case 15: return 32.0;
        case 16: return 64.0;
        case 17: return 128.0;
        case 18: return 256.0;
        default: return 1.0;
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->frequency, input_rate_mod);
    bindModInput((*data)->amplitude, input_amount_mod);
    bindModInput((*data)->skew, input_skew_mod);
    bindModInput((*data)->phase_offset, input_phase_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::LFO);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = std::min(pool.blockLength(), max_block_length);
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    data.frequency.check(node);
    data.amplitude.check(node);
    data.skew.check(node);
    data.phase_offset.check(node);

    const Port& reset_port = node.inputs[input_reset];
    const uint8_t* reset = reset_port.connection_count > 0 ? pool.gate(reset_port.buffer_index) : nullptr;
    const double per_frame = 1.0 / double(sampleRate());

    double increment[max_block_length];
    if (data.sync) {
        // The division (moved by Rate Mod's first frame) and the tempo hold for the block.
        int32_t division = data.division;
        if (data.frequency.modulated) {
            float c = data.frequency.modulation()[0];
            if (!std::isfinite(c)) c = 0.0f;  // a NaN would make the index undefined
            const float x = std::clamp(float(division) / 18.0f + c, 0.0f, 1.0f);
            division = std::clamp(int32_t(std::round(x * 18.0f)), 0, division_count - 1);
            data.shown_division = float(division);
        } else {
            data.shown_division = nan;
        }
        data.frequency.display = nan;
        const double beat_seconds =
            60.0 / double(global_context::global_bpm.load(std::memory_order_relaxed));
        const double period = beat_seconds * beatsPerCycle(division);
        const double rate = period > 0.0 && std::isfinite(period) ? 1.0 / period : 1.0;
        std::fill(increment, increment + frames, rate * per_frame);
    } else {
        data.shown_division = nan;
        if (!data.frequency.modulated) {
            std::fill(increment, increment + frames, double(data.frequency.value) * per_frame);
        } else {
            data.frequency.display = data.frequency.at(0);
            for (uint64_t f = 0; f < frames; ++f) {
                const double inc = double(data.frequency.at(f)) * per_frame;
                // A NaN on the cable holds the phase for that frame instead of
                // poisoning it for good.
                increment[f] = std::isfinite(inc) ? inc : 0.0;
            }
        }
    }

    float amount[max_block_length];
    float skew[max_block_length];
    float offset[max_block_length];
    evaluate(data.amplitude, amount, frames);
    evaluate(data.skew, skew, frames);
    evaluate(data.phase_offset, offset, frames);

    // The phase advances before the frame is formed: the first frame after a reset is
    // already one increment past 0.
    float p[max_block_length];
    double phase = data.phase;
    uint8_t was_high = reset ? (data.reset_was_high & 1) : 0;
    for (uint64_t f = 0; f < frames; ++f) {
        if (reset) {
            const uint8_t level = reset[f] & 1;
            if (level && !was_high) phase = 0.0;
            was_high = level;
        }
        phase += increment[f];
        // A restored rate may be negative: the phase then wraps from below as well.
        if (phase >= 1.0 || phase < 0.0) phase -= std::floor(phase);
        const double q = phase + double(offset[f]);
        p[f] = float(q - std::floor(q));
    }
    data.phase = phase;
    data.reset_was_high = was_high;

    float* out = pool.control(node.outputs[output_out].buffer_index);
    const bool unipolar = data.unipolar;
    switch (data.waveform) {
        case OscWaveform::Sine: render<OscWaveform::Sine>(p, skew, amount, unipolar, out, frames); break;
        case OscWaveform::Square: render<OscWaveform::Square>(p, skew, amount, unipolar, out, frames); break;
        case OscWaveform::Saw: render<OscWaveform::Saw>(p, skew, amount, unipolar, out, frames); break;
        case OscWaveform::Triangle: render<OscWaveform::Triangle>(p, skew, amount, unipolar, out, frames); break;
        default: std::memset(out, 0, frames * sizeof(float)); break;  // a value no file can name
    }
}

float previewEval(const void* record, float x) {
    const Data& data = *static_cast<const Data*>(record);
    const float q = x + data.phase_offset.value;
    const float p = q - std::floor(q);
    return data.amplitude.value * shapeAt(data.waveform, warp(p, data.skew.value));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::LFO, definition, init);
    registerNodeData<Data>(tables, NodeType::LFO, data_fields);
}

}  // namespace graph::nodes::envelopes::lfo
