/*
 * Runs the audio side of four display nodes: a process function reads the input's pool buffer and
 * leaves what the face draws in the node's state. The init functions share makeNode, which ties
 * state, pool and process function to a new node. Values shared with the drawing are written
 * through relaxed stores or the trace and peak helpers, while counters such as elapsed_ms stay
 * with process.
 */
#include "graph/nodes/display/display_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/pools.h"
#include "graph/core/shared_field.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::display {

namespace {

constexpr PortDef scope_ports[] = {inputPort("Signal", 2.0f, SignalKind::Generic)};
constexpr PortDef phase_scope_ports[] = {inputPort("In", 2.0f, SignalKind::Audio)};
constexpr PortDef light_ports[] = {inputPort("Gate", 1.0f, SignalKind::Gate)};
constexpr PortDef vu_meter_ports[] = {inputPort("In", 4.0f, SignalKind::Audio),
                                      outputPort("Out", 4.0f, SignalKind::Audio)};

constexpr NodeDef scope_definition{
    .name = "Scope",
    .description = "Oscilloscope visualization for any signal type",
    .flags = node_flags::Display,
    .ports = scope_ports,
    .width = 9,
    .height = 4.5f,
};
constexpr NodeDef phase_scope_definition{
    .name = "Phase Scope",
    .description = "XY phase scope display for stereo audio signals",
    .flags = node_flags::Audio | node_flags::Display,
    .ports = phase_scope_ports,
    .width = 3.5f,
    .height = 3.5f,
};
constexpr NodeDef light_definition{
    .name = "Light",
    .description = "Visual indicator light with configurable decay",
    .flags = node_flags::Display,
    .ports = light_ports,
    .width = 1,
    .height = 1,
};
constexpr NodeDef vu_meter_definition{
    .name = "VU Meter",
    .description = "Inline stereo level meter with peak-hold readout; audio passes through",
    .flags = node_flags::Audio | node_flags::Display,
    .ports = vu_meter_ports,
    .width = 3,
    .height = 8,
};

constexpr json::FieldDesc scope_fields[] = {NODE_PARAM(ScopeData, time_scale)};
// The decay has to be a finite number: with NaN the comparison that ends light::process is false
// every time, and a lit light would not go dark until its cable was pulled.
constexpr json::FieldDesc light_fields[] = {
    JSON_FIELD(LightData, state),
    JSON_FIELD(LightData, decay_time_ms).finite(),
};

// Stops at the first step that fails and passes its error on. No deinit is set, as nothing is
// taken here beyond the ports and the state, both built from the arena.
template <typename State>
Result<Node> makeNode(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                      std::span<const PortDef> ports, ProcessFn process) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

bool connected(const Node& node, uint8_t input) { return node.inputs[input].connection_count != 0; }

}  // namespace

// A lower time scale spaces the samples wider: 1 gives 4 frames, 0.5 gives 8. The cap comes before
// the integer cast, so the infinity from a zero divisor becomes 1,000,000 instead of overflowing.
uint64_t scopeDecimation(float time_scale, float time_scale_min) {
    // In single precision, as the value is kept: 4 / 0.001f is 3,999.9998, so 3,999.
    const float per_sample = std::min(4.0f / std::max(time_scale, time_scale_min), 1'000'000.0f);
    // The cast drops the fraction: a scale of 0.3 gives 13.33, so 13, and 5 gives 0.8, so 0, which
    // is lifted to 4. The result is a loop step in scope::process and must not be 0.
    return std::max<uint64_t>(scope_min_decimation, uint64_t(per_sample));
}

namespace scope {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode<ScopeData>(id, arena, pool, NodeType::Scope, scope_ports, process);
}

void process(Node& node) {
    if (!connected(node, input_signal)) return;  // the ring keeps its contents
    ScopeData& d = node.data<ScopeData>();
    SignalDataPool& pool = *node.pool;
    // scratch holds max_block_length samples, so the frame count is limited to that.
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const Port& in = node.inputs[input_signal];
    const SignalKind kind = in.signalKind();
    uint8_t kind_class = d.kind_class;
    // A kind not listed keeps the last class; the second switch then returns before the ring is
    // touched.
    switch (kind) {
        case SignalKind::Audio: kind_class = class_audio; break;
        case SignalKind::Control:
        case SignalKind::Integer: kind_class = class_control; break;
        case SignalKind::Gate: kind_class = class_gate; break;
        default: break;
    }
    // Control and Integer share a class, so a change between them writes nothing. A new node
    // starts as class_audio, so a first audio cable leaves the buffer's initial stride in place.
    if (kind_class != d.kind_class) {
        storeRelaxed(d.kind_class, kind_class);
        storeRelaxed(d.buffer.stride, kind_class == class_audio ? uint64_t(4) : uint64_t(8));
    }
    const float* source = nullptr;
    switch (kind) {
        // Only the left channel of an audio signal is kept.
        case SignalKind::Audio: source = pool.audio(in.buffer_index).left; break;
        case SignalKind::Control: source = pool.control(in.buffer_index); break;
        case SignalKind::Gate: {
            const uint8_t* gate = pool.gate(in.buffer_index);
            for (uint64_t i = 0; i < frames; ++i) d.scratch[i] = gate[i] != 0 ? scope_gate_high : -scope_gate_high;
            source = d.scratch;
            break;
        }
        case SignalKind::Integer: {
            const int16_t* values = pool.integer(in.buffer_index);
            // 127 becomes 1.0 and -127 becomes -1.0; larger values go past that range, as nothing
            // is clamped.
            for (uint64_t i = 0; i < frames; ++i) d.scratch[i] = float(values[i]) / scope_integer_scale;
            source = d.scratch;
            break;
        }
        default: return;
    }
    const uint64_t decimation = scopeDecimation(d.time_scale.setValue(), d.time_scale.min);
    ScopeBuffer& b = d.buffer;
    // The modulo keeps the first write inside the ring whatever index was stored.
    uint64_t write_index = b.write_index % ScopeBuffer::capacity;
    uint64_t count = b.count;
    // The counter starts again with every block.
    for (uint64_t i = 0; i < frames; i += decimation) {
        // Once the ring is full the oldest sample is overwritten and count stays at capacity. A
        // 512-frame block at decimation 4 stores 128 samples; a decimation longer than the block
        // stores frame 0 alone.
        storeRelaxed(b.ring[write_index], source[i]);
        write_index = (write_index + 1) % ScopeBuffer::capacity;
        count = std::min<uint64_t>(count + 1, ScopeBuffer::capacity);
    }
    storeRelaxed(b.write_index, write_index);
    storeRelaxed(b.count, count);
}

}  // namespace scope

namespace phase_scope {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode<PhaseScopeData>(id, arena, pool, NodeType::PhaseScope, phase_scope_ports, process);
}

void process(Node& node) {
    if (!connected(node, input_signal)) return;
    PhaseScopeData& d = node.data<PhaseScopeData>();
    SignalDataPool& pool = *node.pool;
    const AudioBuffer in = pool.audio(node.inputs[input_signal].buffer_index);
    const uint64_t frames = pool.blockLength();
    // The counter runs on across blocks: one pair on every 16th frame.
    for (uint64_t i = 0; i < frames; ++i) {
        // c is the count before this frame, so from a fresh start the pairs fall on frames 15, 31
        // and so on. A first block of 24 frames stores frame 15 and leaves the counter at 8, so
        // the next pair is frame 7 of the following block.
        const uint64_t c = d.decimation_counter++;
        if (c >= phase_scope_spacing - 1) {
            d.decimation_counter = 0;
            d.trace.push(0, in.left[i], in.right[i]);
        }
    }
}

}  // namespace phase_scope

namespace light {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode<LightData>(id, arena, pool, NodeType::Light, light_ports, process);
}

void process(Node& node) {
    LightData& d = node.data<LightData>();
    // A pulled cable puts the light out at once, without waiting for the decay.
    if (!connected(node, input_signal)) {
        storeRelaxed(d.state, false);
        d.elapsed_ms = 0;
        return;
    }
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint8_t* gate = pool.gate(node.inputs[input_signal].buffer_index);
    // One high sample anywhere lights the whole block and restarts the decay. The search is for
    // the byte 1, so a high gate must be stored as exactly that.
    if (std::memchr(gate, 1, frames) != nullptr) {
        storeRelaxed(d.state, true);
        d.elapsed_ms = 0;
        return;
    }
    // Low time is counted in whole blocks: 480 frames at 48,000 Hz add about 10 ms, so the default
    // decay of 100 ms lasts about ten low blocks.
    d.elapsed_ms += (1.0f / sampleRate()) * float(frames) * 1000.0f;
    if (d.elapsed_ms >= loadRelaxed(d.decay_time_ms)) storeRelaxed(d.state, false);
}

}  // namespace light

namespace vu_meter {

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNode<VuMeterData>(id, arena, pool, NodeType::VuMeter, vu_meter_ports, process);
}

namespace {
// The largest magnitude of the block, NaN ignored, at least 0.
float blockPeak(const float* samples, uint64_t frames) {
    float peak = 0;
    // std::fmax returns the other argument when one is NaN; with std::max the result would depend
    // on the argument order.
    for (uint64_t i = 0; i < frames; ++i) peak = std::fmax(peak, std::fabs(samples[i]));
    return peak;
}
}  // namespace

void process(Node& node) {
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!connected(node, input_signal)) {
        // The answer says whether the output is one channel; if not, the right side needs its own
        // silence. The peaks are not touched on this path.
        const bool one = pool.markOneChannel(out_index, true);
        const AudioBuffer out = pool.audio(out_index);
        std::fill_n(out.left, frames, 0.0f);
        if (!one) std::fill_n(out.right, frames, 0.0f);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_signal].buffer_index);
    // A one-channel input passes as one channel, with one peak for both strips.
    const bool one = pool.markOneChannel(out_index, SignalDataPool::isOneChannel(in));
    const AudioBuffer out = pool.audio(out_index);
    // Input and output may share a buffer. The samples are then already in place, and std::memcpy
    // must not be given overlapping ranges.
    if (out.left != in.left) std::memcpy(out.left, in.left, frames * sizeof(float));
    if (!one && out.right != in.right) std::memcpy(out.right, in.right, frames * sizeof(float));
    VuMeterData& d = node.data<VuMeterData>();
    const float left_peak = blockPeak(in.left, frames);
    raisePeak(d.peaks[0][0], left_peak);
    raisePeak(d.peaks[0][1], one ? left_peak : blockPeak(in.right, frames));
}

}  // namespace vu_meter

// Scope and Light also register saved fields; the phase scope's trace and the meter's peaks are
// not registered for saving.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Scope, scope_definition, scope::init);
    registerNodeData<ScopeData>(tables, NodeType::Scope, scope_fields);
    tables.add(NodeType::PhaseScope, phase_scope_definition, phase_scope::init);
    tables.add(NodeType::Light, light_definition, light::init);
    registerNodeData<LightData>(tables, NodeType::Light, light_fields);
    tables.add(NodeType::VuMeter, vu_meter_definition, vu_meter::init);
    for (NodeType type : {NodeType::Scope, NodeType::PhaseScope, NodeType::Light, NodeType::VuMeter}) {
        tables.self_contained[toIndex(type)] = true;
    }
}

}  // namespace graph::nodes::display
