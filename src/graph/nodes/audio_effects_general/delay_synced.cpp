/*
 * Runs a stereo delay whose time comes from the global tempo and a note value. init builds the
 * ports, takes two long lines from the pool and places the state in the arena; deinit gives the
 * lines back. For each block, process refreshes the modulated parameters, turns tempo and note
 * value into one distance in samples and hands the work to delay_lines::runFeedbackDelay. The
 * lines, the glide and the lines_same flag live in State and carry over from block to block.
 */
#include "graph/nodes/audio_effects_general/delay_synced.h"

#include <cstddef>

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::delay_synced {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// The input constants number feedback before mix, the same order as here. Default index 4 is
// "1/4", matching Division::Quarter in Data.
constexpr ParamDef params[] = {
    {.key = "feedback",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Fdbk",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{}},
    {.key = "mix",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Mix",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = ModInputDef{}},
    {.key = "division",
     .kind = ParamDefKind::Select,
     .payload = {.options = division_labels, .default_index = 4},
     .placed = true,
     .label = "Time",
     .rect = ParamRect{0, 2.5f, 4, 1}},
};

// The lines, the glide and lines_same are running state and have no entry here.
constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, division, division_tags),
    NODE_PARAM(Data, feedback),
    NODE_PARAM(Data, mix),
    JSON_FIELD(Data, smoothing_factor),
};

constexpr NodeDef definition{
    .name = "Delay (Synced)",
    .description = "Tempo-synced stereo delay effect with musical timing divisions",
    .flags = node_flags::Audio | node_flags::AudioEffect | node_flags::Delay,
    .ports = ports,
    .params = params,
    .width = 4,
    .height = 3.5f,
};

}  // namespace

float divisionBeats(Division division) {
    // The enum is unsigned, so one comparison catches every value outside the list. The index goes
    // straight into effect_common::note_values, so that table and Division must keep the same
    // order.
    const size_t index = size_t(division);
    return index < division_count ? effect_common::note_values[index].beats : 1.0f;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // Ports come first, while there is nothing to hand back on failure.
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    delay_lines::Line left, right;
    if (auto taken = delay_lines::takeLines(pool, delay_lines::feedback_line_length, left, right); !taken) {
        return std::unexpected(taken.error());
    }
    auto state = allocateState<State>(arena);
    // The lines are already taken here, and no node is returned whose deinit could free them, so
    // they go back now.
    if (!state) {
        delay_lines::freeLines(pool, left, right);
        return std::unexpected(state.error());
    }
    State& s = **state;
    s.left = left;
    s.right = right;
    // Both the current distance and the target start here, 24,000 samples at 48,000 Hz. That is
    // one beat at 120 bpm, so at that tempo a quarter note starts without a glide.
    const double half_second = 0.5 * double(sampleRate());
    s.glide = {{half_second, half_second}, {half_second, half_second}};
    // Bound here as well as by the set-up, so a patch plays the same without a window.
    bindModInput(s.data.feedback, input_feedback_mod);
    bindModInput(s.data.mix, input_mix_mod);
    node.state = *state;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::DelaySynced);
    return node;
}

void deinit(Node& node) {
    State& state = node.data<State>();
    // Freeing also empties the lines, and process answers a null buffer with silence.
    delay_lines::freeLines(*node.pool, state.left, state.right);
}

void process(Node& node) {
    State& state = node.data<State>();
    Data& data = state.data;
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // This runs before the early return below, so a modulated knob's display keeps moving even
    // with nothing connected to In. The display shows the block's first frame.
    for (ModParam* p : {&data.feedback, &data.mix}) {
        p->check(node);
        if (p->modulated) storeRelaxed(p->display, p->at(0));
    }
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // The early return leaves lines and glide untouched, so old echoes are still stored when the
    // input comes back.
    if (!effect_common::isConnected(node, input_in) || !state.left.buffer || !state.right.buffer) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // A one-channel input is not enough by itself: after a stereo passage the lines can still hold
    // different echoes, so lines_same counts too.
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, SignalDataPool::isOneChannel(in), state.lines_same);
    const AudioBuffer out = pool.audio(out_index);
    // The tempo and the note value hold for the block.
    const double bpm = global_context::global_bpm.load(std::memory_order_relaxed);
    // At 120 bpm one beat lasts 0.5 s, or 24,000 samples at 48,000 Hz. A tempo of 0 gives
    // infinity, which the delay block cuts to its longest target.
    const double seconds = 60.0 / bpm * double(divisionBeats(loadRelaxed(data.division)));
    // The time pointer stays null, which makes the delay block use fixed_target for every frame.
    const delay_lines::FeedbackBlock block{.feedback = data.feedback,
                                           .mix = data.mix,
                                           .fixed_target = seconds * double(sampleRate()),
                                           .smoothing = delay_lines::smoothingFactor(data.smoothing_factor)};
    delay_lines::runFeedbackDelay(block, state.left, state.right, state.glide, in, out, frames, one);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::DelaySynced, definition, init);
    // node.state points at State, not Data, so the saved fields need the offset of data inside it.
    registerNodeData<Data>(tables, NodeType::DelaySynced, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::audio_effects_general::delay_synced
