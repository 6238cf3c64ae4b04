/*
 * Pushes graph edits onto the command ring and finds, by table lookup, the node type bridging two
 * signal kinds.
 */
#include "graph/core/commands.h"

#include "graph/registry/node_type.h"

namespace graph {

bool postGraphCommand(CommandRing& ring, GraphCommand command) { return ring.push(command); }

uint16_t converterFor(uint8_t source_kind, uint8_t target_kind) {
    // Only the low four bits count, so 0x13 is matched as 3.
    const uint8_t s = source_kind & 0x0F;
    const uint8_t t = target_kind & 0x0F;
    struct Row {
        uint8_t source, target;
        NodeType converter;
    };
    static constexpr Row table[] = {
        {2, 3, NodeType::AudioToControl}, {3, 2, NodeType::ControlToAudio},     {3, 4, NodeType::ControlToGate},
        {3, 5, NodeType::ControlToInteger}, {4, 3, NodeType::GateToControl},    {5, 3, NodeType::Pitch2Frequency},
        {7, 2, NodeType::ListSum},        {8, 3, NodeType::ListSum},            {9, 4, NodeType::ListSum},
        {10, 5, NodeType::ListSum},       {10, 8, NodeType::Pitch2FrequencyPoly},
    };
    // Direction matters: (2, 3) gives AudioToControl, (3, 2) gives ControlToAudio; an unlisted
    // pair ends at 0.
    for (const Row& row : table) {
        if (row.source == s && row.target == t) return toIndex(row.converter);
    }
    return 0;
}

}  // namespace graph
