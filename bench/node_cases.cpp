/*
 * Builds small patches that each put one node under a chosen load, so that its process can be
 * timed alone. A row of the table gives a node type and an optional setup; buildNodeCase makes the
 * node, wires noise into it and its audio out, and runs the setup last. Setups write straight into
 * the node's data or voices, add control cables, or render ahead to bring the node into the wanted
 * state. Failure travels up as false from a setup and as id 0 from buildNodeCase. reanalyseCorpus
 * is apart from this: it needs a Corpora node whose files a setup has already loaded.
 */
#include "node_cases.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "assets/asset_manager.h"
#include "graph/core/sample_drop.h"
#include "graph/nodes/lowercase/birdy.h"
#include "graph/nodes/lowercase/corpora.h"
#include "graph/nodes/lowercase/phase_lfo.h"
#include "graph/nodes/lowercase/sampler_reservoir.h"
#include "graph/nodes/lowercase/forms_of_paper.h"
#include "graph/nodes/lowercase/harmonic_shimmer.h"
#include "graph/nodes/lowercase/herbario_bells.h"
#include "graph/nodes/lowercase/low_pass_gate.h"
#include "graph/nodes/lowercase/organic_delay.h"
#include "graph/nodes/lowercase/phase_garden.h"
#include "graph/nodes/lowercase/cricket_field.h"
#include "graph/nodes/lowercase/insight.h"
#include "graph/nodes/lowercase/rainy_day.h"
#include "graph/nodes/lowercase/tavrin.h"
#include "graph/nodes/lowercase/whisper.h"
#include "graph/nodes/lowercase/resonant_objects.h"
#include "graph/nodes/lowercase/schall.h"
#include "graph/nodes/lowercase/tape_rewind.h"
#include "graph/nodes/lowercase/tectonic.h"
#include "graph/nodes/lowercase/vinyl_surface.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "graph/nodes/user_controls/user_controls.h"
#include "graph/nodes/random/noise.h"
#include "gui/nodes/gui_node.h"
#include "support/wav_writer.h"
#include "workloads.h"

namespace bench {

namespace {

using graph::NodeType;

// The gate held half open (its per-frame tangent runs in every mode but "VCA").
bool halfOpenGate(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace lpg = graph::nodes::lowercase::low_pass_gate;
    auto& data = renderer.node(node).data<lpg::State>().data;
    data.offset.value = 0.5f;
    data.mode = lpg::mode_both;
    return true;
}

// Every knob of the delay moved by a cable (a constant: the per-frame rule still runs).
bool everyKnobModulated(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace od = graph::nodes::lowercase::organic_delay;
    // The knobs get 0.05, 0.10 and so on up to 0.30, each from its own control node. The input
    // index is counted up from the first Mod input, so the six must stay consecutive.
    for (uint8_t i = 0; i < 6; ++i) {
        const uint16_t control = addConstantControl(renderer, 0.05f * float(i + 1));
        if (control == 0 || !renderer.connect(control, 0, node, uint8_t(od::input_first_mod + i))) return false;
    }
    return true;
}

// The granulator at its fullest: 600 grains a second of 120 ms, steady (64 sounding).
bool fullGranulator(test_support::PatchRenderer& renderer, uint16_t node) {
    auto& data = renderer.node(node).data<graph::nodes::lowercase::schall::State>().data;
    // 600 grains a second of 0.12 s each would overlap 72 deep on average, more than the 64 that
    // sound, so the grains stay at their limit.
    data.density.value = 600;
    data.size.value = 120;
    data.figure.value = 0;
    return true;
}

// Ten voices through Stretch's grains, panned by their LFOs.
bool stretchedGarden(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace pg = graph::nodes::lowercase::phase_garden;
    auto& data = renderer.node(node).data<pg::State>().data;
    data.voices.value = 10;
    data.stretch.value = 1;
    data.pan_mode = pg::pan_lfo;
    return true;
}

bool rewinding(test_support::PatchRenderer& renderer, uint16_t node) {
    renderer.node(node).data<graph::nodes::lowercase::tape_rewind::State>().data.rewind.value = 1;
    return true;
}

// Every layer of the record surface at full.
bool fullSurface(test_support::PatchRenderer& renderer, uint16_t node) {
    auto& data = renderer.node(node).data<graph::nodes::lowercase::vinyl_surface::State>().data;
    for (graph::ModParam* layer : {&data.pops, &data.dust, &data.crackle, &data.mid, &data.hiss, &data.rumble}) {
        layer->value = 1;
    }
    return true;
}

// Every partial of the bank sounding: 99 partials of 20 Hz, 198 resonators a frame.
bool fullShimmer(test_support::PatchRenderer& renderer, uint16_t node) {
    auto& data = renderer.node(node).data<graph::nodes::lowercase::harmonic_shimmer::State>().data;
    data.density.value = 1;
    data.freq.value = 20;
    return true;
}

// The waveshaper's sines every frame.
bool fullShape(test_support::PatchRenderer& renderer, uint16_t node) {
    renderer.node(node).data<graph::nodes::lowercase::tectonic::State>().data.shape.value = 1;
    return true;
}

// All six bells struck, with long rings.
bool ringingBells(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace hb = graph::nodes::lowercase::herbario_bells;
    hb::State& s = renderer.node(node).data<hb::State>();
    // Set ahead of the render below, so that the blocks which grow and tune the bells already work
    // with the long decay.
    s.data.decay.value = 30;
    renderer.render(0.01);  // the bells grown and tuned
    // The strikes are written by hand into the bells, after the render that sets them up, so all
    // six ring at once instead of whenever the density would strike them.
    for (hb::Bell& bell : s.bells) {
        bell.mallet = 1;
        bell.mallet_decay = 0.99f;
    }
    return true;
}

// A downpour on metal (three modes a drop, sixteen voices busy) with the wind at full.
bool metalDownpour(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace rd = graph::nodes::lowercase::rainy_day;
    auto& data = renderer.node(node).data<rd::State>().data;
    data.density.value = 300;
    data.material = rd::metal;
    data.wind.value = 1;
    return true;
}

bool busyBirds(test_support::PatchRenderer& renderer, uint16_t node) {
    renderer.node(node).data<graph::nodes::lowercase::birdy::State>().data.density.value = 1;
    return true;
}

// The same bells 60 s after they were struck, nothing striking them again: every state
// has rung down to the smallest numbers.
bool rungOutBells(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace hb = graph::nodes::lowercase::herbario_bells;
    // Starts from the very same strikes as the ringing case, so the two rows differ only in the
    // time that has passed.
    if (!ringingBells(renderer, node)) return false;
    hb::Data& data = renderer.node(node).data<hb::State>().data;
    // Both sources are shut off before the long render; a strike during it would lift the states
    // again and spoil the case.
    data.density.value = 0;
    data.rustle.value = 0;
    // This minute is rendered inside the setup, so building the case is slow. Values that have
    // decayed this far can reach the subnormal range, where some processors calculate much more
    // slowly; a node that lets them through shows it here against the ringing case.
    renderer.render(60);
    return true;
}

bool autoStrikes(test_support::PatchRenderer& renderer, uint16_t node) {
    renderer.node(node).data<graph::nodes::lowercase::resonant_objects::State>().data.auto_rate.value = 1;
    return true;
}

// Slide: a band-pass designed every frame.
bool slidingPaper(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace fp = graph::nodes::lowercase::forms_of_paper;
    auto& data = renderer.node(node).data<fp::State>().data;
    data.gesture = fp::gesture_slide;
    data.activity.value = 1;
    return true;
}

// Tavrin with four voices sounding, density 1 and chaos 1.
bool fullTavrin(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace tv = graph::nodes::lowercase::tavrin;
    tv::Data& data = renderer.node(node).data<tv::State>().data;
    data.voices = 4;
    data.density.value = 1;
    data.chaos.value = 1;
    // Lets the node start its voices from the values above before the loop below looks at them.
    renderer.render(0.01);
    for (tv::Voice& v : renderer.node(node).data<tv::State>().voices) {
        // A voice that has not started yet becomes a copy of voice 0, so the load does not depend
        // on how many the short render happened to start.
        if (!v.active) v = renderer.node(node).data<tv::State>().voices[0];
        // Applies to started and copied voices alike; the large life keeps them from running out
        // soon after the setup.
        v.life = 1e6f;
    }
    return true;
}

// The same 60 s after Pad and Density went to 0: the reverb has rung down to the smallest
// numbers.
bool silentTavrin(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace tv = graph::nodes::lowercase::tavrin;
    if (!fullTavrin(renderer, node)) return false;
    // Five seconds at full load put sound into the reverb first; without them there would be
    // little to ring down in the following minute.
    renderer.render(5);
    tv::Data& data = renderer.node(node).data<tv::State>().data;
    data.pad.value = 0;
    data.density.value = 0;
    renderer.render(60);
    return true;
}

bool busyWhisper(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace wh = graph::nodes::lowercase::whisper;
    wh::Data& data = renderer.node(node).data<wh::State>().data;
    data.talk.value = 1;
    data.clicks.value = 1;
    return true;
}

// Cricket Field at 35 degrees with all twelve crickets singing.
bool singingField(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace cf = graph::nodes::lowercase::cricket_field;
    cf::State& s = renderer.node(node).data<cf::State>();
    s.data.density.value = 1;
    s.data.temp.value = 35;
    renderer.render(0.01);  // the field grown and placed
    // Written after the render, which places the crickets and would otherwise have the last word
    // on these fields. The timers of 1e6 hold the singing state instead of leaving it to the
    // node's own changes between song and quiet.
    for (cf::Cricket& c : s.crickets) {
        c.active = 1;
        c.activity_timer = 1e6f;
        c.quiet_timer = 0;
        c.presence = 1;
    }
    s.lull_timer = 1e6f;
    return true;
}

// Insight at its fastest rate with every step sounding.
bool busyInsight(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace in = graph::nodes::lowercase::insight;
    in::Data& data = renderer.node(node).data<in::State>().data;
    // With every probability at 1 no step is left out by chance, so the work per step stays even.
    for (float& p : data.probs) p = 1;
    data.density.value = 1;
    data.rate.value = 30;
    data.mode = in::mode_walk;
    return true;
}

// Insight stepped by a clock of 20 kHz on its Clock input (a square through Audio ->
// Control and Control -> Gate): an edge about every other frame, a step at each.
bool fastClockedInsight(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace in = graph::nodes::lowercase::insight;
    // Keeps the probabilities and density of the busy case; the clock cabled in below then sets
    // the pace of the steps.
    if (!busyInsight(renderer, node)) return false;
    const uint16_t pitch = renderer.add(NodeType::ControlConstant);
    const uint16_t square = renderer.add(NodeType::WaveformOsc);
    const uint16_t to_control = renderer.add(NodeType::AudioToControl);
    const uint16_t to_gate = renderer.add(NodeType::ControlToGate);
    if (pitch == 0 || square == 0 || to_control == 0 || to_gate == 0) return false;
    // The oscillator plays 20 x 1000^x Hz for a control value x, so 1 gives 20 x 1000 = 20,000 Hz.
    // At 48 kHz that is a cycle of 2.4 frames.
    renderer.node(pitch).data<graph::nodes::user_controls::ControlConstantState>().value.value = 1;  // 20 kHz
    renderer.node(square).data<graph::nodes::oscillators::multi_waveform_osc::Data>().waveform =
        graph::nodes::oscillators::OscWaveform::Square;
    // The chain stops at the first cable that fails, and the setup then reports false.
    return renderer.connect(pitch, 0, square, 0) && renderer.connect(square, 0, to_control, 0) &&
           renderer.connect(to_control, 0, to_gate, 0) && renderer.connect(to_gate, 0, node, in::input_clock);
}

// A folder of `files` mono WAVs of `seconds` each (noise over a 220 Hz sine) under the
// temporary folder, loaded into a folder player through its drop and refresh hooks; the
// first blocks take the samples.
bool loadBenchFolder(test_support::PatchRenderer& renderer, uint16_t node, const char* name, int files,
                     double seconds) {
    if (!assets::asset_manager.init()) return false;
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(folder);
    std::vector<float> samples(size_t(seconds * 44100));
    // Seeded once, outside the file loop: the noise runs on from file to file, so the files
    // differ, yet each run of the benchmark writes the same samples.
    uint32_t rng = 0x1234567u;
    for (int f = 0; f < files; ++f) {
        for (size_t k = 0; k < samples.size(); ++k) {
            // Unsigned arithmetic wraps modulo 2^32, which the generator relies on.
            rng = rng * 1664525u + 1013904223u;
            // The top 24 bits, 0 to 16,777,215, divided by 8,388,608 and less 1 give noise from -1
            // to just under 1. At 0.2, added to a sine at 0.3, the sum stays within 0.5 either
            // way.
            samples[k] = 0.3f * std::sin(2.0f * 3.14159265f * 220.0f * float(k) / 44100.0f) +
                         0.2f * (float(rng >> 8) / 8388608.0f - 1.0f);
        }
        char file[32];
        // Two digits with a leading zero keep the order by name equal to the order by number, f02
        // before f10.
        std::snprintf(file, sizeof file, "f%02d.wav", f);
        if (!test_support::writeWavFloat32((folder / file).string(), samples, 1, 44100)) return false;
    }
    graph::Node& n = renderer.node(node);
    n.onSampleDrop(n, folder.string(), graph::SampleDropInfo{});
    gui::GUINode gui_node;
    // Each round waits for the asset manager to go idle before the refresh, so the refresh finds
    // the loads finished. Corpora analyses in slices of about 3 ms a refresh and needs many
    // rounds; other nodes leave after the first. The cap of 20,000 rounds, about a minute of
    // slices, ends the loop even if the analysis does not finish, and the callers check what they
    // got.
    for (int i = 0; i < 20000; ++i) {
        assets::asset_manager.waitIdle();
        n.refreshGUI(gui_node, n);
        // The type is tested first because the node's data may be read as a Corpora state only
        // when it is one; `||` skips the second test for other nodes.
        if (n.nodeType() != NodeType::Corpora ||
            graph::nodes::lowercase::corpora::analysisDone(n.data<graph::nodes::lowercase::corpora::State>()))
            break;
    }
    renderer.render(0.01);
    return true;
}

// Sixteen voices looping over one file each, at sixteen rates.
bool loopingReservoir(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace sr = graph::nodes::lowercase::sampler_reservoir;
    // One file for each of the sixteen voices, each 2 s or 88,200 samples long.
    if (!loadBenchFolder(renderer, node, "braidwell-bench-reservoir", 16, 2.0)) return false;
    sr::State& s = renderer.node(node).data<sr::State>();
    s.data.env_mode = sr::env_loop;
    for (size_t v = 0; v < sr::voice_count; ++v) {
        // The same index picks the file slot and the voice, so each voice reads a sample of its
        // own. An empty slot means a file did not arrive, and the case is given up rather than
        // timed with fewer voices.
        const assets::Sample* sample = s.files.slots[v].current;
        if (!sample) return false;
        // The voices are switched on directly, with no notes sent to the node. The rates go from
        // 0.75 up to 0.75 + 0.05 x 15 = 1.5 and the notes from 40 to 55; fields not named here
        // take their defaults.
        s.voices[v] = sr::ReservoirVoice{.rate = 0.75 + 0.05 * double(v),
                                         .length = double(sample->frameCount()),
                                         .velocity = 1,
                                         .source = int16_t(v),
                                         .active = true,
                                         .note = uint8_t(40 + v)};
    }
    return true;
}

// A full corpus of 1,024 units, the point moved every block by a 20 Hz LFO on "X", twelve
// grains kept busy by a rate of 200.
bool scrubbedCorpus(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace cp = graph::nodes::lowercase::corpora;
    // Has to come before the load, because the files are cut into units during the refreshes in
    // loadBenchFolder.
    renderer.node(node).data<cp::State>().data.seg_ms.value = 20;
    // Two files of 14 s make 28 s; cut evenly at 20 ms that is 1,400 pieces, more than the 1,024
    // units wanted.
    if (!loadBenchFolder(renderer, node, "braidwell-bench-corpus", 2, 14.0)) return false;
    cp::State& s = renderer.node(node).data<cp::State>();
    // Catches both a corpus that came out too small and an analysis that had not finished when the
    // loading loop gave up.
    if (s.unit_count != cp::max_units) return false;
    s.data.rate.value = 200;
    s.data.window = cp::window_perc;
    const uint16_t lfo = renderer.add(NodeType::PhaseLFO);
    if (lfo == 0) return false;
    auto& lfo_data = renderer.node(lfo).data<graph::nodes::lowercase::phase_lfo::State>().data;
    // One cycle lasts 50 ms, a little over nine blocks of 256 frames at 48 kHz, so the point has
    // moved by the next block.
    lfo_data.rate.value = 20;
    lfo_data.depth.value = 1;
    return renderer.connect(lfo, 0, node, cp::input_x);
}

// A gate from a 200 Hz square LFO through a Control to Gate: edges in every block.
bool squareGated(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace lfo = graph::nodes::envelopes::lfo;
    const uint16_t square = renderer.add(NodeType::LFO);
    const uint16_t to_gate = renderer.add(NodeType::ControlToGate);
    if (square == 0 || to_gate == 0) return false;
    auto& l = renderer.node(square).data<lfo::Data>();
    l.waveform = graph::nodes::oscillators::OscWaveform::Square;
    // At 48 kHz a cycle is 240 frames, shorter than a block of 256, so each block holds at least
    // one rise and one fall of the gate.
    l.frequency.value = 200.0f;
    return renderer.connect(square, lfo::output_out, to_gate, 0) &&
           renderer.connect(to_gate, 0, node, graph::nodes::envelopes::vca_adsr::input_gate);
}

// A null setup leaves the node at its defaults with just the noise and output cables. Rows may
// share a node type and differ only in the setup, as "BELLS" and "BELLS60" do, so a case is told
// apart by its name and not its type.
constexpr NodeCase cases[] = {
    {"LPG", "Low Pass Gate, \"Both\", half open (a tangent a frame)", NodeType::LowPassGate, halfOpenGate},
    {"CMP", "Compander at its defaults", NodeType::Compander, nullptr},
    {"PLFO", "Phase LFO, \"Sin\", five outputs", NodeType::PhaseLFO, nullptr},
    {"VADSR", "VCA ADSR alone, gated by a 200 Hz square", NodeType::VCAADSR, squareGated},
    {"ODLY", "Organic Delay at its defaults", NodeType::OrganicDelay, nullptr},
    {"ODLYM", "Organic Delay, every knob modulated", NodeType::OrganicDelay, everyKnobModulated},
    {"TAPE", "Tape Nagra at its defaults", NodeType::TapeNagra, nullptr},
    {"CYBR", "Cybernet at its defaults, noise injected", NodeType::Cybernet, nullptr},
    {"TRWD", "Tape Rewind while rewinding", NodeType::TapeRewind, rewinding},
    {"PGDN", "Phase Garden, 10 voices, Stretch on, \"LFO\" pan", NodeType::PhaseGarden, stretchedGarden},
    {"SCHL", "Schall, density 600, 120 ms grains (64 sounding)", NodeType::Schall, fullGranulator},
    {"VINY", "Vinyl Surface, every layer at 1", NodeType::VinylSurface, fullSurface},
    {"NDSG", "Noise Designer at its defaults", NodeType::NoiseDesigner, nullptr},
    {"BRDY", "Birdy at density 1", NodeType::Birdy, busyBirds},
    {"RAIN", "Rainy Day, density 300 on \"Metal\", wind 1", NodeType::RainyDay, metalDownpour},
    {"SHIM", "Harmonic Shimmer, density 1 at 20 Hz (99 partials)", NodeType::HarmonicShimmer, fullShimmer},
    {"TECT", "Tectonic, shape 1 (the waveshaper's sines)", NodeType::Tectonic, fullShape},
    {"SLEEP", "Sleep Pad 432 at its defaults", NodeType::SleepPad, nullptr},
    {"BELLS", "Herbario Bells, all six bells ringing", NodeType::HerbarioBells, ringingBells},
    {"BELLS60", "Herbario Bells, 60 s after the strikes", NodeType::HerbarioBells, rungOutBells},
    {"ROBJ", "Resonant Objects, auto 1", NodeType::ResonantObjects, autoStrikes},
    {"PAPER", "Forms of Paper, \"Slide\" (a tangent a frame)", NodeType::FormsOfPaper, slidingPaper},
    {"TAVR", "Tavrin, four voices, density 1, chaos 1", NodeType::Tavrin, fullTavrin},
    {"TAVR60", "Tavrin, 60 s after Pad and Density went to 0", NodeType::Tavrin, silentTavrin},
    {"WHSP", "Whisper, talk 1, clicks 1", NodeType::Whisper, busyWhisper},
    {"CRKT", "Cricket Field, all twelve singing at 35 degrees", NodeType::CricketField, singingField},
    {"INSG", "Insight at 30 steps a second, every step sounding, \"Walk\"", NodeType::Insight, busyInsight},
    {"INSGC", "Insight on a 20 kHz clock, a step about every other frame", NodeType::Insight, fastClockedInsight},
    {"RSVR", "Sampler Reservoir, 16 voices looping", NodeType::SamplerReservoir, loopingReservoir},
    {"CRPA", "Corpora, 1,024 units scrubbed every block, 12 grains", NodeType::Corpora, scrubbedCorpus},
};

}  // namespace

// The span points into the constant table, which lives as long as the program, so callers may keep
// it.
std::span<const NodeCase> nodeCases() { return cases; }

// Takes the analysis back to its start and runs it to the end in the calling thread, with the
// node's loaded files left in place.
uint64_t reanalyseCorpus(test_support::PatchRenderer& renderer, uint16_t node) {
    namespace cp = graph::nodes::lowercase::corpora;
    cp::State& s = renderer.node(node).data<cp::State>();
    // The count goes to 0 before the rest is reset, so a reader that loads it with acquire sees no
    // units while they are being made again.
    std::atomic_ref(s.unit_count).store(0, std::memory_order_release);
    // These three are put back together: the cuts made so far, the next file to take and the
    // position within the current one. Resetting only some would resume from a mix of old and new
    // progress.
    s.cut_count = 0;
    s.next_file = 0;
    s.cut = cp::CutCursor{};
    // An hour ahead is as good as no deadline, so a call to analyse is not cut short as it is in
    // the GUI's slices; the loop still goes by analysisDone.
    const auto no_deadline = std::chrono::steady_clock::now() + std::chrono::hours(1);
    while (!cp::analysisDone(s)) cp::analyse(s, no_deadline);
    return std::atomic_ref(s.unit_count).load(std::memory_order_acquire);
}

// The order matters: nodes, noise cables, output cable, then the setup. A failure at any step
// returns 0 and leaves what was already added in the renderer, so the caller should drop that
// patch.
uint16_t buildNodeCase(test_support::PatchRenderer& renderer, const NodeCase& c) {
    const uint16_t node = renderer.add(c.type);
    const uint16_t noise = renderer.add(NodeType::Noise);
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    if (node == 0 || noise == 0 || out == 0) return 0;
    const graph::Node& n = renderer.node(node);
    // One Noise node feeds all the audio inputs, so a node with several gets the same signal on
    // each. Inputs of other kinds are passed over and left to the setup.
    for (uint8_t i = 0; i < n.inputs.size(); ++i) {
        if (n.inputs[i].signalKind() == graph::SignalKind::Audio &&
            !renderer.connect(noise, graph::nodes::random::noise::output_audio, node, i)) {
            return 0;
        }
    }
    // The test for an empty list guards the access to output 0. Nodes whose first output is not
    // audio, such as the Phase LFO, get no cable to the Audio Output.
    const bool audio_out = !n.outputs.empty() && n.outputs[0].signalKind() == graph::SignalKind::Audio;
    if (audio_out && !renderer.connect(node, 0, out, 0)) return 0;
    // Run last because several setups render, some for a minute or more: those blocks must already
    // pass through the finished wiring.
    if (c.setup && !c.setup(renderer, node)) return 0;
    return node;
}

}  // namespace bench
