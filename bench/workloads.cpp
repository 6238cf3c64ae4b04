/*
 * Builds benchmark patches by adding nodes to a PatchRenderer, connecting them and writing
 * settings straight into their data. Node id 0 stands for failure: builders test for it and return
 * false, 0 or an empty NoteStream, leaving the nodes already added in the renderer. Some builders
 * return an id that the caller passes on between blocks, to silence a source or to write its next
 * notes. The Markov and Piano Roll builders also fill stores that live outside the renderer, so
 * what they write there is not tied to one patch.
 */
#include "workloads.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/allocators.h"
#include "graph/registry/node_def.h"
#include "graph/nodes/audio_effects_general/delay.h"
#include "graph/nodes/audio_effects_general/fdn_reverb.h"
#include "graph/nodes/clock/clock.h"
#include "graph/nodes/envelopes/lfo.h"
#include "graph/nodes/filters/filter_common.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "graph/nodes/pitch_harmony/markov_chain.h"
#include "graph/nodes/notes/note_looper.h"
#include "graph/stores/markov_chains.h"
#include "graph/nodes/pitch_harmony/note_counterpoint.h"
#include "graph/nodes/user_controls/user_controls.h"
#include "graph/stores/piano_roll_clips.h"

namespace bench {

namespace {

using graph::NodeType;

// A node of no registered type with one output of `kind`, for the sources below.
Result<graph::Node> sourceNode(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool,
                               graph::SignalKind kind) {
    graph::Node node;
    // The port comes from the arena because the node itself is a local returned by value; only
    // storage outside it can be carried along in `outputs`.
    auto outputs = graph::allocatePorts(arena, 1);
    if (!outputs) return std::unexpected(outputs.error());
    (*outputs)[0].kind = graph::kindByte(kind);
    (*outputs)[0].is_output = 1;
    node.outputs = *outputs;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(NodeType::Empty);
    return node;
}

// A gate that rises every markov_tick_frames frames, from frame 0 of each block.
constexpr graph::PortDef tick_ports[] = {graph::outputPort("Gate", 1, graph::SignalKind::Gate)};
// Each tick is high for one frame, so the gate falls before the next one. In a 256-frame block the
// rises are at 0, 32, ... 224. The count restarts with the block, so the spacing stays even across
// blocks only when the block length is a multiple of markov_tick_frames.
void ticks(graph::Node& node) {
    uint8_t* gate = node.pool->gate(node.outputs[0].buffer_index);
    for (uint64_t f = 0; f < node.pool->blockLength(); ++f) gate[f] = f % markov_tick_frames == 0 ? 1 : 0;
}
Result<graph::Node> ticksInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    return graph::initStatelessNode(NodeType::Empty, tick_ports, ticks, id, arena, pool);
}
// Sets no process function: the note buffer holds what fillNoteStream writes into it from outside.
Result<graph::Node> noteSourceInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    return sourceNode(id, arena, pool, graph::SignalKind::Note);
}

// Sums `sources` (output 0 of each) through Mixers, eight inputs at a time, and
// returns the node that carries the total (0 on failure).
uint16_t mixDown(test_support::PatchRenderer& renderer, std::vector<uint16_t> sources) {
    namespace mixer = graph::nodes::mixers::mixer;
    // Each round replaces up to eight sources by one Mixer, so 256 sources become 32, then 4, then
    // 1. A leftover group of one still gets its own Mixer, which keeps the sources at equal depth
    // and so at equal level. A list of one skips the loop and comes back unmixed.
    while (sources.size() > 1) {
        std::vector<uint16_t> next;
        for (size_t first = 0; first < sources.size(); first += mixer::mixer_channels) {
            const uint16_t mix = renderer.add(NodeType::Mixer);
            if (mix == 0) return 0;
            auto& data = renderer.node(mix).data<mixer::Data>();
            const size_t count = std::min(mixer::mixer_channels, sources.size() - first);
            for (size_t i = 0; i < count; ++i) {
                // The channel volumes add up to at most 1 per Mixer. They multiply through the
                // rounds: three rounds scale a source by 1/512, two by 1/64.
                data.volumes[i].value = 1.0f / float(mixer::mixer_channels);
                if (!renderer.connect(sources[first + i], 0, mix, uint8_t(i))) return 0;
            }
            next.push_back(mix);
        }
        sources = std::move(next);
    }
    return sources.empty() ? 0 : sources[0];
}

// The Freq control value of `hz`: 20 x 1000^x.
float freqControl(double hz) { return float(std::log(hz / 20.0) / std::log(1000.0)); }

// A saw oscillator at `hz` (and the node holding its Freq, when asked); 0 on failure.
uint16_t addSaw(test_support::PatchRenderer& renderer, double hz, uint16_t* freq_control = nullptr) {
    namespace osc = graph::nodes::oscillators::multi_waveform_osc;
    // On the curve above, 20 Hz maps to 0 and 20,000 Hz to 1; 220 Hz gives ln 11 / ln 1000, about
    // 0.347.
    const uint16_t control = addConstantControl(renderer, freqControl(hz));
    // Stored before the checks below, so it can be set even when the saw fails. Callers must test
    // the returned id, not this one.
    if (freq_control) *freq_control = control;
    const uint16_t saw = renderer.add(NodeType::WaveformOsc);
    if (control == 0 || saw == 0 || !renderer.connect(control, 0, saw, osc::input_freq)) return 0;
    renderer.node(saw).data<osc::Data>().waveform = graph::nodes::oscillators::OscWaveform::Saw;
    return saw;
}

// Accepts a source of 0 and returns false for it, so callers can pass the result of mixDown or add
// without a test of their own.
bool toAudioOut(test_support::PatchRenderer& renderer, uint16_t source) {
    const uint16_t out = renderer.add(NodeType::AudioOutput);
    return source != 0 && out != 0 && renderer.connect(source, 0, out, 0);
}

// A stereo source of full-scale white noise while `on`, silence after.
struct NoiseSource {
    // Must not be zero: the shifts and xors in noiseProcess would keep it at zero for good. The
    // fixed seed gives the same noise on each run.
    uint32_t state = 0x2545F491u;
    bool on = true;
    bool one_channel = false;  // one value a frame on both channels, marked one-channel
};

// Draws one or two values a frame from a 32-bit xorshift generator held in the node's state, so
// the sequence runs on across blocks.
void noiseProcess(graph::Node& node) {
    NoiseSource& noise = node.data<NoiseSource>();
    const uint64_t index = node.outputs[0].buffer_index;
    // The result, not the request, decides whether the right channel is written below. If
    // one-channel was asked for but not marked, the right channel gets a copy of the left.
    const bool marked = node.pool->markOneChannel(index, noise.one_channel);
    const graph::AudioBuffer out = node.pool->audio(index);
    const uint64_t frames = node.pool->blockLength();
    const int draws = noise.one_channel ? 1 : 2;
    for (uint64_t f = 0; f < frames; ++f) {
        float pair[2] = {0.0f, 0.0f};
        // Once `on` is false no value is drawn: both channels get 0 and the generator stops where
        // it is.
        for (int c = 0; c < draws && noise.on; ++c) {
            noise.state ^= noise.state << 13;
            noise.state ^= noise.state >> 17;
            noise.state ^= noise.state << 5;
            // Maps the 32-bit state onto -1 to 1; 0x80000000, for example, gives 0.
            pair[c] = float(noise.state) / 2147483648.0f - 1.0f;
        }
        out.left[f] = pair[0];
        // With one draw, index 0 repeats the left value; with two, index 1 is the independent
        // right value.
        if (!marked) out.right[f] = pair[draws - 1];
    }
}

Result<graph::Node> noiseInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    auto node = sourceNode(id, arena, pool, graph::SignalKind::Audio);
    if (!node) return node;
    auto state = graph::allocateState<NoiseSource>(arena);
    if (!state) return std::unexpected(state.error());
    node->state = *state;
    node->process = noiseProcess;
    return node;
}

}  // namespace

uint16_t buildEffectOnNoise(test_support::PatchRenderer& renderer, NodeType effect, bool one_channel) {
    const uint16_t noise = renderer.addWith(NodeType::Empty, noiseInit);
    const uint16_t node = renderer.add(effect);
    if (noise == 0 || node == 0 || !renderer.connect(noise, 0, node, 0)) return 0;
    // Set after the node is made but before anything is rendered here, so the first block already
    // has the chosen channel layout.
    renderer.node(noise).data<NoiseSource>().one_channel = one_channel;
    if (effect == NodeType::Delay) {
        auto& data = renderer.node(node).data<graph::nodes::audio_effects_general::delay::Data>();
        // Echoes shrink by 0.6 a pass, so it takes about 14 passes to fall below a thousandth. The
        // tail is long but does end.
        data.feedback.value = 0.6f;
        data.mix.value = 1.0f;
    }
    // Returns the source's id, not the effect's, because silenceNoise needs it.
    return toAudioOut(renderer, node) ? noise : 0;
}

// The id must be one returned by buildEffectOnNoise, since the node's data is read as a
// NoiseSource. Nothing here turns the noise on again.
void silenceNoise(test_support::PatchRenderer& renderer, uint16_t noise_source) {
    renderer.node(noise_source).data<NoiseSource>().on = false;
}

uint16_t addConstantControl(test_support::PatchRenderer& renderer, float value) {
    const uint16_t id = renderer.add(NodeType::ControlConstant);
    if (id == 0) return 0;
    renderer.node(id).data<graph::nodes::user_controls::ControlConstantState>().value.value = value;
    return id;
}

bool buildManySines(test_support::PatchRenderer& renderer) {
    std::vector<uint16_t> oscillators;
    for (uint32_t i = 0; i < many_sines_count; ++i) {
        // Runs from 0.2 at i = 0 to 0.8 at i = 255. Equal steps on the exponential Freq curve are
        // equal pitch ratios, about 1.016 between neighbours. The count must be above 1 or the
        // division has a zero divisor.
        const float freq = 0.2f + 0.6f * float(i) / float(many_sines_count - 1);
        const uint16_t control = addConstantControl(renderer, freq);
        const uint16_t osc = renderer.add(NodeType::WaveformOsc);
        if (control == 0 || osc == 0 || !renderer.connect(control, 0, osc, 0)) return false;
        oscillators.push_back(osc);
    }
    return toAudioOut(renderer, mixDown(renderer, std::move(oscillators)));
}

bool buildFilteredSaws(test_support::PatchRenderer& renderer) {
    namespace lfo = graph::nodes::envelopes::lfo;
    namespace lowpass = graph::nodes::filters::lowpass;
    std::vector<uint16_t> voices;
    for (uint32_t j = 0; j < filtered_saws_count; ++j) {
        // Sixteen saws to the octave: j = 16 gives 110 Hz and j = 63 about 843 Hz.
        const uint16_t saw = addSaw(renderer, 55.0 * std::pow(2.0, double(j) / 16.0));
        const uint16_t filter = renderer.add(NodeType::LowpassFilter);
        const uint16_t sweep = renderer.add(NodeType::LFO);
        if (saw == 0 || filter == 0 || sweep == 0) return false;
        auto& f = renderer.node(filter).data<lowpass::Data>();
        f.cutoff.value = 1200.0f;
        f.resonance.value = 4.0f;
        auto& l = renderer.node(sweep).data<lfo::Data>();
        // Runs from 0.1 Hz to 3.25 Hz at j = 63, so no two filters sweep at the same rate.
        l.frequency.value = 0.1f + 0.05f * float(j);
        l.amplitude.value = 0.06f;  // about 700 to 2,000 Hz on the cutoff's curve
        if (!renderer.connect(saw, 0, filter, graph::nodes::filters::filter_common::input_in) ||
            !renderer.connect(sweep, lfo::output_out, filter, graph::nodes::filters::filter_common::input_first_mod)) {
            return false;
        }
        voices.push_back(filter);
    }
    return toAudioOut(renderer, mixDown(renderer, std::move(voices)));
}

bool buildSawsIntoReverb(test_support::PatchRenderer& renderer, float mix, float level) {
    namespace mixer = graph::nodes::mixers::mixer;
    namespace reverb = graph::nodes::audio_effects_general::fdn_reverb;
    // One Mixer per side (its balance fully over), a third joining them.
    const uint16_t sides[2] = {renderer.add(NodeType::Mixer), renderer.add(NodeType::Mixer)};
    const uint16_t both = renderer.add(NodeType::Mixer);
    const uint16_t room = renderer.add(NodeType::FDNReverb);
    if (sides[0] == 0 || sides[1] == 0 || both == 0 || room == 0) return false;
    for (uint32_t k = 0; k < reverb_saws_count; ++k) {
        // Semitone steps, from 110 Hz up to about 262 Hz at k = 15.
        const uint16_t saw = addSaw(renderer, 110.0 * std::pow(2.0, double(k) / 12.0));
        const uint16_t side = sides[k % 2];
        // Pairs of saws share a channel number on opposite sides: k = 4 and k = 5 both use channel
        // 2. Sixteen saws fill channels 0 to 7 of each side's Mixer, so a larger reverb_saws_count
        // would run past the eight there are.
        const uint8_t channel = uint8_t(k / 2);
        if (saw == 0 || !renderer.connect(saw, 0, side, channel)) return false;
        auto& m = renderer.node(side).data<mixer::Data>();
        m.volumes[channel].value = level;
        m.pans[channel].value = k % 2 == 0 ? -1.0f : 1.0f;
    }
    if (!renderer.connect(sides[0], 0, both, 0) || !renderer.connect(sides[1], 0, both, 1) ||
        !renderer.connect(both, 0, room, reverb::input_in)) {
        return false;
    }
    renderer.node(room).data<reverb::Data>().dry_wet.value = mix;
    return toAudioOut(renderer, room);
}

uint16_t buildReverbTail(test_support::PatchRenderer& renderer) {
    namespace reverb = graph::nodes::audio_effects_general::fdn_reverb;
    uint16_t control = 0;
    const uint16_t saw = addSaw(renderer, 220.0, &control);
    const uint16_t room = renderer.add(NodeType::FDNReverb);
    if (saw == 0 || room == 0 || !renderer.connect(saw, 0, room, reverb::input_in)) return 0;
    renderer.node(room).data<reverb::Data>().dry_wet.value = 1.0f;
    // Returns the Freq node's id, which silenceSaw takes, rather than the saw's.
    return toAudioOut(renderer, room) ? control : 0;
}

// Overwrites the Constant node's output buffer, not its value. The zeros last because that node
// writes its buffer only when its value changes; a later write by the node would bring the pitch
// back.
void silenceSaw(test_support::PatchRenderer& renderer, uint16_t freq_control) {
    float* samples = renderer.graph().pool().control(renderer.node(freq_control).outputs[0].buffer_index);
    std::fill_n(samples, renderer.blockLength(), 0.0f);  // a Freq of 0 is silent
}

bool buildGainChain(test_support::PatchRenderer& renderer) {
    uint16_t previous = renderer.add(NodeType::WaveformOsc);
    if (previous == 0) return false;
    // Each Gain takes its input from the one before, so the nodes can only be processed one after
    // another.
    for (uint32_t i = 0; i < gain_chain_length; ++i) {
        const uint16_t gain = renderer.add(NodeType::Gain);
        if (gain == 0 || !renderer.connect(previous, 0, gain, 0)) return false;
        previous = gain;
    }
    return toAudioOut(renderer, previous);
}

bool buildClockChains(test_support::PatchRenderer& renderer) {
    for (uint32_t i = 0; i < clock_chain_count; ++i) {
        const uint16_t clock = renderer.add(NodeType::Clock);
        const uint16_t divider = renderer.add(NodeType::ClockDivider);
        const uint16_t counter = renderer.add(NodeType::Counter);
        if (clock == 0 || divider == 0 || counter == 0) return false;
        // 60 to 400 BPM: ticks every 6,615 to 44,100 frames.
        renderer.node(clock).data<graph::nodes::clock::clock::Data>().bpm.value =
            60.0f + 340.0f * float(i) / float(clock_chain_count - 1);
        // The chains end at their Counters and never reach an Audio Out; buildOneSine supplies the
        // patch's audio path.
        if (!renderer.connect(clock, 0, divider, 0) || !renderer.connect(divider, 0, counter, 0)) return false;
    }
    return buildOneSine(renderer);
}

bool buildMarkovWalkers(test_support::PatchRenderer& renderer) {
    namespace store = graph::markov_chains;
    // The store is shared, not owned by the renderer, so it is reset first to let the states and
    // edges below go into an empty chain.
    store::newProjectStore();
    store::Chain& chain = store::chains[0];
    chain.temporal = false;  // a move on every tick
    for (uint32_t s = 0; s < store::max_states; ++s) {
        // Lays the states out on a grid eight wide: s = 10 goes to (2, 1).
        const auto state = chain.addState(float(s % 8), float(s / 8));
        if (!state) return false;
        chain.states[*state].pitches[0] = uint16_t(36 + s);
    }
    // Four ways on from each state, weighted 1 to 4: all 256 edge slots used.
    for (uint32_t s = 0; s < store::max_states; ++s) {
        for (uint32_t k = 1; k <= 4; ++k) {
            // Targets lie 7, 14, 21 and 28 states ahead, wrapping round: state 60 leads to 3, 10,
            // 17 and 24. They are distinct and never the state itself, and as 7 and 64 share no
            // factor, steps of 7 reach all states. Edges name states by loop number, which relies
            // on addState having handed out 0, 1, 2 and so on.
            const auto edge = chain.addEdge(uint8_t(s), uint8_t((s + k * 7) % store::max_states));
            if (!edge) return false;
            chain.edges[*edge].weight = float(k);
        }
    }
    const uint16_t clock = renderer.addWith(NodeType::Empty, ticksInit);
    const uint16_t walkers = renderer.add(NodeType::MarkovChain);
    if (clock == 0 || walkers == 0) return false;
    renderer.node(walkers).data<graph::nodes::pitch_harmony::markov_chain::Data>().walker_count = 8;
    if (!renderer.connect(clock, 0, walkers, graph::nodes::pitch_harmony::markov_chain::input_clock)) return false;
    return buildOneSine(renderer);
}

NoteStream buildNoteCounterpoint(test_support::PatchRenderer& renderer) {
    namespace ncp = graph::nodes::pitch_harmony::note_counterpoint;
    const uint16_t source = renderer.addWith(NodeType::Empty, noteSourceInit);
    const uint16_t counterpoint = renderer.add(NodeType::NoteCounterpoint);
    if (source == 0 || counterpoint == 0 || !renderer.connect(source, 0, counterpoint, ncp::input_notes)) return {};
    graph::Node& node = renderer.node(counterpoint);
    node.data<ncp::Data>().voicing = graph::nodes::pitch_harmony::counterpoint::Voicing::TwoUpTwoDown;
    node.outputs[ncp::output_notes].connection_count = 1;  // heard: it does nothing otherwise
    return {source, counterpoint};
}

// Call it before each block is rendered, with `block` counting up from 0, because the note-offs
// are worked out from the block number and not remembered. Block 1 ends 48, 55, 62 and 69, then
// starts 76, 83, 54 and 61.
void fillNoteStream(test_support::PatchRenderer& renderer, uint16_t source, uint64_t block) {
    constexpr uint64_t notes_per_block = 4;
    // As 7 and 36 share no factor, the melody visits all 36 pitches before it repeats, after nine
    // blocks.
    const auto pitch = [](uint64_t note) { return uint8_t(48 + (7 * note) % 36); };
    graph::NoteBuffer& out = renderer.graph().pool().note(renderer.node(source).outputs[0].buffer_index);
    // Drops the previous block's events, which push would otherwise add to.
    out.count = 0;
    const uint64_t frame_step = renderer.blockLength() / notes_per_block;
    // The test on `block` skips the note-offs in block 0, which has no predecessor and where block
    // - 1 would wrap round. Pushing the offs, all at frame 0, ahead of the ons keeps the events in
    // frame order.
    for (uint64_t i = 0; i < notes_per_block && block > 0; ++i) {
        out.push({.frame = 0, .kind = graph::note_off, .pitch = pitch((block - 1) * notes_per_block + i), .channel = 1});
    }
    for (uint64_t i = 0; i < notes_per_block; ++i) {
        out.push({.frame = uint16_t(i * frame_step),
                  .kind = graph::note_on,
                  .pitch = pitch(block * notes_per_block + i),
                  .velocity = 100,
                  .channel = 1});
    }
}

bool buildPianoRoll(test_support::PatchRenderer& renderer, bool gated) {
    namespace clips = graph::piano_roll_clips;
    // The clip table's arena has to be set up before the store is reset and notes are added.
    clips::initArena(allocators::general_memory_source);
    clips::newProjectStore();
    clips::Clip& clip = clips::clips[0];
    clip.length_bars = 1;
    for (uint32_t n = 0; n < piano_roll_notes; ++n) {
        // The integer division puts notes 0 to 255 at beat 0, 256 to 511 at 0.25, and the last
        // group at 3.75. At 0.2 beat long, a group ends before the next begins. With 96 pitches
        // for 256 notes, each pitch occurs two or three times in a group.
        if (!clip.addNote({float(n / 256) * 0.25f, 0.2f, uint8_t(24 + n % 96), 100})) return false;
    }
    const uint16_t roll = renderer.add(NodeType::PianoRoll);
    const uint16_t sink = renderer.add(NodeType::NotesToPitches);
    if (roll == 0 || sink == 0 || !renderer.connect(roll, 0, sink, 0)) return false;
    if (gated) {
        const uint16_t clock = renderer.add(NodeType::Clock);
        if (clock == 0 || !renderer.connect(clock, 0, roll, 0)) return false;
        // One beat every two seconds, the length of a four-beat bar at 120 BPM.
        renderer.node(clock).data<graph::nodes::clock::clock::Data>().bpm.value = 30;
    }
    return buildOneSine(renderer);
}

// Writes a finished loop straight into the looper's state instead of recording one. With 256-frame
// blocks the loop is 4,096 frames and the spacing 8: note n starts at 8n and ends at 8n + 4, the
// last at 4,092, inside the loop.
uint16_t buildNoteLooper(test_support::PatchRenderer& renderer) {
    namespace nl = graph::nodes::notes::note_looper;
    const uint16_t looper = renderer.add(NodeType::NoteLooper);
    if (looper == 0) return 0;
    graph::Node& node = renderer.node(looper);
    nl::State& s = node.data<nl::State>();
    const uint64_t length = note_looper_blocks * renderer.blockLength();
    // Whole-number division: a block length under 32 would make the spacing 0 and put all events
    // on frame 0.
    const uint64_t spacing = length / (nl::max_events / 2);
    for (uint32_t n = 0; n < nl::max_events / 2; ++n) {
        const uint8_t pitch = uint8_t(36 + n % 48);
        const uint64_t start = n * spacing;
        // On and off alternate, so the events are in time order as written. A pitch returns only
        // after 48 notes, long after its note-off.
        s.events[2 * n] = {start, {.kind = graph::note_on, .pitch = pitch, .velocity = 100, .channel = 1}};
        s.events[2 * n + 1] = {start + spacing / 2, {.kind = graph::note_off, .pitch = pitch, .channel = 1}};
    }
    // The count, length, flag and state must agree with the events above, since no recording pass
    // sets them.
    s.event_count = nl::max_events;
    s.loop_length = length;
    s.has_loop = true;
    s.state = nl::state_playing;
    node.outputs[nl::output_notes].connection_count = 1;  // heard: it does nothing otherwise
    return looper;
}

// If the oscillator cannot be added, its id of 0 makes toAudioOut return false.
bool buildOneSine(test_support::PatchRenderer& renderer) { return toAudioOut(renderer, renderer.add(NodeType::WaveformOsc)); }

}  // namespace bench
