/*
 * Builds the synthesizer patches inside a PatchRenderer. Each builder hands a node type and a
 * set-up callback to buildPair, which wires two such nodes, each behind its own note source,
 * through one Mixer to an Audio Out; the callback then sets knobs or adds modulation cables. The
 * sources are process functions with their own state, placed on Empty nodes through
 * sourceNodeInit. A builder returns false at the first refusal and leaves the nodes added so far
 * in the renderer. The sampler patch reads its file by path, so writeSynthWav has to run first.
 */
#include "synth_workloads.h"

#include <cmath>
#include <vector>

#include "assets/asset_manager.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/cs80.h"
#include "graph/nodes/oscillators/electric_piano.h"
#include "graph/nodes/oscillators/fm_synth.h"
#include "graph/nodes/oscillators/modal_designer.h"
#include "graph/nodes/oscillators/modal_synth.h"
#include "graph/nodes/oscillators/poly_synth.h"
#include "graph/nodes/samplers/poly_sampler.h"
#include "graph/saved/node_data.h"
#include "graph/signals/note.h"
#include "json/reader.h"
#include "base/starter_content.h"
#include "source_node.h"
#include "support/wav_writer.h"

namespace bench::synths {

namespace {

using graph::NodeType;

struct HeldNotes {
    uint32_t node = 0;  // which of the two nodes it feeds
    bool started = false;
};

// Sends all eight note-ons at frame 0 of the first block and nothing afterwards. No note-off ever
// follows, so the notes stay held. Node 0 plays 48, 51 and on up to 69, node 1 plays 50 up to 71.
void heldNotesProcess(graph::Node& node) {
    HeldNotes& s = node.data<HeldNotes>();
    graph::NoteBuffer& notes = node.pool->note(node.outputs[0].buffer_index);
    // The buffer is emptied on every call, ahead of the test of `started`, so that later blocks
    // carry no events.
    notes.count = 0;
    notes.dropped = 0;
    if (s.started) return;
    s.started = true;
    for (uint32_t k = 0; k < notes_per_node; ++k)
        notes.push({.frame = 0, .kind = graph::note_on, .pitch = uint8_t(first_notes[s.node] + 3 * k),
                    .velocity = 100, .channel = 0});
}

constexpr auto heldNotesInit = sourceNodeInit<HeldNotes, heldNotesProcess>;

// A slow sine for the modulation inputs.
struct SlowSine {
    // Counted in cycles, not radians, and brought back to the range from 0 up to 1 after each
    // block.
    double phase = 0;
};
void slowSineProcess(graph::Node& node) {
    SlowSine& s = node.data<SlowSine>();
    float* out = node.pool->control(node.outputs[0].buffer_index);
    const uint64_t frames = node.pool->blockLength();
    for (uint64_t f = 0; f < frames; ++f) {
        out[f] = float(0.1 * std::sin(2 * M_PI * s.phase));
        // Half a cycle per second: one period lasts 2 s, or 96,000 frames, and a 256-frame block
        // moves the phase by about 0.0027.
        s.phase += 0.5 / sample_rate;
    }
    // Dropping whole cycles leaves the sine unchanged and stops the phase from growing, which
    // would slowly cost it precision.
    s.phase -= std::floor(s.phase);
}
constexpr auto slowSineInit = sourceNodeInit<SlowSine, slowSineProcess, graph::SignalKind::Control>;

// A constant integer 0 for the integer modulation inputs.
struct IntegerZero {
    uint8_t unused = 0;
};
void integerZeroProcess(graph::Node& node) {
    int16_t* out = node.pool->integer(node.outputs[0].buffer_index);
    std::fill(out, out + node.pool->blockLength(), int16_t(0));
}
constexpr auto integerZeroInit = sourceNodeInit<IntegerZero, integerZeroProcess, graph::SignalKind::Integer>;

// Applies a factory preset of the starter content to a live node.
bool applyFactoryPreset(graph::Node& node, std::string_view path) {
    // The path must match an embedded file exactly. The first match decides the result, whether or
    // not it parses; with no match the answer is false.
    for (const starter_content::EmbeddedFile& file : starter_content::embeddedFiles()) {
        if (file.path != path) continue;
        json::Reader reader(std::string_view(reinterpret_cast<const char*>(file.bytes), file.size));
        // The parsed data is built with this arena, so it is applied here, before the arena goes
        // out of scope.
        allocators::ArenaMemorySource memory;
        auto data = graph::parseNodeData(reader, memory);
        return data && graph::applyNodeData(node, *data).has_value();
    }
    return false;
}

// Two nodes of `type`, each fed its eight notes, into one Audio Out; `setUp` adjusts each
// node; false when anything is refused.
template <typename SetUp>
bool buildPair(test_support::PatchRenderer& renderer, NodeType type, SetUp setUp) {
    // An input takes one cable: the two meet in a Mixer at unity gain.
    const uint16_t mix = renderer.add(NodeType::Mixer);
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    if (mix == 0 || out == 0 || !renderer.connect(mix, 0, out, 0)) return false;
    // Node n takes note source n and Mixer channel n. An id of 0 means that a node could not be
    // added.
    for (uint32_t n = 0; n < nodes; ++n) {
        const uint16_t source = renderer.addWith(NodeType::Empty, heldNotesInit);
        const uint16_t synth = renderer.add(type);
        if (source == 0 || synth == 0) return false;
        // This must be set before the first block is rendered, because the source reads it only
        // then, when it sends its notes.
        renderer.node(source).data<HeldNotes>().node = n;
        renderer.node(mix).data<graph::nodes::mixers::mixer::Data>().volumes[n].value = 1.0f;
        if (!renderer.connect(source, 0, synth, 0) || !renderer.connect(synth, 0, mix, uint8_t(n))) return false;
        // Runs after the note cable has taken input 0, so a callback that adds modulation cables
        // has to use the inputs from 1 up.
        if (!setUp(synth)) return false;
    }
    return true;
}

}  // namespace

bool writeSynthWav(const std::string& path) {
    // 96,000 mono frames at 48 kHz.
    const auto frames = uint64_t(2.0 * sample_rate);
    std::vector<float> samples(frames);
    for (uint64_t k = 0; k < frames; ++k) {
        const double t = double(k) / sample_rate;
        samples[k] = float(0.03 * std::sin(2 * M_PI * 220 * t) + 0.02 * std::sin(2 * M_PI * 347 * t));
    }
    return test_support::writeWavFloat32(path, samples, 1, uint32_t(sample_rate));
}

bool buildSamplerSynths(test_support::PatchRenderer& renderer, const std::string& wav) {
    namespace ps = graph::nodes::samplers::poly_sampler;
    // The manager has to be running before the callback below gives it a path to load.
    if (!assets::asset_manager.init()) return false;
    // The pointers are used after buildPair returns, so they rely on a node's state staying in
    // place while further nodes are added.
    std::vector<ps::State*> states;
    const bool built = buildPair(renderer, NodeType::PolySampler, [&](uint16_t id) {
        ps::State& s = renderer.node(id).data<ps::State>();
        ps::setSamplePath(s, wav);
        s.data.loop_mode = ps::LoopMode::Forward;
        // The loop points are fractions of the file: 0.25 and 0.75 of its 96,000 frames are frames
        // 24,000 and 72,000.
        s.data.loop_start.value = 0.25f;
        s.data.loop_end.value = 0.75f;
        s.data.loop_crossfade.value = 0.5f;
        s.data.root_note.value = 60;
        states.push_back(&s);
        return true;
    });
    if (!built) return false;
    // Both nodes have asked for their file by now, and one wait covers both. Polling earlier could
    // find a file not yet loaded, and a false poll fails the whole build.
    assets::asset_manager.waitIdle();
    // What the face's refresh does each frame: the loaded file goes to the audio thread.
    for (ps::State* s : states)
        if (!s->sample_slot.poll()) return false;
    return true;
}

bool buildSimpSynths(test_support::PatchRenderer& renderer) {
    namespace ps = graph::nodes::oscillators::poly_synth;
    // The knobs are written straight into the node's state, before any block has been rendered.
    return buildPair(renderer, NodeType::PolySynth, [&](uint16_t id) {
        ps::Data& d = renderer.node(id).data<ps::State>().data;
        d.osc1_waveform.value = 2;
        d.osc2_waveform.value = 2;
        d.osc2_fine.value = 0.55f;
        d.unison_voices.value = 3;
        d.waveshape.value = 0.3f;
        d.filter_cutoff.value = 1200;
        d.filter_res.value = 4;
        d.filter_env.value = 0.7f;
        d.filt_decay.value = 1.5f;
        d.amp_sustain.value = 0.8f;
        return true;
    });
}

bool buildFMSynths(test_support::PatchRenderer& renderer) {
    namespace fm = graph::nodes::oscillators::fm_synth;
    // One sine serves both nodes: an input takes a single cable, but an output can feed many.
    const uint16_t lfo = renderer.addWith(NodeType::Empty, slowSineInit);
    if (lfo == 0) return false;
    return buildPair(renderer, NodeType::FMSynth, [&](uint16_t id) {
        fm::Data& d = renderer.node(id).data<fm::State>().data;
        d.ops[2].feedback.value = 0.3f;
        d.ops[2].level.value = 0.6f;
        // Each operator owns five consecutive modulation inputs, and slot 0 of each is left
        // without a cable. Operator k = 1 with m = 1 lands on the first operator input plus 6.
        for (uint8_t k = 0; k < fm::operator_count; ++k)
            for (uint8_t m = 1; m < 5; ++m)  // attack, decay, sustain, release
                if (!renderer.connect(lfo, 0, id, uint8_t(fm::input_first_operator_mod + 5 * k + m))) return false;
        return true;
    });
}

bool buildCS80s(test_support::PatchRenderer& renderer, bool modulated) {
    namespace cs = graph::nodes::oscillators::cs80;
    // Without modulation both ids stay 0, which is why the check below treats 0 as a failure only
    // when modulation was asked for.
    const uint16_t lfo = modulated ? renderer.addWith(NodeType::Empty, slowSineInit) : 0;
    const uint16_t zero = modulated ? renderer.addWith(NodeType::Empty, integerZeroInit) : 0;
    if (modulated && (lfo == 0 || zero == 0)) return false;
    return buildPair(renderer, NodeType::CS80, [&](uint16_t id) {
        if (!applyFactoryPreset(renderer.node(id), "presets/CS80/01 Main Titles Brass.json")) return false;
        if (!modulated) return true;
        // Input 0 holds the notes, so modulation inputs count from 1. Only rows with a modulation
        // input use up a number: if the first and third rows have one and the second does not,
        // they get inputs 1 and 2.
        uint8_t input = 1;
        for (const graph::ParamDef& row : cs::params_array) {
            if (!row.mod_input) continue;
            // Select rows take an integer signal, so their cable comes from the integer source
            // instead of the sine.
            const bool integer = row.kind == graph::ParamDefKind::Select;
            if (!renderer.connect(integer ? zero : lfo, 0, id, input++)) return false;
        }
        return true;
    });
}

bool buildModalSynths(test_support::PatchRenderer& renderer) {
    namespace ms = graph::nodes::oscillators::modal_synth;
    return buildPair(renderer, NodeType::ModalSynth, [&](uint16_t id) {
        ms::Data& d = renderer.node(id).data<ms::State>().data;
        d.material.value = 3;
        // The notes are struck once only, so a long decay is what keeps the resonators sounding in
        // later blocks.
        d.decay.value = 10;
        return true;
    });
}

bool buildElectricPianos(test_support::PatchRenderer& renderer) {
    namespace ep = graph::nodes::oscillators::electric_piano;
    return buildPair(renderer, NodeType::ElectricPiano, [&](uint16_t id) {
        ep::Data& d = renderer.node(id).data<ep::State>().data;
        d.decay.value = 10;
        d.tone.value = 0.8f;
        d.tremolo.value = 0.5f;
        d.drive.value = 0.3f;
        return true;
    });
}

bool buildModalDesigners(test_support::PatchRenderer& renderer) {
    namespace md = graph::nodes::oscillators::modal_designer;
    return buildPair(renderer, NodeType::ModalDesigner, [&](uint16_t id) {
        md::Data& d = renderer.node(id).data<md::State>().data;
        d.preset.value = 10;  // applied by the first block
        d.decay.value = 10;
        d.inharm.value = 0.3f;
        d.tremolo.value = 0.5f;
        d.drive.value = 0.3f;
        return true;
    });
}

}  // namespace bench::synths
