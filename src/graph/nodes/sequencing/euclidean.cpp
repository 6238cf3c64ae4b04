/*
 * Turns a clock gate into a rhythm gate that spreads a number of hits evenly over a cycle of up to
 * max_steps steps. On the audio side, process bounds the three parameters, has buildPattern refill
 * the step table when one of them changes, then walks the block frame by frame, moving the
 * position on clock edges and gating the clock by the table. Position, clock level and table live
 * in Data, so a cycle carries on across blocks.
 */
#include "graph/nodes/sequencing/euclidean.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::sequencing::euclidean {

namespace {

constexpr PortDef ports[] = {
    inputPort("Clk", 1.0f, SignalKind::Gate),
    inputPort("Rst", 2.0f, SignalKind::Gate),
    outputPort("Out", 1.25f, SignalKind::Gate),
};

constexpr ModInputDef integer_mod{side_left, kindByte(SignalKind::Integer)};
constexpr ParamDef params[] = {
    {.key = "steps", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Steps",
     .rect = ParamRect{0, 0, 2, 2.5f}, .mod_input = integer_mod},
    {.key = "hits", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Hits",
     .rect = ParamRect{2, 0, 2, 2.5f}, .mod_input = integer_mod},
    {.key = "rotation", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Rot",
     .rect = ParamRect{4, 0, 2, 2.5f}, .mod_input = integer_mod},
};

// Only the three parameters are listed, not the play position, clock level or pattern; process
// derives the pattern from them.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, steps),
    NODE_PARAM(Data, hits),
    NODE_PARAM(Data, rotation),
};

constexpr NodeDef definition{
    .name = "Euclidean",
    .description = "Euclidean rhythm generator \xE2\x80\x94 distributes hits evenly across steps",
    .flags = node_flags::Sequencer,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 2.5f,
};

}  // namespace

// Each step adds hits to an accumulator, and a step that brings it to steps or more becomes a hit
// and takes steps off. With 8 steps, 3 hits and no rotation it hits steps 2, 5 and 7; rotation 1
// moves these to 3, 6 and 0. Rotation must not be negative, or the index could be too.
void buildPattern(int32_t steps, int32_t hits, int32_t rotation, bool (&pattern)[max_steps]) {
    std::fill(std::begin(pattern), std::end(pattern), false);
    if (steps <= 0 || steps > max_steps || hits < 1) return;
    int32_t accumulator = 0;
    int32_t k = rotation;
    for (int32_t i = 0; i < steps; ++i, ++k) {
        accumulator += hits;
        if (accumulator >= steps) {
            pattern[k % steps] = true;
            accumulator -= steps;
        }
    }
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->steps, input_steps_mod);
    bindModInput((*data)->hits, input_hits_mod);
    bindModInput((*data)->rotation, input_rotation_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Euclidean);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.steps.check(node);
    data.hits.check(node);
    data.rotation.check(node);
    // Stored values outside their ranges (files are not range-checked) are bounded here,
    // so the step count stays 1 to 32 and every pattern index below it.
    const int32_t s = std::clamp(data.steps.block(), 1, max_steps);
    // No more hits than steps keeps the accumulator below the step count after each subtraction.
    const int32_t h = std::clamp(data.hits.block(), 0, s);
    const int32_t r = std::clamp(data.rotation.block(), 0, s - 1);
    if (s != data.cached_steps || h != data.cached_hits || r != data.cached_rotation) {
        buildPattern(s, h, r, data.pattern);
        data.cached_steps = s;
        data.cached_hits = h;
        data.cached_rotation = r;
    }

    uint8_t* out = pool.gate(node.outputs[output_out].buffer_index);
    const bool has_clock = node.inputs[input_clock].connection_count > 0;
    const bool has_reset = node.inputs[input_reset].connection_count > 0;
    const uint8_t* clock = clock::gateInput(node, input_clock);
    const uint8_t* reset = clock::gateInput(node, input_reset);
    // The stored position may lie past a shortened cycle. The modulo keeps it inside the table,
    // whose entries beyond the step count are false, so output stays low until the next edge wraps
    // it: from 12 with 8 steps, to 5.
    uint64_t position = data.position % uint64_t(max_steps);
    bool was_high = data.clock_was_high;
    for (uint64_t i = 0; i < frames; ++i) {
        if (has_reset) {
            // Frame 0 looks at the level (a reset held high returns to step 0 every block).
            if (i == 0 ? reset[0] == 1 : clock::isRising(reset[i], reset[i - 1])) position = 0;
        }
        if (!has_clock) {
            out[i] = 0;
            continue;
        }
        const uint8_t c = clock[i];
        const bool high = has_reset ? clock::isHigh(c) : c == 1;
        if (high && !was_high) {
            // The position moves before it is read, so the first edge after a reset plays step 1
            // when there are several steps.
            position = (position + 1) % uint64_t(s);
            out[i] = data.pattern[position] ? 1 : 0;
        } else {
            // Between edges the output follows the clock's width on a hit step.
            out[i] = c != 0 && data.pattern[position] ? 1 : 0;
        }
        was_high = c != 0;
    }
    data.position = position;
    // Without a clock the level is forgotten, so one connected while high counts as an edge.
    data.clock_was_high = has_clock ? was_high : false;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Euclidean, definition, init);
    registerNodeData<Data>(tables, NodeType::Euclidean, data_fields);
}

}  // namespace graph::nodes::sequencing::euclidean
