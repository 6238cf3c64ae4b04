#include "graph/nodes/clock/clock.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::clock::clock {

namespace {

constexpr PortDef ports[] = {
    outputPort("Gate", 1.5f, SignalKind::Gate),
    // Not the type's default output, which is the Gate alone.
    outputPort("BPM", 1.0f, SignalKind::Integer, 6, false),
};

// The knob has no label, so its modulation input is named " Mod".
constexpr ParamDef params[] = {
    {.key = "bpm",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, bpm)};

constexpr NodeDef definition{
    .name = "Clock",
    .description = "Master clock that generates gate pulses at a configurable BPM",
    .flags = node_flags::Clock | node_flags::Gate,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

// The tempo a period is made from: 1 to 400 BPM; a NaN counts as the fastest.
inline float boundedTempo(float t) {
    if (std::isnan(t)) return 400.0f;
    return t < 1.0f ? 1.0f : t > 400.0f ? 400.0f : t;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->bpm, input_bpm_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Clock);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.bpm.check(node);
    const float* mod = data.bpm.modulated ? data.bpm.modulation() : nullptr;
    if (mod) storeRelaxed(data.bpm.display, data.bpm.effective(mod[0]));

    const float rate = clockSampleRate();
    const float width = rate / 1000.0f;
    uint8_t* gate = pool.gate(node.outputs[output_gate].buffer_index);
    int16_t* bpm = pool.integer(node.outputs[output_bpm].buffer_index);
    float phase = data.phase;
    // The phase restarts at exactly 0: a period is the smallest whole number of frames
    // not below p, and the rounding is not carried over.
    if (!mod) {
        // One tempo for the whole block. The phase only ever holds whole numbers (it
        // starts at 0, adds 1 and restarts at 0), so the frames come in runs of
        // consecutive values from the phase up to ceil(p) - 1, each run high while the
        // value is below ceil(rate / 1000): filled run by run, with the same bits as
        // stepping frame by frame.
        const float t = boundedTempo(loadRelaxed(data.bpm.value));
        const float period = rate / (t / 60.0f);
        const uint64_t cycle = period > 1.0f ? uint64_t(std::ceil(period)) : 1;
        const uint64_t pulse = uint64_t(std::ceil(width));
        uint64_t value = uint64_t(phase);
        for (uint64_t i = 0; i < frames;) {
            const uint64_t run = value < cycle ? cycle - value : 1;
            const uint64_t take = std::min(run, frames - i);
            const uint64_t high = value < pulse ? std::min(pulse - value, take) : 0;
            std::memset(gate + i, 1, high);
            std::memset(gate + i + high, 0, take - high);
            i += take;
            value = take == run ? 0 : value + take;
        }
        phase = float(value);
        std::fill_n(bpm, frames, int16_t(t));
    } else {
        for (uint64_t i = 0; i < frames; ++i) {
            const float t = boundedTempo(data.bpm.effective(mod[i]));
            gate[i] = phase < width ? 1 : 0;
            const float period = rate / (t / 60.0f);
            const float next = phase + 1.0f;
            phase = next < period ? next : 0.0f;
            bpm[i] = int16_t(t);
        }
    }
    data.phase = phase;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Clock, definition, init);
    registerNodeData<Data>(tables, NodeType::Clock, data_fields);
}

}  // namespace graph::nodes::clock::clock
