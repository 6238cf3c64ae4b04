/*
 * Runs four cells in a feedback network, where each cell's delayed signal passes a band-pass, a
 * gain and a soft clip, and the resulting output feeds the delay lines on the next frame. Filters
 * and delay targets are set once per block, while gains, energies and delay lengths move on every
 * frame. A cell's measured energy steers its own gain and also bends the pitch of the cell before
 * it in the ring. init must have cut the long buffer into lines before process can sound; after
 * deinit, process writes silence.
 */
#include "graph/nodes/lowercase/cybernet.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/vector_math.h"
#include "graph/nodes/effect_common.h"
#include "graph/nodes/lowercase/lc_node.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::lowercase::cybernet {

namespace {

namespace delay_lines = audio_effects_general::delay_lines;
using lc_dsp::bound;

constexpr PortDef ports[] = {
    inputPort("In", 2.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio, 6, true, true),
    outputPort("Energy", 3.5f, SignalKind::Control),
};

// Keep this order in step with parameters() and the modulation ports, which start at
// input_first_mod.
constexpr ParamDef params[] = {
    lc_node::knobDef("gain", "Gain", 0),
    lc_node::knobDef("coupling", "Coupling", 2),
    lc_node::knobDef("regulate", "Regulate", 4),
    lc_node::knobDef("chaos", "Chaos", 6),
    lc_node::knobDef("pitch", "Pitch", 0, 2.5f, true),
    lc_node::knobDef("size", "Size", 2, 2.5f),
    lc_node::knobDef("input", "Input", 4, 2.5f),
    lc_node::knobDef("level", "Level", 6, 2.5f),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, gain),  NODE_PARAM(Data, coupling), NODE_PARAM(Data, regulate), NODE_PARAM(Data, chaos),
    NODE_PARAM(Data, pitch), NODE_PARAM(Data, size),     NODE_PARAM(Data, input),    NODE_PARAM(Data, level),
};

constexpr NodeDef definition{
    .name = "Cybernet",
    .description =
        "Self-regulating feedback network: four coupled cells each steer their own gain toward balance, "
        "so it forms patterns, destabilises, recovers and keeps evolving",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Simulation | node_flags::Lowercase,
    .ports = ports,
    .params = params,
    .width = 8.75f,
    .height = 5,
};

constexpr float largest_size = 119.99999f;     // ms at size 1: the float just below 120
// Lets process build 300^Rg with one vector exp2: Regulate 0.35 gives 2^2.88, about 7.4, and
// Regulate 1 gives 300.
constexpr float log2_regulation = 8.2288187f;  // 300^Rg = 2^(Rg log2 300)
constexpr float noise_floor = 0.0001f;
// 0.36 is twice target_energy, so the Energy output reads 0.5 when all four cells sit on target:
// 0.72 / 1.44.
constexpr float energy_divisor = 1.44f;  // the four energies at 0.36 each read 1

std::array<ModParam*, 8> parameters(Data& d) {
    return {&d.gain, &d.coupling, &d.regulate, &d.chaos, &d.pitch, &d.size, &d.input, &d.level};
}

}  // namespace

// Fails with the frame's own error, or with OutOfBuffers when no long buffer can be had. The cells
// are cut from one buffer at offsets 0, 23048, 46096 and 69144, so they never overlap and are
// freed together.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    auto state = lc_node::initFrame<State>(node, NodeType::Cybernet, id, ports, params, input_first_mod, parameters,
                                           arena, pool, process);
    if (!state) return std::unexpected(state.error());
    State& s = **state;
    s.buffer = pool.takeLongBuffer(buffer_length);
    if (s.buffer.empty()) return std::unexpected(Error::OutOfBuffers);
    for (size_t j = 0; j < cell_count; ++j) {
        s.cells[j].line = {s.buffer.samples + j * cell_line_length, cell_line_length, 0, cell_line_length};
    }
    node.deinit = deinit;
    return node;
}

// Clears the lines as well as the buffer, so no cell keeps a pointer into memory handed back to
// the pool. The emptied buffer is what process tests before touching a line.
void deinit(Node& node) {
    State& s = node.data<State>();
    node.pool->freeLongBuffer(s.buffer);
    s.buffer = {};
    for (Cell& cell : s.cells) cell.line = {};
}

void process(Node& node) {
    State& s = node.data<State>();
    Data& d = s.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = lc_node::beginBlock(node, parameters(d));
    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    float* energy_out = pool.control(node.outputs[output_energy].buffer_index);
    // Both outputs are still filled here, so readers downstream don't get stale samples.
    if (s.buffer.empty()) {
        effect_common::writeSilence(out, frames);
        std::fill(energy_out, energy_out + frames, 0.0f);
        return;
    }
    const float sr = sampleRate();

    // Per block: each cell's band-pass (its pitch moved by the next cell's energy and its
    // Drift as Chaos allows) and delay target, and the lags' coefficients.
    const float pitch = effect_common::paramAt(d.pitch, 0);
    const float chaos = bound(effect_common::paramAt(d.chaos, 0), 0.0f, 1.0f);
    const float size = bound(effect_common::paramAt(d.size, 0), 0.0f, 1.0f);
    // q runs from 6 at Chaos 0 down to 2 at Chaos 1, and k scales the band by 1/q to match. Chaos
    // 0.4 gives q 4.4 and k about 0.23.
    const float q = (1.0f - chaos) * 4.0f + 2.0f;
    const float k = 1.0f / std::fmax(q, 0.05f);
    // Exponential from 1 ms at Size 0 to 120 ms at Size 1; Size 0.4 gives about 6.8 ms. For cell 0
    // at 48 kHz that is 6.8 ms x 0.31, about 101 samples.
    const float base_ms = std::pow(largest_size, size);
    lc_dsp::SvfCoefficients filters[cell_count];
    float targets[cell_count];
    for (size_t j = 0; j < cell_count; ++j) {
        Cell& cell = s.cells[j];
        const float wander = cell.drift.tick(s.rng, frames, 0.05f);
        // The ring wraps, so cell 3 follows cell 0. The energies are those left by the previous
        // block, as the frame loop has yet to run.
        const float next_energy = s.cells[(j + 1) % cell_count].energy;
        // Chaos 0 cancels both terms and leaves the cell at pitch times its ratio. With Chaos 0.4,
        // a neighbour at energy 0.36 and no wander, the shift is 3 x 0.4 x 0.18 = 0.216 octaves, a
        // factor of about 1.16.
        const float octaves = 3.0f * chaos * (next_energy - target_energy) + chaos * wander * 0.5f;
        cell.cutoff = bound(pitch * pitch_ratios[j] * std::exp2(octaves), 20.0f, 0.45f * sr);
        filters[j] = lc_dsp::svfCoefficients(cell.cutoff, q, sr);
        targets[j] = base_ms * 0.001f * delay_factors[j] * sr;
    }
    const float attack = lc_dsp::lagCoefficientForTime(0.005f, sr);
    const float release = lc_dsp::lagCoefficientForTime(0.12f, sr);
    const double glide = 1.0 - std::exp(-1.0 / (0.2 * double(sr)));
    const float level_lag = lc_dsp::lagCoefficientForTime(0.05f, sr);

    alignas(64) float gain[max_block_length], coupling[max_block_length], speed[max_block_length],
        input[max_block_length], level[max_block_length];
    effect_common::paramValues(d.gain, gain, frames);
    effect_common::paramValues(d.coupling, coupling, frames);
    effect_common::paramValues(d.regulate, speed, frames);
    effect_common::paramValues(d.input, input, frames);
    effect_common::paramValues(d.level, level, frames);
    // The regulation's step factor 300^Rg x 0.03 / sr x 40 of every frame.
    for (uint64_t f = 0; f < frames; ++f) speed[f] = bound(speed[f], 0.0f, 1.0f) * log2_regulation;
    vector_math::exp2(speed, speed, frames);
    // Dividing by the sample rate keeps the gain's movement per second the same at any rate: 1.2 x
    // 300^Rg x the energy error.
    const float step_scale = 0.03f / sr * 40.0f;

    const bool has_in = effect_common::isConnected(node, input_in);
    // Index 0 is a filler when nothing is connected; in is read only under has_in.
    const AudioBuffer in = pool.audio(has_in ? node.inputs[input_in].buffer_index : 0);
    for (uint64_t f = 0; f < frames; ++f) {
        const float g_cap = bound(gain[f], 0.0f, 1.0f) * 3.4f + 0.6f;
        const float kc = bound(coupling[f], 0.0f, 1.0f);
        lc_dsp::lag(s.level, bound(level[f], 0.0f, 1.0f), level_lag);
        float injected[2] = {0.0f, 0.0f};
        if (has_in) {
            const float amount = bound(input[f], 0.0f, 1.0f) * 2.0f;
            injected[0] = amount * lc_dsp::inputSample(in.left[f]);
            injected[1] = amount * lc_dsp::inputSample(in.right[f]);
        }
        // Every cell reads the outputs as they stood before this frame.
        float before[cell_count];
        for (size_t j = 0; j < cell_count; ++j) before[j] = s.cells[j].output;
        for (size_t j = 0; j < cell_count; ++j) {
            Cell& cell = s.cells[j];
            const float noise = lc_dsp::bipolar(s.rng);
            // A new cell starts at its target instead of sweeping up from zero. Targets are above
            // zero, so this happens once.
            if (cell.length == 0.0) cell.length = targets[j];
            cell.length += glide * (double(targets[j]) - cell.length);
            const float read = bound(float(cell.length), 1.0f, longest_read);
            const float delayed = delay_lines::readLine(cell.line, read);
            float mixed = 0.0f;
            for (size_t i = 0; i < cell_count; ++i) mixed += coupling_matrix[j][i] * before[i];
            // Coupling crossfades the feed from the cell's own output at 0.9 to the matrix mix of
            // the others. The left input goes to cells 0 and 2, the right to 1 and 3. The read
            // came first, so this frame's feed can't reach its own output.
            delay_lines::writeLine(cell.line,
                                   kc * mixed + (1.0f - kc) * before[j] * 0.9f + injected[j % 2] + noise * noise_floor);
            const float band = lc_dsp::svfTick(filters[j], cell.filter, delayed).band;
            const float clipped = lc_dsp::softClip(k * band * cell.gain);
            cell.output = cell.dc.step(clipped);
            const float magnitude = std::fabs(cell.output);
            // Energy rises with a 5 ms lag and falls with a 120 ms one, so short dips between
            // peaks barely move the gain.
            lc_dsp::lag(cell.energy, magnitude, magnitude > cell.energy ? attack : release);
            // The gain climbs while energy is under 0.18, falls while it is over, and is used from
            // the next frame on. The cap runs from 0.6 to 4 with the Gain knob, and lowering the
            // knob pulls the gain down at once.
            cell.gain = bound(cell.gain + speed[f] * step_scale * (target_energy - cell.energy), 0.0f, g_cap);
        }
        const Cell* c = s.cells;
        energy_out[f] = bound((c[0].energy + c[1].energy + c[2].energy + c[3].energy) / energy_divisor, 0.0f, 1.0f);
        // Level is squared for a finer low end: 0.5 gives 0.35, and 1 gives 1.4, which drives the
        // soft clip.
        const float a = s.level * s.level * 1.4f;
        out.left[f] = lc_dsp::softClip(a * (0.8f * c[0].output + 0.6f * c[2].output + 0.2f * c[1].output));
        out.right[f] = lc_dsp::softClip(a * (0.8f * c[1].output + 0.6f * c[3].output + 0.2f * c[2].output));
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Cybernet, definition, init);
    registerNodeData<Data>(tables, NodeType::Cybernet, data_fields);
}

}  // namespace graph::nodes::lowercase::cybernet
