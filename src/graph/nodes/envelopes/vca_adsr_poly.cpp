#include "graph/nodes/envelopes/vca_adsr_poly.h"

#include <algorithm>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::envelopes::vca_adsr_poly {

namespace {

constexpr PortDef ports[] = {
    inputPort("In", 0.8f, SignalKind::AudioList),
    inputPort("Gate", 1.8f, SignalKind::GateList),
    outputPort("Out", 1.25f, SignalKind::AudioList),
};

constexpr ParamDef params[] = {
    {.key = "attack_time", .placed = true, .label = "A", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "decay_time", .placed = true, .label = "D", .rect = ParamRect{2, 0, 2, 2.5f}},
    {.key = "sustain_level", .placed = true, .label = "S", .rect = ParamRect{4, 0, 2, 2.5f}},
    {.key = "release_time", .placed = true, .label = "R", .rect = ParamRect{6, 0, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, attack_time),
    NODE_PARAM(Data, decay_time),
    NODE_PARAM(Data, sustain_level),
    NODE_PARAM(Data, release_time),
};

constexpr NodeDef definition{
    .name = "VCA ADSR Poly",
    .description = "Polyphonic ADSR envelope VCA, with one envelope per audio-list voice",
    .flags = node_flags::Audio | node_flags::Control | node_flags::Gate | node_flags::List | node_flags::Envelope |
             node_flags::Poly,
    .ports = ports,
    .params = params,
    .width = 8,
    .height = 2.5f,
};

// The gate of voice `v` at `frame`: one element drives every voice, otherwise voice v
// follows element v and voices beyond the list read low.
bool voiceGate(const SignalDataPool& pool, const ListBuffer* gates, size_t v, uint64_t frame) {
    if (!gates || gates->element_count == 0) return false;
    const size_t element = gates->element_count == 1 ? 0 : v;
    if (element >= std::min<size_t>(gates->element_count, ListBuffer::max_elements)) return false;
    return (pool.gate(gates->rowAt(uint32_t(frame)).elements[element])[frame] & 1) != 0;
}

}  // namespace

float stepVoice(Voice& voice, bool gate, float attack, float decay, float sustain, float release, float period) {
    if (gate && (voice.stage == EnvelopeStage::idle || voice.stage == EnvelopeStage::release)) {
        voice.stage = EnvelopeStage::attack;
        voice.stage_time = 0.0f;
        voice.attack_start_level = voice.level;
    } else if (!gate && voice.stage != EnvelopeStage::idle && voice.stage != EnvelopeStage::release) {
        voice.stage = EnvelopeStage::release;
        voice.stage_time = 0.0f;
        voice.release_start_level = voice.level;
    }
    voice.stage_time += period;
    switch (voice.stage) {
        case EnvelopeStage::idle: voice.level = 0.0f; break;
        case EnvelopeStage::attack:
            voice.level = voice.attack_start_level +
                          std::min(stageFraction(voice.stage_time, attack), 1.0f) * (1.0f - voice.attack_start_level);
            if (voice.stage_time >= attack) {
                voice.stage = EnvelopeStage::decay;
                voice.stage_time = 0.0f;
            }
            break;
        case EnvelopeStage::decay:
            voice.level = 1.0f + (sustain - 1.0f) * std::min(stageFraction(voice.stage_time, decay), 1.0f);
            if (voice.stage_time >= decay) {
                voice.stage = EnvelopeStage::sustain;
                voice.stage_time = 0.0f;
                voice.level = sustain;
            }
            break;
        case EnvelopeStage::sustain: voice.level = sustain; break;
        case EnvelopeStage::release:
            voice.level = (1.0f - std::min(stageFraction(voice.stage_time, release), 1.0f)) * voice.release_start_level;
            if (voice.stage_time >= release) {
                voice.stage = EnvelopeStage::idle;
                voice.level = 0.0f;
                voice.stage_time = 0.0f;
            }
            break;
    }
    return voice.level;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    Data& state = **data;
    // The node is not created unless every voice buffer could be had.
    if (auto taken = pool.allocateBuffers(SignalKind::Audio, state.voice_buffers); !taken) {
        return std::unexpected(taken.error());
    }
    node.state = &state;
    node.process = process;
    node.deinit = deinit;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::VcaAdsrPoly);
    return node;
}

void deinit(Node& node) { node.pool->freeBuffers(SignalKind::Audio, node.data<Data>().voice_buffers); }

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const float period = 1.0f / sampleRate();
    const float attack = loadRelaxed(data.attack_time.value);
    const float decay = loadRelaxed(data.decay_time.value);
    const float sustain = loadRelaxed(data.sustain_level.value);
    const float release = loadRelaxed(data.release_time.value);

    const Port& in_port = node.inputs[input_in];
    const Port& gate_port = node.inputs[input_gate];
    const ListBuffer* in = in_port.connection_count > 0 ? &pool.list(in_port.buffer_index) : nullptr;
    const ListBuffer* gates = gate_port.connection_count > 0 ? &pool.list(gate_port.buffer_index) : nullptr;
    const size_t voices = in ? std::min<size_t>(in->element_count, voice_count) : 0;

    for (size_t v = 0; v < voices; ++v) {
        const AudioBuffer src = pool.audio(in->rowAt(0).elements[v]);
        const AudioBuffer dst = pool.audio(data.voice_buffers[v]);
        Voice& voice = data.voices[v];
        for (uint64_t f = 0; f < frames; ++f) {
            const float level =
                stepVoice(voice, voiceGate(pool, gates, v, f), attack, decay, sustain, release, period);
            dst.left[f] = level * src.left[f];
            dst.right[f] = level * src.right[f];
        }
    }

    ListBuffer& out = pool.list(node.outputs[output_out].buffer_index);
    if (out.rows_in_use == 0) out.reset();
    const uint8_t out_rows = std::min<uint8_t>(out.rows_in_use, ListBuffer::max_rows);
    for (uint8_t r = 0; r < out_rows; ++r) {
        for (size_t v = 0; v < voices; ++v) out.rows[r].elements[v] = uint16_t(data.voice_buffers[v]);
    }
    out.element_count = uint8_t(voices);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::VcaAdsrPoly, definition, init);
    registerNodeData<Data>(tables, NodeType::VcaAdsrPoly, data_fields);
}

}  // namespace graph::nodes::envelopes::vca_adsr_poly
