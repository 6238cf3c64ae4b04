/*
 * Records the input into a ring of capture_length samples per channel and, on a rising edge at the
 * trigger input, plays the latest slice back a set number of times, mixed with the dry signal.
 * init takes both rings from the pool and stores their pointers in Data, process carries the write
 * and read positions from block to block, and deinit hands the rings back. Within a frame the
 * order is record, look for a trigger, then play, so a trigger starts playback in its own frame.
 */
#include "graph/nodes/audio_effects_general/stutter.h"

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::stutter {

namespace {

using effect_common::clampNumber;
using effect_common::intParamAt;
using effect_common::isConnected;

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};

// The three entries with a mod_input stand in the order of input_length_mod, input_repeats_mod and
// input_mix_mod (2, 3, 4). Sync has none and so takes no index.
constexpr ParamDef params[] = {
    {.key = "length",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Len",
     .rect = ParamRect{1.5f, 0, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "repeats",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Rpts",
     .rect = ParamRect{3.5f, 0, 2, 2.5f},
     .mod_input = integer_mod},
    {.key = "mix",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Mix",
     .rect = ParamRect{5.5f, 0, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "sync", .kind = ParamDefKind::Toggle, .placed = true, .label = "Sync", .rect = ParamRect{0, 0, 1.5f, 2.5f}},
};

// The settings only; ring pointers, positions and playback counters are left out. division is
// listed here although it has no entry of its own in params.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, length),
    NODE_PARAM(Data, repeats),
    NODE_PARAM(Data, mix),
    JSON_FIELD(Data, sync),
    JSON_FIELD(Data, division),
};

constexpr NodeDef definition{
    .name = "Stutter",
    .description = "Freezes a short audio slice on gate trigger and repeats it N times",
    .flags = glitch_common::flags,
    .ports = glitch_common::ports,
    .params = params,
    .width = 7.5f,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // Ports come first because a failure here has no pool buffers to hand back; from the first
    // takeLongBuffer on, each failing exit has to free what was taken before it.
    if (auto built = buildPortsFromDefs(node, arena, glitch_common::ports, params); !built) {
        return std::unexpected(built.error());
    }
    const LongBuffer left = pool.takeLongBuffer(capture_length);
    if (left.empty()) return std::unexpected(Error::OutOfBuffers);
    const LongBuffer right = pool.takeLongBuffer(capture_length);
    if (right.empty()) {
        pool.freeLongBuffer(left);
        return std::unexpected(Error::OutOfBuffers);
    }
    auto data = allocateState<Data>(arena);
    if (!data) {
        pool.freeLongBuffer(left);
        pool.freeLongBuffer(right);
        return std::unexpected(data.error());
    }
    Data& d = **data;
    d.capture_left = left.samples;
    d.capture_right = right.samples;
    bindModInput(d.length, input_length_mod);
    bindModInput(d.repeats, input_repeats_mod);
    bindModInput(d.mix, input_mix_mod);
    node.state = &d;
    node.process = process;
    node.onPause = reset;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Stutter);
    return node;
}

void deinit(Node& node) {
    Data& data = node.data<Data>();
    // Data keeps only the pointers, so the LongBuffer is put together again with capture_length,
    // the length init asked for.
    node.pool->freeLongBuffer(LongBuffer{data.capture_left, capture_length});
    node.pool->freeLongBuffer(LongBuffer{data.capture_right, capture_length});
    // With null pointers process returns before it touches a ring.
    data.capture_left = nullptr;
    data.capture_right = nullptr;
}

// The slice bounds, read position and repeat target may keep old values: process reads them only
// while active is set, and the trigger that sets it writes them all first.
void reset(Node& node) {
    Data& data = node.data<Data>();
    data.active = 0;
    data.previous_gate = 0;
    data.frames_played = 0;
    data.repeat_count = 0;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // The checks come ahead of the early returns, so they run in each block, with or without an
    // input.
    data.length.check(node);
    data.repeats.check(node);
    data.mix.check(node);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    // With no input nothing is recorded and the playback counters stand still; a slice that was
    // playing goes on from the same place once an input is back, unless reset ran in between.
    if (!isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    if (data.capture_left == nullptr || data.capture_right == nullptr) return;

    // Frame 0 is what the widgets show while modulated.
    if (data.length.modulated) storeRelaxed(data.length.display, data.length.at(0));
    if (data.repeats.modulated) storeRelaxed(data.repeats.display, float(intParamAt(data.repeats, 0)));
    if (data.mix.modulated) storeRelaxed(data.mix.display, data.mix.at(0));

    const float rate = sampleRate();
    float sync_seconds = 0.0f;
    const bool sync = loadRelaxed(data.sync);  // the switch holds for the block
    if (sync) {
        sync_seconds = glitch_common::syncSeconds(loadRelaxed(data.division), data.length, data.shown_division);
    } else {
        // The same NaN that Data starts with, so the division of an earlier synced block does not
        // stay on show.
        storeRelaxed(data.shown_division, std::numeric_limits<float>::quiet_NaN());
    }

    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The slices are the same on both channels: a one-channel input gives one channel
    // while both captures hold the same; the right capture stores what the left does.
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, SignalDataPool::isOneChannel(in), data.captures_same);
    const AudioBuffer out = pool.audio(out_index);
    // An unconnected trigger gives a null pointer, which risingEdge receives in place of gate
    // values.
    const uint8_t* trig = isConnected(node, input_trig) ? pool.gate(node.inputs[input_trig].buffer_index) : nullptr;
    float* const left = data.capture_left;
    float* const right = data.capture_right;
    uint64_t w = data.write_position;

    for (uint64_t f = 0; f < frames; ++f) {
        const float m = clampNumber(data.mix.at(f), 0.0f, 1.0f);
        const float in_l = in.left[f];
        const float in_r = in.right[f];
        // Stored before the trigger test, so the slice can end with the current frame.
        left[w] = in_l;
        right[w] = in_r;
        // w now points at the next frame to write and stays in 0..capture_length - 1.
        w = w + 1 == capture_length ? 0 : w + 1;

        if (glitch_common::risingEdge(data.previous_gate, trig, f)) {
            // In sync mode "Len Mod" moves the division instead of the time.
            const float seconds = sync ? sync_seconds : data.length.at(f);
            const uint64_t n = glitch_common::sliceFrames(seconds, rate, longest_slice);
            data.slice_length = n;
            // Adding capture_length first keeps the unsigned difference from wrapping below zero.
            // With w = 10 and n = 100 the start is (10 + 192000 - 100) % 192000 = 191910.
            data.slice_start = (w + capture_length - n) % capture_length;  // the last n frames, this one included
            data.read_position = data.slice_start;
            data.frames_played = 0;
            data.repeat_count = 0;
            // At least one pass. The count and the slice length are read at the trigger frame and
            // hold until the next trigger, which restarts playback even in the middle of a pass.
            data.repeat_target = std::max(intParamAt(data.repeats, f), 1);
            data.active = 1;
        }

        // The wet signal starts as the dry one, so while no slice plays the mix setting changes
        // nothing audible.
        float wet_l = in_l;
        float wet_r = in_r;
        // Tested before reading, so a pass has exactly slice_length frames. With a length of 3 and
        // a target of 2, frames 0 to 5 play the slice; at frame 6 the count reaches 2, active
        // drops and that frame is already dry.
        if (data.active != 0 && data.frames_played >= data.slice_length) {
            data.read_position = data.slice_start;
            data.frames_played = 0;
            if (++data.repeat_count >= data.repeat_target) data.active = 0;
        }
        if (data.active != 0) {
            const uint64_t r = data.read_position;
            wet_l = left[r];
            if (!one) wet_r = right[r];
            ++data.frames_played;
            data.read_position = r + 1 == capture_length ? 0 : r + 1;
        }
        out.left[f] = (1.0f - m) * in_l + m * wet_l;
        if (!one) out.right[f] = (1.0f - m) * in_r + m * wet_r;
    }
    data.write_position = w;
}

// The id, definition and init go in together; data_fields goes in under the same NodeType, and the
// two calls have to name the same one.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Stutter, definition, init);
    registerNodeData<Data>(tables, NodeType::Stutter, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::stutter
