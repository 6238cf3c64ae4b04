// Typing Keyboard and Key Trigger, with the keyboard the test holds: the refresh hook
// reads it on the "main thread", the process turns it into notes and gates.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "graph/core/keyboard_state.h"
#include "graph/nodes/event/key_trigger.h"
#include "graph/nodes/event/typing_keyboard.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::event {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// The keys the test presses, shown to the engine as the interface's snapshot would be.
struct TestKeyboard {
    std::array<uint8_t, keyboard_state::key_count> down{};
    std::array<uint8_t, keyboard_state::key_count> consumed{};
    TestKeyboard() { keyboard_state::setView({down.data(), consumed.data()}); }
    ~TestKeyboard() { keyboard_state::setView({}); }
    void press(int code) { down[size_t(code)] = 1; }
    void release(int code) {
        down[size_t(code)] = 0;
        consumed[size_t(code)] = 0;  // as the snapshot clears it
    }
};

struct Note {
    uint8_t kind, pitch, velocity;
    bool operator==(const Note&) const = default;
};
void PrintTo(const Note& n, std::ostream* os) {
    *os << (n.kind == note_on ? "on " : "off ") << int(n.pitch) << " v" << int(n.velocity);
}

struct TypingRig {
    TestKeyboard keys;
    AudioNodeHarness h;
    uint16_t node = 0;
    TypingRig() {
        node = h.addReal(NodeType::TypingKeyboard);
        h.connect(node, 0, h.add({K::Note}, {}), 0);
    }
    typing_keyboard::TypingKeyboardData& data() { return h.node(node).data<typing_keyboard::TypingKeyboardState>().data; }
    // One interface frame, then one block.
    std::vector<Note> frame() {
        typing_keyboard::readKeys(h.node(node));
        h.process(node);
        const NoteBuffer& out = h.graph.pool().note(h.node(node).outputs[0].buffer_index);
        std::vector<Note> notes;
        for (uint16_t i = 0; i < out.count; ++i) {
            EXPECT_EQ(out.events[i].frame, 0);
            EXPECT_EQ(out.events[i].channel, 0);
            notes.push_back({out.events[i].kind, out.events[i].pitch, out.events[i].velocity});
        }
        return notes;
    }
};

TEST(TypingKeyboard, TheLetterRowsPlayTwoOctavesFromTheOctaveKnob) {
    struct Case {
        int32_t octave;
        int key;
        uint8_t pitch;
    };
    const Case cases[] = {
        {4, 'Z', 60}, {4, 'P', 88}, {4, ',', 72}, {4, 'Q', 72}, {4, '/', 76},
        {8, 'Z', 108}, {8, 'T', 127}, {8, 'Y', 127}, {0, 'Z', 12}, {-1000000, 'Z', 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "octave " << c.octave << ", key " << char(c.key));
        TypingRig rig;
        rig.data().octave.value = c.octave;
        rig.keys.press(c.key);
        EXPECT_EQ(rig.frame(), (std::vector<Note>{{note_on, c.pitch, 99}}));
        EXPECT_TRUE(rig.frame().empty()) << "held: nothing new";
        rig.keys.release(c.key);
        EXPECT_EQ(rig.frame(), (std::vector<Note>{{note_off, c.pitch, 0}}));
    }
}

TEST(TypingKeyboard, ANoteOffCarriesThePitchOfItsNoteOnAcrossAnOctaveChange) {
    TypingRig rig;
    rig.keys.press('Z');
    rig.keys.press('Q');
    EXPECT_EQ(rig.frame(), (std::vector<Note>{{note_on, 60, 99}, {note_on, 72, 99}}));
    EXPECT_EQ(rig.keys.consumed['Z'], 1) << "the keys are taken";
    rig.data().octave.value = 5;
    rig.keys.release('Z');
    EXPECT_EQ(rig.frame(), (std::vector<Note>{{note_off, 60, 0}}));
    // A pause forgets what was sent: a key still held plays again.
    rig.h.node(rig.node).onPause(rig.h.node(rig.node));
    EXPECT_EQ(rig.frame(), (std::vector<Note>{{note_on, 84, 99}}));
}

TEST(TypingKeyboard, ChangesWhileUnheardPlayOnceACableComes) {
    TestKeyboard keys;
    AudioNodeHarness h;
    const uint16_t node = h.addReal(NodeType::TypingKeyboard);
    keys.press('X');
    typing_keyboard::readKeys(h.node(node));
    h.process(node);
    h.connect(node, 0, h.add({K::Note}, {}), 0);
    h.process(node);
    const NoteBuffer& out = h.graph.pool().note(h.node(node).outputs[0].buffer_index);
    ASSERT_EQ(out.count, 1);
    EXPECT_EQ(out.events[0].pitch, 62);
}

struct TriggerRig {
    AudioNodeHarness h;
    uint16_t node = 0;
    TriggerRig(int32_t key_index) {
        node = h.addReal(NodeType::key_trigger);
        h.node(node).data<key_trigger::KeyTriggerState>().data.key_index.value = key_index;
    }
    // One interface frame and one block: the gate's first and last frames.
    bool frame() {
        key_trigger::readKey(h.node(node));
        h.process(node);
        const uint8_t* gate = h.graph.pool().gate(h.node(node).outputs[0].buffer_index);
        EXPECT_EQ(gate[0], gate[255]);
        return gate[0] != 0;
    }
};

TEST(KeyTrigger, OpensForOneFramePerPressUnlessThePressIsTakenFirst) {
    TestKeyboard keys;
    TriggerRig a('K' - 'A');
    keys.press('K');
    EXPECT_TRUE(a.frame());
    EXPECT_FALSE(a.frame()) << "still held: the press was taken";
    keys.release('K');
    EXPECT_FALSE(a.frame());
    keys.press('K');
    EXPECT_TRUE(a.frame());

    // Two nodes on one key: the first to look takes the press.
    TriggerRig first(36), second(36);
    keys.press(' ');
    EXPECT_TRUE(first.frame());
    EXPECT_FALSE(second.frame());
    // A key some other handler took (a text field) leaves the gate closed.
    TriggerRig digit(26 + 7);
    keys.press('7');
    keys.consumed['7'] = 1;
    EXPECT_FALSE(digit.frame());
}

TEST(KeyTrigger, TheKeyIndexIsClampedToTheTable) {
    EXPECT_EQ(key_trigger::keyCode(0), 'A');
    EXPECT_EQ(key_trigger::keyCode(25), 'Z');
    EXPECT_EQ(key_trigger::keyCode(26), '0');
    EXPECT_EQ(key_trigger::keyCode(35), '9');
    EXPECT_EQ(key_trigger::keyCode(36), ' ');
    EXPECT_EQ(key_trigger::keyCode(40), ' ');
    EXPECT_EQ(key_trigger::keyCode(-3), 'A');
    EXPECT_EQ(key_trigger::key_options[36], "Space");
}

}  // namespace
}  // namespace graph::nodes::event
