/*
 * Mixes up to eight or four connected inputs into one stereo output, for two node types that share
 * a single summing path. The init functions build the ports, allocate the settings record and
 * attach the matching process function. Once per block, that function turns the settings into a
 * left and right gain per source, collects the sources in a MixSources on the stack, and has it
 * write the output buffer. No audio state is carried from one block to the next. registerNodes
 * ties definitions, init functions and saved fields to the node types.
 */
#include "graph/nodes/mixers/mixer.h"

#include <bit>
#include <cstring>

#include "graph/core/block_math.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::mixers::mixer {

namespace {

// Order matters: process pairs input i with volumes[i], pans[i], mutes[i] and solos[i], and writes
// to output 0.
constexpr PortDef ports[] = {
    inputPort("In 1", 3.0f, SignalKind::Audio, 6, true, true),
    inputPort("In 2", 5.5f, SignalKind::Audio),
    inputPort("In 3", 8.0f, SignalKind::Audio),
    inputPort("In 4", 10.5f, SignalKind::Audio),
    inputPort("In 5", 13.0f, SignalKind::Audio),
    inputPort("In 6", 15.5f, SignalKind::Audio),
    inputPort("In 7", 18.0f, SignalKind::Audio),
    inputPort("In 8", 20.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr PortDef mini_ports[] = {
    inputPort("In 1", 3.0f, SignalKind::Audio, 6, true, true),
    inputPort("In 2", 4.0f, SignalKind::Audio),
    inputPort("In 3", 5.0f, SignalKind::Audio),
    inputPort("In 4", 6.0f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

// The height is the 1.5 master row plus eight strips of 2.5, which makes 21.5. setupGUI sets the
// same size with its own literals, so change both together.
constexpr NodeDef definition{
    .name = "Mixer",
    .description = "8-channel mixer supporting both mono and stereo inputs with volume, pan, and master control",
    .flags = node_flags::Audio | node_flags::Mixer,
    .ports = ports,
    .width = 6,
    .height = 21.5f,
};

constexpr NodeDef mini_definition{
    .name = "Mini Mixer",
    .description = "4-channel mixer supporting both mono and stereo inputs with volume control and master volume",
    .flags = node_flags::Audio | node_flags::Mixer,
    .ports = mini_ports,
    .width = 3,
    .height = 6,
};

// Mutes and solos are saved as booleans.
template <size_t N>
constexpr json::FieldDesc switches(std::string_view name, size_t offset) {
    // The first offset locates the array in Data; the second picks the value member inside each
    // ModToggle, so an array of N switches is described as N booleans.
    return json::paramField<ModToggle[N], bool>(name, offset, offsetof(ModToggle, value), param_role::toggle);
}

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, volumes),
    NODE_PARAM(Data, pans),
    switches<mixer_channels>("mutes", offsetof(Data, mutes)),
    switches<mixer_channels>("solos", offsetof(Data, solos)),
    NODE_PARAM(Data, master_volume),
};

constexpr json::FieldDesc mini_data_fields[] = {
    NODE_PARAM(MiniData, volumes),
    NODE_PARAM(MiniData, master_volume),
};

// The sources' scaled sum and the master level in one pass over each channel.
struct MixSources {
    // Borrowed pointers into the pool's buffers, used within one block. Only the first count
    // entries of the four arrays are set; the rest are uninitialized.
    const float* left[mixer_channels];
    const float* right[mixer_channels];
    float left_gain[mixer_channels];
    float right_gain[mixer_channels];
    uint32_t count = 0;

    // Does no bounds check: callers may add at most mixer_channels sources. The two process
    // functions add at most 8 and 4.
    void add(const AudioBuffer& src, float left_gain_value, float right_gain_value) {
        left[count] = src.left;
        right[count] = src.right;
        left_gain[count] = left_gain_value;
        right_gain[count] = right_gain_value;
        ++count;
    }
    // Whether the right channel's sum is the left's: every source one-channel, at the
    // same gain on both sides.
    bool oneChannel() const {
        // Compares buffer addresses, not samples: a source counts as one-channel when left and
        // right are the same pointer. Gains are compared by bits, so 0.0 and -0.0 count as
        // different and merely take the two-channel path. With no sources the result is true,
        // since both sums are equally empty.
        for (uint32_t i = 0; i < count; ++i) {
            const bool same_gain = std::bit_cast<uint32_t>(left_gain[i]) == std::bit_cast<uint32_t>(right_gain[i]);
            if (left[i] != right[i] || !same_gain) return false;
        }
        return true;
    }
    void mixInto(SignalDataPool& pool, uint64_t out, float master, uint64_t frames) const {
        // The mark comes before the buffer is fetched, so dst is taken as the mark left it. The
        // returned flag, not oneChannel() itself, decides whether the right channel gets its own
        // pass.
        const bool one = pool.markOneChannel(out, oneChannel());
        const AudioBuffer dst = pool.audio(out);
        block_math::mix(left, left_gain, count, master, dst.left, frames);
        if (!one) block_math::mix(right, right_gain, count, master, dst.right, frames);
    }
};
// Guards the count passed to block_math::mix. The four-channel node is covered too, as it adds
// fewer sources.
static_assert(mixer_channels <= block_math::max_mix_sources);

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
    node.type = toIndex(NodeType::Mixer);
    return node;
}

// The pan is a balance: it only attenuates the opposite side; channels are not summed.
void process(Node& node) {
    const Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();

    bool any_solo = false;
    // This needs its own pass before mixing, because a solo on input 8 must already silence input
    // 1. Solos on unconnected inputs count as well, so soloing an empty input mutes the rest.
    for (const ModToggle& solo : data.solos) any_solo |= (loadRelaxed(solo.value) & 1) != 0;

    MixSources sources;
    for (size_t i = 0; i < mixer_channels; ++i) {
        const bool soloed = (loadRelaxed(data.solos[i].value) & 1) != 0;
        const bool muted = (loadRelaxed(data.mutes[i].value) & 1) != 0;
        const Port& in = node.inputs[i];
        // Mute wins over solo: a channel with both set is skipped. Skipped channels are never
        // added, so a muted stereo source doesn't prevent a one-channel output.
        if ((any_solo && !soloed) || muted || in.connection_count == 0) continue;
        const float v = data.volumes[i].setValue();
        const float b = data.pans[i].setValue();
        // With volume 0.8 and pan 0.5, left is 0.5 * 0.8 = 0.4 and right stays 0.8; at pan -1 the
        // right gain is 0. At centre both gains are exactly v, which lets one-channel sources stay
        // one-channel.
        const float left_gain = (b > 0 ? 1.0f - b : 1.0f) * v;
        const float right_gain = (b < 0 ? 1.0f + b : 1.0f) * v;
        sources.add(pool.audio(in.buffer_index), left_gain, right_gain);
    }
    sources.mixInto(pool, node.outputs[0].buffer_index, data.master_volume.setValue(), frames);
}

Result<Node> initMini(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, mini_ports); !built) return std::unexpected(built.error());
    auto data = allocateState<MiniData>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    // Must be paired with the MiniData allocated above, because processMini reads the node's state
    // as that type.
    node.process = processMini;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::MiniMixer);
    return node;
}

void processMini(Node& node) {
    const MiniData& data = node.data<MiniData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    MixSources sources;
    for (size_t i = 0; i < mini_mixer_channels; ++i) {
        const Port& in = node.inputs[i];
        if (in.connection_count == 0) continue;
        const float v = data.volumes[i].setValue();
        // Both sides get the same gain, so the output is one-channel exactly when all connected
        // sources are.
        sources.add(pool.audio(in.buffer_index), v, v);
    }
    sources.mixInto(pool, node.outputs[0].buffer_index, data.master_volume.setValue(), frames);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Mixer, definition, init);
    tables.add(NodeType::MiniMixer, mini_definition, initMini);
    tables.self_contained[toIndex(NodeType::Mixer)] = true;
    tables.self_contained[toIndex(NodeType::MiniMixer)] = true;
    // Each writes its whole output each block from its inputs and settings, nothing else.
    tables.block_scoped_audio[toIndex(NodeType::Mixer)] = true;
    tables.block_scoped_audio[toIndex(NodeType::MiniMixer)] = true;
    // The field tables hold offsets into one particular struct, so each must be registered with
    // the type it was built from.
    registerNodeData<Data>(tables, NodeType::Mixer, data_fields);
    registerNodeData<MiniData>(tables, NodeType::MiniMixer, mini_data_fields);
}

}  // namespace graph::nodes::mixers::mixer
