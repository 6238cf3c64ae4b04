#include "graph/nodes/simulations/moving_point.h"

#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"

namespace graph::nodes::simulations {

Result<Node> initMovingPoint(const MovingPointType& kind, ProcessFn process, uint16_t id,
                             allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, kind.definition->ports); !built)
        return std::unexpected(built.error());
    auto made = allocateState<MovingPointState>(arena);
    if (!made) return std::unexpected(made.error());
    MovingPointState& state = **made;
    state.params = kind.defaults;
    bindModInput(state.params.speed, input_speed);
    bindModInput(state.params.second, input_speed + 1);
    bindModInput(state.params.third, input_speed + 2);
    state.x = kind.x;
    state.y = kind.y;
    state.vx = kind.vx;
    state.vy = kind.vy;
    node.state = &state;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(kind.type);
    return node;
}

void registerMovingPoint(NodeTables& tables, const MovingPointType& kind, NodeInitFn init,
                         std::span<const json::FieldDesc> fields) {
    tables.add(kind.type, *kind.definition, init);
    tables.self_contained[toIndex(kind.type)] = true;
    registerNodeData<MovingPointParams>(tables, kind.type, fields, offsetof(MovingPointState, params), &kind.defaults);
}

}  // namespace graph::nodes::simulations
