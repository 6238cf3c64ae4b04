#pragma once
// Audio Out and Audio In: where a patch meets the device's channels. Each carries one
// setting, the channel choice (a stereo pair or one mono channel), offered from the
// channels the device has and no other node of the same kind has claimed this frame.
#include <array>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::audio {

inline constexpr size_t channel_choice_count = 24;
// "1-2 Stereo" ... "15-16 Stereo", then "1 Mono" ... "16 Mono", indexed by channel code.
extern const std::array<std::string_view, channel_choice_count> channel_labels;

// The option record both node kinds (and audio track nodes) begin with.
struct ChannelOptions {
    const std::string_view* labels[channel_choice_count] = {};
    uint64_t option_count = 0;
    int32_t channel = 0;
    uint32_t selected = 0;  // the drop-down row showing `channel`; what the drop-down edits
    int32_t values[channel_choice_count] = {};
};

struct OutputState {
    uint64_t private_buffer = 0;  // the node's copy of its input for the block
    ChannelOptions options;
};
using InputState = ChannelOptions;

// Which node of a kind claimed each channel code in the current GUI frame (main thread).
struct ChannelOwners {
    uint16_t owner[channel_choice_count];
    uint32_t frame_stamp = UINT32_MAX;
    uint32_t frame = 0;  // advanced once per GUI frame by the node refresh pass
    void clear() {
        for (uint16_t& o : owner) o = 0xFFFF;
    }
};
extern ChannelOwners output_pair_owners;
extern ChannelOwners input_pair_owners;

// Device input channels of the current block, filled by the audio callback (audio thread).
inline constexpr size_t input_buffer_frames = 1024;
extern float input_buffers[16][input_buffer_frames];

// Rebuilds the offered choices: pairs the device has, then mono channels, skipping
// those another node of the kind claimed. Main thread.
void buildFilteredOptions(ChannelOptions& options, uint16_t node_id, uint32_t channel_count,
                          const ChannelOwners& owners);
namespace audio_output {
void buildFilteredOptions(OutputState& state, uint16_t node_id);
}
namespace audio_input {
void buildFilteredOptions(InputState& state, uint16_t node_id);
}
// The per-frame refresh of either kind (claims, selection, option list).
void refreshChannelChoice(ChannelOptions& options, uint16_t node_id, ChannelOwners& owners, uint32_t channel_count);

Result<Node> initAudioOutput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initAudioInput(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::audio
