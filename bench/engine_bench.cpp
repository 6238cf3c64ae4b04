// The engine's speed: whole patches rendered block by block through the audio callback,
// the fixed per-block cost of an empty Graph, the process order, building a Graph, and
// the callback at several device buffer sizes. One thread; CPU time.
//
// Each case prints one line: its name, what it runs, the CPU time per engine block (or
// per operation), and its real-time factor: seconds of audio rendered per second of CPU.
// For cases that render no audio the factor is one block period (256 frames at
// 44,100 Hz) divided by the time per operation: how many fit in one block's time.
#include <benchmark/benchmark.h>
#include <sys/utsname.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/allocators.h"
#include "device/audio_engine.h"
#include "graph/core/block_math.h"
#include "graph/registry/node_type.h"
#include "graph/core/engine_globals.h"
#include "graph/nodes/samplers/soundfont_synth.h"
#include "graph/services/global_context.h"
#include "graph/stores/orca_store.h"
#include "graph/nodes/lowercase/corpora.h"
#include "node_cases.h"
#include "peer_workloads.h"
#include "sampler_workloads.h"
#include "synth_workloads.h"
#include "voice_workloads.h"
#include "workloads.h"

namespace {

using test_support::PatchRenderer;

constexpr double sample_rate = 44100.0;
constexpr uint64_t block_frames = 256;

// Frames of audio one iteration stands for; the reporter turns it into the factor.
void setFrames(benchmark::State& state, double frames, const char* unit) {
    state.counters["frames"] = benchmark::Counter(frames);
    state.SetLabel(unit);
}

void renderPatch(benchmark::State& state, bool (*build)(PatchRenderer&),
                 const test_support::RenderSettings& settings = {}) {
    PatchRenderer renderer(settings);
    if (!renderer.ready() || !build(renderer)) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    std::vector<float> device(block_frames * 2);
    for (int i = 0; i < 16; ++i) renderer.renderBlock(device.data());  // warm up: order, caches
    for (auto _ : state) {
        renderer.renderBlock(device.data());
        benchmark::DoNotOptimize(device.data());
    }
    setFrames(state, block_frames, "block");
    state.counters["rate"] = benchmark::Counter(settings.sample_rate);
}

void manySines(benchmark::State& state) { renderPatch(state, bench::buildManySines); }
void filteredSaws(benchmark::State& state) { renderPatch(state, bench::buildFilteredSaws); }
void plainVoices(benchmark::State& state) { renderPatch(state, bench::voices::buildPlainVoices); }
void sawsIntoReverb(benchmark::State& state) {
    renderPatch(state, [](PatchRenderer& renderer) { return bench::buildSawsIntoReverb(renderer); });
}

// Times blocks of `renderer` after half a second of its sound and, when `silence` is
// given, `silent_seconds` more once `silence` has silenced its source.
void timeAfterSound(benchmark::State& state, PatchRenderer& renderer, const std::function<void()>& silence,
                    double silent_seconds) {
    std::vector<float> device(block_frames * 2);
    const auto blocks = [](double seconds) { return int(seconds * sample_rate / double(block_frames)); };
    for (int i = 0; i < blocks(0.5); ++i) renderer.renderBlock(device.data());
    if (silence) {
        silence();
        for (int i = 0; i < blocks(silent_seconds); ++i) renderer.renderBlock(device.data());
    }
    for (auto _ : state) {
        renderer.renderBlock(device.data());
        benchmark::DoNotOptimize(device.data());
    }
    setFrames(state, block_frames, "block");
}

// A Reverb's cost once its tail has died away: 0.5 s of a saw, then `state.range(0)`
// seconds of silence before the timing starts. A tail that turned into subnormal numbers
// would make the later figure the larger.
void reverbAfterSilence(benchmark::State& state) {
    PatchRenderer renderer;
    const uint16_t freq = renderer.ready() ? bench::buildReverbTail(renderer) : 0;
    if (freq == 0) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    timeAfterSound(state, renderer, [&] { bench::silenceSaw(renderer, freq); }, double(state.range(0)));
}

// The effect families' cost on full-scale noise ("N" cases), on one-channel noise ("M"
// cases: what the effects that keep one channel save) and once a minute of silence
// has followed half a second of it ("S" cases). Decaying state left subnormal would make
// the silent figure the larger; with it flushed, silence costs what sound does.
struct EffectCase {
    const char* code;
    graph::NodeType type;
    const char* what;
};
constexpr EffectCase effect_cases[] = {
    {"CB", graph::NodeType::CombFilter, "Comb"},
    {"AP", graph::NodeType::AllpassFilter, "Allpass"},
    {"XO", graph::NodeType::Crossover3, "Crossover"},
    {"E3", graph::NodeType::EQ3, "EQ-3"},
    {"E8", graph::NodeType::EQ8, "EQ-8"},
    {"DL", graph::NodeType::Delay, "Delay (feedback 0.6)"},
    {"CH", graph::NodeType::Chorus, "Chorus"},
    {"FL", graph::NodeType::Flanger, "Flanger"},
    {"CP", graph::NodeType::Compressor, "Compressor"},
    {"IO", graph::NodeType::IronOxide, "Iron Oxide"},
    {"TV", graph::NodeType::ToVinyl, "To Vinyl"},
    {"MV", graph::NodeType::MVerb, "MVerb"},
};

void effectOnNoise(benchmark::State& state, graph::NodeType type, bool after_silence, bool one_channel) {
    PatchRenderer renderer;
    const uint16_t noise = renderer.ready() ? bench::buildEffectOnNoise(renderer, type, one_channel) : 0;
    if (noise == 0) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    std::function<void()> silence;
    if (after_silence) silence = [&] { bench::silenceNoise(renderer, noise); };
    timeAfterSound(state, renderer, silence, 60.0);
}

// The workloads the peer engines render, as bench_render builds them (`workload` is its
// name there), here without the process around them: one block at a time through the
// callback.
// With `two_channels`, every signal is computed on both channels, as the one-channel path
// off gives it (the same bits, the work of both channels).
void peerWorkload(benchmark::State& state, const char* workload, bool two_channels) {
    test_support::RenderSettings settings;
    settings.config = bench::peer::configFor(workload);
    PatchRenderer renderer(settings);
    if (!renderer.ready() || !bench::peer::build(workload, renderer)) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    renderer.graph().pool().setOneChannelEnabled(!two_channels);
    std::vector<float> device(block_frames * 2);
    for (int i = 0; i < 16; ++i) renderer.renderBlock(device.data());
    for (auto _ : state) {
        renderer.renderBlock(device.data());
        benchmark::DoNotOptimize(device.data());
    }
    setFrames(state, block_frames, "block");
}

// The sample players' cases, rendered at their own rate (48 kHz).
void renderAt48k(benchmark::State& state, bool (*build)(PatchRenderer&)) {
    test_support::RenderSettings settings;
    settings.sample_rate = bench::drums::sample_rate;
    renderPatch(state, build, settings);
}

bool drumRack(PatchRenderer& renderer) {
    const std::string wav = (std::filesystem::temp_directory_path() / "braidwell-bench-drum.wav").string();
    return bench::drums::writeDrumWav(wav) && bench::drums::buildDrumRack(renderer, wav);
}
void drumVoices(benchmark::State& state) { renderAt48k(state, drumRack); }

bool granularCloud(PatchRenderer& renderer) {
    const std::string wav = (std::filesystem::temp_directory_path() / "braidwell-bench-grains.wav").string();
    return bench::grains::writeGrainWav(wav) && bench::grains::buildGranular(renderer, wav);
}
void granularGrains(benchmark::State& state) { renderAt48k(state, granularCloud); }
bool spectralFreeze(PatchRenderer& renderer) {
    const std::string wav = (std::filesystem::temp_directory_path() / "braidwell-bench-grains.wav").string();
    return bench::grains::writeGrainWav(wav) && bench::grains::buildSpectralFreeze(renderer, wav);
}
void spectralFreezeScrubbed(benchmark::State& state) { renderAt48k(state, spectralFreeze); }
// The synthesizers' cases: two nodes holding eight notes each, 48 kHz.
void samplerSynthVoices(benchmark::State& state) {
    renderAt48k(state, [](PatchRenderer& renderer) {
        const std::string wav = (std::filesystem::temp_directory_path() / "braidwell-bench-synth.wav").string();
        return bench::synths::writeSynthWav(wav) && bench::synths::buildSamplerSynths(renderer, wav);
    });
}
void simpSynthVoices(benchmark::State& state) { renderAt48k(state, bench::synths::buildSimpSynths); }
void fmSynthVoices(benchmark::State& state) { renderAt48k(state, bench::synths::buildFMSynths); }
void cs80Voices(benchmark::State& state) {
    renderAt48k(state, [](PatchRenderer& renderer) { return bench::synths::buildCS80s(renderer, false); });
}
void cs80ModulatedVoices(benchmark::State& state) {
    renderAt48k(state, [](PatchRenderer& renderer) { return bench::synths::buildCS80s(renderer, true); });
}
void modalSynthVoices(benchmark::State& state) { renderAt48k(state, bench::synths::buildModalSynths); }
void electricPianoVoices(benchmark::State& state) { renderAt48k(state, bench::synths::buildElectricPianos); }
void modalDesignerVoices(benchmark::State& state) { renderAt48k(state, bench::synths::buildModalDesigners); }

std::string benchBank() {
    const std::string font = (std::filesystem::temp_directory_path() / "braidwell-bench-sine.sf2").string();
    return bench::soundfont::writeBank(font) ? font : std::string();
}
void soundFontVoices(benchmark::State& state) {
    renderAt48k(state, [](PatchRenderer& renderer) {
        const std::string font = benchBank();
        return !font.empty() && bench::soundfont::buildPlayer(renderer, font);
    });
}
// The same notes with the synthesis library driven directly: a block at a time into an
// interleaved buffer, nothing around it.
void soundFontLibrary(benchmark::State& state) {
    namespace synth = graph::nodes::samplers::soundfont_synth;
    const std::string font = benchBank();
    const synth::Backend& api = synth::backend();
    synth::Synth* s = font.empty() ? nullptr : api.load(font.c_str(), int(bench::soundfont::sample_rate));
    if (!s) {
        state.SkipWithError("the bank could not be loaded");
        return;
    }
    api.setOutputGain(s, 0.0f);
    api.setMaxVoices(s, synth::max_voices);
    api.setPresetIndex(s, 0, 0);
    for (uint8_t k = 0; k < bench::soundfont::voices; ++k)
        api.noteOn(s, 0, bench::soundfont::first_key + k, bench::soundfont::velocity);
    std::vector<float> buffer(block_frames * 2);
    for (auto _ : state) {
        api.render(s, buffer.data(), int(block_frames));
        benchmark::DoNotOptimize(buffer.data());
    }
    api.close(s);
    setFrames(state, block_frames, "block");
}
void looperOverdub(benchmark::State& state) { renderAt48k(state, bench::looper::buildOverdubbingLooper); }

void gainChain(benchmark::State& state) { renderPatch(state, bench::buildGainChain); }
void clockChains(benchmark::State& state) { renderPatch(state, bench::buildClockChains); }
void markovWalkers(benchmark::State& state) { renderPatch(state, bench::buildMarkovWalkers); }

// One Note Counterpoint's process per block under a steady stream of notes, the
// stream's block written into its source first (eight events).
void noteCounterpoint(benchmark::State& state) {
    PatchRenderer renderer;
    const bench::NoteStream stream = renderer.ready() ? bench::buildNoteCounterpoint(renderer) : bench::NoteStream{};
    if (stream.counterpoint == 0) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    graph::Node& node = renderer.node(stream.counterpoint);
    uint64_t block = 0;
    for (; block < 64; ++block) {  // warm up
        bench::fillNoteStream(renderer, stream.source, block);
        node.process(node);
    }
    for (auto _ : state) {
        bench::fillNoteStream(renderer, stream.source, block++);
        node.process(node);
        benchmark::DoNotOptimize(node.state);
    }
    setFrames(state, block_frames, "block");
}

// One Note Looper's process per block, playing back its 1,024 events.
void noteLooperPlayback(benchmark::State& state) {
    PatchRenderer renderer;
    const uint16_t looper = renderer.ready() ? bench::buildNoteLooper(renderer) : 0;
    if (looper == 0) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    graph::Node& node = renderer.node(looper);
    for (auto _ : state) {
        node.process(node);
        benchmark::DoNotOptimize(node.state);
    }
    setFrames(state, block_frames, "block");
}

void pianoRollOnTransport(benchmark::State& state) {
    renderPatch(state, [](PatchRenderer& renderer) { return bench::buildPianoRoll(renderer, false); });
}
void pianoRollGated(benchmark::State& state) {
    renderPatch(state, [](PatchRenderer& renderer) { return bench::buildPianoRoll(renderer, true); });
}

// W4's scalings alone, each into a buffer of its own: 1,000 stereo blocks written one
// from the next by the engine's scaling loop, with no Graph, nodes or callback around
// them. What the chain would cost if every output kept its own storage (2 MiB a block,
// more than the core's cache holds), before the engine's own work.
void bareChain(benchmark::State& state) {
    constexpr uint64_t samples = 2 * block_frames;  // one stereo buffer
    const uint64_t links = bench::gain_chain_length;
    auto* storage =
        static_cast<float*>(allocators::general_memory_source.allocate((links + 1) * samples * sizeof(float), 64));
    if (!storage) {
        state.SkipWithError("no memory");
        return;
    }
    for (uint64_t i = 0; i < samples; ++i) storage[i] = float(i) / float(samples);
    for (auto _ : state) {
        for (uint64_t k = 1; k <= links; ++k) {
            graph::block_math::scale(storage + (k - 1) * samples, storage + k * samples, 1.0f, samples);
        }
        benchmark::DoNotOptimize(storage);
    }
    allocators::general_memory_source.free(storage);
    setFrames(state, block_frames, "block");
}

void emptyGraphBlock(benchmark::State& state) {
    PatchRenderer renderer;
    if (!renderer.ready()) {
        state.SkipWithError("no Graph");
        return;
    }
    for (auto _ : state) renderer.graph().process();
    setFrames(state, block_frames, "block");
}

void processOrder(benchmark::State& state, bool (*build)(PatchRenderer&)) {
    PatchRenderer renderer;
    if (!renderer.ready() || (build && !build(renderer))) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    for (auto _ : state) {
        renderer.graph().invalidateProcessOrder();
        renderer.graph().calculateProcessOrder();
    }
    setFrames(state, block_frames, "op");
}

void buildAndTeardown(benchmark::State& state) {
    graph::GraphConfig config;
    config.open_midi = false;
    for (auto _ : state) {
        graph::Graph g;
        if (!g.init(nullptr, nullptr, config)) {
            state.SkipWithError("Graph::init failed");
            break;
        }
        g.deinit();
        allocators::graph_memory_source.reset();
    }
    setFrames(state, block_frames, "op");
}

// One node's process alone (see node_cases.h); the patch renders a few blocks first so
// its inputs hold noise.
void nodeProcess(benchmark::State& state, const bench::NodeCase* c) {
    PatchRenderer renderer;
    const uint16_t id = renderer.ready() ? bench::buildNodeCase(renderer, *c) : 0;
    if (id == 0) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    std::vector<float> device(block_frames * 2);
    for (int i = 0; i < 16; ++i) renderer.renderBlock(device.data());
    graph::Node& node = renderer.node(id);
    for (auto _ : state) {
        node.process(node);
        benchmark::ClobberMemory();
    }
    setFrames(state, block_frames, "block");
}

// The corpus analysis on the main thread: the CRPA case's 1,024 units cut from its two
// 14 s files and measured, timed per pass (units per millisecond: 1,024 / the time).
void corpusAnalysis(benchmark::State& state) {
    const bench::NodeCase* corpus = nullptr;
    for (const bench::NodeCase& c : bench::nodeCases()) {
        if (std::string_view(c.name) == "CRPA") corpus = &c;
    }
    PatchRenderer renderer;
    const uint16_t id = corpus && renderer.ready() ? bench::buildNodeCase(renderer, *corpus) : 0;
    if (id == 0) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    for (auto _ : state) {
        if (bench::reanalyseCorpus(renderer, id) != graph::nodes::lowercase::corpora::max_units) {
            state.SkipWithError("the corpus did not fill");
            return;
        }
    }
    state.SetLabel("op");
}

void callback(benchmark::State& state) {
    const uint32_t frames = uint32_t(state.range(0));
    PatchRenderer renderer;
    if (!renderer.ready() || !bench::buildOneSine(renderer)) {
        state.SkipWithError("the patch could not be built");
        return;
    }
    std::vector<float> device(size_t(frames) * 2);
    for (auto _ : state) {
        audio_engine::audioCallback(device.data(), frames * 2, nullptr, 0, frames);
        benchmark::DoNotOptimize(device.data());
    }
    // Reported per engine block of output, so the sizes compare directly.
    state.counters["frames"] = benchmark::Counter(frames);
    state.SetLabel("block");
}

// The ORCA step's work on 16 patches: each block every patch runs `state.range(0)`
// frames of a 256 x 64 grid full of operators (cycling through every operator, digits
// and "." so that most cells run), with the block's note events and count-down.
void orcaFrames(benchmark::State& state) {
    namespace store = graph::orca_store;
    std::vector<store::Patch> patches(store::patch_count, store::emptyPatch());
    std::string text;
    for (int row = 0; row < 64; ++row) {
        for (int x = 0; x < 256; ++x) text.push_back("ABCDEFGHIJKLMNOPQRSTUVWXYZ*#:%!?;=abcz019."[(x * 7 + row * 3) % 42]);
        text.push_back('\n');
    }
    for (store::Patch& patch : patches) patch.loadText(text);
    const uint16_t tick_count = uint16_t(state.range(0));
    std::vector<uint16_t> ticks;
    for (uint16_t k = 0; k < tick_count; ++k) ticks.push_back(uint16_t(k * block_frames / tick_count));
    for (auto _ : state) {
        for (store::Patch& patch : patches) patch.processBlock(ticks.data(), ticks.size(), 4096, false, false);
        benchmark::DoNotOptimize(patches.data());
    }
    setFrames(state, block_frames, "block");
}

// The count-down of 16 patches with 64 sounding notes each, in blocks without ticks.
void orcaCountDown(benchmark::State& state) {
    namespace store = graph::orca_store;
    std::vector<store::Patch> patches(store::patch_count, store::emptyPatch());
    for (store::Patch& patch : patches) {
        for (size_t i = 0; i < store::max_active_notes; ++i) {
            patch.notes[i] = {.remaining = uint64_t(1) << 40, .channel = uint8_t(i % 16), .pitch = uint8_t(i)};
        }
        patch.note_count = store::max_active_notes;
    }
    for (auto _ : state) {
        for (store::Patch& patch : patches) patch.processBlock(nullptr, 0, 4096, false, false);
        benchmark::DoNotOptimize(patches.data());
    }
    setFrames(state, block_frames, "block");
}

struct Case {
    const char* name;
    const char* description;
};

// The peer workloads in process (bench_render's names), with the voices and chains
// that show how the cost grows.
struct PeerCase {
    const char* name;
    const char* workload;
    const char* description;
    bool two_channels = false;
};
constexpr PeerCase peer_cases[] = {
    {"PW0", "W0", "peer W0: one 440 Hz sine"},
    {"PW1", "W1", "peer W1: 256 sines, Mixer tree"},
    {"PW2", "W2", "peer W2: 64 saws, each into a Lowpass its LFO sweeps"},
    {"PW2/1", "W2/1", "peer W2 with one voice"},
    {"PW2/8", "W2/8", "peer W2 with 8 voices"},
    {"PW3", "W3", "peer W3: 16 saws into one Reverb, wet only"},
    {"PW4", "W4", "peer W4: the sine through 1,000 Gains"},
    {"PW4/100", "W4/100", "peer W4 with 100 Gains"},
    {"PW4/300", "W4/300", "peer W4 with 300 Gains"},
    {"PW4/3000", "W4/3000", "peer W4 with 3,000 Gains"},
    {"PW4/5000", "W4/5000", "peer W4 with 5,000 Gains"},
    {"PW4pan", "W4pan", "peer W4, a balance at 0.5 after Gain 900"},
    {"PW1/2ch", "W1", "PW1, both channels computed everywhere", true},
    {"PW2/2ch", "W2", "PW2, both channels computed everywhere", true},
    {"PW4/2ch", "W4", "PW4, both channels computed everywhere", true},
    {"PW4pan/2ch", "W4pan", "PW4pan, both channels computed everywhere", true},
};
constexpr Case descriptions[] = {
    {"W1", "256 sine oscillators, Mixer tree, one Audio Out"},
    {"W2", "64 saws, each through a Lowpass swept by its own LFO"},
    {"V1", "16 voices of plain nodes: LFO gate, VCA ADSR, swept Lowpass"},
    {"W3", "16 saws into one stereo Reverb (mix 0.3)"},
    {"R1", "one Reverb after 1 s of silence (a saw's tail)"},
    {"R60", "one Reverb after 60 s of silence (a saw's tail)"},
    {"W4", "1 oscillator through 1,000 Gain nodes"},
    {"M4", "1,000 scalings into separate buffers, no engine"},
    {"K1", "256 Clock -> Clock Div -> Counter chains, 1 sine"},
    {"M8", "Markov Chain, 8 walkers, 256 edges, 8 moves a block"},
    {"O1", "ORCA: 16 patches of 256 x 64 operators, 1 frame/block"},
    {"O4", "ORCA: 16 patches of 256 x 64 operators, 4 frames/block"},
    {"N1", "ORCA count-down: 16 patches x 64 sounding notes"},
    {"NC", "Note Counterpoint \"2+2\", 4 note-ons + 4 offs a block"},
    {"NL1", "Note Looper playing back 1,024 events, 64 a block"},
    {"PR1", "Piano Roll, 4,096-note clip on the transport, 1 sine"},
    {"PR2", "Piano Roll, 4,096-note clip once a bar by Play, 1 sine"},
    {"E1", "empty Graph, default capacities (Graph::process)"},
    {"P1", "calculateProcessOrder, empty Graph"},
    {"P2", "calculateProcessOrder, W1 patch (550 nodes)"},
    {"P3", "calculateProcessOrder, W4 patch (1,002 nodes)"},
    {"G1", "Graph build and teardown, default capacities"},
    {"C64", "audio callback, 64-frame device buffers, 1 sine"},
    {"C256", "audio callback, 256-frame device buffers, 1 sine"},
    {"C1000", "audio callback, 1,000-frame device buffers, 1 sine"},
    {"D1", "Drum Rack, 16 voices sounding, 48 kHz"},
    {"L1", "Audio Looper overdubbing a 240 s loop, 48 kHz"},
    {"CRPAN", "Corpora's analysis: 1,024 units cut and measured, per op"},
    {"S1", "SoundFont Player, 64 voices sounding, 48 kHz"},
    {"S1 lib", "the same 64 voices, synthesis library alone"},
    {"GR1", "Granular, 64 grains, 10 modulation inputs, 48 kHz"},
    {"SF1", "Spectral Freeze, position modulated, 48 kHz"},
    {"Y1", "Sampler Synth x 2, 16 voices in crossfading loops, 48 kHz"},
    {"Y2", "Simp Synth x 2, 16 voices, 4 unison, shaper, filter envelope, 48 kHz"},
    {"Y3", "FM Synth x 2, 16 voices, 3>2>1, feedback, modulated envelopes, 48 kHz"},
    {"Y4", "CS-80 x 2, 16 voices, \"01 Main Titles Brass\", 48 kHz"},
    {"Y5", "CS-80 x 2, 16 voices, \"01 Main Titles Brass\", all 30 modulation inputs cabled, 48 kHz"},
    {"MS1", "Modal Synth x 2, 16 voices of 8 resonators, 48 kHz"},
    {"EP1", "Electric Piano x 2, 16 voices of 8 resonators, tremolo, drive, 48 kHz"},
    {"MD1", "Modal Designer x 2, 16 voices of 8 resonators, tremolo, drive, 48 kHz"},
};

std::string describe(const std::string& name) {
    for (const Case& c : descriptions) {
        if (name == c.name) return c.description;
    }
    for (const EffectCase& c : effect_cases) {
        if (name == std::string("N") + c.code) return std::string(c.what) + " fed full-scale noise";
        if (name == std::string("M") + c.code) return std::string(c.what) + " fed one-channel noise";
        if (name == std::string("S") + c.code) return std::string(c.what) + " after 0.5 s of noise, 60 s of silence";
    }
    for (const PeerCase& c : peer_cases) {
        if (name == c.name) return c.description;
    }
    for (const bench::NodeCase& c : bench::nodeCases()) {
        if (name == c.name) return c.description;
    }
    return "";
}

std::string cpuModel() {
    std::ifstream info("/proc/cpuinfo");
    std::string line;
    while (std::getline(info, line)) {
        if (line.rfind("model name", 0) == 0) {
            const auto colon = line.find(':');
            return colon == std::string::npos ? line : line.substr(colon + 2);
        }
    }
    return "unknown CPU";
}

// One line per case: name, description, time per block (or operation), factor.
class TableReporter : public benchmark::BenchmarkReporter {
public:
    bool ReportContext(const Context& context) override {
        utsname host{};
        uname(&host);
        std::printf("machine: %s, %d CPUs, %s %s; one thread, CPU time\n", cpuModel().c_str(),
                    context.cpu_info.num_cpus, host.sysname, host.release);
        std::printf("%-8s %-52s %18s %10s\n", "case", "what", "time", "factor");
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            // With repetitions only the median is printed; without, the one run.
            const bool repeated = run.repetitions > 1;
            if (repeated && !(run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")) continue;
            std::string name = run.run_name.function_name;
            if (!run.run_name.args.empty()) name = name.substr(0, name.rfind('/'));
            if (run.error_occurred) {
                std::printf("%-8s %-52s skipped: %s\n", name.c_str(), describe(name).c_str(),
                            run.error_message.c_str());
                continue;
            }
            const double seconds = run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
            const auto frames = run.counters.find("frames");
            const auto rate = run.counters.find("rate");
            const double rate_hz = rate != run.counters.end() ? double(rate->second) : sample_rate;
            const double audio_seconds = (frames != run.counters.end() ? double(frames->second) : 0.0) / rate_hz;
            const bool per_op = run.report_label == "op";
            // Callbacks are timed per device buffer; show them per 256-frame block.
            const double per_block =
                per_op || audio_seconds == 0 ? seconds : seconds * (double(block_frames) / rate_hz) / audio_seconds;
            const double factor =
                seconds > 0 ? (per_op ? double(block_frames) / sample_rate : audio_seconds) / seconds : 0;
            std::printf("%-8s %-52s %10.3f us/%-5s %9.1fx\n", name.c_str(), describe(name).c_str(), per_block * 1e6,
                        per_op ? "op" : "block", factor);
        }
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    for (const PeerCase& c : peer_cases) {
        benchmark::RegisterBenchmark(c.name, peerWorkload, c.workload, c.two_channels)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("W1", manySines)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("W2", filteredSaws)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("V1", plainVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("W3", sawsIntoReverb)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("R1", reverbAfterSilence)->Arg(1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("R60", reverbAfterSilence)->Arg(60)->Unit(benchmark::kMicrosecond);
    for (const EffectCase& c : effect_cases) {
        for (const bool silent : {false, true}) {
            const std::string name = std::string(silent ? "S" : "N") + c.code;
            benchmark::RegisterBenchmark(name.c_str(), effectOnNoise, c.type, silent, false)
                ->Unit(benchmark::kMicrosecond);
        }
        const std::string name = std::string("M") + c.code;
        benchmark::RegisterBenchmark(name.c_str(), effectOnNoise, c.type, false, true)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("W4", gainChain)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("M4", bareChain)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("K1", clockChains)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("M8", markovWalkers)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("O1", orcaFrames)->Arg(1)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("O4", orcaFrames)->Arg(4)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("N1", orcaCountDown)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("NC", noteCounterpoint)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("NL1", noteLooperPlayback)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PR1", pianoRollOnTransport)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("PR2", pianoRollGated)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("E1", emptyGraphBlock)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("P1", processOrder, nullptr)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("P2", processOrder, bench::buildManySines)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("P3", processOrder, bench::buildGainChain)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("G1", buildAndTeardown)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("C64", callback)->Arg(64)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("C256", callback)->Arg(256)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("C1000", callback)->Arg(1000)->Unit(benchmark::kMicrosecond);
    for (const bench::NodeCase& c : bench::nodeCases()) {
        benchmark::RegisterBenchmark(c.name, nodeProcess, &c)->Unit(benchmark::kMicrosecond);
    }
    benchmark::RegisterBenchmark("CRPAN", corpusAnalysis)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("D1", drumVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("L1", looperOverdub)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("S1", soundFontVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("S1 lib", soundFontLibrary)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("GR1", granularGrains)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("SF1", spectralFreezeScrubbed)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Y1", samplerSynthVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Y2", simpSynthVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Y3", fmSynthVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Y4", cs80Voices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("Y5", cs80ModulatedVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MS1", modalSynthVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("EP1", electricPianoVoices)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("MD1", modalDesignerVoices)->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
