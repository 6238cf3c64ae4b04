/*
 * Implements the two nodes that link a patch to device channels, and the channel choice they
 * share. On the main thread refreshChannelChoice turns the drop-down row into a channel code,
 * claims that code for the frame and rebuilds the list; processInput reads the code on the audio
 * thread to pick device buffers. processOutput copies its input to a private buffer without
 * looking at the code. The init functions build ports and state, and registerNodes ties them to
 * their definitions and saved fields.
 */
#include "graph/nodes/audio/audio_io.h"

#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::audio {

// Code k below 8 means zero-based channels 2k and 2k+1; code 8+j means channel j. processInput
// decodes the same layout and the code is what gets saved, so reordering labels would make
// existing choices name other channels.
const std::array<std::string_view, channel_choice_count> channel_labels = {
    "1-2 Stereo", "3-4 Stereo", "5-6 Stereo", "7-8 Stereo", "9-10 Stereo", "11-12 Stereo", "13-14 Stereo",
    "15-16 Stereo", "1 Mono",   "2 Mono",     "3 Mono",     "4 Mono",     "5 Mono",      "6 Mono",
    "7 Mono",       "8 Mono",   "9 Mono",     "10 Mono",    "11 Mono",    "12 Mono",     "13 Mono",
    "14 Mono",      "15 Mono",  "16 Mono",
};

ChannelOwners output_pair_owners;
ChannelOwners input_pair_owners;
float input_buffers[16][input_buffer_frames] = {};

namespace {

constexpr PortDef output_ports[] = {inputPort("Audio Out", 1.5f, SignalKind::Audio, 0)};
constexpr PortDef input_ports[] = {outputPort("Audio In", 1.5f, SignalKind::Audio, 0)};
constexpr ParamDef channel_params[] = {
    {.key = "channel",
     .kind = ParamDefKind::Dropdown,
     .payload = {.options = channel_labels},
     .placed = true,
     .rect = ParamRect{0, 0, 5, 2}},
};

constexpr NodeDef output_definition{
    .name = "Audio Out",
    .description = "Audio Output",
    .flags = node_flags::Audio,
    .ports = output_ports,
    .params = channel_params,
    .width = 5,
    .height = 2,
};
constexpr NodeDef input_definition{
    .name = "Audio In",
    .description = "Audio Input",
    .flags = node_flags::Audio,
    .ports = input_ports,
    .params = channel_params,
    .width = 5,
    .height = 2,
};

// OutputState nests its options behind `private_buffer`, so the two offsets are added; InputState
// is the options record itself and needs one. Only the code is described here: labels, values and
// row are rebuilt at run time.
constexpr json::FieldDesc output_fields[] = {
    json::field<int32_t>("channel", offsetof(OutputState, options) + offsetof(ChannelOptions, channel)),
};
constexpr json::FieldDesc input_fields[] = {JSON_FIELD(ChannelOptions, channel)};

// When the channel is not on offer the row falls back to 0, and `channel` itself stays untouched.
void selectChannel(ChannelOptions& options) {
    options.selected = 0;
    for (uint64_t i = 0; i < options.option_count; ++i) {
        if (options.values[i] == options.channel) {
            options.selected = uint32_t(i);
            return;
        }
    }
}

void processOutput(Node& node) {
    OutputState& state = node.data<OutputState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const AudioBuffer out = pool.audio(state.private_buffer);
    const Port& in = node.inputs[0];
    if (in.connection_count == 0) {
        // Without a source the private buffer must be cleared, or it would still hold an earlier
        // block's audio.
        std::memset(out.left, 0, n * sizeof(float));
        std::memset(out.right, 0, n * sizeof(float));
        return;
    }
    const AudioBuffer src = pool.audio(in.buffer_index);
    std::memcpy(out.left, src.left, n * sizeof(float));
    std::memcpy(out.right, src.right, n * sizeof(float));
}

void deinitOutput(Node& node) {
    OutputState& state = node.data<OutputState>();
    node.pool->freeBuffer(SignalKind::Audio, state.private_buffer);
    state.private_buffer = 0;
}

void processInput(Node& node) {
    const InputState& state = node.data<InputState>();
    SignalDataPool& pool = *node.pool;
    const uint64_t n = std::min<uint64_t>(pool.blockLength(), input_buffer_frames);
    const AudioBuffer out = pool.audio(node.outputs[0].buffer_index);
    // Loaded once, so the range checks and the indexing see the same code even if the main thread
    // stores a new one meanwhile. The const_cast is there because atomic_ref is used on a
    // non-const object.
    const int32_t c = std::atomic_ref(const_cast<int32_t&>(state.channel)).load(std::memory_order_relaxed);
    // Only the codes the node knows read the device; any other gives silence.
    if (c >= 0 && c <= 7) {
        // Code 2 copies rows 4 and 5, the "5-6 Stereo" pair.
        std::memcpy(out.left, input_buffers[2 * c], n * sizeof(float));
        std::memcpy(out.right, input_buffers[2 * c + 1], n * sizeof(float));
    } else if (c >= 8 && c <= 23) {
        // Code 10 copies row 2, "3 Mono", to both sides.
        std::memcpy(out.left, input_buffers[c - 8], n * sizeof(float));
        std::memcpy(out.right, input_buffers[c - 8], n * sizeof(float));
    } else {
        std::memset(out.left, 0, n * sizeof(float));
        std::memset(out.right, 0, n * sizeof(float));
    }
}

}  // namespace

void buildFilteredOptions(ChannelOptions& options, uint16_t node_id, uint32_t n, const ChannelOwners& owners) {
    options.option_count = 0;
    auto offer = [&](int32_t code) {
        const uint16_t owner = owners.owner[code];
        // 0xFFFF marks an unclaimed code. A node's own claim does not hide the code from it, so
        // its current choice stays in its list.
        if (owner != 0xFFFF && owner != node_id) return;
        options.labels[options.option_count] = &channel_labels[code];
        options.values[options.option_count] = code;
        ++options.option_count;
    };
    for (int32_t k = 0; k < 8; ++k) {
        // A pair needs both its channels: with n = 3, pair 0 passes (3 > 1) and pair 1 fails (3 >
        // 3), while mono codes 8, 9 and 10 are offered below. The two loops add at most 8 + 16
        // rows, which is exactly what the arrays hold.
        if (n > uint32_t(2 * k + 1)) offer(k);
    }
    for (int32_t j = 0; j < 16; ++j) {
        if (n >= uint32_t(j + 1)) offer(8 + j);
    }
}

namespace audio_output {
void buildFilteredOptions(OutputState& state, uint16_t node_id) {
    audio::buildFilteredOptions(state.options, node_id, engine_output_channels.load(std::memory_order_relaxed),
                                output_pair_owners);
}
}  // namespace audio_output
namespace audio_input {
void buildFilteredOptions(InputState& state, uint16_t node_id) {
    audio::buildFilteredOptions(state, node_id, engine_input_channels.load(std::memory_order_relaxed),
                                input_pair_owners);
}
}  // namespace audio_input

void refreshChannelChoice(ChannelOptions& options, uint16_t node_id, ChannelOwners& owners, uint32_t channel_count) {
    // The first node refreshed in a frame drops the previous frame's claims; later nodes see the
    // stamp match and add to the same table.
    if (owners.frame_stamp != owners.frame) {
        owners.clear();
        owners.frame_stamp = owners.frame;
    }
    int32_t channel = options.channel;
    // The drop-down edits only the row, so the row is translated through last time's `values`
    // before the rebuild below replaces them.
    if (options.selected < options.option_count) channel = options.values[options.selected];
    if (channel >= 0 && channel < int32_t(channel_choice_count)) owners.owner[channel] = node_id;
    buildFilteredOptions(options, node_id, channel_count, owners);
    if (options.option_count > 0) {
        bool found = false;
        for (uint64_t i = 0; i < options.option_count; ++i) {
            if (options.values[i] == channel) {
                options.selected = uint32_t(i);
                found = true;
                break;
            }
        }
        // The device no longer has the chosen channel, so the first choice on offer replaces it.
        if (!found) {
            options.selected = 0;
            channel = options.values[0];
        }
    } else {
        // With nothing on offer `channel` keeps its value, so the choice survives until channels
        // appear again.
        options.selected = 0;
    }
    // Pairs with the atomic load in processInput. Relaxed order is enough because the audio thread
    // reads no other field of the options there.
    std::atomic_ref(options.channel).store(channel, std::memory_order_relaxed);
}

Result<Node> initAudioOutput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, output_ports); !built) return std::unexpected(built.error());
    auto state = allocateState<OutputState>(arena);
    if (!state) return std::unexpected(state.error());
    // The buffer is the last step that can fail, so no error path has to give it back;
    // deinitOutput frees it later.
    auto buffer = pool.allocateBuffer(SignalKind::Audio);
    if (!buffer) return std::unexpected(buffer.error());
    (*state)->private_buffer = *buffer;
    audio_output::buildFilteredOptions(**state, id);
    selectChannel((*state)->options);
    node.state = *state;
    node.process = processOutput;
    node.deinit = deinitOutput;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::AudioOutput);
    return node;
}

// Takes no pool buffer of its own, since processInput writes straight to the output port's buffer;
// hence no deinit is set.
Result<Node> initAudioInput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, input_ports); !built) return std::unexpected(built.error());
    auto state = allocateState<InputState>(arena);
    if (!state) return std::unexpected(state.error());
    audio_input::buildFilteredOptions(**state, id);
    selectChannel(**state);
    node.state = *state;
    node.process = processInput;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::AudioInput);
    return node;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::AudioOutput, output_definition, initAudioOutput);
    tables.add(NodeType::AudioInput, input_definition, initAudioInput);
    registerNodeData<OutputState>(tables, NodeType::AudioOutput, output_fields);
    registerNodeData<InputState>(tables, NodeType::AudioInput, input_fields);
}

}  // namespace graph::nodes::audio
