#pragma once
// Attenuverter (out = offset + amount x in, amount -2..2, offset -1..1), Attenuator
// (out = amount x in, amount 0..1) and Attenuverter Poly (the attenuverter rule on every
// element of an audio or control list, into the node's own buffers). The mono types'
// generic ports take audio or control; their parameters have modulation inputs and are
// read per frame.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::control::attenuverter {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_amount_mod = 1;
inline constexpr uint8_t input_offset_mod = 2;
inline constexpr size_t voice_count = 16;

// The record of the Attenuverter and of the Attenuverter Poly.
struct AttenuverterData {
    ModParam amount = ModParam::make(1.0f, -2.0f, 2.0f);
    ModParam offset = ModParam::make(0.0f, -1.0f, 1.0f);
};

struct AttenuatorData {
    ModParam amount = ModParam::make(1.0f, 0.0f, 1.0f);
};

struct AttenuverterPolyState {
    AttenuverterData params;  // no modulation inputs
    uint64_t audio_buffers[voice_count] = {};    // audio pool indices, owned from init to deinit
    uint64_t control_buffers[voice_count] = {};  // control pool indices, owned from init to deinit
};

Result<Node> initAttenuverter(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
Result<Node> initAttenuator(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void processAttenuverter(Node& node);  // audio thread
void processAttenuator(Node& node);    // audio thread

Result<Node> initPoly(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void processPoly(Node& node);  // audio thread
void deinitPoly(Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::control::attenuverter
