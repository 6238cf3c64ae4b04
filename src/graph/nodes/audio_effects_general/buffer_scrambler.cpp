/*
 * Plays captured audio back in reordered chunks while new input is recorded, with an optional
 * crossfade between chunks and a blend with the dry signal. init takes four long buffers, two
 * banks for each channel, and deinit hands them back. In process, a rising edge at the trigger
 * calls capture, which swaps the banks and sets the lengths and the chunk order; the rest of the
 * frame loop reads these until the next edge. They stay in Data across blocks. The indexing in
 * process relies on the bounds that capture sets, so the two must be changed together.
 */
#include "graph/nodes/audio_effects_general/buffer_scrambler.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::buffer_scrambler {

namespace {

using effect_common::clampNumber;
using effect_common::intParamAt;
using effect_common::isConnected;

constexpr ModInputDef control_mod{side_left, kindByte(SignalKind::Control)};
constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};

// The first five entries take modulation inputs 2 to 6 in this order, after the audio and trigger
// inputs. The toggles have none, so they add no input.
constexpr ParamDef params[] = {
    {.key = "size",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Size",
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "chunks",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Chunks",
     .rect = ParamRect{2, 0, 2, 2.5f},
     .mod_input = integer_mod},
    {.key = "scatter",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "Scatter",
     .rect = ParamRect{4, 0, 2, 2.5f},
     .mod_input = control_mod},
    {.key = "mix",
     .kind = ParamDefKind::Slider,
     .payload = {.vertical = true},
     .placed = true,
     .label = "Mix",
     .rect = ParamRect{8, 0, 1, 5},
     .mod_input = control_mod},
    {.key = "smooth",
     .kind = ParamDefKind::Slider,
     .payload = {.vertical = true},
     .placed = true,
     .label = "Smooth",
     .rect = ParamRect{6.5f, 0, 1, 5},
     .mod_input = control_mod},
    {.key = "sync", .kind = ParamDefKind::Toggle, .placed = true, .label = "Sync", .rect = ParamRect{0, 3, 2, 2}},
    {.key = "reverse", .kind = ParamDefKind::Toggle, .placed = true, .label = "Rev", .rect = ParamRect{2, 3, 2, 2}},
    {.key = "freeze", .kind = ParamDefKind::Toggle, .placed = true, .label = "Freeze", .rect = ParamRect{4, 3, 2, 2}},
};

// Division is stored although it has no entry in params. The banks, the chunk order and the
// generator state are not listed.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, size),    NODE_PARAM(Data, chunks), NODE_PARAM(Data, scatter),
    NODE_PARAM(Data, mix),     JSON_FIELD(Data, sync),   NODE_PARAM(Data, smooth),
    JSON_FIELD(Data, reverse), JSON_FIELD(Data, freeze), JSON_FIELD(Data, division),
};

constexpr NodeDef definition{
    .name = "Buffer Scrambler",
    .description = "Double-buffered scrambler: records fresh audio while playing shuffled chunks",
    .flags = glitch_common::flags,
    .ports = glitch_common::ports,
    .params = params,
    .width = 10,
    .height = 4,
};

// An xorshift step. The state must not be zero, since zero would yield zero for good; from a
// non-zero seed it never gets there.
uint64_t nextRandom(uint64_t& state) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// A new capture at a trigger: the banks swap and a fresh order of k chunks is drawn.
void capture(Data& data, float seconds, float scatter, int32_t chunks, float rate) {
    // The bank that was recording now plays, and the one that was playing is overwritten from its
    // start.
    data.playing_bank ^= 1;
    // The capture length is the divisor that wraps the recording position in process, so it must
    // stay above zero and within the bank.
    const uint64_t n = glitch_common::sliceFrames(seconds, rate, longest_capture);
    data.capture_length = n;
    data.record_position = 0;
    const uint64_t k = uint64_t(std::clamp(chunks, 2, max_chunks));
    data.chunk_count = k;
    // Rounding down keeps all chunks inside the capture: 24000 frames in 7 chunks give 3428 each,
    // and the last 4 frames are not played as part of a chunk.
    data.chunk_length = std::max<uint64_t>(n / k, 1);
    // Each capture starts again from the plain order, so shuffles do not build up from one trigger
    // to the next.
    for (uint64_t j = 0; j < k; ++j) data.permutation[j] = uint8_t(j);
    // Scatter sets the number of random swaps: 0.5 with 8 chunks makes 4, and 0 keeps the recorded
    // order. Both picks may hit the same slot, so a swap can change nothing. Swapping also means
    // that each chunk still occurs exactly once.
    const uint64_t swaps = uint64_t(std::round(clampNumber(scatter, 0.0f, 1.0f) * float(k)));
    for (uint64_t s = 0; s < swaps; ++s) {
        const uint64_t a = nextRandom(data.generator) % k;
        const uint64_t b = nextRandom(data.generator) % k;
        std::swap(data.permutation[a], data.permutation[b]);
    }
    data.chunk_slot = 0;
    data.position_in_chunk = 0;
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, glitch_common::ports, params); !built) {
        return std::unexpected(built.error());
    }
    // Bank 0 left, bank 1 left, bank 0 right, bank 1 right.
    LongBuffer taken[4];
    for (size_t i = 0; i < 4; ++i) {
        taken[i] = pool.takeLongBuffer(bank_length);
        if (taken[i].empty()) {
            // Gives back the buffers taken before the failing one: if the third fails, the first
            // two are returned.
            for (size_t j = 0; j < i; ++j) pool.freeLongBuffer(taken[j]);
            return std::unexpected(Error::OutOfBuffers);
        }
    }
    auto data = allocateState<Data>(arena);
    if (!data) {
        // The state is allocated after the buffers, so a failure here has to release all four.
        for (const LongBuffer& buffer : taken) pool.freeLongBuffer(buffer);
        return std::unexpected(data.error());
    }
    Data& d = **data;
    d.banks_left[0] = taken[0].samples;
    d.banks_left[1] = taken[1].samples;
    d.banks_right[0] = taken[2].samples;
    d.banks_right[1] = taken[3].samples;
    bindModInput(d.size, input_size_mod);
    bindModInput(d.chunks, input_chunks_mod);
    bindModInput(d.scatter, input_scatter_mod);
    bindModInput(d.mix, input_mix_mod);
    bindModInput(d.smooth, input_smooth_mod);
    node.state = &d;
    node.process = process;
    node.onPause = reset;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::BufferScrambler);
    return node;
}

void deinit(Node& node) {
    Data& data = node.data<Data>();
    for (float** bank : {&data.banks_left[0], &data.banks_left[1], &data.banks_right[0], &data.banks_right[1]}) {
        // The buffer is rebuilt from its pointer, so the length has to be the one init asked for.
        // The pointer is then cleared, and process tests for null before it touches a bank.
        node.pool->freeLongBuffer(LongBuffer{*bank, bank_length});
        *bank = nullptr;
    }
}

void reset(Node& node) {
    Data& data = node.data<Data>();
    data.record_position = 0;
    data.chunk_slot = 0;
    data.position_in_chunk = 0;
    // The next gate sample is compared with a low one, whatever the gate was before the pause.
    data.previous_gate = 0;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.size.check(node);
    data.chunks.check(node);
    data.scatter.check(node);
    data.mix.check(node);
    data.smooth.check(node);

    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    for (const float* bank : {data.banks_left[0], data.banks_left[1], data.banks_right[0], data.banks_right[1]}) {
        if (bank == nullptr) return;
    }

    if (data.size.modulated) storeRelaxed(data.size.display, data.size.at(0));
    if (data.chunks.modulated) storeRelaxed(data.chunks.display, float(intParamAt(data.chunks, 0)));
    if (data.scatter.modulated) storeRelaxed(data.scatter.display, data.scatter.at(0));
    if (data.mix.modulated) storeRelaxed(data.mix.display, data.mix.at(0));

    const float rate = sampleRate();
    float sync_seconds = 0.0f;
    const bool sync = loadRelaxed(data.sync);  // the switches hold for the block
    const bool freeze = loadRelaxed(data.freeze);
    const bool reverse = loadRelaxed(data.reverse);
    if (sync) {
        sync_seconds = glitch_common::syncSeconds(loadRelaxed(data.division), data.size, data.shown_division);
    } else {
        // NaN is also the initial value, so with sync off the field reads as it does in a new
        // node.
        storeRelaxed(data.shown_division, std::numeric_limits<float>::quiet_NaN());
    }

    // The crossfade length holds for the block.
    const float smooth = clampNumber(data.smooth.block(), 0.0f, 1.0f);
    uint64_t fade = 0;
    if (smooth > 0.0f && data.chunk_length >= 2) {
        // With a chunk of 3000 frames the limit is min(1500, 1024) = 1024, and smooth 0.5 gives a
        // fade of 512. Staying within half a chunk keeps the fade into a chunk clear of the fade
        // out of it.
        fade = uint64_t(smooth * float(std::min(data.chunk_length / 2, longest_crossfade)));
    }

    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    // The chunks are the same on both channels: a one-channel input gives one channel
    // while both channels' banks hold the same; the right banks store what the left do.
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, SignalDataPool::isOneChannel(in), data.banks_same);
    const AudioBuffer out = pool.audio(out_index);
    const uint8_t* trig = isConnected(node, input_trig) ? pool.gate(node.inputs[input_trig].buffer_index) : nullptr;

    for (uint64_t f = 0; f < frames; ++f) {
        const float m = clampNumber(data.mix.at(f), 0.0f, 1.0f);
        // The trigger is handled before the frame is stored or played, so this frame is already
        // the first of the new recording. Size, scatter and chunks take effect only here; turning
        // them between triggers changes nothing that is playing.
        if (glitch_common::risingEdge(data.previous_gate, trig, f)) {
            const float seconds = sync ? sync_seconds : data.size.at(f);
            capture(data, seconds, data.scatter.at(f), intParamAt(data.chunks, f), rate);
        }
        const float in_l = in.left[f];
        const float in_r = in.right[f];
        const uint8_t playing = data.playing_bank;
        // Freeze stops only the writing. A trigger still swaps the banks and draws a new order, so
        // playback alternates between the two frozen recordings.
        if (!freeze) {
            const uint8_t recording = playing ^ 1;
            data.banks_left[recording][data.record_position] = in_l;
            data.banks_right[recording][data.record_position] = in_r;
            // Without a new trigger the recording wraps and overwrites its own beginning, so the
            // bank holds the latest capture_length frames, with the newest ones not necessarily at
            // the end.
            data.record_position = (data.record_position + 1) % data.capture_length;
        }

        // Every source index stays below chunk length x chunk count <= capture length.
        const uint64_t c = data.chunk_length;
        const uint64_t p = data.position_in_chunk;
        // Reverse turns the frames round inside each chunk and leaves the order of the chunks
        // alone: with 100 frames, position 0 reads frame 99.
        const uint64_t q = reverse ? c - 1 - p : p;
        // With chunks of 3000 frames and entry 5 in the current slot, position 10 reads frame
        // 15010, or 17989 in reverse.
        const uint64_t source = c * data.permutation[data.chunk_slot] + q;
        const float* play_l = data.banks_left[playing];
        const float* play_r = data.banks_right[playing];
        float wet_l = play_l[source];
        float wet_r = play_r[source];
        // The fade was worked out before the loop, and a trigger within the block may since have
        // shortened the chunk. Testing fade < c keeps the unsigned c - fade from wrapping; such a
        // fade is skipped.
        if (fade > 0 && fade < c && p >= c - fade) {
            const uint64_t next = (data.chunk_slot + 1) % data.chunk_count;
            const uint64_t o = p - (c - fade);
            const uint64_t start = c * data.permutation[next];
            const uint64_t second = reverse ? start + c - 1 - o : std::min(start + o, data.capture_length - 1);
            // The weight of the old chunk falls in a straight line: with 3000 frames and a fade of
            // 512 it is 1 at position 2488 and 1/512 at 2999. The next chunk gets the remainder,
            // so the weights add up to 1.
            const float g = float(c - p) / float(fade);
            wet_l = g * wet_l + (1.0f - g) * play_l[second];
            if (!one) wet_r = g * wet_r + (1.0f - g) * play_r[second];
        }
        out.left[f] = m * wet_l + (1.0f - m) * in_l;
        if (!one) out.right[f] = m * wet_r + (1.0f - m) * in_r;

        // A chunk that was faded in carries on after the part already heard.
        if (p + 1 >= c) {
            // After the last slot the same order starts over, and it repeats until the next
            // trigger.
            data.chunk_slot = (data.chunk_slot + 1) % data.chunk_count;
            // With 3000 frames and a fade of 512 the next chunk starts at position 512, so chunks
            // follow each other every 2488 frames. The bound of c / 2 covers a fade computed for a
            // longer chunk earlier in the block.
            data.position_in_chunk = fade > 0 ? std::min(fade, c / 2) : 0;
        } else {
            data.position_in_chunk = p + 1;
        }
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::BufferScrambler, definition, init);
    registerNodeData<Data>(tables, NodeType::BufferScrambler, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::buffer_scrambler
