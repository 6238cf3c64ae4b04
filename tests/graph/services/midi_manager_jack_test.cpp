/*
 * Runs the MIDI manager against a real JACK server, with JackMidiOutput playing the part of
 * another program's MIDI device. Each test creates its outputs before init, finds them by name,
 * opens a port by index and then checks the port's counters, its reference count or the status
 * message. Notes and control changes are read through a counter that the reader keeps, while pitch
 * bend is a stored value per channel. The tests are skipped unless the environment names a server
 * run.
 */
#include "graph/services/midi_manager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/device_calls.h"
#include "graph/services/message_log.h"
#include "support/jack_midi_output.h"

namespace graph::midi_manager {

// GoogleTest finds PrintTo by the argument's namespace, so it must stand outside the unnamed one.
// The casts to int matter because a uint8_t would be printed as a character.
void PrintTo(const MidiNoteEntry& e, std::ostream* os) {
    *os << "note(" << int(e.note) << ", " << int(e.velocity) << ", ch " << int(e.channel) << ")";
}
void PrintTo(const MidiCCEntry& e, std::ostream* os) {
    *os << "cc(" << int(e.controller) << ", " << int(e.value) << ", ch " << int(e.channel) << ")";
}

namespace {

// A span has no equality operator, so the entries are copied into a vector that EXPECT_EQ can
// compare and print.
template <typename Entry>
std::vector<Entry> toVector(std::span<const Entry> entries) {
    return {entries.begin(), entries.end()};
}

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
        // Closing ports can still log a disconnection, so this runs while the console sink is in
        // place.
        deinit();
        message_log::setConsoleSink(nullptr);
    }
    static bool hasLine(const std::string& line) {
        for (const auto& l : console_lines)
            if (l == line) return true;
        return false;
    }
};

using test_support::JackMidiOutput;
using test_support::waitFor;

class MidiJackTest : public MidiManagerTest {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from here, so the base SetUp does not run, but GoogleTest still calls
        // TearDown; deinit therefore has to cope with no init before it.
        if (std::getenv("BRAIDWELL_JACK") == nullptr) GTEST_SKIP() << "no JACK server (run through scripts/test.sh)";
        MidiManagerTest::SetUp();
    }
    static std::string uniqueClient(const char* what) { return JackMidiOutput::uniqueClient(what); }
};

TEST_F(MidiJackTest, ListsOpensByNameAndReceivesNoteControlChangeAndPitchBend) {
    JackMidiOutput output(uniqueClient("keys"));
    ASSERT_TRUE(output.ok());
    init();
    ASSERT_STREQ(backendName(), "JACK");

    const auto index = findDeviceByName(output.name());
    ASSERT_TRUE(index.has_value()) << output.name() << " not listed";
    EXPECT_TRUE(hasLine(fmt::format("MIDI Manager: {} input devices found", deviceCount())));
    EXPECT_TRUE(hasLine(fmt::format("  Device {}: '{}'", *index, output.name())));
    bool in_list = false;
    for (const char* name : getInputDeviceNames()) in_list |= name == output.name();
    EXPECT_TRUE(in_list);
    // Exact names only: a prefix of a device's name is no device.
    EXPECT_FALSE(findDeviceByName(output.name().substr(0, output.name().size() - 1)).has_value());

    MidiPort* port = openInputPort(*index);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->open.load(), 1);
    EXPECT_EQ(port->reference_count, 1u);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI connected to: " + output.name());

    // A new JACK connection takes effect a few cycles after it is made: until a first
    // note-off comes through, what is sent is lost.
    ASSERT_TRUE(waitFor([&] {
        // A note-off on the last channel, so priming leaves channel 3, which the checks below use,
        // untouched.
        output.send({0x8F, 0, 0});
        return port->note_write_counter.load() > 0;
    })) << "the connection never carried a message";
    ASSERT_TRUE(output.drain()) << "the last priming notes were never written out";  // let them land
    // Both counters are taken after priming, so the reads below start behind the events already
    // written.
    uint64_t note_counter = port->note_write_counter.load();
    uint64_t cc_counter = port->cc_write_counter.load();
    // One message at a time, as a player would send them; one JACK dropped is sent again.
    const auto figures = [&] { return fmt::format("{} cycles, {} xruns", output.cycles(), output.xruns()); };
    // The low half of the status byte is the channel counted from 0: 0x92 carries channel index 2,
    // which the entry reports as channel 3.
    ASSERT_TRUE(output.deliver({0x92, 64, 101}, [&] { return port->note_write_counter.load() > note_counter; }))
        << "no note arrived; " << figures();
    ASSERT_TRUE(output.deliver({0xB2, 74, 33}, [&] { return port->cc_write_counter.load() > cc_counter; }))
        << "no CC arrived; " << figures();
    // The low seven bits come first: 0x00 + 0x60 * 128 = 12288, which differs from the centre and
    // so can be waited for. The array is indexed from 0, hence 2 for the channel that entries call
    // 3.
    ASSERT_TRUE(output.deliver({0xE2, 0x00, 0x60}, [&] { return port->pitch_bend[2].load() != pitch_bend_centre; }))
        << "no bend arrived; " << figures();
    // Priming note-offs (note 0, velocity 0) may still trickle in on a loaded machine.
    std::vector<MidiNoteEntry> notes;
    for (const MidiNoteEntry& e : readEvents(*port, note_counter)) {
        if (e.note != 0 || e.velocity != 0) notes.push_back(e);
    }
    EXPECT_EQ(notes, (std::vector<MidiNoteEntry>{{64, 101, 3}}));
    EXPECT_EQ(toVector(readCCEvents(*port, cc_counter)), (std::vector<MidiCCEntry>{{74, 33, 3}}));
    EXPECT_EQ(port->pitch_bend[2].load(), 12288);
}

TEST_F(MidiJackTest, SharedDeviceStaysOpenUntilItsLastRelease) {
    JackMidiOutput output(uniqueClient("shared"));
    ASSERT_TRUE(output.ok());
    init();
    const auto index = findDeviceByName(output.name());
    ASSERT_TRUE(index.has_value());

    MidiPort* first = openInputPort(*index);
    // Opening an open device again returns the same port and only raises its count, so each open
    // needs a close of its own.
    MidiPort* second = openInputPort(*index);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->reference_count, 2u);

    closeInputPort(*index);
    // The first release lowers the count from 2 to 1; the device stays open and the status still
    // shows the connection.
    EXPECT_EQ(first->open.load(), 1);
    EXPECT_EQ(first->reference_count, 1u);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI connected to: " + output.name());

    closeInputPort(*index);
    EXPECT_EQ(first->open.load(), 0);
    EXPECT_EQ(first->reference_count, 0u);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI disconnected from: " + output.name());

    // Open again, then the teardown closes it whatever its count; the events keep flowing
    // into a reopened port with its counters restarted.
    MidiPort* again = openInputPort(*index);
    // The port object is reused for the same device, which is why first can still be read after a
    // close.
    ASSERT_EQ(again, first);
    EXPECT_EQ(again->note_write_counter.load(), 0u);
    // Raises the count to 2, so the single deinit below has to close a port that still has two
    // holders.
    openInputPort(*index);
    deinit();
    EXPECT_EQ(first->open.load(), 0);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI disconnected from: " + output.name());
}

// Opening and closing the shared port again and again while notes keep arriving: the
// device's callback may be running at any moment of a close, which must never crash.
TEST_F(MidiJackTest, OpeningAndClosingWhileNotesArriveNeverCrashes) {
    JackMidiOutput output(uniqueClient("busy"));
    ASSERT_TRUE(output.ok());
    init();
    const auto index = findDeviceByName(output.name());
    ASSERT_TRUE(index.has_value());

    std::atomic<bool> sending{true};
    std::atomic<uint64_t> sent{0};
    std::thread sender([&] {
        uint8_t note = 0;
        while (sending.load()) {
            // The remainder keeps the data byte in 0 to 127; the uint8_t counter itself runs on to
            // 255 and wraps.
            output.send({0x90, uint8_t(note % 128), 100});
            output.send({0x80, uint8_t(note % 128), 0});
            ++note;
            sent.fetch_add(2);
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    uint64_t received = 0;
    for (int round = 0; round < 40; ++round) {
        MidiPort* port = openInputPort(*index);
        ASSERT_NE(port, nullptr) << "round " << round;
        if (round % 2 == 0) openInputPort(*index);  // a shared reference, released below
        // Long enough for the connection to carry notes now and then.
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 5 == 0 ? 60 : 5));
        // Taken before the release, and added up because each reopening starts the port's counter
        // from 0 again.
        received += port->note_write_counter.load();
        // Even rounds hold two references, so they need this extra close before the next one
        // really shuts the port.
        if (round % 2 == 0) closeInputPort(*index);
        closeInputPort(*index);
        EXPECT_EQ(port->open.load(), 0);
    }
    sending.store(false);
    sender.join();
    std::printf("%llu notes sent, %llu received over 40 openings\n", (unsigned long long)sent.load(),
                (unsigned long long)received);
    // Just one note is asked for: a new connection needs a few cycles before it carries anything,
    // so the 5 ms rounds may bring none, and the eight 60 ms rounds are the likely source.
    EXPECT_GT(received, 0u) << "the callbacks did run while ports opened and closed";
}

// As the program makes them on its main thread: every listing, open and close on a
// thread of its own while the window is kept, the port's callback writing meanwhile.
TEST_F(MidiJackTest, OnDeviceCallThreadsPortsOpenCarryNotesAndClose) {
    // Static because the lambda below uses it without capturing anything.
    static std::atomic<int> kept{0};
    // fetch_add returns the value before the addition, 0 on the first call, so the answer is true
    // while the calls are counted.
    device_calls::install([](double) { return kept.fetch_add(1) >= 0; });
    JackMidiOutput output(uniqueClient("threaded"));
    ASSERT_TRUE(output.ok());
    init();
    const auto index = findDeviceByName(output.name());
    ASSERT_TRUE(index.has_value()) << output.name() << " not listed";
    std::atomic<bool> sending{true};
    std::thread sender([&] {
        for (uint8_t note = 0; sending.load(); ++note) {
            output.send({0x90, uint8_t(note % 128), 100});
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    uint64_t received = 0;
    for (int round = 0; round < 10; ++round) {
        MidiPort* port = openInputPort(*index);
        ASSERT_NE(port, nullptr) << "round " << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 == 0 ? 80 : 10));
        // Each opening is read from counter 0, so one read takes what the ring holds since that
        // opening. Velocity 100 marks the sender's own notes.
        for (uint64_t counter = 0; const MidiNoteEntry& e : readEvents(*port, counter)) received += e.velocity == 100;
        closeInputPort(*index);
        EXPECT_EQ(port->open.load(), 0);
    }
    sending.store(false);
    sender.join();
    // Runs while the hook is still installed, so the teardown takes the threaded path too; the
    // fixture's later deinit finds nothing left to close.
    deinit();
    device_calls::install(nullptr);
    EXPECT_TRUE(device_calls::answering());
    EXPECT_GT(received, 0u) << "notes came through ports opened on the calls' threads";
}

TEST_F(MidiJackTest, DeviceGoneBeforeOpeningIsNotMarkedOpen) {
    JackMidiOutput output(uniqueClient("gone"));
    ASSERT_TRUE(output.ok());
    init();
    const auto index = findDeviceByName(output.name());
    ASSERT_TRUE(index.has_value());
    // Closed after the lookup, so the index still names a listed device whose JACK port no longer
    // exists.
    output.close();

    EXPECT_EQ(openInputPort(*index), nullptr);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI connection failed: " + output.name());
    // Nothing was left open: a later release or teardown reports no disconnection.
    closeInputPort(*index);
    deinit();
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI connection failed: " + output.name());
}

TEST_F(MidiJackTest, AtMostSixteenDevicesAreListed) {
    std::vector<std::unique_ptr<JackMidiOutput>> outputs;
    // One output more than the limit. The vector owns them all until the test ends, so all 17 are
    // present when init lists the devices.
    for (int i = 0; i < 17; ++i) {
        outputs.push_back(std::make_unique<JackMidiOutput>(uniqueClient("many") + "-" + std::to_string(i)));
        ASSERT_TRUE(outputs.back()->ok());
    }
    init();
    EXPECT_EQ(deviceCount(), max_devices);
    EXPECT_TRUE(hasLine("MIDI Manager: 16 input devices found"));
    // The two leading spaces tell the line of a single device from the summary line, which starts
    // with "MIDI Manager".
    EXPECT_EQ(std::count_if(console_lines.begin(), console_lines.end(),
                            [](const std::string& l) { return l.starts_with("  Device "); }),
              16);
}

}  // namespace
}  // namespace graph::midi_manager
