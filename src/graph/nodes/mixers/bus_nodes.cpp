/*
 * Mixes node audio into the mixer buses and reads it back out. A sender scales its input by volume
 * and balance and adds it to the buffer of each bus with a positive send; a tap copies one bus to
 * its output through the same gain stage. The endpoint functions give the engine access to the
 * sends, the bus choice and the buffer slots, which must be filled before a block is processed.
 * Solo state is shared by all these nodes through two global atomics, and each node leaves its
 * block peaks in its own data for the meters.
 */
#include "graph/nodes/mixers/bus_nodes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::mixers::bus_nodes {

const std::array<std::string_view, bus_count> mixer_bus_names = {
    "Master", "Bus 1",  "Bus 2",  "Bus 3",  "Bus 4",  "Bus 5",  "Bus 6",  "Bus 7",  "Bus 8",
    "Bus 9",  "Bus 10", "Bus 11", "Bus 12", "Bus 13", "Bus 14", "Bus 15", "Bus 16",
};

std::atomic<uint8_t> any_solo{0};
// Bit b stands for bus b, so soloing bus 2 alone gives 4.
std::atomic<uint32_t> solo_bus_mask{0};

namespace {

constexpr PortDef send_ports[] = {inputPort("In", 1.5f, SignalKind::Audio, 0, true, true)};
constexpr PortDef tap_ports[] = {outputPort("Out", 1.5f, SignalKind::Audio, 0, true, true)};
constexpr ParamDef tap_params[] = {
    {.key = "bus_id",
     .kind = ParamDefKind::Dropdown,
     .payload = {.options = mixer_bus_names},
     .placed = true,
     .rect = ParamRect{0, 0, 5, 2}},
};

constexpr NodeDef send_definition{
    .name = "Mixer Channel",
    .description = "Feeds audio into the mixer. Routing to master and group buses is set in the Mixer panel.",
    .flags = node_flags::Audio | node_flags::Mixer,
    .ports = send_ports,
    .width = 3.5f,
    .height = 2,
};
constexpr NodeDef return_definition{
    .name = "Mixer Return",
    .description = "Returns a group/FX bus back into the mix (defaults to Master). The return leg of a mixer group.",
    .flags = node_flags::Audio | node_flags::Mixer,
    .ports = send_ports,
    .width = 3,
    .height = 2,
};
constexpr NodeDef tap_definition{
    .name = "Mixer Tap",
    .description = "Taps a mixer bus (master or a group) as audio, so it can be processed or sent to the output. "
                   "Pairs with Mixer Channel.",
    .flags = node_flags::Audio | node_flags::Mixer,
    .ports = tap_ports,
    .params = tap_params,
    .width = 5,
    .height = 2,
};

// Volume and balance are parameters (merged by value, randomised) saved under the keys
// "volume" or "gain" and "pan"; mute and solo are saved as booleans.
constexpr json::FieldDesc send_fields[] = {
    NODE_PARAM(SendData, volume),
    paramDesc<ModParam>("pan", offsetof(SendData, balance)),
    json::field<bool>("mute", offsetof(SendData, mute) + offsetof(ModToggle, value)),
    json::field<bool>("solo", offsetof(SendData, solo) + offsetof(ModToggle, value)),
    json::field<float[bus_count]>("sends", offsetof(SendData, sends)),
};
constexpr json::FieldDesc tap_fields[] = {
    paramDesc<ModParam>("gain", offsetof(TapData, volume)),
    paramDesc<ModParam>("pan", offsetof(TapData, balance)),
    json::field<bool>("mute", offsetof(TapData, mute) + offsetof(ModToggle, value)),
    json::field<bool>("solo", offsetof(TapData, solo) + offsetof(ModToggle, value)),
    JSON_FIELD(TapData, bus_id),
};

// The set value within its knob's range: a stored volume far past it, times a balance far
// past it, is beyond any float, and every bus it reaches turns to NaN.
inline float bounded(const ModParam& p) { return std::clamp(p.setValue(), p.min, p.max); }
// Balance only turns the opposite side down: at 0 both sides get v, at 0.25 the left gets 0.75 v
// and the right stays at v, at 1 the left is silent.
inline float leftGain(float v, float b) { return v * (b > 0 ? 1 - b : 1); }
inline float rightGain(float v, float b) { return v * (b < 0 ? 1 + b : 1); }

// The peaks are plain floats in the node data, so atomic_ref makes each store atomic. The two
// sides are stored separately, and a reader may see them from different blocks.
void storePeaks(float& left, float& right, float l, float r) {
    std::atomic_ref(left).store(l, std::memory_order_relaxed);
    std::atomic_ref(right).store(r, std::memory_order_relaxed);
}

// Hands out pointers into the node's own arrays, one entry per bus, so the engine can read the
// sends and write the buffer indices in place.
BusEndpoint sendEndpoint(Node& node) {
    SendData& data = node.data<SendData>();
    return {BusEndpoint::Role::sender, data.sends, data.bus_buffers, 0};
}

// bus_id is passed as stored, without a range check here.
BusEndpoint tapEndpoint(Node& node) {
    TapData& data = node.data<TapData>();
    return {BusEndpoint::Role::reader, nullptr, &data.bus_buffer,
            std::atomic_ref(data.bus_id).load(std::memory_order_relaxed)};
}

template <typename Data>
Result<Node> initWith(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool, NodeType type,
                      std::span<const PortDef> ports, ProcessFn process) {
    // The data struct is the whole node state here, which is why registerNodeData needs no offset
    // for these nodes.
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    return node;
}

}  // namespace

Result<Node> initSend(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initWith<SendData>(id, arena, pool, NodeType::BusSend, send_ports, processSend);
}
Result<Node> initReturn(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    // A return runs the same process function as a channel; processSend tells them apart by node
    // type where solo is concerned.
    return initWith<SendData>(id, arena, pool, NodeType::BusReturn, send_ports, processSend);
}
Result<Node> initTap(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return initWith<TapData>(id, arena, pool, NodeType::BusTap, tap_ports, processTap);
}

void processSend(Node& node) {
    SendData& data = node.data<SendData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();

    bool silenced = false;
    // Another strip's solo silences only a Mixer Channel. A return passes on regardless, so that a
    // group's processed signal still reaches the mix.
    if (node.nodeType() == NodeType::BusSend && any_solo.load(std::memory_order_relaxed) &&
        !(loadRelaxed(data.solo.value) & 1)) {
        const uint32_t mask = solo_bus_mask.load(std::memory_order_relaxed);
        silenced = true;
        for (size_t b = 0; b < bus_count; ++b) {
            // An unsoloed channel stays audible if it feeds a soloed bus: with mask 4, a send of
            // 0.5 to bus 2 is enough. It then still plays into all its other buses as well.
            if (loadRelaxed(data.sends[b]) > 0.0f && (mask & (1u << b))) silenced = false;
        }
    }
    const Port& in = node.inputs[0];
    if (in.connection_count == 0 || silenced || (loadRelaxed(data.mute.value) & 1)) {
        // Zero peaks keep the meter from standing at the last loud block. The bus buffers are left
        // alone, since other senders add to them.
        storePeaks(data.peak_left, data.peak_right, 0, 0);
        return;
    }
    const float v = bounded(data.volume);
    const float b = bounded(data.balance);
    const float gl = leftGain(v, b);
    const float gr = rightGain(v, b);
    const AudioBuffer src = pool.audio(in.buffer_index);
    float peak_l = 0, peak_r = 0;
    for (uint64_t f = 0; f < n; ++f) {
        // Measured after volume and balance but before the sends, so the meter does not depend on
        // how far each send is turned up.
        peak_l = std::max(peak_l, std::fabs(gl * src.left[f]));
        peak_r = std::max(peak_r, std::fabs(gr * src.right[f]));
    }
    storePeaks(data.peak_left, data.peak_right, peak_l, peak_r);
    for (size_t bus = 0; bus < bus_count; ++bus) {
        const float s = loadRelaxed(data.sends[bus]);
        // Written as a negation so that a NaN send is skipped along with zero and negative ones.
        // An index below reserved_buffer_count means the bus has no buffer of its own to write to.
        if (!(s > 0.0f) || data.bus_buffers[bus] < reserved_buffer_count) continue;
        const AudioBuffer dst = pool.audio(data.bus_buffers[bus]);
        const float l = gl * s, r = gr * s;
        for (uint64_t f = 0; f < n; ++f) {
            // Added, not assigned: several senders share one bus buffer, and an assignment would
            // erase those processed earlier.
            dst.left[f] += l * src.left[f];
            dst.right[f] += r * src.right[f];
        }
    }
}

void processTap(Node& node) {
    TapData& data = node.data<TapData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t n = pool.blockLength();
    const AudioBuffer out = pool.audio(node.outputs[0].buffer_index);
    const int32_t bus_id = std::atomic_ref(data.bus_id).load(std::memory_order_relaxed);
    // Mute and solo apply to group taps only. A tap of bus 0, the master, always plays, otherwise
    // soloing any strip would silence the whole output.
    const bool silenced =
        bus_id > 0 && ((loadRelaxed(data.mute.value) & 1) ||
                       (any_solo.load(std::memory_order_relaxed) && !(loadRelaxed(data.solo.value) & 1)));
    if (silenced || data.bus_buffer < reserved_buffer_count) {
        // The output buffer must be written on this path too, since whatever it held before would
        // otherwise be passed on as sound.
        std::memset(out.left, 0, n * sizeof(float));
        std::memset(out.right, 0, n * sizeof(float));
        storePeaks(data.peak_left, data.peak_right, 0, 0);
        return;
    }
    const float v = bounded(data.volume);
    const float b = bounded(data.balance);
    const float gl = leftGain(v, b);
    const float gr = rightGain(v, b);
    const AudioBuffer bus = pool.audio(data.bus_buffer);
    float peak_l = 0, peak_r = 0;
    for (uint64_t f = 0; f < n; ++f) {
        // Assigned, not added, because the tap is the one writer of its output; the bus buffer
        // itself stays unchanged for other taps.
        out.left[f] = gl * bus.left[f];
        out.right[f] = gr * bus.right[f];
        peak_l = std::max(peak_l, std::fabs(out.left[f]));
        peak_r = std::max(peak_r, std::fabs(out.right[f]));
    }
    storePeaks(data.peak_left, data.peak_right, peak_l, peak_r);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::BusSend, send_definition, initSend);
    tables.add(NodeType::BusReturn, return_definition, initReturn);
    tables.add(NodeType::BusTap, tap_definition, initTap);
    tables.bus_endpoint[toIndex(NodeType::BusSend)] = sendEndpoint;
    tables.bus_endpoint[toIndex(NodeType::BusReturn)] = sendEndpoint;
    tables.bus_endpoint[toIndex(NodeType::BusTap)] = tapEndpoint;
    // Channel and return share one field table, so both are saved in the same form.
    registerNodeData<SendData>(tables, NodeType::BusSend, send_fields);
    registerNodeData<SendData>(tables, NodeType::BusReturn, send_fields);
    registerNodeData<TapData>(tables, NodeType::BusTap, tap_fields);
}

}  // namespace graph::nodes::mixers::bus_nodes
