/*
 * Plays a drawn 16-point waveform from eight 512-sample tables, each blurrier than the one before.
 * `init` builds the tables once, and `process` compares the points and the smoothing with the
 * values of the last recorded build and rebuilds before it reads a sample. Playback then picks two
 * neighbouring levels from the frequency of each frame and interpolates within and between them.
 * The phase is carried in Data from block to block, so the wave continues without a jump.
 */
#include "graph/nodes/oscillators/wavetable_oscillator.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::oscillators::wavetable_oscillator {

namespace {

constexpr PortDef ports[] = {
    inputPort("Freq", 3.0f, SignalKind::Control, 5),
    outputPort("Out", 3.0f, SignalKind::Audio, 0),
};

constexpr ParamDef mod_inputs[] = {
    {.key = "smoothing", .mod_input = ModInputDef{}},
};

// The saved record holds the points and the smoothing; the phase and the `built_` copies are
// run-time state. Points must be finite, since a NaN never compares equal and would force a
// rebuild in every block.
constexpr json::FieldDesc data_fields[] = {
    JSON_FIELD(Data, control_points).finite(),
    NODE_PARAM(Data, smoothing),
};

constexpr NodeDef definition{
    .name = "Wavetable OSC",
    .description = "Wavetable oscillator with 16-point waveform editor, smoothing, and anti-aliasing",
    .flags = node_flags::Audio | node_flags::Oscillator,
    .ports = ports,
    .width = 10,
    .height = 2.5f,
};

}  // namespace

void linearRawTable(const float points[point_count], float raw[table_size]) {
    for (size_t i = 0; i < table_size; ++i) {
        const float b = float(i) / float(table_size) * float(point_count);
        const size_t k = size_t(b);
        // Sample 40 gives b = 1.25, so k = 1 and r = 0.25: three quarters of point 1 plus one
        // quarter of point 2. Sample 511 has k = 15 and leans towards point 0, which closes the
        // cycle.
        const float r = b - float(k);
        // Points are kept as saved and held to 0..1 here.
        const float here = 2.0f * (std::clamp(points[k % point_count], 0.0f, 1.0f) - 0.5f);
        const float next = 2.0f * (std::clamp(points[(k + 1) % point_count], 0.0f, 1.0f) - 0.5f);
        raw[i] = next * r + here * (1.0f - r);
    }
}

// 172 Hz gives 1, 129 Hz about 0.58, and 5504 Hz (86 x 64) reaches the cap of 6. The cap matters
// to `process`, which also reads the level above. Negative and NaN frequencies fail the first
// comparison and give 0.
float levelPosition(float f) {
    float lambda = f > 86.0f ? std::log2(f / 86.0f) : 0.0f;
    return lambda < 0.0f ? 0.0f : lambda > 6.0f ? 6.0f : lambda;
}

// The raw table must be written to level 0 first, because `buildLevels` smooths that table in
// place and derives the other levels from it.
void rebuildAllTables(State& state, float smoothing) {
    linearRawTable(state.data.control_points, state.tables[0]);
    buildLevels([&](size_t L) { return state.tables[L]; }, smoothing);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, mod_inputs); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    bindModInput((*state)->data.smoothing, input_smoothing_mod);
    // This build is not recorded in the `built_` fields, so with the default points the first
    // block builds again.
    rebuildAllTables(**state, loadRelaxed((*state)->data.smoothing.value));
    node.state = *state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::WavetableOsc);
    node.flags = 0;
    return node;
}

void process(Node& node) {
    State& state = node.data<State>();
    Data& data = state.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();

    // A cable on "Smth" moves the smoothing the tables are built from, once per block.
    data.smoothing.check(node);
    const float smoothing = data.smoothing.block();

    // Exact comparison: any edit, however small, rebuilds.
    bool changed = false;
    for (size_t k = 0; k < point_count; ++k) {
        if (data.control_points[k] != data.built_points[k]) {
            // The loop has no early exit: a changed point left unrecorded would trigger another
            // rebuild in the next block.
            data.built_points[k] = data.control_points[k];
            changed = true;
        }
    }
    if (smoothing != data.built_smoothing) {
        data.built_smoothing = smoothing;
        changed = true;
    }
    // The whole cost falls on this block: 2 + 4 + ... + 128 = 254 blur passes over 512 samples.
    if (changed) rebuildAllTables(state, smoothing);

    const Port& freq_port = node.inputs[input_freq];
    const float* freq = freq_port.connection_count > 0 ? pool.control(freq_port.buffer_index) : nullptr;
    // One value on both channels each frame: the output is one channel.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    pool.markOneChannel(out_index, true);
    const AudioBuffer out = pool.audio(out_index);
    const float per_sample = 1.0f / sampleRate();
    float phase = data.phase;

    for (uint64_t i = 0; i < frames; ++i) {
        float f = unconnected_freq_hz;
        if (freq) {
            // A silent frame skips the phase advance, so the wave resumes where it stopped.
            if (freqIsSilent(freq[i])) {
                out.left[i] = 0.0f;
                out.right[i] = 0.0f;
                continue;
            }
            f = freqFromControl(freq[i]);
        }
        const float lambda = levelPosition(f);
        // L is at most 6, which keeps level L + 1 inside the eight tables; at the cap w is 0 and
        // level 7 adds nothing.
        const size_t L = size_t(lambda);
        const float w = lambda - float(L);
        // A phase of 0.3 gives s = 153.6, a blend of 40% of sample 153 and 60% of sample 154.
        // Sample 511 blends with sample 0.
        const float s = phase * float(table_size);
        const float whole = std::floor(s);
        const size_t j0 = size_t(int64_t(whole)) % table_size;
        const size_t j1 = (j0 + 1) % table_size;
        const float r = s - whole;
        const float* low = state.tables[L];
        const float* high = state.tables[L + 1];
        const float value =
            (1.0f - w) * ((1.0f - r) * low[j0] + r * low[j1]) + w * ((1.0f - r) * high[j0] + r * high[j1]);
        // Table values lie within -1 to 1, so the output stays within -0.5 to 0.5.
        out.left[i] = 0.5f * value;
        out.right[i] = 0.5f * value;
        // The sample is taken before the phase advances.
        phase = phase + f * per_sample;
        phase = phase - std::floor(phase);
    }
    data.phase = phase;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::WavetableOsc, definition, init);
    // The node's state is a State, not a bare Data, so the offset tells the registry where the
    // saved record sits inside it.
    registerNodeData<Data>(tables, NodeType::WavetableOsc, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::oscillators::wavetable_oscillator
