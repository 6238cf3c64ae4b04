#include "graph/nodes/envelopes/lfo.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/lanes.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"
#include "graph/core/vector_math.h"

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

// The sine as render<Sine> forms it, with the sines of the whole block taken at once from
// the vector math library.
template <>
void render<OscWaveform::Sine>(const float* p, const float* skew, const float* amount, bool unipolar, float* out,
                               uint64_t frames) {
    for (uint64_t f = 0; f < frames; ++f) out[f] = two_pi * warp(p[f], skew[f]);
    vector_math::sin(out, out, frames);
    if (unipolar) {
        for (uint64_t f = 0; f < frames; ++f) out[f] = amount[f] * ((out[f] + 1.0f) * 0.5f);
    } else {
        for (uint64_t f = 0; f < frames; ++f) out[f] = amount[f] * out[f];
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
    if (param.modulated) storeRelaxed(param.display, param.at(0));
    param.values(values, frames);
}

// The output of a block whose phases are `p`: the shape, bent by the skew and scaled by
// the amount, each read per frame. `p` may be `out`.
void renderFromPhases(Data& data, const float* p, float* out, uint64_t frames) {
    float amount[max_block_length];
    float skew[max_block_length];
    evaluate(data.amplitude, amount, frames);
    evaluate(data.skew, skew, frames);
    const bool unipolar = loadRelaxed(data.unipolar);
    switch (loadRelaxed(data.waveform)) {
        case OscWaveform::Sine: render<OscWaveform::Sine>(p, skew, amount, unipolar, out, frames); break;
        case OscWaveform::Square: render<OscWaveform::Square>(p, skew, amount, unipolar, out, frames); break;
        case OscWaveform::Saw: render<OscWaveform::Saw>(p, skew, amount, unipolar, out, frames); break;
        case OscWaveform::Triangle: render<OscWaveform::Triangle>(p, skew, amount, unipolar, out, frames); break;
        default: std::memset(out, 0, frames * sizeof(float)); break;  // a value no file can name
    }
}

// --- Lanes ---------------------------------------------------------------------------
// Free-running LFOs (no reset, no tempo sync, a set rate and phase offset) step their
// phases side by side, one lane each, so their serial recurrences overlap instead of
// following one another. With an increment in [0, 1), a phase in [0, 1) and an offset in
// [0, 1), the sums stay below 2, so taking the floor off is taking 1 off when the sum
// reaches 1: the lanes give the per-frame loop's phases bit for bit. LFOs whose amount
// and skew are set (not modulated) are shaped in the lanes too, one batch per waveform, as
// render shapes them; the others get their phases and are shaped one by one.

constexpr int lane_padding = 16;     // lanes come in multiples of this (the widest transpose)
constexpr uint64_t lane_chunk = 32;  // frames per pass

struct LaneBatch {
    int count = 0;
    alignas(64) double phase[max_process_batch] = {};
    alignas(64) double inc[max_process_batch] = {};
    alignas(64) double offset[max_process_batch] = {};
    // For shaped lanes: the skew (clamped as warp clamps it), the amount and the range.
    alignas(64) float skew[max_process_batch] = {};
    alignas(64) float amount[max_process_batch] = {};
    alignas(64) int32_t unipolar[max_process_batch] = {};  // all bits set when unipolar
    bool shaped = false;
    OscWaveform waveform = OscWaveform::Sine;  // of the shaped lanes
    // Every lane's skew is 0.5: the warp's two divisions, by 0.5, are exactly doublings.
    bool even_skews = false;
    float* rows[max_process_batch];  // each node's output
    Node* nodes[max_process_batch];
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"  // the vector helpers are always inlined
// Phases go `Width` lanes to a vector of doubles; the shapes `Square` lanes to a vector of
// floats, and `Square` by `Square` lanes and frames to a transpose.
template <int Width, int Square>
[[gnu::always_inline]] inline void phaseLanes(LaneBatch& b, uint64_t frames) {
    using D = typename lanes::LaneVector<Width>::wide;
    using F = typename lanes::LaneVector<Width>::type;
    using S = typename lanes::LaneVector<Square>::type;
    using I = typename lanes::LaneVector<Square>::index;
    constexpr int max_groups = max_process_batch / Width;
    const int padded = (b.count + lane_padding - 1) / lane_padding * lane_padding;
    const int groups = padded / Width;
    D p[max_groups], step[max_groups], off[max_groups];
    for (int g = 0; g < groups; ++g) {
        std::memcpy(&p[g], b.phase + g * Width, sizeof(D));
        std::memcpy(&step[g], b.inc + g * Width, sizeof(D));
        std::memcpy(&off[g], b.offset + g * Width, sizeof(D));
    }
    const D one = D{} + 1.0;
    alignas(64) float laid[lane_chunk * max_process_batch];
    for (uint64_t start = 0; start < frames; start += lane_chunk) {
        const uint64_t n = std::min(lane_chunk, frames - start);
        for (uint64_t f = 0; f < n; ++f) {
            for (int g = 0; g < groups; ++g) {
                const D t = p[g] + step[g];
                p[g] = t >= one ? t - one : t;
                const D q = p[g] + off[g];
                const F v = __builtin_convertvector(q >= one ? q - one : q, F);
                std::memcpy(laid + f * padded + g * Width, &v, sizeof v);
            }
        }
        if (b.shaped) {
            // render<W>: the warped phase (by 0.5 the divisions are exactly doublings).
            for (uint64_t f = 0; f < n; ++f) {
                for (int g = 0; g < padded; g += Square) {
                    float* at = laid + f * padded + g;
                    const S v = lanes::loadLanes<Square>(at);
                    S w;
                    if (b.even_skews) {
                        w = v < 0.5f ? 0.5f * v * 2.0f : 0.5f + 0.5f * (v - 0.5f) * 2.0f;
                    } else {
                        const S k = lanes::loadLanes<Square>(b.skew + g);
                        w = v < k ? 0.5f * v / k : 0.5f + 0.5f * (v - k) / (1.0f - k);
                    }
                    switch (b.waveform) {
                        case OscWaveform::Sine: w = two_pi * w; break;
                        case OscWaveform::Square: w = w < 0.5f ? S{} + 1.0f : S{} - 1.0f; break;
                        case OscWaveform::Saw: w = 2.0f * w - 1.0f; break;
                        case OscWaveform::Triangle: w = w < 0.5f ? 4.0f * w - 1.0f : 3.0f - 4.0f * w; break;
                    }
                    lanes::storeLanes<Square>(at, w);
                }
            }
            if (b.waveform == OscWaveform::Sine) vector_math::sin(laid, laid, n * uint64_t(padded));
            for (uint64_t f = 0; f < n; ++f) {
                for (int g = 0; g < padded; g += Square) {
                    float* at = laid + f * padded + g;
                    const S v = lanes::loadLanes<Square>(at);
                    const S a = lanes::loadLanes<Square>(b.amount + g);
                    I unipolar;
                    std::memcpy(&unipolar, b.unipolar + g, sizeof unipolar);
                    lanes::storeLanes<Square>(at, unipolar != 0 ? a * ((v + 1.0f) * 0.5f) : a * v);
                }
            }
        }
        const uint64_t whole = n / Square * Square;
        lanes::fromLanes<Square>(laid, padded, b.rows, start, padded, b.count, whole);
        for (uint64_t f = whole; f < n; ++f) {
            for (int k = 0; k < b.count; ++k) b.rows[k][start + f] = laid[f * padded + k];
        }
    }
    for (int g = 0; g < groups; ++g) std::memcpy(b.phase + g * Width, &p[g], sizeof(D));
}

using PhaseLanesFn = void (*)(LaneBatch& batch, uint64_t frames);
#if defined(__x86_64__)
__attribute__((target("avx512f"))) void phaseLanesAvx512(LaneBatch& batch, uint64_t frames) {
    phaseLanes<8, 16>(batch, frames);
}
__attribute__((target("avx2"))) void phaseLanesAvx2(LaneBatch& batch, uint64_t frames) {
    phaseLanes<4, 8>(batch, frames);
}
#endif
void phaseLanesPlain(LaneBatch& batch, uint64_t frames) { phaseLanes<4, 4>(batch, frames); }
#pragma GCC diagnostic pop

PhaseLanesFn choosePhaseLanes() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return phaseLanesAvx512;
    if (__builtin_cpu_supports("avx2")) return phaseLanesAvx2;
#endif
    return phaseLanesPlain;
}

const PhaseLanesFn phase_lanes = choosePhaseLanes();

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
    if (loadRelaxed(data.sync)) {
        // The division (moved by Rate Mod's first frame) and the tempo hold for the block.
        int32_t division = loadRelaxed(data.division);
        if (data.frequency.modulated) {
            float c = data.frequency.modulation()[0];
            if (!std::isfinite(c)) c = 0.0f;  // a NaN would make the index undefined
            const float x = std::clamp(float(division) / 18.0f + c, 0.0f, 1.0f);
            division = std::clamp(int32_t(std::round(x * 18.0f)), 0, division_count - 1);
            storeRelaxed(data.shown_division, float(division));
        } else {
            storeRelaxed(data.shown_division, nan);
        }
        storeRelaxed(data.frequency.display, nan);
        const double beat_seconds =
            60.0 / double(global_context::global_bpm.load(std::memory_order_relaxed));
        const double period = beat_seconds * beatsPerCycle(division);
        const double rate = period > 0.0 && std::isfinite(period) ? 1.0 / period : 1.0;
        std::fill(increment, increment + frames, rate * per_frame);
    } else {
        storeRelaxed(data.shown_division, nan);
        if (!data.frequency.modulated) {
            std::fill(increment, increment + frames, double(loadRelaxed(data.frequency.value)) * per_frame);
        } else {
            storeRelaxed(data.frequency.display, data.frequency.at(0));
            for (uint64_t f = 0; f < frames; ++f) {
                const double inc = double(data.frequency.at(f)) * per_frame;
                // A NaN on the cable holds the phase for that frame instead of
                // poisoning it for good.
                increment[f] = std::isfinite(inc) ? inc : 0.0;
            }
        }
    }

    float offset[max_block_length];
    evaluate(data.phase_offset, offset, frames);

    // The phase advances before the frame is formed: the first frame after a reset is
    // already one increment past 0.
    float p[max_block_length];
    double phase = data.phase;
    uint8_t was_high = reset ? (data.reset_was_high & 1) : 0;
    // With every increment in [0, 1), the phase in [0, 1) and every offset in [0, 1),
    // the sums stay below 2: taking the floor off is taking 1 off once they reach 1.
    bool within = phase >= 0.0 && phase < 1.0;
    for (uint64_t f = 0; f < frames && within; ++f) {
        within = increment[f] >= 0.0 && increment[f] < 1.0 && offset[f] >= 0.0f && offset[f] < 1.0f;
    }
    auto stepPhases = [&]<bool Within>() {
        for (uint64_t f = 0; f < frames; ++f) {
            if (reset) {
                const uint8_t level = reset[f] & 1;
                if (level && !was_high) phase = 0.0;
                was_high = level;
            }
            phase += increment[f];
            // A restored rate may be negative: the phase then wraps from below as well.
            if constexpr (Within) {
                if (phase >= 1.0) phase -= 1.0;
            } else if (phase >= 1.0 || phase < 0.0) {
                phase -= std::floor(phase);
            }
            const double q = phase + double(offset[f]);
            if constexpr (Within) {
                p[f] = float(q >= 1.0 ? q - 1.0 : q);
            } else {
                p[f] = float(q - std::floor(q));
            }
        }
    };
    if (within) {
        stepPhases.template operator()<true>();
    } else {
        stepPhases.template operator()<false>();
    }
    storeRelaxed(data.phase, phase);  // the shape display reads it
    data.reset_was_high = was_high;

    renderFromPhases(data, p, pool.control(node.outputs[output_out].buffer_index), frames);
}

// Free-running LFOs share the lane stepper for their phases (set sines are shaped there
// too); every other node is processed alone. Either way each node gets what process
// gives it.
void processBatch(Node* const* nodes, uint16_t count) {
    constexpr int waveforms = 4;
    LaneBatch shaped[waveforms], stepped;
    for (int w = 0; w < waveforms; ++w) {
        shaped[w].shaped = true;
        shaped[w].waveform = OscWaveform(w);
    }
    for (uint16_t k = 0; k < count && k < max_process_batch; ++k) {
        Node& node = *nodes[k];
        Data& data = node.data<Data>();
        data.frequency.check(node);
        data.amplitude.check(node);
        data.skew.check(node);
        data.phase_offset.check(node);
        const double step =
            double(loadRelaxed(data.frequency.value)) * (1.0 / double(sampleRate()));  // as process forms it
        const double off = loadRelaxed(data.phase_offset.value);
        const bool free_running = !loadRelaxed(data.sync) && !data.frequency.modulated && !data.phase_offset.modulated &&
                                  node.inputs[input_reset].connection_count == 0;
        if (!free_running || !(step >= 0.0 && step < 1.0) || !(off >= 0.0 && off < 1.0) ||
            !(data.phase >= 0.0 && data.phase < 1.0)) {
            process(node);
            continue;
        }
        const uint32_t waveform = uint32_t(loadRelaxed(data.waveform));
        const bool set_shape = waveform < uint32_t(waveforms) && !data.amplitude.modulated && !data.skew.modulated;
        LaneBatch& b = set_shape ? shaped[waveform] : stepped;
        const int lane = b.count++;
        b.phase[lane] = data.phase;
        b.inc[lane] = step;
        b.offset[lane] = off;
        b.skew[lane] = std::clamp(loadRelaxed(data.skew.value), 0.001f, 0.999f);
        b.amount[lane] = loadRelaxed(data.amplitude.value);
        b.unipolar[lane] = loadRelaxed(data.unipolar) ? -1 : 0;
        b.nodes[lane] = &node;
        // Each node's lane goes into its own output (which its shape then overwrites,
        // when it is shaped alone).
        b.rows[lane] = node.pool->control(node.outputs[output_out].buffer_index);
    }
    LaneBatch* batches[waveforms + 1] = {&shaped[0], &shaped[1], &shaped[2], &shaped[3], &stepped};
    for (LaneBatch* b : batches) {
        if (b->count == 1) {
            process(*b->nodes[0]);
            continue;
        }
        if (b->count == 0) continue;
        for (int lane = b->count; lane % lane_padding != 0; ++lane) b->skew[lane] = 0.5f;  // unused lanes
        b->even_skews = std::all_of(b->skew, b->skew + b->count, [](float k) { return k == 0.5f; });
        const uint64_t frames = std::min(b->nodes[0]->pool->blockLength(), max_block_length);
        phase_lanes(*b, frames);
        for (int k = 0; k < b->count; ++k) {
            Data& data = b->nodes[k]->data<Data>();
            storeRelaxed(data.phase, b->phase[k]);
            storeRelaxed(data.shown_division, std::numeric_limits<float>::quiet_NaN());
            data.reset_was_high = 0;
            if (!b->shaped) renderFromPhases(data, b->rows[k], b->rows[k], frames);
        }
    }
}

float previewEval(const void* record, float x) {
    const Data& data = *static_cast<const Data*>(record);
    const float q = x + loadRelaxed(data.phase_offset.value);
    const float p = q - std::floor(q);
    return loadRelaxed(data.amplitude.value) * shapeAt(data.waveform, warp(p, loadRelaxed(data.skew.value)));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::LFO, definition, init);
    tables.process_batch[toIndex(NodeType::LFO)] = processBatch;
    registerNodeData<Data>(tables, NodeType::LFO, data_fields);
}

}  // namespace graph::nodes::envelopes::lfo
