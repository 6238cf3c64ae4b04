// Knobs moved on playing nodes while MIDI arrives: the test's thread writes set values
// the way the node faces do, a second thread delivers MIDI through the device callback
// as the MIDI thread does, and an audio-thread stand-in renders blocks that read both
// (MIDI CC also writes the learnt controller back). Under ThreadSanitizer this test fails
// on any field the threads do not share through atomic accesses.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "graph/core/shared_field.h"
#include "graph/nodes/control/attenuverter.h"
#include "graph/nodes/midi/midi_cc.h"
#include "graph/nodes/midi/midi_in.h"
#include "graph/services/global_context.h"
#include "graph/services/midi_manager.h"
#include "support/audio_node_harness.h"
#include "support/audio_thread.h"

namespace graph::nodes {
namespace {

namespace mm = graph::midi_manager;
using K = SignalKind;

TEST(SharedFieldsThreads, KnobsMovedOnPlayingMidiAndAttenuverterNodesWhileMidiArrives) {
    test_support::AudioNodeHarness h;
    const uint16_t source = h.source(K::Control);
    const uint16_t att = h.addReal(NodeType::Attenuverter);
    const uint16_t midi_in = h.addReal(NodeType::MIDIIn);
    const uint16_t midi_cc = h.addReal(NodeType::MIDICC);
    h.connect(source, 0, att, control::attenuverter::input_in);
    h.connect(att, 0, h.add({K::Control}, {}), 0);
    h.connect(midi_in, 0, h.add({K::Note}, {}), 0);
    h.connect(midi_cc, 0, h.add({K::Control}, {}), 0);

    auto port = std::make_unique<mm::MidiPort>();
    auto& in_state = h.node(midi_in).data<midi::midi_in::MidiInState>();
    auto& cc_state = h.node(midi_cc).data<midi::midi_cc::MidiCCState>();
    auto& offset = h.node(att).data<control::attenuverter::AttenuverterData>().offset;
    in_state.link.shared.store(port.get());
    cc_state.link.shared.store(port.get());

    const uint8_t transport_before = global_context::transport_state.load();
    global_context::transport_state.store(global_context::transport_play);
    h.graph.paused.store(0);
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> messages{0};
    {
        test_support::AudioThread audio(h.graph);
        std::thread device([&] {
            for (uint8_t i = 0; !stop.load(); ++i) {
                const uint8_t channel = i % 4;
                const unsigned char on[] = {uint8_t(0x90 | channel), uint8_t(48 + i % 24), 100};
                const unsigned char off[] = {uint8_t(0x80 | channel), uint8_t(48 + i % 24), 0};
                const unsigned char cc[] = {uint8_t(0xB0 | channel), uint8_t(i % 120), uint8_t(i % 128)};
                mm::midiCallback(0, on, sizeof on, port.get());
                mm::midiCallback(0, cc, sizeof cc, port.get());
                mm::midiCallback(0, off, sizeof off, port.get());
                messages.fetch_add(3, std::memory_order_relaxed);
                std::this_thread::yield();
            }
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        int32_t shown_controller = 0;
        for (int step = 0; step < 2000 && std::chrono::steady_clock::now() < deadline; ++step) {
            storeRelaxed(offset.value, float(step % 21) / 10.0f - 1.0f);
            storeRelaxed(in_state.data.channel.value, step % 17);
            storeRelaxed(cc_state.data.channel.value, step % 5);
            if (step % 3 == 0) storeRelaxed(cc_state.learn, true);  // Learn pressed
            else storeRelaxed(cc_state.data.cc_number.value, step % 128);
            shown_controller += loadRelaxed(cc_state.data.cc_number.value);  // the face shows it
            std::this_thread::yield();
        }
        // Blocks after the last edit, so every moved knob was read by a block.
        const uint64_t seen = audio.blocks();
        while (audio.blocks() < seen + 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        stop.store(true);
        device.join();
        EXPECT_GE(audio.blocks(), seen + 2);
        EXPECT_GE(shown_controller, 0);
    }
    EXPECT_GT(messages.load(), 0u);
    global_context::transport_state.store(transport_before);
}

}  // namespace
}  // namespace graph::nodes
