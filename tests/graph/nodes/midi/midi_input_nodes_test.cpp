// MIDI In, MIDI CC and OSC In fed by a port record the test owns: messages go in through
// the device callback, as the MIDI thread delivers them, and come out block by block.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "graph/services/midi_manager.h"
#include "graph/nodes/midi/midi_cc.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/nodes/osc/osc_in.h"
#include "graph/services/osc_manager.h"
#include "support/audio_node_harness.h"

namespace graph::nodes {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;
namespace mm = graph::midi_manager;

// A plain copy of the note fields under test, with the defaulted comparison that lets whole lists
// be compared in one expectation.
struct Event {
    uint16_t frame;
    uint8_t kind, pitch, velocity, channel;
    bool operator==(const Event&) const = default;
};
// GoogleTest finds this by argument-dependent lookup and uses it to print events when an
// expectation fails.
void PrintTo(const Event& e, std::ostream* os) {
    *os << (e.kind == note_on ? "on(" : "off(") << int(e.pitch) << " v" << int(e.velocity) << " ch" << int(e.channel)
        << " @" << e.frame << ")";
}
Event on(uint8_t pitch, uint8_t velocity, uint8_t channel, uint16_t frame = 0) {
    return {frame, note_on, pitch, velocity, channel};
}
Event off(uint8_t pitch, uint8_t channel, uint16_t frame = 0) { return {frame, note_off, pitch, 0, channel}; }

std::vector<Event> eventsOf(const NoteBuffer& buffer) {
    std::vector<Event> out;
    for (uint16_t i = 0; i < buffer.count; ++i) {
        const NoteEvent& e = buffer.events[i];
        // The velocity of a note-off is replaced by 0, because the fake device sends 64 there and
        // the tests do not judge it.
        out.push_back({e.frame, e.kind, e.pitch, e.kind == note_on ? e.velocity : uint8_t(0), e.channel});
    }
    return out;
}

// A device the test plays: messages go through the real callback into a port record.
struct FakeDevice {
    // The record lives on the heap, so its address is stable. The callback and the nodes both work
    // through the raw pointer.
    std::unique_ptr<mm::MidiPort> port = std::make_unique<mm::MidiPort>();
    void send(std::initializer_list<uint8_t> bytes) {
        const std::vector<uint8_t> message(bytes);
        mm::midiCallback(0, message.data(), message.size(), port.get());
    }
    // The low four bits of the status byte hold the channel counted from 0, while the tests count
    // from 1: channel 3 gives 0x92.
    void noteOn(uint8_t pitch, uint8_t velocity, uint8_t channel) { send({uint8_t(0x90 | (channel - 1)), pitch, velocity}); }
    void noteOff(uint8_t pitch, uint8_t channel) { send({uint8_t(0x80 | (channel - 1)), pitch, 64}); }
    // Controller 64 is the sustain pedal. 127 sends it down and 0 sends it up.
    void pedal(bool down, uint8_t channel = 1) { send({uint8_t(0xB0 | (channel - 1)), 64, uint8_t(down ? 127 : 0)}); }
};

// A MIDI In node on the fake device, its output listened to.
struct MidiInRig {
    AudioNodeHarness h;
    FakeDevice device;
    uint16_t node = 0, sink = 0;
    explicit MidiInRig(bool listened = true) {
        node = h.addReal(NodeType::MIDIIn);
        sink = h.add({K::Note}, {});
        if (listened) h.connect(node, 0, sink, 0);
        attach(node);
    }
    void attach(uint16_t id) {
        // The pointer is put straight into the link, which replaces looking the device up by name.
        // It has to happen before the test sends anything, because the process call that follows
        // discards earlier messages.
        h.node(id).data<midi::midi_in::MidiInState>().link.shared.store(device.port.get());
        h.process(id);  // takes the port up: what came before is skipped
    }
    std::vector<Event> block(uint16_t id = 0) {
        // A default argument cannot name a member, so 0 means the rig's own node.
        if (id == 0) id = node;
        h.process(id);
        return eventsOf(h.graph.pool().note(h.node(id).outputs[0].buffer_index));
    }
};

TEST(MidiIn, NotesComeOutAtFrameZeroInArrivalOrderWithTheirChannels) {
    MidiInRig rig;
    rig.device.noteOn(60, 100, 1);
    rig.device.noteOn(64, 90, 2);
    rig.device.noteOff(60, 1);
    rig.device.send({0x92, 67, 0});  // a note-on of velocity 0 is a note-off
    EXPECT_EQ(rig.block(), (std::vector<Event>{on(60, 100, 1), on(64, 90, 2), off(60, 1), off(67, 3)}));
    // A second block with no new messages is empty: each event comes out once.
    EXPECT_TRUE(rig.block().empty());
}

TEST(MidiIn, ThePedalHoldsNoteOffsUntilItRisesAndReleasesThemOnTheirOwnChannel) {
    MidiInRig rig;
    rig.device.noteOn(64, 100, 2);
    rig.device.noteOn(60, 100, 5);
    // With no channel filter, the pedal on channel 5 also holds the note-off of channel 2.
    rig.device.pedal(true, 5);
    rig.block();
    rig.device.noteOff(64, 2);
    rig.device.noteOff(60, 5);
    // Both note-offs have been received but are kept back. The next, empty block shows that they
    // are not merely one block late.
    EXPECT_TRUE(rig.block().empty()) << "held while the pedal is down";
    EXPECT_TRUE(rig.block().empty());
    // 64 was released before 60, yet 60 comes out first: held note-offs leave by pitch, not by
    // arrival. Each keeps the channel it came in on, whichever channel the pedal used.
    rig.device.pedal(false, 5);
    // At frame 0 of the pedal-up block, in pitch order.
    EXPECT_EQ(rig.block(), (std::vector<Event>{off(60, 5), off(64, 2)}));
}

TEST(MidiIn, PedalCases) {
    struct Case {
        const char* name;
        // The lambdas below capture nothing, so they convert to this plain function pointer.
        void (*play)(FakeDevice&);
        std::vector<Event> expected;  // the second block
        int32_t channel_filter = 0;
        bool pedal_down_first = true;  // in the first block
    };
    const Case cases[] = {
        {"the same key again: its held note-off comes first",
         [](FakeDevice& d) {
             // The old note has to end before its key sounds again. A note-off still held at this
             // point would later cut the new note short.
             d.noteOff(60, 1);
             d.noteOn(60, 80, 1);
         },
         {off(60, 1), on(60, 80, 1)}},
        {"a note-off before the pedal-down of its block is held too",
         [](FakeDevice& d) {
             // The pedal state is settled for the whole block before its notes are handled, so a
             // pedal-down that arrives second still holds this note-off.
             d.noteOff(62, 1);
             d.pedal(true);
         },
         {},
         0,
         false},
        {"a pedal-up goes before the notes of its block: their note-offs pass at once",
         [](FakeDevice& d) {
             // These were never held, so they come out in order of arrival, 64 before 60, and not
             // by pitch as released ones do.
             d.noteOff(64, 2);
             d.noteOff(60, 1);
             d.pedal(false);
         },
         {off(64, 2), off(60, 1)}},
        {"channel 3: other channels' notes and pedals are ignored",
         [](FakeDevice& d) {
             d.pedal(false, 1);  // not ours: the pedal stays down
             // This note-off and the note-on of channel 4 are dropped by the filter, which leaves
             // only pitch 70.
             d.noteOff(61, 1);
             d.noteOn(70, 50, 3);
             d.noteOn(71, 50, 4);
         },
         {on(70, 50, 3)},
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MidiInRig rig;
        rig.h.node(rig.node).data<midi::midi_in::MidiInState>().data.channel.value = c.channel_filter;
        // The preparing note and pedal are sent on the filtered channel, or on channel 1 when the
        // filter is 0 and lets all through. Otherwise the filter would drop them.
        const uint8_t ch = c.channel_filter > 0 ? uint8_t(c.channel_filter) : 1;
        rig.device.noteOn(60, 100, ch);
        if (c.pedal_down_first) rig.device.pedal(true, ch);
        // This block only sets the scene: key 60 is down and, where asked, so is the pedal. Its
        // output is not checked.
        rig.block();
        c.play(rig.device);
        EXPECT_EQ(rig.block(), c.expected);
    }
}

TEST(MidiIn, AnUnheardNodeConsumesItsEventsAndTwoNodesOnOnePortBothSeeEveryNote) {
    // The node is attached to the port, but its output has no cable yet.
    MidiInRig rig(false);
    rig.device.noteOn(60, 100, 1);
    EXPECT_TRUE(rig.block().empty());
    rig.h.connect(rig.node, 0, rig.sink, 0);
    EXPECT_TRUE(rig.block().empty()) << "connecting later does not replay";

    const uint16_t second = rig.h.addReal(NodeType::MIDIIn);
    const uint16_t second_sink = rig.h.add({K::Note}, {});
    rig.h.connect(second, 0, second_sink, 0);
    // Attaching runs the second node once, so it starts after the earlier note 60 and sees just
    // what follows.
    rig.attach(second);
    rig.device.noteOn(72, 99, 1);
    rig.device.noteOff(72, 1);
    const std::vector<Event> expected{on(72, 99, 1), off(72, 1)};
    EXPECT_EQ(rig.block(), expected);
    // The first node has already read these events, and they are still there for the second:
    // reading does not remove them from the shared port.
    EXPECT_EQ(rig.block(second), expected);
}

TEST(MidiIn, WithoutAPortTheStreamIsEmptyAndTheDeviceNameIsSavedAsText) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::MIDIIn);
    const uint16_t sink = h.add({K::Note}, {});
    h.connect(node, 0, sink, 0);
    NoteBuffer& out = h.graph.pool().note(h.node(node).outputs[0].buffer_index);
    // An event is left in the buffer beforehand, so the empty result proves that the node clears
    // its output even without a port.
    out.push(NoteEvent{});
    h.process(node);
    EXPECT_EQ(out.count, 0);

    ASSERT_TRUE(test_support::restoreJson(h.node(node), R"({"MIDIIn":{"device_name":"Keys:out","channel":3}})"));
    const auto& data = h.node(node).data<midi::midi_in::MidiInState>().data;
    EXPECT_EQ(std::string_view(data.device_name, data.device_name_len), "Keys:out");
    EXPECT_EQ(data.channel.value, 3);
    EXPECT_EQ(test_support::savedJson(h.node(node)), R"({"MIDIIn":{"device_name":"Keys:out","channel":3}})");
    // A name no device has leaves the node without a port, and nothing breaks.
    midi::midi_in::syncDevice(h.node(node));
    // The name outlives the failed lookup, so it can still be saved. Only the link becomes null.
    EXPECT_EQ(data.device_name_len, 8u);
    EXPECT_EQ(h.node(node).data<midi::midi_in::MidiInState>().link.shared.load(), nullptr);
    // A long device name is kept whole, so the device can still be found by it; a name
    // longer than the field is cut, never inside a character.
    ASSERT_TRUE(test_support::restoreJson(h.node(node), R"({"MIDIIn":{"device_name":"0123456789012345678901234567890123456789"}})"));
    EXPECT_EQ(std::string_view(data.device_name, data.device_name_len), "0123456789012345678901234567890123456789");
    // The text is 128 one-byte letters and then one character of two bytes, 130 bytes in all. The
    // expected length of 128 shows that neither byte of the last character is kept.
    const std::string too_long = "{\"MIDIIn\":{\"device_name\":\"" + std::string(128, 'a') + "\xC3\xA9\"}}";
    ASSERT_TRUE(test_support::restoreJson(h.node(node), too_long));
    EXPECT_EQ(data.device_name_len, 128u);
}

// As with the MIDI In rig, the port is linked and one block is run before any message is sent, so
// that each test starts from an empty queue.
struct CCRig {
    AudioNodeHarness h;
    FakeDevice device;
    uint16_t node = 0, sink = 0;
    CCRig() {
        node = h.addReal(NodeType::MIDICC);
        sink = h.add({K::Control}, {});
        h.connect(node, 0, sink, 0);
        state().link.shared.store(device.port.get());
        h.process(node);
    }
    midi::midi_cc::MidiCCState& state() { return h.node(node).data<midi::midi_cc::MidiCCState>(); }
    float block() {
        h.process(node);
        // The last frame gives the value once the whole block has been handled.
        return h.controlOut(node)[255];
    }
};

TEST(MidiCC, TheChosenControllerSetsTheValueAndLearnTakesTheFirstOne) {
    CCRig rig;
    // A new node follows controller 1, so this sets 127 / 127 = 1, and controller 7 is ignored.
    rig.device.send({0xB0, 1, 127});
    rig.device.send({0xB0, 7, 10});
    EXPECT_EQ(rig.block(), 1.0f);
    rig.state().learn = true;
    rig.device.send({0xB1, 74, 33});
    rig.device.send({0xB1, 74, 99});  // compared with the controller of the block's start
    // Learn takes up controller 74 from the first message, but this block still follows controller
    // 1. Both values of 74 are passed over, and this message sets the output to 0.
    rig.device.send({0xB1, 1, 0});
    EXPECT_FLOAT_EQ(rig.block(), 0.0f);
    EXPECT_EQ(rig.state().data.cc_number.value, 74);
    // Learn switches itself off once it has a controller, so later messages cannot change the
    // choice.
    EXPECT_FALSE(rig.state().learn);
    rig.device.send({0xB1, 74, 99});
    EXPECT_FLOAT_EQ(rig.block(), 99.0f / 127.0f);

    // A number outside 0 .. 127 from a file is matched as 127; a channel filter applies.
    rig.state().data.cc_number.value = 500;
    rig.state().data.channel.value = 2;
    // This one is on channel 1 and is dropped by the filter. The next is on channel 2 and gives 40
    // / 127.
    rig.device.send({0xB0, 127, 20});
    rig.device.send({0xB1, 127, 40});
    EXPECT_FLOAT_EQ(rig.block(), 40.0f / 127.0f);
    // The limit to 127 applies only while matching. The stored 500 is kept and saved as it was.
    EXPECT_EQ(test_support::savedJson(rig.h.node(rig.node)), R"({"MIDICC":{"device_name":"","channel":2,"cc_number":500}})");
}

TEST(OscIn, WithNothingReceivedItOutputsZerosAndMatchesTypedThenChosenAddresses) {
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::OSCIn);
    const uint16_t gate_sink = h.add({K::Gate}, {});
    const uint16_t cv_sink = h.add({K::Control}, {});
    h.connect(node, osc::osc_in::output_gate, gate_sink, 0);
    h.connect(node, osc::osc_in::output_cv, cv_sink, 0);
    auto& state = h.node(node).data<osc::osc_in::OscInState>();
    // Runs one block and returns the last frame of both outputs, the gate first and then the
    // control value.
    auto outputs = [&] {
        h.process(node);
        return std::pair{h.graph.pool().gate(h.node(node).outputs[0].buffer_index)[255], h.controlOut(node, 1)[255]};
    };
    EXPECT_EQ(outputs(), (std::pair<uint8_t, float>{0, 0.0f}));
    EXPECT_FALSE(state.gate);

    // The matching rule, with events as a receiver would append them.
    ASSERT_TRUE(test_support::restoreJson(h.node(node), R"({"OSCIn":{"address":"","dropdown_address":"/b"}})"));
    // No address has been typed, so the chosen "/b" decides and this event has no effect.
    osc_manager::appendEvent("/a", 0.9f);
    osc_manager::appendEvent("/b", 3.0f);  // clamped to 1
    EXPECT_EQ(outputs(), (std::pair<uint8_t, float>{1, 1.0f}));
    ASSERT_TRUE(test_support::restoreJson(h.node(node), R"({"OSCIn":{"address":"/a","dropdown_address":"/b"}})"));
    // A typed address takes precedence over the chosen one, so this event is now the one ignored.
    // The 0.25 that follows sets the control value but is too low to raise the gate.
    osc_manager::appendEvent("/b", -1.0f);
    osc_manager::appendEvent("/a", 0.25f);
    EXPECT_EQ(outputs(), (std::pair<uint8_t, float>{0, 0.25f}));
    EXPECT_EQ(test_support::savedJson(h.node(node)), R"({"OSCIn":{"address":"/a","dropdown_address":"/b"}})");
}

}  // namespace
}  // namespace graph::nodes
