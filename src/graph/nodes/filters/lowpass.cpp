#include "graph/nodes/filters/lowpass.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "graph/engine_globals.h"
#include "graph/node_data.h"
#include "graph/node_tables.h"
#include "graph/nodes/effect_common.h"
#include "graph/pools.h"

namespace graph::nodes::filters::lowpass {

namespace {

using namespace filter_common;

constexpr float fallback_cutoff = 1000.0f;
constexpr float min_cutoff = 5.0f;
constexpr double min_resonance = 0.1;
constexpr double fallback_damping = 1.4144272;  // 1 / 0.707

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, cutoff),
    NODE_PARAM(Data, resonance),
};

constexpr json::FieldDesc poly_data_fields[] = {
    NODE_PARAM(PolyData, cutoff),
    NODE_PARAM(PolyData, resonance),
};

constexpr NodeDef definition{
    .name = "Lowpass",
    .description = "Stereo lowpass filter",
    .flags = stereo_flags,
    .ports = stereo_ports,
    .params = cutoff_params,
    .width = node_width,
    .height = node_height,
};

constexpr NodeDef poly_definition{
    .name = "Lowpass Poly",
    .description = "Polyphonic stereo lowpass \xE2\x80\x94 one voice per list channel",
    .flags = poly_flags,
    .ports = list_ports,
    .params = poly_cutoff_params,
    .width = node_width,
    .height = node_height,
};

void runChannel(const SvfCoefficients& c, SvfState& state, const float* in, float* out, uint64_t frames) {
    SvfState s = state;  // kept in registers through the loop
    for (uint64_t f = 0; f < frames; ++f) out[f] = svfStep(c, s, in[f]);
    state = s;
}

void freeVoices(PolyData& data, SignalDataPool& pool) {
    for (uint64_t& index : data.voice_buffers) {
        pool.freeBuffer(SignalKind::Audio, index);  // the reserved index 0 is ignored
        index = 0;
    }
}

// The buffer of `element` in the row of `list` in force at `frame`; index 0 (silence)
// when no row is in use.
uint64_t elementAt(const ListBuffer& list, size_t element, uint64_t frame) {
    if (list.rows_in_use == 0) return 0;
    return list.rowAt(uint32_t(frame)).elements[element];
}

}  // namespace

SvfCoefficients designCoefficients(float cutoff, float resonance, float sample_rate) {
    const float f = std::isfinite(cutoff) ? std::max(std::min(cutoff, max_cutoff_ratio * sample_rate), min_cutoff)
                                          : fallback_cutoff;
    const double k = std::isfinite(resonance) ? 1.0 / std::max(double(resonance), min_resonance) : fallback_damping;
    const double g = std::tan(std::numbers::pi * double(f) / sample_rate);
    const double a1 = 1.0 / (1.0 + g * (g + k));
    const double a2 = g * a1;
    return {.a1 = float(a1), .a2 = float(a2), .a3 = float(g * a2)};
}

// --- Mono -----------------------------------------------------------------------------

Result<Node> Mono::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, stereo_ports, cutoff_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    bindModInput((*data)->cutoff, input_first_mod);
    bindModInput((*data)->resonance, input_second_mod);
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::LowpassFilter);
    return node;
}

void Mono::process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    refreshParams(node, data.cutoff, data.resonance);

    const AudioBuffer out = pool.audio(node.outputs[output_out].buffer_index);
    if (!effect_common::isConnected(node, input_in)) {
        effect_common::writeSilence(out, frames);
        return;
    }
    const AudioBuffer in = pool.audio(node.inputs[input_in].buffer_index);
    const float fs = sampleRate();

    if (!data.cutoff.modulated && !data.resonance.modulated) {
        const SvfCoefficients c = designCoefficients(data.cutoff.value, data.resonance.value, fs);
        runChannel(c, data.left, in.left, out.left, frames);
        runChannel(c, data.right, in.right, out.right, frames);
        return;
    }
    SvfState left = data.left;
    SvfState right = data.right;
    for (uint64_t f = 0; f < frames; ++f) {
        const SvfCoefficients c = designCoefficients(data.cutoff.at(f), data.resonance.at(f), fs);
        out.left[f] = svfStep(c, left, in.left[f]);
        out.right[f] = svfStep(c, right, in.right[f]);
    }
    data.left = left;
    data.right = right;
}

// --- Poly -----------------------------------------------------------------------------

float Poly::Params::modulated(const ModParam& param, const pools::SignalDataPool& pool, const ListBuffer* list,
                              uint64_t voice, uint64_t frame) {
    if (list == nullptr || list->element_count == 0) return param.value;
    size_t element = 0;
    if (list->element_count > 1) {
        if (voice >= list->element_count || voice >= ListBuffer::max_elements) return param.value;
        element = size_t(voice);
    }
    return param.effective(pool.control(elementAt(*list, element, frame))[frame]);
}

Result<Node> Poly::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, list_ports, poly_cutoff_params); !built) {
        return std::unexpected(built.error());
    }
    auto data = allocateState<PolyData>(arena);
    if (!data) return std::unexpected(data.error());
    // The list inputs are read per voice here, so the parameters stay unbound; the
    // canvas marks their modulation ports for the editor.
    PolyData& state = **data;
    for (uint64_t& index : state.voice_buffers) {
        auto taken = pool.allocateBuffer(SignalKind::Audio);  // comes cleared
        if (!taken) {
            freeVoices(state, pool);  // the node is not created, so nothing may stay taken
            return std::unexpected(taken.error());
        }
        index = *taken;
    }
    node.state = &state;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PolyFilter);
    return node;
}

void Poly::deinit(Node& node) { freeVoices(node.data<PolyData>(), *node.pool); }

void Poly::process(Node& node) {
    PolyData& data = node.data<PolyData>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    ListBuffer& out = pool.list(node.outputs[output_out].buffer_index);
    if (!effect_common::isConnected(node, input_in)) {
        out.element_count = 0;
        return;
    }
    const ListBuffer& in = pool.list(node.inputs[input_in].buffer_index);
    const size_t voices = std::min<size_t>(in.element_count, voice_count);
    const ListBuffer* cutoff_list = effect_common::isConnected(node, input_first_mod)
                                        ? &pool.list(node.inputs[input_first_mod].buffer_index)
                                        : nullptr;
    const ListBuffer* resonance_list = effect_common::isConnected(node, input_second_mod)
                                           ? &pool.list(node.inputs[input_second_mod].buffer_index)
                                           : nullptr;
    const float fs = sampleRate();
    const bool per_frame = cutoff_list != nullptr || resonance_list != nullptr;
    const SvfCoefficients plain = designCoefficients(data.cutoff.value, data.resonance.value, fs);

    if (out.rows_in_use == 0) out.reset();
    const uint8_t out_rows = std::min<uint8_t>(out.rows_in_use, ListBuffer::max_rows);

    for (size_t v = 0; v < voices; ++v) {
        const AudioBuffer src = pool.audio(elementAt(in, v, 0));
        const AudioBuffer dst = pool.audio(data.voice_buffers[v]);
        VoiceState& state = data.voices[v];
        if (!per_frame) {
            runChannel(plain, state.left, src.left, dst.left, frames);
            runChannel(plain, state.right, src.right, dst.right, frames);
        } else {
            SvfState left = state.left;
            SvfState right = state.right;
            for (uint64_t f = 0; f < frames; ++f) {
                const float cutoff = Params::modulated(data.cutoff, pool, cutoff_list, v, f);
                const float resonance = Params::modulated(data.resonance, pool, resonance_list, v, f);
                const SvfCoefficients c = designCoefficients(cutoff, resonance, fs);
                dst.left[f] = svfStep(c, left, src.left[f]);
                dst.right[f] = svfStep(c, right, src.right[f]);
            }
            state.left = left;
            state.right = right;
        }
        for (uint8_t r = 0; r < out_rows; ++r) out.rows[r].elements[v] = uint16_t(data.voice_buffers[v]);
    }
    out.element_count = uint8_t(voices);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::LowpassFilter, definition, Mono::init);
    tables.add(NodeType::PolyFilter, poly_definition, Poly::init);
    registerNodeData<Data>(tables, NodeType::LowpassFilter, data_fields);
    registerNodeData<PolyData>(tables, NodeType::PolyFilter, poly_data_fields);
}

}  // namespace graph::nodes::filters::lowpass
