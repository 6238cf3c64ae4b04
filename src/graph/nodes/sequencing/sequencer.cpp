/*
 * Runs three step sequencers that share one scheme: read the inputs frame by frame, compare them
 * with the levels of the previous frame, and move a stored position on rising edges. Pattern
 * values come from the node's Data, while the position and previous levels are worked on during a
 * block and kept there for the next, so an edge on a block boundary is neither missed nor counted
 * twice. Pitches are an offset added to a root that may change at any frame. A single registration
 * call adds all three node types.
 */
#include "graph/nodes/sequencing/sequencer.h"

#include <algorithm>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::sequencing {

namespace {

using clock::isFalling;
using clock::isRising;

// Takes a 64-bit sum so that root plus offset cannot overflow before it is bounded: 120 + 24 gives
// 127. The result fits a uint8_t, which the note events rely on.
inline int16_t clampPitch(int64_t p) { return int16_t(std::clamp<int64_t>(p, 0, 127)); }

}  // namespace

// --- Sequencer ---------------------------------------------------------------------------

namespace sequencer {

namespace {

// The order of the inputs, and of the outputs, must match the input_ and output_ constants in the
// header, which process uses as indices.
constexpr PortDef ports[] = {
    inputPort("Clock", 3.0f, SignalKind::Gate),
    inputPort("Root", 2.0f, SignalKind::Integer),
    inputPort("Reset", 1.0f, SignalKind::Gate),
    // The Steps knob's modulation input: hidden on the face until shown.
    inputPort("Steps", 4.0f, SignalKind::Integer, 6, false),
    outputPort("Gate", 3.0f, SignalKind::Gate),
    outputPort("Pitch", 2.0f, SignalKind::Integer),
    outputPort("Notes", 1.0f, SignalKind::Note),
};

constexpr ParamDef params[] = {
    {.key = "num_steps", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Steps",
     .rect = ParamRect{0, 0.25f, 2, 2.5f}},
};

// Each step is saved as a plain bool taken from the value inside its ModToggle. Position and edge
// state are not listed, so they are not saved with the pattern.
constexpr json::FieldDesc data_fields[] = {
    json::paramField<ModToggle[step_count], bool>("steps", offsetof(Data, steps), offsetof(ModToggle, value),
                                                  param_role::toggle),
    NODE_PARAM(Data, pitches),
    NODE_PARAM(Data, num_steps),
};

constexpr NodeDef definition{
    .name = "Sequencer",
    .description = "16-step note sequencer with pitch and gate outputs",
    .flags = node_flags::Sequencer,
    .ports = ports,
    .params = params,
    .width = 26,
    .height = 3,
};

}  // namespace

// The Node is returned by value but its state points into the arena, so the arena memory must last
// as long as the node. A failed port build or allocation is passed on to the caller.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->num_steps, input_steps);
    node.state = *data;
    node.process = process;
    node.onPause = onPause;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Sequencer);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.num_steps.check(node);
    // Clamped, not wrapped; a stored count outside 2..16 is bounded too.
    const uint64_t n = uint64_t(std::clamp(data.num_steps.block(), 2, int32_t(step_count)));

    // The pattern is read once per block.
    bool on[step_count];
    // The offsets are copied with the switches, so an edit made while the block runs is heard from
    // the next block on.
    int32_t offset[step_count];
    for (size_t k = 0; k < step_count; ++k) {
        on[k] = (loadRelaxed(data.steps[k].value) & 1) != 0;
        offset[k] = loadRelaxed(data.pitches[k].value);
    }
    const uint8_t* clock_in = clock::clockInput(node, input_clock);
    const int16_t* root = clock::rootInput(node, input_root);
    const uint8_t* reset = clock::resetInput(node, input_reset);
    uint8_t* gate = pool.gate(node.outputs[output_gate].buffer_index);
    int16_t* pitch = pool.integer(node.outputs[output_pitch].buffer_index);
    const Port& notes_port = node.outputs[output_notes];
    NoteBuffer* notes = nullptr;
    // Events are built only when something is connected. The buffer is cleared first, so the last
    // block's events are not sent again.
    if (notes_port.connection_count > 0) {
        notes = &pool.note(notes_port.buffer_index);
        notes->clear();
    }

    uint64_t position = data.position;
    // Bounded because it indexes offset[] from the first frame, before any clock edge has set it.
    uint64_t last_on = data.last_on_step % step_count;
    uint8_t prev_clock = data.prev_clock;
    uint8_t prev_reset = data.prev_reset;
    bool note_on = data.note_on;
    uint8_t last_pitch = data.last_pitch;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t c = clock_in[i];
        const uint8_t r = reset[i];
        uint64_t candidate;
        // A reset in the same frame as a clock edge makes step 0 the one handled. A reset without
        // an edge only moves position, and the following edge goes on to step 1.
        if (r == 1 && (prev_reset & 1) == 0) {
            position = 0;
            candidate = 0;
        } else {
            // The modulo also brings the position back after the step count was lowered: from step
            // 12 with n at 8, the next edge lands on step 5.
            candidate = (position + 1) % n;
        }
        const bool edge = isRising(c, prev_clock);
        bool step_on = false;
        if (edge) {
            position = candidate;
            step_on = on[position];
            if (step_on) last_on = position;
        }
        gate[i] = step_on ? 1 : 0;
        // Uses the last step that was on, so an off step holds the pitch instead of jumping to its
        // own offset. With root 60 and offset -5 the output stays 55 across off steps, yet still
        // follows Root.
        const int16_t p = clampPitch(int64_t(root[i]) + offset[last_on]);
        pitch[i] = p;
        if (notes) {
            const uint16_t frame = uint16_t(i);
            if (step_on) {
                // A note still held is ended first, at the pitch it was started with.
                if (note_on) notes->push({.frame = frame, .kind = note_off, .pitch = last_pitch, .velocity = 0, .channel = 0});
                notes->push({.frame = frame, .kind = note_on, .pitch = uint8_t(p), .velocity = 127, .channel = 0});
                note_on = true;
                // Kept because Root may move while the note is held, and the release must name the
                // pitch that was struck, not the current one.
                last_pitch = uint8_t(p);
            } else if (note_on && isFalling(c, prev_clock)) {
                // Ending on the clock's fall makes the note as long as the clock pulse.
                notes->push({.frame = frame, .kind = note_off, .pitch = last_pitch, .velocity = 0, .channel = 0});
                note_on = false;
            }
        }
        prev_clock = c;
        prev_reset = r;
    }
    // An atomic store, because the face reads the position while the audio thread writes it. The
    // fields below are plain writes.
    storeRelaxed(data.position, position);  // the face lights this step
    data.last_on_step = last_on;
    data.prev_clock = prev_clock;
    data.prev_reset = prev_reset;
    data.note_on = note_on;
    data.last_pitch = last_pitch;
}

// Marks no note as held, so no release is pushed later for one from before the pause. With
// prev_clock at 0, a clock that is already high on the first frame afterwards counts as a new
// edge. The position is kept, so the pattern goes on from where it stopped.
void onPause(Node& node) {
    Data& data = node.data<Data>();
    data.note_on = false;
    data.prev_clock = 0;
}

}  // namespace sequencer

// --- Matrix Sequencer --------------------------------------------------------------------

namespace matrix_sequencer {

namespace {

constexpr PortDef ports[] = {
    inputPort("Left", 1.0f, SignalKind::Gate),  inputPort("Right", 2.0f, SignalKind::Gate),
    inputPort("Up", 3.0f, SignalKind::Gate),    inputPort("Down", 4.0f, SignalKind::Gate),
    inputPort("Root", 5.0f, SignalKind::Integer), inputPort("HRst", 6.0f, SignalKind::Gate),
    inputPort("VRst", 7.0f, SignalKind::Gate),  outputPort("Pitch", 1.0f, SignalKind::Integer),
};

// The current cell is saved with the pitches, so a loaded node starts from it; process therefore
// has to bound both coordinates.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, pitches),
    JSON_FIELD(Data, current_x),
    JSON_FIELD(Data, current_y),
};

constexpr NodeDef definition{
    .name = "Matrix Sequencer",
    .description = "8x8 matrix sequencer with gravity-based step movement",
    .flags = node_flags::Sequencer,
    .ports = ports,
    .width = 8,
    .height = 8,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::MatrixSequencer);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // A cell read from a file may lie outside the grid: it is brought onto its edge.
    uint64_t x = std::min<uint64_t>(data.current_x, size - 1);
    uint64_t y = std::min<uint64_t>(data.current_y, size - 1);
    // The face lights the current cell.
    const uint64_t lit = data.current_x * size + data.current_y;
    // Clears the light set at the end of the previous block, using the stored coordinates before
    // bounding. Column 3, row 2 is cell 26; a stored column 9 gives 72 or more, and cell 0 is
    // cleared instead of writing past the array.
    storeRelaxed(data.cell_active[lit < size * size ? lit : 0], false);
    // Slot k is compared with prev_inputs[k], so the order here and the indices in the loop must
    // change together.
    const uint8_t* in[6] = {
        clock::gateInput(node, input_left),    clock::clockInput(node, input_right),
        clock::gateInput(node, input_up),      clock::gateInput(node, input_down),
        clock::gateInput(node, input_h_reset), clock::gateInput(node, input_v_reset),
    };
    const int16_t* root = clock::rootInput(node, input_root);
    int16_t* pitch = pool.integer(node.outputs[output_pitch].buffer_index);
    uint8_t* prev = data.prev_inputs;
    for (uint64_t i = 0; i < frames; ++i) {
        // The column is unsigned, so 0 is handled apart and wraps to 7. Left and Right rising in
        // the same frame cancel out.
        if (isRising(in[0][i], prev[0])) x = x == 0 ? size - 1 : x - 1;
        if (isRising(in[1][i], prev[1])) x = (x + 1) % size;
        // Row 0 is the top row of the face: Up steps to the next row (one down the face),
        // Down to the one before (one up the face), both wrapping.
        if (isRising(in[3][i], prev[3])) y = y == 0 ? size - 1 : y - 1;
        if (isRising(in[2][i], prev[2])) y = (y + 1) % size;
        // Resets come after the moves, so a reset wins over a move in the same frame.
        if (isRising(in[4][i], prev[4])) x = 0;
        if (isRising(in[5][i], prev[5])) y = 0;
        // The index is column times 8 plus row, the layout the face uses too. The pitch is
        // computed every frame, so Root and knob changes come through without a move.
        pitch[i] = clampPitch(int64_t(root[i]) + loadRelaxed(data.pitches[x * size + y].value));
        for (size_t k = 0; k < 6; ++k) prev[k] = in[k][i];
    }
    data.current_x = x;
    data.current_y = y;
    // Only the cell reached at the end of the block is lit; cells passed through within it are
    // not.
    storeRelaxed(data.cell_active[x * size + y], true);
}

}  // namespace matrix_sequencer

// --- Control Sequencer -------------------------------------------------------------------

namespace control_sequencer {

namespace {

constexpr PortDef ports[] = {
    inputPort("Clock", 1.0f, SignalKind::Gate),
    inputPort("Reset", 2.0f, SignalKind::Gate),
    outputPort("Out", 1.5f, SignalKind::Control),
};

constexpr ParamDef params[] = {
    {.key = "num_steps", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Steps",
     .rect = ParamRect{8, 0, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, num_steps),
    json::paramField<ModToggle, bool>("bipolar_range", offsetof(Data, bipolar_range), offsetof(ModToggle, value),
                                      param_role::toggle),
    JSON_FIELD(Data, values),
};

constexpr NodeDef definition{
    .name = "Control Sequencer",
    .description = "16-step control signal sequencer with switchable range (0-1 or -1 to 1)",
    .flags = node_flags::Sequencer,
    .ports = ports,
    .params = params,
    .width = 10,
    .height = 2.5f,
};

}  // namespace

// Unlike the Sequencer, this binds no modulation input: the Steps knob has no port here.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::ControlSequencer);
    return node;
}

// Holds one of the 16 values on the output until a clock edge or reset moves the position. The
// value is read again each frame, so dragging a bar is heard at once on the current step.
void process(Node& node) {
    Data& data = node.data<Data>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    // The stored count is used as it is, bounded to what the 16 values hold (a file may
    // say 0, which must not divide).
    const uint64_t n = uint64_t(std::clamp(loadRelaxed(data.num_steps.value), data.num_steps.min, int32_t(step_count)));
    const bool bipolar = (loadRelaxed(data.bipolar_range.value) & 1) != 0;
    const uint8_t* clock_in = clock::clockInput(node, input_clock);
    const uint8_t* reset = clock::resetInput(node, input_reset);
    float* out = pool.control(node.outputs[output_out].buffer_index);
    // Bounded by the array size, not by n: if the count drops to 8 while step 12 is playing, step
    // 12 keeps sounding until the next edge moves to step 5.
    uint64_t position = data.position % step_count;
    uint8_t prev_clock = data.prev_clock;
    uint8_t prev_reset = data.prev_reset;
    for (uint64_t i = 0; i < frames; ++i) {
        const uint8_t c = clock_in[i];
        const uint8_t r = reset[i];
        if (r == 1 && (prev_reset & 1) == 0) {
            position = 0;  // the clock is not looked at in this frame
        } else if (isRising(c, prev_clock)) {
            position = (position + 1) % n;
        }
        const float v = loadRelaxed(data.values[position]);  // the bar editor writes them
        // Values are stored from -1 to 1; the unipolar range maps -1, 0 and 1 to 0, 0.5 and 1,
        // leaving the stored pattern untouched.
        out[i] = bipolar ? v : (v + 1.0f) * 0.5f;
        prev_clock = c;
        prev_reset = r;
    }
    data.position = position;
    data.prev_clock = prev_clock;
    data.prev_reset = prev_reset;
}

}  // namespace control_sequencer

namespace sequencer {

// Each type needs both calls: one supplies its definition and init, the other the fields of its
// saved data.
void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Sequencer, definition, init);
    registerNodeData<Data>(tables, NodeType::Sequencer, data_fields);
    tables.add(NodeType::MatrixSequencer, matrix_sequencer::definition, matrix_sequencer::init);
    registerNodeData<matrix_sequencer::Data>(tables, NodeType::MatrixSequencer, matrix_sequencer::data_fields);
    tables.add(NodeType::ControlSequencer, control_sequencer::definition, control_sequencer::init);
    registerNodeData<control_sequencer::Data>(tables, NodeType::ControlSequencer, control_sequencer::data_fields);
}

}  // namespace sequencer

}  // namespace graph::nodes::sequencing
