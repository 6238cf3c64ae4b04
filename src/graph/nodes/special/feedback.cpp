/*
 * Passes one signal from input to output each block, choosing the work by the kind of the output
 * port. Audio and control values are multiplied by the gain and then optionally soft clipped,
 * while gates, integers and notes are copied unchanged. With nothing connected, the output is
 * cleared instead of keeping its last block. init builds the ports and allocates the Data that
 * process reads through node.data, and it also sets the flag that marks the node as a loop
 * breaker.
 */
#include "graph/nodes/special/feedback.h"

#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::special::feedback {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Generic),
    outputPort("Out", 1.5f, SignalKind::Generic),
};

constexpr std::string_view clip_options[] = {"Off", "On"};

// Gain's modulation input is declared here rather than in ports and follows "In", which is why
// input_gain_mod is 1. Ranges and defaults repeat those in Data and must be changed together with
// them.
constexpr ParamDef params[] = {
    {.key = "gain",
     .kind = ParamDefKind::FloatField,
     .payload = {.min = 0.0f, .max = 1.5f, .default_value = 1.0f, .drag_scale = 8.0f, .skew = 1.0f, .decimals = 2},
     .placed = true,
     .label = "Gain",
     .rect = ParamRect{0, 1, 3, 1},
     .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}},
    {.key = "clip",
     .kind = ParamDefKind::Select,
     .payload = {.options = clip_options, .default_index = 0},
     .placed = true,
     .label = "Clip",
     .rect = ParamRect{0, 0, 3, 1}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, gain),
    NODE_PARAM(Data, clip),
};

constexpr NodeDef definition{
    .name = "Feedback",
    .description = "Breaks feedback loops with a 1-buffer-cycle delay, with gain and optional soft clip",
    .flags = node_flags::Utility,
    .ports = ports,
    .params = params,
    .width = 3,
    .height = 2,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->gain, input_gain_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::Feedback);
    // The process order's special treatment of this node rests on this flag; without it the node
    // would be an ordinary link in the loop.
    node.flags = node_flag_bits::loop_breaker;
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    // Both checks come before the block's first use of clip.block(), gain.modulated and gain.at.
    data.gain.check(node);
    data.clip.check(node);
    const bool clip = data.clip.block() != 0;

    const Port& out = node.outputs[0];
    // Only the output's kind is examined, yet it selects the pool for both buffer indices, so the
    // two ports must have the same kind.
    const Port& in = node.inputs[input_in];
    const SignalKind kind = out.signalKind();
    // Until a kind is settled there is no typed buffer to write, not even to clear.
    if (kind == SignalKind::Generic) return;
    const bool connected = in.connection_count > 0;

    switch (kind) {
        case SignalKind::Audio: {
            // The same gain and clip on both channels: silence, or a one-channel source
            // (as its last block left it), gives a one-channel output.
            const AudioBuffer src = pool.audio(in.buffer_index);
            // The returned value, not the requested one, decides how many channels are written
            // below. The source's mark is read before the output is marked, and dst is fetched
            // after that.
            const bool one = pool.markOneChannel(out.buffer_index, !connected || SignalDataPool::isOneChannel(src));
            const AudioBuffer dst = pool.audio(out.buffer_index);
            const float set_gain = loadRelaxed(data.gain.value);  // one value for both channels
            const int channels = one ? 1 : 2;
            for (int c = 0; c < channels; ++c) {
                const float* x = c == 0 ? src.left : src.right;
                float* y = c == 0 ? dst.left : dst.right;
                if (!connected) {
                    std::memset(y, 0, n * sizeof(float));
                    continue;
                }
                // Modulated gain is read frame by frame; otherwise the single value loaded above
                // applies to the whole block.
                if (data.gain.modulated) {
                    for (uint64_t f = 0; f < n; ++f) y[f] = data.gain.at(f) * x[f];
                } else {
                    for (uint64_t f = 0; f < n; ++f) y[f] = set_gain * x[f];
                }
                // Clipping comes after the gain, so it bounds the final level: an input of 1 at
                // gain 1.5 gives tanh(1.5), about 0.91. Inside a loop with gain above 1 this stops
                // the signal from growing without limit.
                if (clip) {
                    for (uint64_t f = 0; f < n; ++f) y[f] = std::tanh(y[f]);
                }
            }
            // The display gets the first frame's gain once per block, outside the channel loop; an
            // unmodulated gain leaves it untouched.
            if (connected && data.gain.modulated) storeRelaxed(data.gain.display, data.gain.at(0));
            return;
        }
        case SignalKind::Control: {
            float* dst = pool.control(out.buffer_index);
            if (!connected) {
                std::memset(dst, 0, n * sizeof(float));
                return;
            }
            const float* src = pool.control(in.buffer_index);
            if (data.gain.modulated) storeRelaxed(data.gain.display, data.gain.at(0));
            // Here gain.at serves both the modulated and the plain case.
            for (uint64_t f = 0; f < n; ++f) dst[f] = data.gain.at(f) * src[f];
            if (clip) {
                for (uint64_t f = 0; f < n; ++f) dst[f] = std::tanh(dst[f]);
            }
            return;
        }
        case SignalKind::Gate: {
            uint8_t* dst = pool.gate(out.buffer_index);
            // A gate is one byte per frame, so n is already the byte count; gain and clip do not
            // apply.
            if (!connected) std::memset(dst, 0, n);
            else std::memcpy(dst, pool.gate(in.buffer_index), n);
            return;
        }
        case SignalKind::Integer: {
            int16_t* dst = pool.integer(out.buffer_index);
            if (!connected) std::memset(dst, 0, n * sizeof(int16_t));
            else std::memcpy(dst, pool.integer(in.buffer_index), n * sizeof(int16_t));
            return;
        }
        case SignalKind::Note: {
            NoteBuffer& dst = pool.note(out.buffer_index);
            if (!connected) {
                dst.clear();
                return;
            }
            const NoteBuffer& src = pool.note(in.buffer_index);
            // The events beyond count are left stale, as count alone says how many are valid. The
            // dropped figure travels along with them.
            dst.count = src.count;
            dst.dropped = src.dropped;
            if (src.count > 0) std::memcpy(dst.events, src.events, src.count * sizeof(NoteEvent));
            return;
        }
        default: return;  // lists never reach a Feedback node
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Feedback, definition, init);
    // No offset is given, because the node's state is the Data itself.
    registerNodeData<Data>(tables, NodeType::Feedback, data_fields);
}

}  // namespace graph::nodes::special::feedback
