/*
 * Shifts gates in time by writing the input into a ring of past frames and reading it back a drawn
 * number of frames later. Each rising edge draws a new delay, which then holds until the next one.
 * The ring, write position, delay and last input level stay in Data between blocks, so a delayed
 * gate can come out in a later block than it went in.
 */
#include "graph/nodes/gate/humanizer.h"

#include <cmath>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::gate::humanizer {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Gate),
};

constexpr ParamDef params[] = {
    {.key = "amount",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .label = "",
     .rect = ParamRect{0.25f, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

constexpr json::FieldDesc data_fields[] = {NODE_PARAM(Data, amount)};

constexpr NodeDef definition{
    .name = "Humanizer",
    .description = "Adds random timing jitter to gate signals for a more human feel",
    .flags = node_flags::Gate,
    .ports = ports,
    .params = params,
    .width = 2.5f,
    .height = 2.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    // Passing the parameter table as well adds the amount's modulation port, which has to land at
    // input_amount_mod, right after In.
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->amount, input_amount_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Humanizer);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.amount.check(node);
    float amount = data.amount.block();
    const Port& in_port = node.inputs[input_in];
    if (in_port.connection_count == 0) return;  // "Out" keeps what it last held

    // A stored amount outside 0..1 (files are not range-checked) is bounded here.
    amount = amount > 1.0f ? 1.0f : (amount > 0.0f ? amount : 0.0f);
    // At amount 1 and 48,000 Hz this is 2,400 frames; at 96,000 Hz it would be 4,800, which the
    // next line limits to 4,095.
    const float longest = std::floor(amount * 0.05f * clock::clockSampleRate());
    const uint64_t max_draw = longest >= float(max_delay) ? max_delay : uint64_t(longest);

    const uint8_t* in = pool.gate(in_port.buffer_index);
    uint8_t* out = pool.gate(node.outputs[output_out].buffer_index);
    uint64_t write = data.write_index & (line_length - 1);
    uint64_t delay = data.delay > max_delay ? max_delay : data.delay;
    uint8_t previous = data.previous_input;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t s = in[i];
        if (clock::isRising(s, previous)) {
            if (max_draw > 0) {
                const uint32_t x = random::shared_rng_state.next();
                // The low 16 bits become a fraction below 1, and the + 1 lets the longest delay be
                // drawn too. With max_draw 2,400, a value of 32,768 gives 0.5 x 2,401, cut to
                // 1,200 frames.
                delay = uint64_t(double(x % 65536u) / 65536.0 * double(max_draw + 1));
                if (delay > max_draw) delay = max_draw;
            } else {
                delay = 0;
            }
        }
        previous = s;
        // The frame is stored before the read, so a delay of 0 returns the current input.
        data.line[write] = s;
        // The mask wraps the unsigned difference back into the ring, which requires line_length to
        // be a power of two: write 2 with delay 5 reads slot 4,093.
        out[i] = data.line[(write - delay) & (line_length - 1)];
        write = (write + 1) & (line_length - 1);
    }
    data.write_index = write;
    data.delay = delay;
    data.previous_input = previous;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Humanizer, definition, init);
    registerNodeData<Data>(tables, NodeType::Humanizer, data_fields);
}

}  // namespace graph::nodes::gate::humanizer
