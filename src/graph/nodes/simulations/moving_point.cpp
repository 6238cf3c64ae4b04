/*
 * Builds and registers the nodes whose state is one moving point, taking all that differs between
 * the types from the MovingPointType passed in.
 */
#include "graph/nodes/simulations/moving_point.h"

#include "graph/registry/node_tables.h"

namespace graph::nodes::simulations {

Result<Node> initMovingPoint(const MovingPointType& kind, ProcessFn process, uint16_t id,
                             allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    // The parameter list is empty because the definition's ports already include the three
    // modulation inputs.
    return makeSimulation<MovingPointState>(kind.type, kind.definition->ports, {}, process, id, arena, pool,
                                            [&](MovingPointState& state) -> Status {
                                                // Comes before the binding: assigning the whole
                                                // record afterwards would overwrite what was bound
                                                // in its ModParams.
                                                state.params = kind.defaults;
                                                bindModInput(state.params.speed, input_speed);
                                                // Inputs 1 and 2, the places movingPointPorts gives
                                                // the second and third parameters.
                                                bindModInput(state.params.second, input_speed + 1);
                                                bindModInput(state.params.third, input_speed + 2);
                                                restartMovingPoint(state, kind);
                                                return {};
                                            });
}

void registerMovingPoint(NodeTables& tables, const MovingPointType& kind, NodeInitFn init) {
    tables.add(kind.type, *kind.definition, init);
    tables.self_contained[toIndex(kind.type)] = true;
    // The offset finds the record inside the state, while the offsets in `kind.fields` count from
    // the record's own start.
    registerNodeData<MovingPointParams>(tables, kind.type, kind.fields, offsetof(MovingPointState, params),
                                        &kind.defaults);
}

}  // namespace graph::nodes::simulations
