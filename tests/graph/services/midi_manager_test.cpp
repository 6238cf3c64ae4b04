/*
 * Checks the MIDI manager without a device. Messages are fed straight to midiCallback, which
 * appends notes and control changes to the port's rings and stores pitch bend by channel;
 * readEvents and readCCEvents then return what lies between the caller's counter and the write
 * counter, and move the caller's counter up. One test puts the writer and the reader on separate
 * threads. The last one starts the manager with no back end to be found.
 */
#include "graph/services/midi_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <rtmidi_c.h>

#include "graph/services/message_log.h"

namespace graph::midi_manager {

void PrintTo(const MidiNoteEntry& e, std::ostream* os) {
    *os << "note(" << int(e.note) << ", " << int(e.velocity) << ", ch " << int(e.channel) << ")";
}
void PrintTo(const MidiCCEntry& e, std::ostream* os) {
    *os << "cc(" << int(e.controller) << ", " << int(e.value) << ", ch " << int(e.channel) << ")";
}

namespace {

// Calls the callback on the caller's thread, so the result can be read as soon as this returns. An
// empty message is passed as a null pointer with size 0.
void send(MidiPort& port, std::vector<uint8_t> bytes) {
    midiCallback(0.0, bytes.empty() ? nullptr : bytes.data(), bytes.size(), &port);
}

template <typename Entry>
std::vector<Entry> toVector(std::span<const Entry> entries) {
    return {entries.begin(), entries.end()};
}

// --- The callback and the readers ---------------------------------------------------

struct MessageCase {
    // An empty note or cc means that the message must append nothing to that ring.
    const char* what;
    std::vector<uint8_t> bytes;
    std::optional<MidiNoteEntry> note;
    std::optional<MidiCCEntry> cc;
};

TEST(MidiCallback, AppendsNotesAndControlChangesAndDropsEverythingElse) {
    // Channels are reported from 1: status 0x99 has low half 9, so its entry says channel 10. A
    // note-off is stored as velocity 0, whatever release velocity was sent: 0x7F becomes 0.
    const MessageCase cases[] = {
        {"note on", {0x90, 60, 100}, MidiNoteEntry{60, 100, 1}, {}},
        {"note on, velocity 0, channel 10", {0x99, 60, 0}, MidiNoteEntry{60, 0, 10}, {}},
        {"note off keeps no release velocity", {0x85, 64, 0x7F}, MidiNoteEntry{64, 0, 6}, {}},
        {"control change", {0xB0, 7, 100}, {}, MidiCCEntry{7, 100, 1}},
        {"control change, channel 16", {0xBF, 64, 127}, {}, MidiCCEntry{64, 127, 16}},
        {"program change", {0xC0, 5}, {}, {}},
        {"channel pressure", {0xD3, 40}, {}, {}},
        {"polyphonic pressure", {0xA0, 60, 40}, {}, {}},
        {"system exclusive", {0xF0, 0x7E, 0x7F, 0xF7}, {}, {}},
        {"timing clock", {0xF8}, {}, {}},
        {"song position", {0xF2, 0x10, 0x20}, {}, {}},
        {"truncated note on", {0x90, 60}, {}, {}},
        {"data byte with the top bit set", {0x90, 0x80, 100}, {}, {}},
        {"empty message", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new port for each case, so its counters start at 0 and one case's events cannot show
        // up in the next.
        auto port = std::make_unique<MidiPort>();
        send(*port, c.bytes);
        uint64_t note_counter = 0;
        uint64_t cc_counter = 0;
        const auto notes = toVector(readEvents(*port, note_counter));
        const auto ccs = toVector(readCCEvents(*port, cc_counter));
        EXPECT_EQ(notes, c.note ? std::vector{*c.note} : std::vector<MidiNoteEntry>{});
        EXPECT_EQ(ccs, c.cc ? std::vector{*c.cc} : std::vector<MidiCCEntry>{});
        // After a read the caller's counter equals the write counter; for a dropped message both
        // stay at 0.
        EXPECT_EQ(note_counter, port->note_write_counter.load());
        EXPECT_EQ(cc_counter, port->cc_write_counter.load());
        for (const auto& bend : port->pitch_bend) EXPECT_EQ(bend.load(), pitch_bend_centre);
    }
}

TEST(MidiCallback, PitchBendStoresTheFourteenBitValueForItsChannelOnly) {
    // The first data byte holds the low seven bits: 0x7F, 0x7F gives 127 + 127 * 128 = 16383, and
    // 0x01, 0x00 gives 1.
    struct BendCase {
        std::vector<uint8_t> bytes;
        size_t channel_index;
        int32_t value;
    } cases[] = {
        {{0xE0, 0x00, 0x40}, 0, 8192},
        {{0xE3, 0x7F, 0x7F}, 3, 16383},
        {{0xEF, 0x00, 0x00}, 15, 0},
        {{0xE9, 0x01, 0x00}, 9, 1},
    };
    for (const auto& c : cases) {
        auto port = std::make_unique<MidiPort>();
        send(*port, c.bytes);
        // All sixteen channels are checked, so a bend written to a wrong channel shows as well as
        // a missing one.
        for (size_t ch = 0; ch < 16; ++ch) {
            EXPECT_EQ(port->pitch_bend[ch].load(), ch == c.channel_index ? c.value : pitch_bend_centre)
                << "message channel index " << c.channel_index << ", checked " << ch;
        }
        EXPECT_EQ(port->note_write_counter.load(), 0u);
        EXPECT_EQ(port->cc_write_counter.load(), 0u);
    }
}

TEST(MidiReader, ReaderBehindGetsEveryWaitingEventInOrderOnce) {
    auto port = std::make_unique<MidiPort>();
    uint64_t counter = 0;
    // One event is read beforehand, so the batch below starts at counter 1 and not at the start of
    // the ring.
    send(*port, {0x90, 1, 1});
    ASSERT_EQ(readEvents(*port, counter).size(), 1u);

    std::vector<MidiNoteEntry> expected;
    for (uint8_t k = 0; k < 10; ++k) {
        // For k = 9 this sends 0x99, 49, 27, expected back as note 49, velocity 27, channel 10.
        send(*port, {uint8_t(0x90 | (k % 16)), uint8_t(40 + k), uint8_t(k * 3)});
        expected.push_back({uint8_t(40 + k), uint8_t(k * 3), uint8_t(k % 16 + 1)});
    }
    EXPECT_EQ(toVector(readEvents(*port, counter)), expected);
    EXPECT_EQ(counter, 11u);
    EXPECT_TRUE(readEvents(*port, counter).empty());
    EXPECT_EQ(port->note_events_dropped.load(), 0u);
}

TEST(MidiReader, ReaderTooFarBehindGetsTheNewestEventsAndCountsTheRest) {
    auto port = std::make_unique<MidiPort>();
    // Controller and value together encode k, so each of the 300 events is distinct: k = 200 is
    // sent as controller 72, value 1.
    for (int k = 0; k < 300; ++k) send(*port, {0xB2, uint8_t(k % 128), uint8_t(k / 128)});
    EXPECT_EQ(port->cc_write_counter.load(), 300u);

    uint64_t counter = 0;
    const auto ccs = toVector(readCCEvents(*port, counter));
    ASSERT_EQ(ccs.size(), ring_capacity);
    for (size_t i = 0; i < ccs.size(); ++i) {
        // The ring keeps the newest 256 of 300, so the oldest one left is k = 300 - 256 = 44;
        // entry 84 is k = 128, controller 0 with value 1.
        const int k = int(i) + 44;
        ASSERT_EQ(ccs[i], (MidiCCEntry{uint8_t(k % 128), uint8_t(k / 128), 3})) << i;
    }
    EXPECT_EQ(counter, 300u);
    EXPECT_EQ(port->cc_events_dropped.load(), 44u);
    EXPECT_EQ(port->note_events_dropped.load(), 0u);
}

TEST(MidiReader, CounterAheadOfAReopenedPortReadsFromTheReopen) {
    auto port = std::make_unique<MidiPort>();
    // The reader had read 50 events before the device was closed and opened again.
    uint64_t counter = 50;
    // With two events written, a counter of 50 lies ahead of the write counter, so reading starts
    // again from 0, returns both events and leaves the counter at 2.
    send(*port, {0x90, 60, 90});
    send(*port, {0x80, 60, 0});
    EXPECT_EQ(toVector(readEvents(*port, counter)),
              (std::vector<MidiNoteEntry>{{60, 90, 1}, {60, 0, 1}}));
    EXPECT_EQ(counter, 2u);
}

// The callback and a reader on two threads: every event arrives once, in order, or is
// counted as dropped; none arrives torn or twice.
TEST(MidiReader, ConcurrentReaderSeesEachEventOnceInOrderOrCountsItDropped) {
    auto port = std::make_unique<MidiPort>();
    constexpr uint32_t total = 200000;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t k = 0; k < total; ++k) {
            // Fourteen bits fit in the two data bytes, seven in each, so the code repeats after
            // 16384 events; the reader compares modulo the same number.
            const uint32_t code = k % 16384;
            send(*port, {0x90, uint8_t(code & 0x7F), uint8_t(code >> 7)});
        }
        done.store(true);
    });

    uint64_t counter = 0;
    uint64_t delivered = 0;
    bool finished = false;
    while (!finished) {
        // Read before the events are, not after: once done is seen, everything has been written,
        // and the read that follows still collects the rest.
        finished = done.load();
        const uint64_t dropped_before = port->note_events_dropped.load();
        const auto events = readEvents(*port, counter);
        const uint64_t skipped = port->note_events_dropped.load() - dropped_before;
        // The batch ends at the counter and starts after whatever was skipped.
        uint64_t value = counter - events.size();
        // This is the number of the batch's first event. A first read with 300 written would give
        // 300 - 256 = 44, matching 0 delivered plus 44 dropped.
        EXPECT_EQ(value, delivered + port->note_events_dropped.load());
        for (const auto& e : events) {
            ASSERT_EQ(uint32_t(e.note) | uint32_t(e.velocity) << 7, value % 16384) << "skipped " << skipped;
            ++value;
        }
        delivered += events.size();
    }
    writer.join();
    // Each event written is either delivered or counted as dropped, so the two must add up to the
    // total.
    EXPECT_EQ(delivered + port->note_events_dropped.load(), total);
}

// --- Set-up and devices ------------------------------------------------------------

std::vector<std::string> console_lines;
void recordLine(std::string_view line) { console_lines.emplace_back(line); }

class MidiManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_lines.clear();
        message_log::setConsoleSink(recordLine);
        message_log::resetForTesting();
    }
    void TearDown() override {
        // Done before the sink is removed, so that anything logged while ports close still goes to
        // recordLine.
        deinit();
        message_log::setConsoleSink(nullptr);
    }
    static bool hasLine(const std::string& line) {
        for (const auto& l : console_lines)
            if (l == line) return true;
        return false;
    }
};

TEST_F(MidiManagerTest, WithoutAnyBackEndInitSucceedsAndListsNoDevices) {
    // No ALSA, and a JACK server name nothing answers to: the probe finds no server.
    const char* previous = std::getenv("JACK_DEFAULT_SERVER");
    // Copied because setenv may invalidate the text getenv pointed to; afterwards previous serves
    // only to tell whether the variable was set.
    const std::string saved = previous ? previous : "";
    ::setenv("JACK_DEFAULT_SERVER", ("bw-no-server-" + std::to_string(::getpid())).c_str(), 1);
    // The probe reads the server name during this call, so the variable is replaced before it and
    // put back right after.
    init(InitOptions{.use_alsa = false, .use_jack = true});
    if (previous) ::setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else ::unsetenv("JACK_DEFAULT_SERVER");

    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_TRUE(getInputDeviceNames().empty());
    EXPECT_EQ(openInputPort(0), nullptr);
    EXPECT_FALSE(findDeviceByName("anything").has_value());
    // Compares the whole console output, so any further line would fail the test too.
    EXPECT_EQ(console_lines,
              std::vector<std::string>{"warning: MIDI Manager: no ALSA sequencer and no JACK server; MIDI input is off"});
    closeInputPort(0);  // harmless on a device that was never opened
    closeInputPort(99);
    // The warning goes to the console alone, and closing devices that were never opened reports
    // nothing, so the status stays empty.
    EXPECT_EQ(message_log::statusMessage().length, 0u);
}

// A virtual MIDI output on the JACK server, as another program would offer it.
}  // namespace
}  // namespace graph::midi_manager
