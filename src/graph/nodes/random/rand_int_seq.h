#pragma once
// Weighted Random: on each rising clock edge picks one of eight integer values, slot k
// with a chance proportional to its weight. Follows the global clock while "Clock" has
// no cable.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::random::rand_int_seq {

inline constexpr uint8_t input_clock = 0;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t slot_count = 8;

struct RandIntSeqData {
    ModParam probabilities[slot_count] = {
        ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1),
        ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1), ModParam::make(1, 0, 1),
    };
    ModIntParam values[slot_count] = {
        ModIntParam::make(0, 0, 127), ModIntParam::make(1, 0, 127), ModIntParam::make(2, 0, 127),
        ModIntParam::make(3, 0, 127), ModIntParam::make(4, 0, 127), ModIntParam::make(5, 0, 127),
        ModIntParam::make(6, 0, 127), ModIntParam::make(7, 0, 127),
    };
    int16_t value = 0;          // the held output
    uint8_t previous_clock = 0;  // the last clock byte of the previous block
};

// The slot a draw r in [0, 1) chooses among the weights (each clamped to [0, 1], NaN as
// 0), or none when no weight is above 0.
std::optional<size_t> chooseSlot(const RandIntSeqData& data, float r);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::random::rand_int_seq
