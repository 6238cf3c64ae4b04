#pragma once
// Detune: a frequency control value (x stands for 20 Hz x 1000^x) shifted by a number of
// cents, which in that convention is the addition of cents x cent_step; the result is
// kept in 0..1. Detune Poly shifts every element of a control list into the node's own
// buffers.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::control::detune {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_cents_mod = 1;
inline constexpr size_t voice_count = 16;
// 1 / (1200 x log2(1000)): one cent as a Freq control step.
inline constexpr float cent_step = float(1.0 / (1200.0 * 9.965784284662087));

// The record of both types.
struct DetuneData {
    ModParam cents = ModParam::make(0.0f, -100.0f, 100.0f);
};

struct DetunePolyState {
    DetuneData params;
    uint64_t element_buffers[voice_count] = {};  // control pool indices, owned from init to deinit
};

struct Mono {
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
};

struct Poly {
    static Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
    static void process(Node& node);  // audio thread
    static void deinit(Node& node);
};

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::control::detune
