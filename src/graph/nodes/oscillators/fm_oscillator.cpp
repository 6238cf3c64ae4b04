#include "graph/nodes/oscillators/fm_oscillator.h"

#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::oscillators::fm_oscillator {

namespace {

constexpr PortDef ports[] = {
    inputPort("Freq", 1.0f, SignalKind::Control, 5, true, true),
    inputPort("FM In", 2.0f, SignalKind::Audio, 0),
    outputPort("Out", 1.5f, SignalKind::Audio, 0),
};

// The two modulation inputs have no port definition; they are appended after the
// declared inputs in this order.
constexpr ParamDef mod_inputs[] = {
    {.key = "fm_index", .mod_input = ModInputDef{}},
    {.key = "ratio", .mod_input = ModInputDef{}},
};

constexpr json::FieldDesc data_fields[] = {
    JSON_ENUM(Data, waveform, waveform_options),
    NODE_PARAM(Data, fm_index),
    NODE_PARAM(Data, ratio),
};

constexpr NodeDef definition{
    .name = "FM Oscillator",
    .description = "FM synthesis operator with waveform selection and ratio control",
    .flags = node_flags::Audio | node_flags::Oscillator,
    .ports = ports,
    .width = 4,
    .height = 3.5f,
};

}  // namespace

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, mod_inputs); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->fm_index, input_index_mod);
    bindModInput((*data)->ratio, input_ratio_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::FMoscillator);
    node.flags = 0;
    return node;
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.fm_index.check(node);
    data.ratio.check(node);

    const OscWaveform waveform = loadRelaxed(data.waveform);
    float phase = data.phase;
    const Port& freq_port = node.inputs[input_freq];
    const Port& fm_port = node.inputs[input_fm];
    const float* freq = freq_port.connection_count > 0 ? pool.control(freq_port.buffer_index) : nullptr;
    const float* fm_in = fm_port.connection_count > 0 ? pool.audio(fm_port.buffer_index).left : nullptr;
    // One value on both channels each frame: the output is one channel.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    pool.markOneChannel(out_index, true);
    const AudioBuffer out = pool.audio(out_index);
    const float per_sample = 1.0f / sampleRate();

    for (uint64_t i = 0; i < frames; ++i) {
        float f = unconnected_freq_hz;
        if (freq) {
            if (freqIsSilent(freq[i])) {  // the parameters are not read on a silent frame
                out.left[i] = 0.0f;
                out.right[i] = 0.0f;
                continue;
            }
            f = freqFromControl(freq[i]);
        }
        const float r = data.ratio.at(i);
        const float k = data.fm_index.at(i);
        if (i == 0) {
            if (data.ratio.modulated) storeRelaxed(data.ratio.display, r);
            if (data.fm_index.modulated) storeRelaxed(data.fm_index.display, k);
        }
        const float fm = fm_in ? k * fm_in[i] : 0.0f;
        const float inc = f * r * per_sample;
        // The phase advances before the sample is taken, so the first frame is at inc + fm.
        phase = phase + inc + fm;
        phase = phase - std::floor(phase);
        // A non-finite FM sample would leave the phase NaN for good.
        if (!std::isfinite(phase)) phase = 0.0f;
        const float v = waveformValue(waveform, phase, inc);  // the FM term is not part of dt
        out.left[i] = 0.5f * v;
        out.right[i] = 0.5f * v;
    }
    data.phase = phase;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::FMoscillator, definition, init);
    registerNodeData<Data>(tables, NodeType::FMoscillator, data_fields);
}

}  // namespace graph::nodes::oscillators::fm_oscillator
