/*
 * Scales audio by a level, either for one stereo signal or for each voice of a list. Both process
 * functions refresh the level, carry the one-channel mark from source to destination and leave the
 * scaling to the shared applyLevel helper. The single version writes straight into its output
 * buffer. The list version writes into buffers that initPoly takes from the pool and deinitPoly
 * returns, then publishes their indices in the output list.
 */
#include "graph/nodes/audio_effects_general/gain.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::audio_effects_general::gain {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 2.0f, SignalKind::Audio),
    outputPort("Out", 2.0f, SignalKind::Audio),
};

// A list port carries buffer indices, not samples, which is why processPoly looks up each voice's
// audio in the pool.
constexpr PortDef poly_ports[] = {
    inputPort("In", 2.0f, SignalKind::AudioList),
    outputPort("Out", 2.0f, SignalKind::AudioList),
};

// The level's modulation input comes after "In", which is what input_level_mod = 1 counts on.
constexpr ParamDef params[] = {
    {.key = "level",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
};

// The per-voice level reads its control list itself.
constexpr ParamDef poly_params[] = {
    {.key = "level",
     .kind = ParamDefKind::Knob,
     .placed = true,
     .rect = ParamRect{0, 0, 2, 2.5f},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::ControlList)}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, level),
};

constexpr json::FieldDesc poly_data_fields[] = {
    NODE_PARAM(PolyData, level),
};

constexpr NodeDef definition{
    .name = "Gain",
    .description = "Stereo gain module with modulation input",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 2,
    .height = 2.5f,
};

// The width here also places the knob, since setupLevelGUI reads it back from the definition; the
// height is set separately there.
constexpr NodeDef poly_definition{
    .name = "Gain Poly",
    .description = "Polyphonic stereo gain \xE2\x80\x94 per-voice level via a control list",
    .flags = node_flags::Audio | node_flags::List | node_flags::AudioEffect | node_flags::Poly,
    .ports = poly_ports,
    .params = poly_params,
    .width = 2.5f,
    .height = 2.5f,
};

// Both channels (one when `dst` is marked one-channel); `control` as ModParam::applyLevel takes it.
void applyLevel(const ModParam& level, const float* control, const AudioBuffer& src, const AudioBuffer& dst,
                uint64_t first, uint64_t end) {
    // The test reads the fetched buffer, so callers set the mark before they fetch dst. The right
    // channel is left unwritten in this case.
    if (SignalDataPool::isOneChannel(dst)) {
        level.applyLevel(control, src.left, dst.left, first, end);
        return;
    }
    // Pool buffers keep the right channel straight after the left: a set level then
    // covers the whole block in one pass.
    if (!control && first == 0 && src.right == src.left + end && dst.right == dst.left + end) {
        // With 512 frames this is one run over 1024 samples. It needs a set level because a
        // control buffer has one value per frame and would be overrun in the second half. The
        // adjacency test also fails when end is short of the block, so a partial stretch never
        // takes this path.
        level.applyLevel(nullptr, src.left, dst.left, 0, 2 * end);
        return;
    }
    level.applyLevel(control, src.left, dst.left, first, end);
    level.applyLevel(control, src.right, dst.right, first, end);
}

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    // Makes modulation work from the node's creation, before a GUI has been set up.
    bindModInput((*data)->level, input_level_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Gain);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    data.level.check(node);
    // The display shows the level at the block's first frame only, not every change inside the
    // block.
    if (data.level.modulated) storeRelaxed(data.level.display, data.level.at(0));

    const uint64_t out = node.outputs[0].buffer_index;
    const Port& in = node.inputs[input_in];
    if (in.connection_count == 0) {
        // Silence is the same on both sides, so it can carry the mark. Both channels are still
        // cleared, so nothing old remains in the right one.
        pool.markOneChannel(out, true);
        const AudioBuffer dst = pool.audio(out);
        std::memset(dst.left, 0, n * sizeof(float));
        std::memset(dst.right, 0, n * sizeof(float));
        return;
    }
    // The level is the same on both channels: a one-channel input gives a one-channel output.
    const AudioBuffer src = pool.audio(in.buffer_index);
    // Comes before the output is fetched in the next statement, because applyLevel decides from
    // that buffer whether to write the right channel. The mark is set on every block, so one left
    // by a mono or silent block doesn't stick when stereo arrives.
    pool.markOneChannel(out, SignalDataPool::isOneChannel(src));
    // The null pointer for an unmodulated level is what opens the single-pass route in applyLevel.
    applyLevel(data.level, data.level.modulated ? data.level.modulation() : nullptr, src, pool.audio(out), 0, n);
}

Result<Node> initPoly(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, poly_ports, poly_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<PolyData>(arena);
    if (!data) return std::unexpected(data.error());
    PolyData& state = **data;
    bindModInput(state.level, input_level_mod);
    // The node is not created unless every voice buffer could be had.
    if (auto taken = pool.allocateBuffers(SignalKind::Audio, state.voice_buffers); !taken) {
        // Taking the buffers is the last step that can fail, so no later return has to hand them
        // back.
        return std::unexpected(taken.error());
    }
    node.state = &state;
    node.process = processPoly;
    // Set only on a fully built node, so deinitPoly finds all 16 indices filled in.
    node.deinit = deinitPoly;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::GainPoly);
    return node;
}

void deinitPoly(Node& node) { node.pool->freeBuffers(SignalKind::Audio, node.data<PolyData>().voice_buffers); }

void processPoly(Node& node) {
    PolyData& data = node.data<PolyData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam& level = data.level;
    level.check(node);

    const Port& in = node.inputs[input_in];
    const ListBuffer& in_list = pool.list(in.buffer_index);
    // Voices past 16 are dropped, as there is one owned buffer for each of the first 16. An
    // unconnected input gives 0 voices, and the output list then ends up empty.
    const size_t voices = in.connection_count > 0 ? std::min<size_t>(in_list.element_count, voice_count) : 0;
    // Row 0 names each voice's source buffer for the whole block.
    const ListBuffer::Row& in_row = in_list.rowAt(0);

    // The modulation input is a control list; element 0 drives every voice when it is
    // the only one, otherwise voice i follows element i and the rest keep the set value.
    const Port& mod = node.inputs[input_level_mod];
    const ListBuffer& mod_list = pool.list(mod.buffer_index);
    const size_t mod_count = mod.connection_count > 0 ? std::min<size_t>(mod_list.element_count, voice_count) : 0;
    // At least one row is walked even if the list reports none, and never more than the array
    // holds.
    const uint8_t mod_rows = std::clamp<uint8_t>(mod_list.rows_in_use, 1, ListBuffer::max_rows);

    // One display serves all voices, so it follows element 0 at frame 0. NaN means there is no
    // modulated value to show.
    storeRelaxed(level.display, mod_count > 0 ? level.effective(pool.control(mod_list.rowAt(0).elements[0])[0])
                                              : std::numeric_limits<float>::quiet_NaN());

    for (size_t i = 0; i < voices; ++i) {
        const AudioBuffer src = pool.audio(in_row.elements[i]);
        pool.markOneChannel(data.voice_buffers[i], SignalDataPool::isOneChannel(src));
        const AudioBuffer dst = pool.audio(data.voice_buffers[i]);
        // With four voices and two elements, voices 0 and 1 follow their elements and voices 2 and
        // 3 keep the set level. With a single element this test is false for every voice.
        if (mod_count == 0 || (mod_count > 1 && i >= mod_count)) {
            applyLevel(level, nullptr, src, dst, 0, frames);
            continue;
        }
        const size_t element = mod_count == 1 ? 0 : i;
        // Walk the modulation list's rows as stretches of frames with one buffer each.
        uint64_t f = 0;
        for (uint8_t r = 0; r < mod_rows && f < frames; ++r) {
            // A row lasts until the next one starts, and the last runs to the end of the block.
            // With 512 frames and a second row starting at 200, the stretches are 0 to 200 and 200
            // to 512. A start beyond the block is cut to its length, which also ends the loop.
            const uint64_t end = r + 1 < mod_rows ? std::min<uint64_t>(mod_list.rows[r + 1].start_frame, frames) : frames;
            applyLevel(level, pool.control(mod_list.rows[r].elements[element]), src, dst, f, end);
            // Keeps f from moving back if a row starts earlier than the one before it.
            f = std::max(f, end);
        }
    }

    ListBuffer& out = pool.list(node.outputs[0].buffer_index);
    if (out.rows_in_use == 0) out.reset();
    const uint8_t out_rows = std::min<uint8_t>(out.rows_in_use, ListBuffer::max_rows);
    for (uint8_t r = 0; r < out_rows; ++r) {
        // Every row in use gets the same buffers, because a voice stays in one buffer for the
        // whole block whatever row a reader is in. List elements are 16 bits wide, so the pool
        // indices must fit that.
        for (size_t i = 0; i < voices; ++i) out.rows[r].elements[i] = uint16_t(data.voice_buffers[i]);
    }
    // Bounds what readers take from the rows: elements past this count may still hold indices from
    // an earlier block.
    out.element_count = uint8_t(voices);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Gain, definition, init);
    // Writes its whole output each block from its input and level, nothing else.
    tables.block_scoped_audio[toIndex(NodeType::Gain)] = true;
    tables.add(NodeType::GainPoly, poly_definition, initPoly);
    // No offset is passed, unlike for the Flanger, because Data and PolyData are themselves the
    // node states.
    registerNodeData<Data>(tables, NodeType::Gain, data_fields);
    registerNodeData<PolyData>(tables, NodeType::GainPoly, poly_data_fields);
}

}  // namespace graph::nodes::audio_effects_general::gain
