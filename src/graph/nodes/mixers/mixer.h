#pragma once
// Mixer: eight stereo channels with volume, balance, mute and solo, and a master
// volume. MiniMixer: four channels with volume and a master volume. Both read their
// set values only; neither has modulation inputs.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::mixers::mixer {

inline constexpr size_t mixer_channels = 8;
inline constexpr size_t mini_mixer_channels = 4;

inline constexpr ModParam mixer_volume = ModParam::make(1.0f, 0.0f, 1.2f);
inline constexpr ModParam mixer_pan = ModParam::make(0.0f, -1.0f, 1.0f);
inline constexpr ModToggle mixer_switch = ModToggle::make(false);

constexpr ModParam miniVolume() {
    ModParam volume = ModParam::make(1.0f, 0.0f, 1.0f);
    volume.default_value = 0.8f;  // a fresh node starts at 1.0; reset goes to 0.8
    return volume;
}
inline constexpr ModParam mini_volume = miniVolume();

// Plain arrays: the saved record names each one as a whole ("volumes", "mutes", ...).
struct Data {
    ModParam volumes[mixer_channels] = {mixer_volume, mixer_volume, mixer_volume, mixer_volume,
                                        mixer_volume, mixer_volume, mixer_volume, mixer_volume};
    ModParam pans[mixer_channels] = {mixer_pan, mixer_pan, mixer_pan, mixer_pan,
                                     mixer_pan, mixer_pan, mixer_pan, mixer_pan};
    ModToggle mutes[mixer_channels] = {mixer_switch, mixer_switch, mixer_switch, mixer_switch,
                                       mixer_switch, mixer_switch, mixer_switch, mixer_switch};
    ModToggle solos[mixer_channels] = {mixer_switch, mixer_switch, mixer_switch, mixer_switch,
                                       mixer_switch, mixer_switch, mixer_switch, mixer_switch};
    ModParam master_volume = mixer_volume;
};

struct MiniData {
    ModParam volumes[mini_mixer_channels] = {mini_volume, mini_volume, mini_volume, mini_volume};
    ModParam master_volume = ModParam::make(1.0f, 0.0f, 1.2f);
};

static_assert(sizeof(Data) <= node_arena_size && sizeof(MiniData) <= node_arena_size);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

Result<Node> initMini(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void processMini(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::mixers::mixer
