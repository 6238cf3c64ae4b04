/*
 * Runs one linear ADSR per voice of an audio list and multiplies the voice by it, writing to
 * buffers the node owns. For each node, processBatch reads the settings once, gives every input
 * voice a lane with its gate, has the lanes write their levels into the output buffers, then takes
 * the input through those levels and publishes the buffer indices as the output list. voiceSegment
 * and stepVoice hold the stage rules, and Lane hands them to the shared envelope runner. init has
 * to take the voice buffers before a block is processed, and deinit gives them back.
 */
#include "graph/nodes/envelopes/vca_adsr_poly.h"

#include <algorithm>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

namespace graph::nodes::envelopes::vca_adsr_poly {

namespace {

// The canvas setup picks these entries by position, 0 for In, 1 for Gate and 2 for Out, so a
// change of order has to be made there too.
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

// Just the four settings are listed. Voice stages and buffer indices belong to the running node,
// and init takes new indices from the pool.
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

}  // namespace

// Describes the current stage as a ramp from start to base, using the settings as they are now,
// not as they were when the stage began: a sustain setting moved in mid-decay shifts the target of
// the ramp already running. Attack and release start from levels saved by stepVoice, so any stage
// change has to come before this call.
Segment voiceSegment(const Voice& voice, const VoiceParams& p) {
    switch (voice.stage) {
        case EnvelopeStage::idle: break;
        case EnvelopeStage::attack:
            return Segment{.start = voice.attack_start_level, .base = 1.0f, .blend_step = perFrame(p.period, p.attack)};
        case EnvelopeStage::decay:
            return Segment{.start = 1.0f, .base = p.sustain, .blend_step = perFrame(p.period, p.decay)};
        // Start and base are equal, so the level stays at the sustain setting however many frames
        // pass, and follows the control while the gate is held.
        case EnvelopeStage::sustain: return Segment{.start = p.sustain, .base = p.sustain};
        case EnvelopeStage::release:
            return Segment{.start = voice.release_start_level, .blend_step = perFrame(p.period, p.release)};
    }
    return Segment{};
}

// The order is gate, count, level, stage end. A gate change therefore acts on the frame it arrives
// in, while an attack that runs out still returns its own last level and the decay starts counting
// on the next call.
float stepVoice(Voice& voice, bool gate, const VoiceParams& p) {
    // Only an idle or releasing voice can start, so a gate held high does not restart the attack.
    // The climb begins at the present level: a voice caught at 0.3 in its release rises from 0.3
    // instead of dropping to 0 first.
    if (gate && (voice.stage == EnvelopeStage::idle || voice.stage == EnvelopeStage::release)) {
        voice.stage = EnvelopeStage::attack;
        voice.stage_frames = 0.0f;
        voice.attack_start_level = voice.level;
    } else if (!gate && voice.stage != EnvelopeStage::idle && voice.stage != EnvelopeStage::release) {
        // Reached from attack, decay and sustain alike. The level saved is the one the voice had
        // got to, so a gate that falls at 0.4 during the attack releases from 0.4, not from the
        // sustain setting.
        voice.stage = EnvelopeStage::release;
        voice.stage_frames = 0.0f;
        voice.release_start_level = voice.level;
    }
    voice.stage_frames += 1.0f;
    // The level of the stage's frame first; then a stage whose time is up ends.
    voice.level = segmentLevel(voiceSegment(voice, p), voice.stage_frames);
    switch (voice.stage) {
        case EnvelopeStage::attack:
            if (stageOver(voice.stage_frames, p.period, p.attack)) {
                voice.stage = EnvelopeStage::decay;
                voice.stage_frames = 0.0f;
            }
            break;
        case EnvelopeStage::decay:
            if (stageOver(voice.stage_frames, p.period, p.decay)) {
                voice.stage = EnvelopeStage::sustain;
                voice.stage_frames = 0.0f;
                // Lands on the exact target, since the ramp's last value may be off by rounding.
                voice.level = p.sustain;
            }
            break;
        case EnvelopeStage::release:
            if (stageOver(voice.stage_frames, p.period, p.release)) {
                voice.stage = EnvelopeStage::idle;
                // Ends on exactly zero, because the next attack takes its start from this level.
                voice.level = 0.0f;
                voice.stage_frames = 0.0f;
            }
            break;
        default: break;
    }
    return voice.level;
}

namespace {

// A voice in the envelope lanes: its gate's low bit counts, and the stages follow its
// level.
struct Lane {
    using State = Voice;
    using Block = VoiceParams;

    // Only bit 0 is tested: 1 and 3 read as high, 0 and 2 as low.
    static bool high(uint8_t gate) { return (gate & 1) != 0; }
    static bool gateActs(const Voice& v, const Block&, bool high) { return followsGateLevel(v, high); }
    static Segment segment(const Voice& v, const Block& p) { return voiceSegment(v, p); }
    // These are the same three stages that stepVoice ends by time, and the two have to agree. Idle
    // and sustain answer never, as only the gate moves a voice out of them.
    static float endFrames(const Voice& v, const Block& p) {
        switch (v.stage) {
            case EnvelopeStage::attack: return stageEndFrames(p.attack, p.period);
            case EnvelopeStage::decay: return stageEndFrames(p.decay, p.period);
            case EnvelopeStage::release: return stageEndFrames(p.release, p.period);
            default: return never;
        }
    }
    static float step(Voice& v, Block& p, int gate, uint64_t) { return stepVoice(v, gate > 0, p); }
    // Seconds are derived from the frame count, not summed frame by frame, which would gather
    // rounding error. At 48 kHz, 24000 frames give 0.5 s.
    static void finish(Voice& v, Block& p, bool) { v.stage_time = v.stage_frames * p.period; }
};

// A voice's gate over the block: one element drives every voice, otherwise voice v
// follows element v and voices beyond the list read low. A gate whose element changes
// within the block is gathered into `gathered`.
const uint8_t* voiceGate(const SignalDataPool& pool, const ListBuffer* gates, size_t v, uint8_t* gathered,
                         uint64_t frames) {
    if (!gates || gates->element_count == 0) return pool.gate(0);
    const size_t element = gates->element_count == 1 ? 0 : v;
    // With 3 elements, voices 0 to 2 have their own gates and voices 3 to 15 read low. The cap
    // keeps the index inside a row.
    if (element >= std::min<size_t>(gates->element_count, ListBuffer::max_elements)) return pool.gate(0);
    // With one row the element holds for the whole block, so its buffer is used directly and
    // nothing is copied.
    if (gates->usableRows() == 1) return pool.gate(gates->rowAt(0).elements[element]);
    // Each stretch keeps its frame positions: if the row changes at frame 64, frames 0 to 63 come
    // from the first element's buffer and the rest from the second's.
    gates->forEachSegment(uint32_t(frames), [&](const ListBuffer::Row& row, uint32_t first, uint32_t end) {
        std::memcpy(gathered + first, pool.gate(row.elements[element]) + first, end - first);
    });
    return gathered;
}

}  // namespace

// Taking the pool buffers is the last step that can fail, so no later error return can leave them
// without an owner.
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

// Gives back only the pool buffers. The indices are read from the arena state, so that state and
// the pool must still be alive here.
void deinit(Node& node) { node.pool->freeBuffers(SignalKind::Audio, node.data<Data>().voice_buffers); }

void process(Node& node) {
    Node* const alone = &node;
    processBatch(&alone, 1);
}

// The voices of every node run side by side in the envelope lanes; each voice's levels
// go into its output buffer, which then takes the voice's input through them.
void processBatch(Node* const* nodes, uint16_t count) {
    count = std::min(count, max_process_batch);
    const uint64_t frames = batchFrames(nodes);
    for (uint16_t k = 0; k < count; ++k) {
        Node& node = *nodes[k];
        Data& data = node.data<Data>();
        SignalDataPool& pool = *node.pool;
        // Read once per node and block, so all voices share the same values and a control moved
        // after this point is heard from the next block.
        VoiceParams params{.attack = loadRelaxed(data.attack_time.value),
                           .decay = loadRelaxed(data.decay_time.value),
                           .sustain = loadRelaxed(data.sustain_level.value),
                           .release = loadRelaxed(data.release_time.value),
                           .period = 1.0f / sampleRate()};
        const Port& in_port = node.inputs[input_in];
        const Port& gate_port = node.inputs[input_gate];
        const ListBuffer* in = in_port.connection_count > 0 ? &pool.list(in_port.buffer_index) : nullptr;
        const ListBuffer* gates = gate_port.connection_count > 0 ? &pool.list(gate_port.buffer_index) : nullptr;
        // With no input connected there are no voices: none is stepped and the output list gets a
        // count of 0. Voices past the count keep their state as it was.
        const size_t voices = in ? std::min<size_t>(in->element_count, voice_count) : 0;

        // The lanes point into params, gathered and the node's data, so all of these have to last
        // until runEnvelopeLanes returns.
        EnvelopeLane<Lane> lanes[voice_count];
        uint8_t gathered[voice_count][max_block_length];
        for (size_t v = 0; v < voices; ++v) {
            lanes[v] = EnvelopeLane<Lane>{.state = &data.voices[v],
                                          .block = &params,
                                          .gate = voiceGate(pool, gates, v, gathered[v], frames),
                                          // the levels first, the voice through them after
                                          .env = pool.audio(data.voice_buffers[v]).left};
        }
        runEnvelopeLanes(lanes, int(voices), frames);
        for (size_t v = 0; v < voices; ++v) {
            const AudioBuffer src = pool.audio(in->rowAt(0).elements[v]);
            const AudioBuffer dst = pool.audio(data.voice_buffers[v]);
            // The levels sit in dst.left, so the right channel has to be made first; the second
            // call overwrites them. A level of 0.5 turns a left sample of 0.6 into 0.3.
            applyLevels(dst.left, src.right, dst.right, frames);
            applyLevels(dst.left, src.left, dst.left, frames);
        }

        ListBuffer& out = pool.list(node.outputs[output_out].buffer_index);
        if (out.rows_in_use == 0) out.reset();
        const uint8_t out_rows = std::min<uint8_t>(out.rows_in_use, ListBuffer::max_rows);
        // Every row in use gets the same indices, so a reader finds these buffers whichever row it
        // looks at.
        for (uint8_t r = 0; r < out_rows; ++r) {
            for (size_t v = 0; v < voices; ++v) out.rows[r].elements[v] = uint16_t(data.voice_buffers[v]);
        }
        out.element_count = uint8_t(voices);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::VcaAdsrPoly, definition, init);
    tables.process_batch[toIndex(NodeType::VcaAdsrPoly)] = processBatch;
    registerNodeData<Data>(tables, NodeType::VcaAdsrPoly, data_fields);
}

}  // namespace graph::nodes::envelopes::vca_adsr_poly
