#include "graph/nodes/audio_effects_general/iron_oxide.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/colour_common.h"
#include "graph/nodes/effect_common.h"
#include "graph/core/pools.h"

namespace graph::nodes::audio_effects_general::iron_oxide {

namespace {

using colour_common::sineClip;

constexpr PortDef ports[] = {
    inputPort("In", 1.5f, SignalKind::Audio),
    outputPort("Out", 1.5f, SignalKind::Audio),
};

constexpr ParamDef knob(std::string_view key, std::string_view label, float x) {
    return ParamDef{.key = key,
                    .kind = ParamDefKind::Knob,
                    .placed = true,
                    .label = label,
                    .rect = ParamRect{x, 0, 2, 2.5f},
                    .mod_input = ModInputDef{side_left, kindByte(SignalKind::Control)}};
}

constexpr ParamDef params[] = {
    knob("drive", "Drive", 0),
    knob("speed", "Speed", 2),
    knob("flutter", "Flutter", 4),
    knob("mix", "Mix", 6),
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, drive),
    NODE_PARAM(Data, speed),
    NODE_PARAM(Data, flutter),
    NODE_PARAM(Data, mix),
};

constexpr NodeDef definition{
    .name = "Iron Oxide",
    .description = "Tape emulator with flutter, sine saturation and dual IIR tape compression",
    .flags = node_flags::Audio | node_flags::AudioEffect,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 2.5f,
};

constexpr double two_pi = 2.0 * std::numbers::pi;
constexpr double flutter_rate = 0.00083;  // radians per frame at 44,100 Hz
constexpr double flutter_lag = 5.0;       // frames the read trails the write
constexpr double flutter_depth = 4.0;     // frames of sweep at full flutter

// The tap groups, newest last; each group's taps weigh half as much as the next one's.
constexpr uint16_t group1[] = {83, 89, 97, 101, 103, 107, 109, 113, 127};
constexpr uint16_t group2[] = {29, 31, 37, 41, 43, 47, 53, 59, 61, 67, 71, 73, 79};
constexpr uint16_t group3[] = {11, 13, 17, 19, 23};
constexpr uint16_t group4[] = {3, 5, 7};
constexpr uint16_t group5[] = {1, 2};

template <size_t N>
inline double groupSum(const double* history, uint64_t index, const uint16_t (&delays)[N]) {
    double sum = 0.0;
    for (uint16_t k : delays) sum += history[(index + history_length - k) % history_length];
    return sum;
}

// What changes per frame, shared by both channels.
struct FrameLaw {
    double u, v, b, gain, w;  // from drive and speed
    double read;              // position in the flutter line, wrapped into it by the reader
    double e;                 // the small alternating term of the last step
};

// The drive and speed laws of a frame.
void setTapeLaws(FrameLaw& law, double drive, double speed, double scale) {
    const double speed4 = speed * speed * speed * speed;
    const double slow = 0.6 * speed;
    law.u = (speed4 * 148.5 + 1.5) * 1.1;  // 1.65 to 165
    law.v = ((slow * slow * slow * slow) * 148.5 + 1.5) * 1.1;
    law.b = std::max(law.u - 1.0, 0.001);
    law.gain = std::pow(10.0, (36.0 * drive - 18.0) / 20.0);  // -18 to +18 dB
    // Held where the high-pass stays stable, whatever speed a file stored.
    law.w = effect_common::clampNumber(law.v / 430.0 / scale, 0.0, 1.0);
}

// One channel's frame.
double channel(Channel& ch, const FrameLaw& law, int j, uint64_t p, uint64_t w_index, double x) {
    ch.flutter_line[w_index] = x;
    const double whole = std::floor(law.read);
    const double t = law.read - whole;
    const int64_t n = int64_t(flutter_length);
    const uint64_t i = uint64_t(((int64_t(whole) % n) + n) % n);
    const double l0 = ch.flutter_line[i];
    double y = l0 + (ch.flutter_line[(i + 1) % flutter_length] - l0) * t;

    ch.highpass_slots[j] = (1.0 - law.w) * ch.highpass_slots[j] + law.w * y;
    y -= ch.highpass_slots[j];

    const double s = sineClip(law.gain * y);
    ch.history[p] = s;
    ch.acc1 = s + ch.acc1 / law.u;
    ch.acc2 = ch.acc2 / law.v + tapSum(ch.history, p);
    double z = sineClip(law.b * (ch.acc1 - ch.acc2 / law.v) / law.u);
    z += law.e * std::abs(z - ch.last) * 0.001;
    if (!std::isfinite(z)) {
        // A non-finite input reached the filters: start the channel from silence again
        // rather than keep it in the integrators for good.
        ch = Channel{};
        z = 0.0;
    }
    ch.last = z;
    return z;
}

}  // namespace

double tapSum(const double* history, uint64_t index) {
    const double g1 = groupSum(history, index, group1);
    const double g2 = groupSum(history, index, group2);
    const double g3 = groupSum(history, index, group3);
    const double g4 = groupSum(history, index, group4);
    const double g5 = groupSum(history, index, group5);
    return ((((g1 / 2.0 + g2) / 2.0 + g3) / 2.0 + g4) / 2.0 + g5) / 128.0;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->drive, input_drive_mod);
    bindModInput((*data)->speed, input_speed_mod);
    bindModInput((*data)->flutter, input_flutter_mod);
    bindModInput((*data)->mix, input_mix_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::IronOxide);
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ModParam* params[] = {&data.drive, &data.speed, &data.flutter, &data.mix};
    for (ModParam* param : params) param->check(node);
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(pool, out_index, frames);
        return;
    }
    for (ModParam* param : params) {
        if (param->modulated) storeRelaxed(param->display, param->at(0));
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const bool one =
        effect_common::markOneChannelKept(pool, out_index, SignalDataPool::isOneChannel(in), data.channels_same);
    const AudioBuffer out = pool.audio(out_index);
    const double scale = effect_common::rateScale();

    // Unmodulated, the drive and speed laws hold for the block: the same values, once.
    const bool laws_per_frame = data.drive.modulated || data.speed.modulated;
    FrameLaw law{};
    setTapeLaws(law, loadRelaxed(data.drive.value), loadRelaxed(data.speed.value), scale);

    for (uint64_t f = 0; f < frames; ++f) {
        if (laws_per_frame) setTapeLaws(law, data.drive.at(f), data.speed.at(f), scale);
        const double flutter = data.flutter.at(f);
        const double mix = data.mix.at(f);  // as it comes

        data.flutter_phase += flutter_rate * scale;
        if (data.flutter_phase > two_pi) data.flutter_phase -= two_pi;
        const double offset = scale * flutter_depth * flutter * std::sin(data.flutter_phase);
        // The read trails the write by the lag, swept by the flutter. A stored flutter far
        // outside its range is wrapped into the line first, so the index stays defined.
        double read = double(data.flutter_index) - offset - flutter_lag;
        if (!(std::abs(read) < 1e9)) {
            read = std::isfinite(read) ? std::fmod(read, double(flutter_length)) : -flutter_lag;
        }
        law.read = read;

        const int j = 1 - data.slot_flip;
        law.e = 2.0 * double(f % 7) / 6.0 - 1.0;
        const uint64_t p = data.history_index;
        const uint64_t w = data.flutter_index;
        const double x_l = in.left[f];
        const double x_r = in.right[f];
        const double z_l = channel(data.left, law, j, p, w, x_l);
        out.left[f] = float((1.0 - mix) * x_l + mix * z_l);
        if (!one) {
            const double z_r = channel(data.right, law, j, p, w, x_r);
            out.right[f] = float((1.0 - mix) * x_r + mix * z_r);
        }

        data.history_index = (p + 1) % history_length;
        data.flutter_index = (w + 1) % flutter_length;
        data.slot_flip = uint8_t(j);
    }
    if (one) data.right = data.left;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::IronOxide, definition, init);
    registerNodeData<Data>(tables, NodeType::IronOxide, data_fields);
}

}  // namespace graph::nodes::audio_effects_general::iron_oxide
