/*
 * Sums up to 16 sine partials per frame from one shared interpolated table, and registers the node
 * that does so. registerNodes hands over init, which builds the ports and a Data in the arena,
 * binds spread to its input and sets process as the block callback. process turns Freq into a
 * phase step for each frame, then runs the partials one after another over the whole block, adding
 * into the left channel. Amplitudes, spread and phases live in Data, and the phases carry over
 * from block to block.
 */
#include "graph/nodes/oscillators/additive_oscillator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::oscillators::additive_oscillator {

namespace {

constexpr PortDef ports[] = {
    inputPort("Freq", 3.0f, SignalKind::Control, 6),
    outputPort("Out", 3.0f, SignalKind::Audio, 6),
};

constexpr ParamDef mod_inputs[] = {
    {.key = "spread", .mod_input = ModInputDef{}},
};

// The running phases are not listed, so they are no part of the saved data. Amplitudes are clamped
// to 0..1 only when process reads them.
constexpr json::FieldDesc data_fields[] = {
    JSON_FIELD(Data, harmonic_amplitudes).finite(),
    NODE_PARAM(Data, spread),
};

constexpr NodeDef definition{
    .name = "Additive Osc",
    .description = "Additive synthesizer with 16 controllable harmonics",
    .flags = node_flags::Audio | node_flags::Oscillator,
    .ports = ports,
    .width = 10,
    .height = 2.5f,
};

constexpr size_t sine_size = 4096;

// One cycle plus the closing sample, built when the engine library is loaded.
const std::array<float, sine_size + 1> sine_table = [] {
    std::array<float, sine_size + 1> table{};
    for (size_t j = 0; j <= sine_size; ++j) table[j] = float(std::sin(2.0 * M_PI * double(j) / double(sine_size)));
    return table;
}();

const std::array<float, partial_count> log_of_partial = [] {
    std::array<float, partial_count> logs{};
    for (size_t k = 0; k < partial_count; ++k) logs[k] = std::log(float(k + 1));
    return logs;
}();

// A phase at or past the end of the cycle, brought back into it. A restored spread far
// beyond its knob can make the step infinite, which leaves NaN: the cycle starts again
// rather than a NaN reaching the table index.
inline float wrapPhase(float p) {
    p -= std::floor(p);
    return p < 1.0f ? p : 0.0f;
}

}  // namespace

// Phase 0.1 gives s = 409.6, so the result lies 0.6 of the way from sample 409 to 410. The modulo
// sends a phase of exactly 1 to sample 0, and j + 1 reaches at most the closing sample, 4096.
float tableSine(float p) {
    const float s = p * float(sine_size);
    const float whole = std::floor(s);
    const size_t j = size_t(int64_t(whole)) % sine_size;
    const float r = s - whole;
    return sine_table[j] + r * (sine_table[j + 1] - sine_table[j]);
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, mod_inputs); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->spread, input_spread_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::AdditiveOsc);
    node.flags = 0;
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    // The stack arrays below hold max_block_length frames, so a longer block is cut to that.
    const uint64_t frames = pool.blockLength() < max_block_length ? pool.blockLength() : max_block_length;
    ModParam& spread = data.spread;
    spread.check(node);

    // No silent rule here: a Freq value at or below 0 plays 20 Hz.
    float increment[max_block_length];
    const float per_sample = 1.0f / sampleRate();
    const Port& freq_port = node.inputs[input_freq];
    if (freq_port.connection_count == 0) {
        for (uint64_t i = 0; i < frames; ++i) increment[i] = unconnected_freq_hz * per_sample;
    } else {
        const float* freq = pool.control(freq_port.buffer_index);
        for (uint64_t i = 0; i < frames; ++i) increment[i] = freqFromControl(freq[i]) * per_sample;
    }

    // One value on both channels each frame: the output is one channel.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    pool.markOneChannel(out_index, true);
    const AudioBuffer out = pool.audio(out_index);
    std::memset(out.left, 0, frames * sizeof(float));

    float spread_at[max_block_length];
    if (spread.modulated) {
        for (uint64_t i = 0; i < frames; ++i) spread_at[i] = spread.at(i);
        if (frames > 0) storeRelaxed(spread.display, spread_at[0]);
    }

    for (size_t k = 0; k < partial_count; ++k) {
        const float amplitude = std::clamp(data.harmonic_amplitudes[k], 0.0f, 1.0f);  // kept as saved
        // The negated comparison also skips a NaN amplitude, which std::clamp passes through.
        if (!(amplitude >= audible_amplitude)) continue;  // its phase stays where it is
        const float partial = float(k + 1);
        const float log_k = log_of_partial[k];
        float p = data.harmonic_phases[k];
        if (!spread.modulated) {
            // k times k^spread, by way of the logarithm: partial 3 at spread 0.5 runs at 3 x 1.732
            // = 5.196 times the frequency. Partial 1 has log 0, so spread does not move it.
            // Unmodulated, one exp serves the whole block.
            const float factor = partial * std::exp(loadRelaxed(spread.value) * log_k);
            for (uint64_t i = 0; i < frames; ++i) {
                out.left[i] += amplitude * tableSine(p);
                p += increment[i] * factor;
                if (p >= 1.0f) p = wrapPhase(p);
            }
        } else {
            for (uint64_t i = 0; i < frames; ++i) {
                out.left[i] += amplitude * tableSine(p);
                p += increment[i] * partial * std::exp(spread_at[i] * log_k);
                if (p >= 1.0f) p = wrapPhase(p);
            }
        }
        // The next block continues from here, so the wave does not jump at the boundary.
        data.harmonic_phases[k] = p;
    }

    // The default amplitudes add up to 3.30, which keeps the output within about 0.83; all sixteen
    // at 1 could reach 4.
    for (uint64_t i = 0; i < frames; ++i) out.left[i] *= 0.25f;
    // When both channels share one buffer there is nothing to copy, and memcpy must not be given
    // overlapping ranges.
    if (out.right != out.left) std::memcpy(out.right, out.left, frames * sizeof(float));
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AdditiveOsc, definition, init);
    registerNodeData<Data>(tables, NodeType::AdditiveOsc, data_fields);
}

}  // namespace graph::nodes::oscillators::additive_oscillator
