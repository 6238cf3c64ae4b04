/*
 * Builds five sampler patches in a PatchRenderer and writes the sound files four of them play.
 * Each builder adds a signal source, the node to be measured and an Audio Out, and gives up when
 * an id comes back as 0 or a cable is refused. It then works directly on the node's State, and
 * succeeds only if that state shows the sample, bank or loop in place, so a silent patch is not
 * measured by mistake. The builders don't write their files: a file must exist before its builder
 * runs. Apart from the SoundFont one, the builders start the asset manager before they add nodes.
 */
#include "sampler_workloads.h"

#include <cmath>
#include <filesystem>
#include <vector>

#include "assets/asset_manager.h"
#include "graph/core/sample_drop.h"
#include "graph/nodes/samplers/audio_looper.h"
#include "graph/nodes/samplers/drum_rack.h"
#include "graph/nodes/samplers/granular.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/nodes/samplers/spectral_freeze.h"
#include "graph/signals/note.h"
#include "source_node.h"
#include "support/sf2_writer.h"
#include "support/wav_writer.h"

namespace bench::drums {

namespace {

using graph::NodeType;
namespace rack = graph::nodes::samplers::drum_rack;

constexpr uint8_t first_note = 60;

// Frames from the start of the coming block to the next hits. It starts at 0, so the first block
// fires at once.
struct NoteSource {
    uint64_t frames_until_hits = 0;
};

// Every second, from the first block on, 16 note-ons (60 to 75, velocity 127).
void notesProcess(graph::Node& node) {
    NoteSource& s = node.data<NoteSource>();
    graph::NoteBuffer& notes = node.pool->note(node.outputs[0].buffer_index);
    notes.count = 0;
    notes.dropped = 0;
    const uint64_t frames = node.pool->blockLength();
    // Hits are due only when they fall inside this block, which also keeps the offset a valid
    // frame index. With 256-frame blocks a second is 187.5 blocks, so the hits alternate between
    // frame 0 and frame 128: after 187 blocks 48,000 - 187 x 256 = 128 frames remain.
    if (s.frames_until_hits < frames) {
        for (uint8_t k = 0; k < pads; ++k)
            notes.push({.frame = uint16_t(s.frames_until_hits), .kind = graph::note_on, .pitch = uint8_t(first_note + k),
                        .velocity = 127, .channel = 0});
        // Added before the block's length is taken off: the counter is unsigned and below `frames`
        // here, so subtracting first would wrap it. Adding to the remainder, not restarting from
        // 48,000, keeps the hits exactly one second apart.
        s.frames_until_hits += frames_between_hits;
    }
    s.frames_until_hits -= frames;
}

constexpr auto notesInit = sourceNodeInit<NoteSource, notesProcess>;

}  // namespace

// Steps of 1/24 octave: pad 0 plays at 1, pad 12 at 1.414 and pad 15 at 1.542. Even at that
// highest rate the 2 s file lasts about 1.3 s, longer than the second between hits, so no voice
// runs out before it is struck again.
double padPitch(uint32_t pad) { return std::exp2(double(pad) / 24.0); }

bool writeDrumWav(const std::string& path) {
    const auto frames = uint64_t(file_seconds * sample_rate);
    std::vector<float> samples(frames);
    for (uint64_t k = 0; k < frames; ++k) {
        const double t = double(k) / sample_rate;
        // The two sines peak at 0.05 at most, so 16 voices at unity gain add up to no more than
        // 0.8.
        samples[k] = float(0.03 * std::sin(2 * M_PI * 220 * t) + 0.02 * std::sin(2 * M_PI * 347 * t));
    }
    return test_support::writeWavFloat32(path, samples, 1, uint32_t(sample_rate));
}

bool buildDrumRack(test_support::PatchRenderer& renderer, const std::string& wav) {
    if (!assets::asset_manager.init()) return false;
    const uint16_t source = renderer.addWith(NodeType::Empty, notesInit);
    const uint16_t drums = renderer.add(NodeType::DrumRack);
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    if (source == 0 || drums == 0 || out == 0) return false;
    if (!renderer.connect(source, 0, drums, rack::input_notes) || !renderer.connect(drums, 0, out, 0)) return false;
    graph::Node& node = renderer.node(drums);
    rack::State& state = node.data<rack::State>();
    for (uint32_t k = 0; k < pads; ++k) {
        rack::loadPad(state, k, wav);
        state.data.pads[k].pitch = float(padPitch(k));
    }
    // The loads have to end before refresh, since the check below expects every pad's sample to be
    // in place by then.
    assets::asset_manager.waitIdle();
    rack::refresh(state);
    // One missing sample fails the whole build, because the rack would then play fewer than 16
    // voices.
    for (const void* sample : state.pad_samples)
        if (!sample) return false;
    return true;
}

}  // namespace bench::drums

namespace bench::looper {

// Gets the looper into its overdub by running it: the patch is rendered here, faster or slower
// than real time, until the full take is recorded. The renderer is therefore handed back about 240
// s into its own timeline.
bool buildOverdubbingLooper(test_support::PatchRenderer& renderer) {
    namespace looper = graph::nodes::samplers::audio_looper;
    if (!assets::asset_manager.init()) return false;
    const uint16_t sine = renderer.add(graph::NodeType::WaveformOsc);
    const uint16_t node = renderer.add(graph::NodeType::AudioLooper);
    const uint16_t out = renderer.add(graph::NodeType::AudioOutput);
    if (sine == 0 || node == 0 || out == 0) return false;
    if (!renderer.connect(sine, 0, node, looper::input_in) || !renderer.connect(node, 0, out, 0)) return false;
    looper::State& state = renderer.node(node).data<looper::State>();
    // Set before the first block, as nothing below stops the recording: the take has to end by
    // reaching its longest length and then pass into overdub by itself.
    state.data.post_record.value = looper::after_overdub;
    state.panel_rec = true;
    std::vector<float> device(renderer.blockLength() * 2);
    // A bound, so that a looper that never changes state cannot hang the build. At 256 frames a
    // block it is 11,520,000 / 256 + 64 = 45,064 blocks.
    const uint64_t most_blocks = looper::longest_take / renderer.blockLength() + 64;
    for (uint64_t b = 0; b < most_blocks && state.state != looper::state_overdubbing; ++b) {
        // Tops up before the first block and then every 64 blocks, which is every 16,384 frames at
        // 256 a block. The recording takes up storage as it goes, and no main loop runs here to
        // supply it.
        if (b % 64 == 0) assets::asset_manager.provisionChunks();
        renderer.renderBlock(device.data());
    }
    // The length is checked too, since a take that ended early would also be overdubbing, but over
    // a shorter loop.
    return state.state == looper::state_overdubbing && state.loop_length == looper::longest_take;
}

}  // namespace bench::looper

namespace bench::soundfont {

namespace {

// Set once the chord has been sent; it lives in the node's state, so it lasts from block to block.
struct HeldNotes {
    bool started = false;
};

// In the first block the 64 note-ons; nothing after, so every note is held.
void heldNotesProcess(graph::Node& node) {
    HeldNotes& s = node.data<HeldNotes>();
    graph::NoteBuffer& notes = node.pool->note(node.outputs[0].buffer_index);
    // Cleared before the early return below, so that later blocks hand on an empty buffer and not
    // the 64 note-ons again.
    notes.count = 0;
    notes.dropped = 0;
    if (s.started) return;
    s.started = true;
    for (uint8_t k = 0; k < voices; ++k)
        notes.push({.frame = 0, .kind = graph::note_on, .pitch = uint8_t(first_key + k), .velocity = velocity,
                    .channel = 0});
}

constexpr auto heldNotesInit = sourceNodeInit<HeldNotes, heldNotesProcess>;

}  // namespace

bool writeBank(const std::string& path) {
    test_support::writeSoundFont(path, test_support::threePresets());
    return std::filesystem::file_size(path) > 0;
}

bool buildPlayer(test_support::PatchRenderer& renderer, const std::string& font) {
    namespace player = graph::nodes::samplers::soundfont_player;
    const uint16_t source = renderer.addWith(graph::NodeType::Empty, heldNotesInit);
    const uint16_t node = renderer.add(graph::NodeType::SoundFontPlayer);
    const uint16_t out = renderer.add(graph::NodeType::AudioOutput);
    if (source == 0 || node == 0 || out == 0) return false;
    if (!renderer.connect(source, 0, node, player::input_notes) || !renderer.connect(node, 0, out, 0)) return false;
    player::State& state = renderer.node(node).data<player::State>();
    player::setSoundFontPath(state, font.data(), font.size());
    // Read straight after the path is set, with no wait in between. A bank that yields no presets
    // counts as a failure.
    return state.preset_count > 0;
}

}  // namespace bench::soundfont

namespace bench::grains {

namespace {

// A node of no type of its own whose one control output holds `modulation`.
struct Constant {
    // Never read: the output depends on `modulation` alone, and this only gives the node a state
    // to allocate.
    float unused = 0;
};
void constantProcess(graph::Node& node) {
    float* out = node.pool->control(node.outputs[0].buffer_index);
    for (uint64_t f = 0; f < node.pool->blockLength(); ++f) out[f] = modulation;
}
// Sets up the node by hand, with its port and state allocated from `arena`, so they last as long
// as the arena does. An allocation error is passed on to the caller. The output is marked as
// Control to match constantProcess, which writes to the pool's control buffer.
Result<graph::Node> constantInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    graph::Node node;
    auto outputs = graph::allocatePorts(arena, 1);
    if (!outputs) return std::unexpected(outputs.error());
    (*outputs)[0].kind = graph::kindByte(graph::SignalKind::Control);
    (*outputs)[0].is_output = 1;
    auto state = graph::allocateState<Constant>(arena);
    if (!state) return std::unexpected(state.error());
    node.outputs = *outputs;
    node.state = *state;
    node.process = constantProcess;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(graph::NodeType::Empty);
    return node;
}

// Adds the constant source, the node of `type` and an Audio Out, cables the node to the
// output and the source to the inputs `first` to `last`; returns the node's id, 0 on failure.
uint16_t buildAround(test_support::PatchRenderer& renderer, graph::NodeType type, uint8_t first, uint8_t last) {
    if (!assets::asset_manager.init()) return 0;
    const uint16_t source = renderer.addWith(graph::NodeType::Empty, constantInit);
    const uint16_t node = renderer.add(type);
    const uint16_t out = renderer.add(graph::NodeType::AudioOutput);
    if (source == 0 || node == 0 || out == 0 || !renderer.connect(node, 0, out, 0)) return 0;
    // Both ends are included, so equal `first` and `last` make a single cable. The inputs between
    // them must be numbered without gaps.
    for (uint8_t input = first; input <= last; ++input)
        if (!renderer.connect(source, 0, node, input)) return 0;
    return node;
}

}  // namespace

bool writeGrainWav(const std::string& path) {
    const auto frames = uint64_t(file_seconds * sample_rate);
    std::vector<float> samples(frames);
    for (uint64_t k = 0; k < frames; ++k) {
        const double t = double(k) / sample_rate;
        samples[k] = float(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 347 * t));
    }
    return test_support::writeWavFloat32(path, samples, 1, uint32_t(sample_rate));
}

// Relies on the position and reverse inputs being the first and last of the modulation inputs, so
// that the range covers them all.
bool buildGranular(test_support::PatchRenderer& renderer, const std::string& wav) {
    namespace granular = graph::nodes::samplers::granular;
    const uint16_t id =
        buildAround(renderer, graph::NodeType::Granular, granular::input_position_mod, granular::input_reverse_mod);
    if (id == 0) return false;
    granular::State& state = renderer.node(id).data<granular::State>();
    // Base values, before modulation. With the 132 grains a second of 660 ms that result, about 87
    // would overlap (132 x 0.66), more than the 64 that can play.
    state.data.grain_density.value = 100.0f;
    state.data.grain_size.value = 500.0f;
    granular::setSamplePath(state, wav);
    assets::asset_manager.waitIdle();
    // Polled only after the wait, when the load has finished; null then means that the file gave
    // no sample.
    return state.sample_slot.poll() != nullptr;
}

// Cables the position input alone and sets nothing but the sample, so the other controls keep the
// values the node starts with.
bool buildSpectralFreeze(test_support::PatchRenderer& renderer, const std::string& wav) {
    namespace freeze = graph::nodes::samplers::spectral_freeze;
    const uint16_t id =
        buildAround(renderer, graph::NodeType::SpectralFreeze, freeze::input_position_mod, freeze::input_position_mod);
    if (id == 0) return false;
    freeze::State& state = renderer.node(id).data<freeze::State>();
    freeze::setSamplePath(state, wav);
    assets::asset_manager.waitIdle();
    return state.sample_slot.poll() != nullptr;
}

}  // namespace bench::grains
