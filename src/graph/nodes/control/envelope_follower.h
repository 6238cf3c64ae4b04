#pragma once
// Env Follower: the level of an audio signal (the mean of its channels, rectified) as a
// control envelope, rising with the attack time constant and falling with the release.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::control::envelope_follower {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_attack_mod = 1;
inline constexpr uint8_t input_release_mod = 2;
inline constexpr uint8_t output_env = 0;

struct EnvFollowerState {
    ModParam attack = ModParam::make(0.01f, 0.001f, 0.5f);  // seconds
    ModParam release = ModParam::make(0.1f, 0.001f, 2.0f);  // seconds
    float envelope = 0;  // not saved
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::control::envelope_follower
