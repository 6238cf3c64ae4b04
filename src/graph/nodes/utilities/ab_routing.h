#pragma once
// What the two switches and the two gates share: the switch record, the per-frame
// selection (a switch flips on each rising edge of Ctrl; a gate follows its level) and
// the per-kind merge (A or B to Out) and split (In to A or B).
//
// Audio, control and gate signals are routed frame by frame. Integer signals are too
// when `integer_per_frame` is set (the 2->1 Switch); otherwise, like lists, the whole
// block follows the selection of the last frame.
#include <cstdint>
#include <span>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/registry/node_def.h"
#include "graph/core/pools.h"
#include "graph/core/signal_kind.h"

namespace json {
struct FieldDesc;
}

namespace graph::nodes::utilities::ab_routing {

// The two switches' record (and the Flip Flop's): the remembered path and the Ctrl
// level of the previous frame.
struct SwitchData {
    bool state = false;         // false: A, true: B; saved
    uint8_t ctrl_was_high = 0;  // not saved
};
extern const json::FieldDesc switch_data_fields[1];

// Flips `data.state` on each rising edge of `ctrl` (low bit); sel[f] is the state
// after frame f's edge.
void toggleFrames(SwitchData& data, const uint8_t* ctrl, uint8_t* sel, uint64_t frames);
// sel[f] = 1 where the gate is high: any non-zero byte for control and gate signals,
// the low bit for the other kinds.
void gateFrames(const uint8_t* gate, SignalKind kind, uint8_t* sel, uint64_t frames);

// Out = B where selected, else A.
void merge(SignalDataPool& pool, SignalKind kind, uint64_t a, uint64_t b, uint64_t out, const uint8_t* sel,
           bool integer_per_frame, uint64_t frames);
// B = In and A = silent where selected; A = In and B = silent elsewhere.
void split(SignalDataPool& pool, SignalKind kind, uint64_t in, uint64_t a, uint64_t b, const uint8_t* sel,
           bool integer_per_frame, uint64_t frames);
// Silence, zeros, a low gate or an empty list, by kind.
void clearOutput(SignalDataPool& pool, SignalKind kind, uint64_t index, uint64_t frames);

// How a switch or gate picks A or B from its first input (Ctrl or Gate).
enum class Selection : uint8_t {
    toggle,  // a switch: flips on each rising edge; keeps a SwitchData record
    gate,    // a gate: follows the level; keeps no record
};

// The init of every switch and gate: ports from `ports`, a SwitchData record when
// `selection` toggles.
Result<Node> initNode(uint16_t id, allocators::MemorySource& arena, SignalDataPool& pool,
                      std::span<const PortDef> ports, NodeType type, ProcessFn process, Selection selection);

// One block of a 1->2 node (inputs: selector, In; outputs: A, B). Audio thread.
void processSplit(Node& node, Selection selection);
// One block of a 2->1 node (inputs: selector, A, B; output: Out). Audio thread.
void processMerge(Node& node, Selection selection, bool integer_per_frame);

// The kinds a switch or gate routes.
constexpr bool routable(SignalKind kind) {
    switch (kind) {
        case SignalKind::Audio:
        case SignalKind::Control:
        case SignalKind::Gate:
        case SignalKind::Integer:
        case SignalKind::AudioList:
        case SignalKind::ControlList:
        case SignalKind::GateList:
        case SignalKind::IntegerList:
            return true;
        default:
            return false;
    }
}

}  // namespace graph::nodes::utilities::ab_routing
