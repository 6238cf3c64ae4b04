/*
 * Runs a stereo feedback delay whose time comes either from a knob or from the global tempo. init
 * takes two line buffers from the pool and presets the glide state; process then gathers the
 * controls into a FeedbackBlock and leaves the sample loop to runFeedbackDelay. The lines, the
 * glide and the record of whether the lines match live in Data and carry over from block to block.
 * deinit returns the lines to the pool.
 */
#include "graph/nodes/audio_effects_general/delay.h"

#include <algorithm>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::delay {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// The set-up places the widgets itself.
constexpr ParamDef unplacedKnob(std::string_view key, std::string_view label) {
    // Without a rect or the placed flag, this supplies just the key, label and modulation input.
    return ParamDef{.key = key, .kind = ParamDefKind::Knob, .label = label, .mod_input = ModInputDef{}};
}

constexpr ParamDef params[] = {
    unplacedKnob("delay_time", "Time"),
    unplacedKnob("feedback", "Fdbk"),
    unplacedKnob("mix", "Mix"),
};

// Sync, division and smoothing are plain fields without modulation, yet they are saved with the
// knobs.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, delay_time), NODE_PARAM(Data, feedback),  NODE_PARAM(Data, mix),
    JSON_FIELD(Data, sync),       JSON_FIELD(Data, division),  JSON_FIELD(Data, smoothing_factor),
};

constexpr NodeDef definition{
    .name = "Delay",
    .description = "Stereo delay with optional tempo sync",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Delay,
    .ports = ports,
    .params = params,
    .width = 7.5f,
    .height = 2.5f,
};

// The synced time in seconds for one block. Time Mod's first frame moves the division
// by up to twelve steps, to the nearest step.
double syncedSeconds(Data& data) {
    // Worked on as a local copy, so modulation never changes the division the user chose.
    int32_t division = loadRelaxed(data.division);
    if (data.delay_time.modulated) {
        float m = data.delay_time.modulation()[0];
        if (!std::isfinite(m)) m = 0.0f;  // a NaN on the cable counts as no modulation
        // Twelve steps span the range 0 to 1. Division 6 with modulation 0.25 becomes 0.75, which
        // is step 9; the next line then holds the index inside the table.
        const float moved = std::clamp(float(division) / 12.0f + m, 0.0f, 1.0f) * 12.0f;
        division = std::clamp(int32_t(std::round(moved)), 0, division_count - 1);
        storeRelaxed(data.shown_division, float(division));
    } else {
        // NaN stands for "no modulated division to show".
        storeRelaxed(data.shown_division, std::numeric_limits<float>::quiet_NaN());
    }
    // Replaces the value process has just stored, because the knob's time is not in use while
    // synced.
    storeRelaxed(data.delay_time.display, std::numeric_limits<float>::quiet_NaN());
    const double bpm = global_context::global_bpm.load(std::memory_order_relaxed);
    // Sixty over the tempo is the length of a beat: at 120 bpm a one-beat division lasts 0.5 s.
    return 60.0 / bpm * double(divisionBeats(division));
}

}  // namespace

float divisionBeats(int32_t index) {
    // An index outside the table counts as one beat, which also covers a bad value in a saved
    // file.
    if (index < 0 || index >= division_count) return 1.0f;
    // The shared note values run longest first.
    return effect_common::note_values[effect_common::note_value_count - 1 - size_t(index)].beats;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    delay_lines::Line left, right;
    if (auto taken = delay_lines::takeLines(pool, delay_lines::feedback_line_length, left, right); !taken) {
        return std::unexpected(taken.error());
    }
    auto data = allocateState<Data>(arena);
    if (!data) {
        // deinit never runs for a node that was not returned, so the lines go back here.
        delay_lines::freeLines(pool, left, right);
        return std::unexpected(data.error());
    }
    Data& d = **data;
    d.left = left;
    d.right = right;
    // Start the glide from a real delay length in samples, 24,000 at 48,000 Hz, and not from zero.
    const double half_second = 0.5 * double(sampleRate());
    d.glide = {{half_second, half_second}, {half_second, half_second}};
    bindModInput(d.delay_time, input_time_mod);
    bindModInput(d.feedback, input_feedback_mod);
    bindModInput(d.mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Delay);
    return node;
}

void deinit(Node& node) {
    Data& data = node.data<Data>();
    delay_lines::freeLines(*node.pool, data.left, data.right);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    for (ModParam* p : {&data.delay_time, &data.feedback, &data.mix}) {
        p->check(node);
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // The lines and glide are not touched on this path, so earlier echoes remain stored while the
    // input is unplugged.
    if (!effect_common::isConnected(node, input_in) || !data.left.buffer || !data.right.buffer) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, SignalDataPool::isOneChannel(in), data.lines_same);
    // Fetched after the channel marking, as that decides how the output buffer is laid out.
    const AudioBuffer out = pool.audio(out_index);
    delay_lines::FeedbackBlock block{.feedback = data.feedback,
                                     .mix = data.mix,
                                     .smoothing = delay_lines::smoothingFactor(data.smoothing_factor)};
    // Synced time is a single target in samples for the whole block, such as 0.5 s times 48,000 =
    // 24,000. Free time passes the parameter itself, so the delay can follow modulation within the
    // block.
    if (loadRelaxed(data.sync)) {
        block.fixed_target = syncedSeconds(data) * double(sampleRate());
    } else {
        // Clears a division left on display from an earlier synced block.
        storeRelaxed(data.shown_division, std::numeric_limits<float>::quiet_NaN());
        block.time = &data.delay_time;
    }
    delay_lines::runFeedbackDelay(block, data.left, data.right, data.glide, in, out, frames, one);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Delay, definition, init);
    registerNodeData<Data>(tables, NodeType::Delay, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::delay
