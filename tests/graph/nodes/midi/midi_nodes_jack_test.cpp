// MIDI In and MIDI CC on a real device: a virtual JACK MIDI output plays into the
// program's MIDI input, and a patch of MIDI In, Poly Voice, oscillators and envelopes
// sounds the notes it is played.
#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "graph/services/message_log.h"
#include "graph/services/midi_manager.h"
#include "graph/nodes/envelopes/vca_adsr_poly.h"
#include "graph/nodes/midi/midi_cc.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/nodes/notes/poly_voice.h"
#include "support/audio_node_harness.h"
#include "support/jack_midi_output.h"
#include "support/render.h"
#include "support/spectrum.h"

namespace graph::nodes::midi {
namespace {

namespace mm = graph::midi_manager;
using test_support::JackMidiOutput;
using test_support::waitFor;
using K = SignalKind;

struct Event {
    uint8_t kind, pitch, channel;
    bool operator==(const Event&) const = default;
};
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == note_on ? "on " : "off ") << int(e.pitch) << " ch" << int(e.channel);
}

class MidiNodesJackTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (std::getenv("BRAIDWELL_JACK") == nullptr) GTEST_SKIP() << "no JACK server (run through scripts/test.sh)";
        message_log::setConsoleSink([](std::string_view) {});
    }
    void TearDown() override {
        mm::deinit();
        message_log::setConsoleSink(nullptr);
    }
};

void setDeviceName(char* buffer, uint64_t& length, const std::string& name) {
    ASSERT_LE(name.size(), device_name_capacity);
    std::memcpy(buffer, name.data(), name.size());
    length = name.size();
}

// A new JACK connection carries messages only a few cycles after it is made: sends
// note-offs on channel 16 until one arrives, then lets the stragglers land.
void prime(JackMidiOutput& output, mm::MidiPort& port) {
    ASSERT_TRUE(waitFor([&] {
        output.send({0x8F, 0, 0});
        return port.note_write_counter.load() > 0;
    })) << "the connection never carried a message";
    ASSERT_TRUE(output.drain()) << "the last priming notes were never written out";  // let them land
}

// Sends one message and waits until the port has it (one message at a time, as a player
// would send them); one JACK dropped is sent again.
void play(JackMidiOutput& output, mm::MidiPort& port, std::vector<uint8_t> message) {
    const bool is_cc = (message[0] & 0xF0) == 0xB0;
    std::atomic<uint64_t>& counter = is_cc ? port.cc_write_counter : port.note_write_counter;
    const uint64_t before = counter.load();
    ASSERT_TRUE(output.deliver(message, [&] { return counter.load() > before; }))
        << "a message did not arrive; " << output.cycles() << " cycles, " << output.xruns() << " xruns";
}

// The block's note events of a MIDI In node, late priming note-offs left out.
std::vector<Event> block(test_support::AudioNodeHarness& h, uint16_t id) {
    h.process(id);
    const NoteBuffer& out = h.graph.pool().note(h.node(id).outputs[0].buffer_index);
    std::vector<Event> events;
    for (uint16_t i = 0; i < out.count; ++i) {
        const NoteEvent& e = out.events[i];
        EXPECT_EQ(e.frame, 0);
        if (e.pitch == 0 && e.channel == 16) continue;
        events.push_back({e.kind, e.pitch, e.channel});
    }
    return events;
}

TEST_F(MidiNodesJackTest, NotesAndThePedalFromTheDeviceReachEveryMidiInNodeInOrder) {
    JackMidiOutput keys(JackMidiOutput::uniqueClient("midi-in"));
    ASSERT_TRUE(keys.ok());
    mm::init();
    test_support::AudioNodeHarness h;
    uint16_t nodes[2];
    for (uint16_t& id : nodes) {
        id = h.addReal(NodeType::MIDIIn);
        h.connect(id, 0, h.add({K::Note}, {}), 0);
        auto& data = h.node(id).data<midi_in::MidiInState>().data;
        setDeviceName(data.device_name, data.device_name_len, keys.name());
        midi_in::syncDevice(h.node(id));
    }
    mm::MidiPort* port = h.node(nodes[0]).data<midi_in::MidiInState>().link.shared.load();
    ASSERT_NE(port, nullptr) << "the device was not opened";
    EXPECT_EQ(port, h.node(nodes[1]).data<midi_in::MidiInState>().link.shared.load()) << "one shared port";
    EXPECT_EQ(port->reference_count, 2u);
    prime(keys, *port);
    for (uint16_t id : nodes) block(h, id);  // take the port up: earlier events are skipped

    play(keys, *port, {0x90, 60, 100});
    play(keys, *port, {0x92, 64, 90});
    play(keys, *port, {0xB0, 64, 127});  // pedal down
    for (uint16_t id : nodes) EXPECT_EQ(block(h, id), (std::vector<Event>{{note_on, 60, 1}, {note_on, 64, 3}}));
    play(keys, *port, {0x80, 60, 0});
    play(keys, *port, {0x92, 64, 0});
    for (uint16_t id : nodes) EXPECT_TRUE(block(h, id).empty()) << "held by the pedal";
    play(keys, *port, {0xB0, 64, 0});  // pedal up, a later block
    for (uint16_t id : nodes) {
        EXPECT_EQ(block(h, id), (std::vector<Event>{{note_off, 60, 1}, {note_off, 64, 3}}))
            << "each on its own note's channel";
    }

    // Removing one node leaves the device open for the other.
    h.graph.removeNode(nodes[0]);
    mm::applyPendingReleases();
    EXPECT_EQ(port->open.load(), 1);
    EXPECT_EQ(port->reference_count, 1u);
    play(keys, *port, {0x90, 72, 50});
    EXPECT_EQ(block(h, nodes[1]), (std::vector<Event>{{note_on, 72, 1}}));
    h.graph.removeNode(nodes[1]);
    mm::applyPendingReleases();
    EXPECT_EQ(port->open.load(), 0) << "the last node gave it up";
}

TEST_F(MidiNodesJackTest, MidiCCLearnsTheFirstControllerItHears) {
    JackMidiOutput knobs(JackMidiOutput::uniqueClient("midi-cc"));
    ASSERT_TRUE(knobs.ok());
    mm::init();
    test_support::AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::MIDICC);
    h.connect(id, 0, h.add({K::Control}, {}), 0);
    auto& state = h.node(id).data<midi_cc::MidiCCState>();
    setDeviceName(state.data.device_name, state.data.device_name_len, knobs.name());
    midi_cc::syncDevice(h.node(id));
    mm::MidiPort* port = state.link.shared.load();
    ASSERT_NE(port, nullptr);
    prime(knobs, *port);
    h.process(id);
    state.learn = true;
    play(knobs, *port, {0xB4, 21, 64});
    h.process(id);
    EXPECT_EQ(state.data.cc_number.value, 21);
    EXPECT_FALSE(state.learn);
    EXPECT_FLOAT_EQ(h.controlOut(id)[0], 64.0f / 127.0f);
    play(knobs, *port, {0xB4, 21, 127});
    h.process(id);
    EXPECT_FLOAT_EQ(h.controlOut(id)[255], 1.0f);
}

// The played patch: MIDI In -> Poly Voice -> pitch to frequency -> SIMP Osc Poly ->
// VCA ADSR Poly (gates from Poly Voice) -> list sum -> Audio Out.
struct KeyboardPatch {
    test_support::PatchRenderer renderer;
    uint16_t midi = 0;

    static test_support::RenderSettings withMidi() {
        test_support::RenderSettings settings;
        settings.config.open_midi = true;
        return settings;
    }
    KeyboardPatch() : renderer(withMidi()) {}
    // Builds the patch with MIDI In on `device` and opens the device.
    void build(const std::string& device) {
        ASSERT_TRUE(renderer.ready());
        midi = renderer.add(NodeType::MIDIIn);
        const uint16_t voices = renderer.add(NodeType::PolyVoice);
        const uint16_t freq = renderer.add(NodeType::Pitch2FrequencyPoly);
        const uint16_t osc = renderer.add(NodeType::PolyOsc);
        const uint16_t vca = renderer.add(NodeType::VcaAdsrPoly);
        const uint16_t sum = renderer.add(NodeType::ListSum);
        const uint16_t out = renderer.add(NodeType::AudioOutput);
        ASSERT_TRUE(midi && voices && freq && osc && vca && sum && out);
        renderer.node(voices).data<notes::poly_voice::PolyVoiceState>().data.voices.value = 4;
        auto& env = renderer.node(vca).data<envelopes::vca_adsr_poly::Data>();
        env.attack_time.value = 0.005f;
        env.decay_time.value = 0.005f;
        env.sustain_level.value = 0.5f;  // three voices of 0.5 x 0.5 stay inside the clamp
        env.release_time.value = 0.02f;
        ASSERT_TRUE(renderer.connect(midi, 0, voices, notes::poly_voice::input_notes));
        ASSERT_TRUE(renderer.connect(voices, notes::poly_voice::output_pitch, freq, 0));
        ASSERT_TRUE(renderer.connect(freq, 0, osc, 0));
        ASSERT_TRUE(renderer.connect(osc, 0, vca, envelopes::vca_adsr_poly::input_in));
        ASSERT_TRUE(renderer.connect(voices, notes::poly_voice::output_gate, vca, envelopes::vca_adsr_poly::input_gate));
        ASSERT_TRUE(renderer.connect(vca, 0, sum, 0));
        ASSERT_TRUE(renderer.connect(sum, 0, out, 0));
        auto& data = renderer.node(midi).data<midi_in::MidiInState>().data;
        setDeviceName(data.device_name, data.device_name_len, device);
        midi_in::syncDevice(renderer.node(midi));  // what the node's refresh does each frame
    }
    mm::MidiPort* port() { return renderer.node(midi).data<midi_in::MidiInState>().link.shared.load(); }
    // The left channel of `seconds` of what the device receives.
    std::vector<float> listen(double seconds) {
        const std::vector<float> stereo = renderer.render(seconds);
        std::vector<float> left(stereo.size() / 2);
        for (size_t i = 0; i < left.size(); ++i) left[i] = stereo[2 * i];
        return left;
    }
};

double midiHz(int pitch) { return 440.0 * std::pow(2.0, (pitch - 69) / 12.0); }

TEST_F(MidiNodesJackTest, AKeyboardPlaysAPatchThroughPolyVoiceAtThePitchesItPlays) {
    JackMidiOutput keys(JackMidiOutput::uniqueClient("patch"));
    ASSERT_TRUE(keys.ok());
    KeyboardPatch patch;
    ASSERT_NO_FATAL_FAILURE(patch.build(keys.name()));
    mm::MidiPort* port = patch.port();
    ASSERT_NE(port, nullptr) << "MIDI In did not open " << keys.name();
    prime(keys, *port);
    patch.listen(0.05);  // MIDI In takes the port up

    // A C major chord.
    for (uint8_t pitch : {60, 64, 67}) play(keys, *port, {0x90, pitch, 100});
    const std::vector<float> chord = patch.listen(0.5);
    const std::span<const float> held(chord.data() + chord.size() / 2, chord.size() / 2);
    for (int pitch : {60, 64, 67}) {
        const double amplitude = test_support::amplitudeAt(held, midiHz(pitch), 44100.0);
        fmt::print("pitch {} ({:.1f} Hz): amplitude {:.3f}\n", pitch, midiHz(pitch), amplitude);
        EXPECT_NEAR(amplitude, 0.25, 0.03) << pitch;
    }
    for (int absent : {62, 69}) EXPECT_LT(test_support::amplitudeAt(held, midiHz(absent), 44100.0), 0.02) << absent;

    // Released: silence once the release is over.
    for (uint8_t pitch : {60, 64, 67}) play(keys, *port, {0x80, pitch, 0});
    const std::vector<float> after = patch.listen(0.3);
    float tail = 0;
    for (size_t i = after.size() / 2; i < after.size(); ++i) tail = std::max(tail, std::fabs(after[i]));
    EXPECT_LT(tail, 1e-4f);

    // One key alone, on another channel: A above middle C.
    play(keys, *port, {0x95, 69, 127});
    const std::vector<float> single = patch.listen(0.4);
    const std::span<const float> a4(single.data() + single.size() / 2, single.size() / 2);
    const double strongest = test_support::strongestFrequency(a4, 44100.0, 100.0, 1000.0, 1.0);
    fmt::print("single key: strongest {:.2f} Hz\n", strongest);
    EXPECT_NEAR(strongest, 440.0, 1.0);
}

}  // namespace
}  // namespace graph::nodes::midi
