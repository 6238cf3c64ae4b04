#pragma once
// Mixer: eight stereo channels with volume, balance, mute and solo, and a master
// volume. MiniMixer: four channels with volume and a master volume. Both read their
// set values only; neither has modulation inputs.
#include <array>
#include <cstdint>

#include "error.h"
#include "graph/mod_param.h"
#include "graph/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::mixers::mixer {

inline constexpr size_t mixer_channels = 8;
inline constexpr size_t mini_mixer_channels = 4;

template <typename T, size_t N>
constexpr std::array<T, N> filled(T value) {
    std::array<T, N> items{};
    for (T& item : items) item = value;
    return items;
}

constexpr ModParam miniVolume() {
    ModParam volume = ModParam::make(1.0f, 0.0f, 1.0f);
    volume.default_value = 0.8f;  // a fresh node starts at 1.0; reset goes to 0.8
    return volume;
}

struct Data {
    std::array<ModParam, mixer_channels> volumes = filled<ModParam, mixer_channels>(ModParam::make(1.0f, 0.0f, 1.2f));
    std::array<ModParam, mixer_channels> pans = filled<ModParam, mixer_channels>(ModParam::make(0.0f, -1.0f, 1.0f));
    std::array<ModToggle, mixer_channels> mutes = filled<ModToggle, mixer_channels>(ModToggle::make(false));
    std::array<ModToggle, mixer_channels> solos = filled<ModToggle, mixer_channels>(ModToggle::make(false));
    ModParam master_volume = ModParam::make(1.0f, 0.0f, 1.2f);
};

struct MiniData {
    std::array<ModParam, mini_mixer_channels> volumes = filled<ModParam, mini_mixer_channels>(miniVolume());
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
