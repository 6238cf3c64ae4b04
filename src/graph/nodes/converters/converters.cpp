/*
 * Gathers the converter nodes into one registration step and holds the init helper for those
 * without state. Each converter first adds its own definition; afterwards a shared pass sets the
 * batch entries for most of them.
 */
#include "graph/nodes/converters/converters.h"

#include "graph/registry/node_tables.h"
#include "graph/nodes/converters/audio_to_control.h"
#include "graph/nodes/converters/change_detect.h"
#include "graph/nodes/converters/control_to_audio.h"
#include "graph/nodes/converters/control_to_gate.h"
#include "graph/nodes/converters/control_to_integer.h"
#include "graph/nodes/converters/gate_to_control.h"
#include "graph/nodes/converters/pitch_to_frequency.h"
#include "graph/nodes/converters/pitch_to_frequency_poly.h"

namespace graph::nodes::converters {

// Only reorders the arguments for initStatelessNode; its result, error included, is passed on as
// it is.
Result<Node> initStateless(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                           std::span<const PortDef> ports, ProcessFn process) {
    return initStatelessNode(type, ports, process, id, arena, pool);
}

// The poly pitch converter is registered but left out of the loop below, so its batch entries stay
// as its own registration leaves them.
void registerNodes(NodeTables& tables) {
    audio_to_control::registerNodes(tables);
    control_to_audio::registerNodes(tables);
    gate_to_control::registerNodes(tables);
    control_to_gate::registerNodes(tables);
    control_to_integer::registerNodes(tables);
    change_detect::registerNodes(tables);
    pitch_to_frequency::registerNodes(tables);
    pitch_to_frequency_poly::registerNodes(tables);
    // Each reads its input and writes its output in one pass over the block and touches
    // nothing else: they wait in the plan's runs beside the nodes they stand between.
    for (const NodeType type : {NodeType::AudioToControl, NodeType::ControlToAudio, NodeType::GateToControl,
                                NodeType::ControlToGate, NodeType::ControlToInteger, NodeType::ChangeDetect,
                                NodeType::Pitch2Frequency}) {
        // Change Detect qualifies although it keeps state, because that state belongs to the
        // single node. A converter that shared data with other nodes would not belong in this
        // list.
        tables.process_batch[toIndex(type)] = processEachInTurn;
        tables.self_contained[toIndex(type)] = true;
    }
}

}  // namespace graph::nodes::converters
