/*
 * Checks MIDI input from raw bytes to the events a reader receives, first without devices and then
 * through a JACK server. The callback decodes each message into a MidiPort, which keeps a ring and
 * a write counter for notes, another pair for control changes, and one bend value per channel.
 * Readers hold their own counter and pass it to each read, which returns what is new and moves the
 * counter forward. The device tests need init() before a device can be found or opened, and an
 * opened port is shared and counted until its last release. They are skipped when no JACK server
 * is announced in the environment.
 */
#include "graph/midi_manager.h"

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

#include "graph/message_log.h"

namespace graph::midi_manager {

// Googletest finds PrintTo by the argument's type, so it has to stay in the namespace of the entry
// types. The casts make the byte fields print as numbers, not characters.
void PrintTo(const MidiNoteEntry& e, std::ostream* os) {
    *os << "note(" << int(e.note) << ", " << int(e.velocity) << ", ch " << int(e.channel) << ")";
}
void PrintTo(const MidiCCEntry& e, std::ostream* os) {
    *os << "cc(" << int(e.controller) << ", " << int(e.value) << ", ch " << int(e.channel) << ")";
}

namespace {

// Calls the callback directly, with the port as its user data, so no device or thread is needed.
// An empty message is passed as null with size 0.
void send(MidiPort& port, std::vector<uint8_t> bytes) {
    midiCallback(0.0, bytes.empty() ? nullptr : bytes.data(), bytes.size(), &port);
}

// Copies the span into a vector because std::span has no operator==; the copy can be compared with
// an expected list.
template <typename Entry>
std::vector<Entry> toVector(std::span<const Entry> entries) {
    return {entries.begin(), entries.end()};
}

// --- The callback and the readers ---------------------------------------------------

struct MessageCase {
    const char* what;
    std::vector<uint8_t> bytes;
    // An unset optional means that nothing may be appended to that ring; with both unset the
    // message must be dropped.
    std::optional<MidiNoteEntry> note;
    std::optional<MidiCCEntry> cc;
};

// The low four bits of the status byte give the channel, counted from 1 in the entries: 0x99 is
// channel 10. A note off is stored as a note with velocity 0, so the 0x7F sent with 0x85 does not
// appear.
TEST(MidiCallback, AppendsNotesAndControlChangesAndDropsEverythingElse) {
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
        // A new port for each case, so counters start at 0 and no event carries over from the case
        // before.
        auto port = std::make_unique<MidiPort>();
        send(*port, c.bytes);
        uint64_t note_counter = 0;
        uint64_t cc_counter = 0;
        const auto notes = toVector(readEvents(*port, note_counter));
        const auto ccs = toVector(readCCEvents(*port, cc_counter));
        EXPECT_EQ(notes, c.note ? std::vector{*c.note} : std::vector<MidiNoteEntry>{});
        EXPECT_EQ(ccs, c.cc ? std::vector{*c.cc} : std::vector<MidiCCEntry>{});
        // After a read the reader's counter equals the write counter, also when the message was
        // dropped and both are still 0.
        EXPECT_EQ(note_counter, port->note_write_counter.load());
        EXPECT_EQ(cc_counter, port->cc_write_counter.load());
        for (const auto& bend : port->pitch_bend) EXPECT_EQ(bend.load(), pitch_bend_centre);
    }
}

// The first data byte holds the low seven bits and the second the high seven: 0x00, 0x40 is 64 x
// 128 = 8192, and 0x01, 0x00 is 1, which would be 128 if the bytes were swapped.
TEST(MidiCallback, PitchBendStoresTheFourteenBitValueForItsChannelOnly) {
    struct BendCase {
        std::vector<uint8_t> bytes;
        // Counted from 0, unlike the channel in note and control change entries.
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
        // All sixteen channels are checked, so a bend that reached a neighbour as well would be
        // caught.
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
    // One event is read first, so the batch below starts from a counter that is not 0.
    send(*port, {0x90, 1, 1});
    ASSERT_EQ(readEvents(*port, counter).size(), 1u);

    std::vector<MidiNoteEntry> expected;
    for (uint8_t k = 0; k < 10; ++k) {
        send(*port, {uint8_t(0x90 | (k % 16)), uint8_t(40 + k), uint8_t(k * 3)});
        expected.push_back({uint8_t(40 + k), uint8_t(k * 3), uint8_t(k % 16 + 1)});
    }
    EXPECT_EQ(toVector(readEvents(*port, counter)), expected);
    // One event before and ten now. The counter is a running total of events, so the next read
    // finds nothing new.
    EXPECT_EQ(counter, 11u);
    EXPECT_TRUE(readEvents(*port, counter).empty());
    EXPECT_EQ(port->note_events_dropped.load(), 0u);
}

TEST(MidiReader, ReaderTooFarBehindGetsTheNewestEventsAndCountsTheRest) {
    auto port = std::make_unique<MidiPort>();
    // Each event carries its own number, split to fit seven-bit data bytes: 299 becomes controller
    // 43 and value 2, since 2 x 128 + 43 = 299.
    for (int k = 0; k < 300; ++k) send(*port, {0xB2, uint8_t(k % 128), uint8_t(k / 128)});
    EXPECT_EQ(port->cc_write_counter.load(), 300u);

    uint64_t counter = 0;
    const auto ccs = toVector(readCCEvents(*port, counter));
    ASSERT_EQ(ccs.size(), ring_capacity);
    for (size_t i = 0; i < ccs.size(); ++i) {
        // The ring keeps the newest 256 of 300, so the oldest 44 are gone: the first entry is
        // event 44 and the last is event 299.
        const int k = int(i) + 44;
        ASSERT_EQ(ccs[i], (MidiCCEntry{uint8_t(k % 128), uint8_t(k / 128), 3})) << i;
    }
    EXPECT_EQ(counter, 300u);
    EXPECT_EQ(port->cc_events_dropped.load(), 44u);
    // Drops are counted per ring; losing control changes must not show up as lost notes.
    EXPECT_EQ(port->note_events_dropped.load(), 0u);
}

// Opening a port again restarts its write counter, so a reader can hold 50 while the port stands
// at 2. The reader must then start from 0 and get both events, not wait for the port to pass 50.
TEST(MidiReader, CounterAheadOfAReopenedPortReadsFromTheReopen) {
    auto port = std::make_unique<MidiPort>();
    // The reader had read 50 events before the device was closed and opened again.
    uint64_t counter = 50;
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
            // The event number modulo 16384 fits the fourteen bits of note and velocity: 300
            // becomes note 44, velocity 2. The reader can rebuild it and notice a gap, a repeat or
            // a mix of two events.
            const uint32_t code = k % 16384;
            send(*port, {0x90, uint8_t(code & 0x7F), uint8_t(code >> 7)});
        }
        done.store(true);
    });

    uint64_t counter = 0;
    uint64_t delivered = 0;
    bool finished = false;
    while (!finished) {
        // Read before the events, not after: once it is true all writes are done, so the read that
        // follows picks up the last of them. In the other order, events written in between could
        // be missed.
        finished = done.load();
        const uint64_t dropped_before = port->note_events_dropped.load();
        const auto events = readEvents(*port, counter);
        const uint64_t skipped = port->note_events_dropped.load() - dropped_before;
        // The batch ends at the counter and starts after whatever was skipped.
        uint64_t value = counter - events.size();
        // Everything before this batch was either delivered or dropped. With 100 delivered and 44
        // dropped, the batch must begin at event 144.
        EXPECT_EQ(value, delivered + port->note_events_dropped.load());
        for (const auto& e : events) {
            ASSERT_EQ(uint32_t(e.note) | uint32_t(e.velocity) << 7, value % 16384) << "skipped " << skipped;
            ++value;
        }
        delivered += events.size();
    }
    writer.join();
    // With the writer finished, the two counts must add up to all 200000 events, however many were
    // dropped on the way.
    EXPECT_EQ(delivered + port->note_events_dropped.load(), total);
}

// --- Set-up and devices ------------------------------------------------------------

std::vector<std::string> console_lines;
// Collects what the log prints in a list shared by the tests, which SetUp() empties so each test
// sees its own lines.
void recordLine(std::string_view line) { console_lines.emplace_back(line); }

class MidiManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        console_lines.clear();
        message_log::setConsoleSink(recordLine);
        message_log::resetForTesting();
    }
    // deinit() comes first, so that anything it prints still goes to the recorder.
    void TearDown() override {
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
    // Copied at once, because the setenv() below may invalidate the pointer that getenv()
    // returned.
    const std::string saved = previous ? previous : "";
    ::setenv("JACK_DEFAULT_SERVER", ("bw-no-server-" + std::to_string(::getpid())).c_str(), 1);
    init(InitOptions{.use_alsa = false, .use_jack = true});
    // Put back right after init() and before any check, so that later tests find the real server
    // even if this one fails.
    if (previous) ::setenv("JACK_DEFAULT_SERVER", saved.c_str(), 1);
    else ::unsetenv("JACK_DEFAULT_SERVER");

    EXPECT_EQ(deviceCount(), 0u);
    EXPECT_TRUE(getInputDeviceNames().empty());
    EXPECT_EQ(openInputPort(0), nullptr);
    EXPECT_FALSE(findDeviceByName("anything").has_value());
    EXPECT_EQ(console_lines,
              std::vector<std::string>{"warning: MIDI Manager: no ALSA sequencer and no JACK server; MIDI input is off"});
    closeInputPort(0);  // harmless on a device that was never opened
    closeInputPort(99);
    // The missing back end is reported on the console alone; the status message stays empty.
    EXPECT_EQ(message_log::statusMessage().length, 0u);
}

// A virtual MIDI output on the JACK server, as another program would offer it.
class VirtualJackOutput {
public:
    // The ok flag is tested after creation and again after the port is opened, since either step
    // can fail. The result is copied because close() frees the handle it comes from. The name is
    // built in JACK's client:port form, which is how the manager lists it.
    explicit VirtualJackOutput(const std::string& client) {
        handle_ = rtmidi_out_create(RTMIDI_API_UNIX_JACK, client.c_str());
        if (handle_ != nullptr && handle_->ok) rtmidi_open_virtual_port(handle_, "out");
        ok_ = handle_ != nullptr && handle_->ok;
        name_ = client + ":out";
    }
    ~VirtualJackOutput() { close(); }
    // Clears the handle after freeing it, so a test can make the device vanish early and the
    // destructor then does nothing.
    void close() {
        if (handle_ != nullptr) rtmidi_out_free(handle_);
        handle_ = nullptr;
    }
    bool ok() const { return ok_; }
    const std::string& name() const { return name_; }
    // Needs an open handle, so it may not be called after close().
    void send(std::vector<uint8_t> bytes) { rtmidi_out_send_message(handle_, bytes.data(), int(bytes.size())); }

private:
    RtMidiOutPtr handle_ = nullptr;
    bool ok_ = false;
    std::string name_;
};

class MidiJackTest : public MidiManagerTest {
protected:
    void SetUp() override {
        // Skipping returns from SetUp() and leaves out the test body, but googletest still runs
        // TearDown(), so deinit() is then called without an init().
        if (std::getenv("BRAIDWELL_JACK") == nullptr) GTEST_SKIP() << "no JACK server (run through scripts/test.sh)";
        MidiManagerTest::SetUp();
    }
    // The process id keeps the names of two test runs on the same server apart.
    static std::string uniqueClient(const char* what) {
        return std::string("bw-") + what + "-" + std::to_string(::getpid());
    }
    // Polls every 10 ms, up to 500 times, so it gives up after about five seconds. The predicate
    // runs on every poll and once more at the end, so one that sends a message sends it
    // repeatedly.
    template <typename Predicate>
    static bool waitFor(Predicate done) {
        for (int i = 0; i < 500 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return done();
    }
};

TEST_F(MidiJackTest, ListsOpensByNameAndReceivesNoteControlChangeAndPitchBend) {
    VirtualJackOutput output(uniqueClient("keys"));
    ASSERT_TRUE(output.ok());
    // The output has to exist before this call, because the device list is made here.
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
        output.send({0x8F, 0, 0});
        return port->note_write_counter.load() > 0;
    })) << "the connection never carried a message";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let the last priming notes land
    // Both counters start at the port's current position, so the priming note-offs are skipped and
    // the reads below return just the messages sent from here on.
    uint64_t note_counter = port->note_write_counter.load();
    uint64_t cc_counter = port->cc_write_counter.load();
    // One message at a time, as a player would send them.
    output.send({0x92, 64, 101});
    ASSERT_TRUE(waitFor([&] { return port->note_write_counter.load() > note_counter; })) << "no note arrived";
    output.send({0xB2, 74, 33});
    ASSERT_TRUE(waitFor([&] { return port->cc_write_counter.load() > cc_counter; })) << "no CC arrived";
    output.send({0xE2, 0x00, 0x60});
    // A bend has no counter to wait on, so the test sends a value away from the centre and waits
    // for the change.
    ASSERT_TRUE(waitFor([&] { return port->pitch_bend[2].load() != pitch_bend_centre; })) << "no bend arrived";
    EXPECT_EQ(toVector(readEvents(*port, note_counter)), (std::vector<MidiNoteEntry>{{64, 101, 3}}));
    EXPECT_EQ(toVector(readCCEvents(*port, cc_counter)), (std::vector<MidiCCEntry>{{74, 33, 3}}));
    // 0x60 is 96, and 96 x 128 = 12288. The bend is found at index 2, while the note and control
    // change of the same channel report channel 3.
    EXPECT_EQ(port->pitch_bend[2].load(), 12288);
}

TEST_F(MidiJackTest, SharedDeviceStaysOpenUntilItsLastRelease) {
    VirtualJackOutput output(uniqueClient("shared"));
    ASSERT_TRUE(output.ok());
    init();
    const auto index = findDeviceByName(output.name());
    ASSERT_TRUE(index.has_value());

    MidiPort* first = openInputPort(*index);
    // Opening an open device returns the same port and raises its count to 2, so each open needs
    // its own release.
    MidiPort* second = openInputPort(*index);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->reference_count, 2u);

    closeInputPort(*index);
    EXPECT_EQ(first->open.load(), 1);
    EXPECT_EQ(first->reference_count, 1u);
    // The first release reports nothing; the disconnection message comes with the last one, when
    // the count reaches 0.
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI connected to: " + output.name());

    closeInputPort(*index);
    EXPECT_EQ(first->open.load(), 0);
    EXPECT_EQ(first->reference_count, 0u);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI disconnected from: " + output.name());

    // Open again, then the teardown closes it whatever its count; the events keep flowing
    // into a reopened port with its counters restarted.
    MidiPort* again = openInputPort(*index);
    ASSERT_EQ(again, first);
    EXPECT_EQ(again->note_write_counter.load(), 0u);
    // Raises the count to 2 again, so the single deinit() below must close the port without
    // waiting for two releases.
    openInputPort(*index);
    deinit();
    EXPECT_EQ(first->open.load(), 0);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI disconnected from: " + output.name());
}

TEST_F(MidiJackTest, DeviceGoneBeforeOpeningIsNotMarkedOpen) {
    VirtualJackOutput output(uniqueClient("gone"));
    ASSERT_TRUE(output.ok());
    init();
    const auto index = findDeviceByName(output.name());
    ASSERT_TRUE(index.has_value());
    // The device disappears after it was listed, so the index is still valid but there is nothing
    // behind it to connect to.
    output.close();

    EXPECT_EQ(openInputPort(*index), nullptr);
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI connection failed: " + output.name());
    // Nothing was left open: a later release or teardown reports no disconnection.
    closeInputPort(*index);
    deinit();
    // A disconnection report would have replaced this message, so finding it unchanged shows that
    // the failed open left nothing to close.
    EXPECT_EQ(message_log::statusMessage().view(), "MIDI connection failed: " + output.name());
}

TEST_F(MidiJackTest, AtMostSixteenDevicesAreListed) {
    std::vector<std::unique_ptr<VirtualJackOutput>> outputs;
    for (int i = 0; i < 17; ++i) {
        // Held by pointer because the class owns a raw handle: a copy made as the vector grows
        // would free that handle twice.
        outputs.push_back(std::make_unique<VirtualJackOutput>(uniqueClient("many") + "-" + std::to_string(i)));
        ASSERT_TRUE(outputs.back()->ok());
    }
    init();
    // Seventeen outputs exist, one more than the limit, so at least one is left out.
    EXPECT_EQ(deviceCount(), max_devices);
    EXPECT_TRUE(hasLine("MIDI Manager: 16 input devices found"));
    // Counts the lines that name a device; the summary line does not begin this way. The limit
    // must hold for the printed list as well as for the count.
    EXPECT_EQ(std::count_if(console_lines.begin(), console_lines.end(),
                            [](const std::string& l) { return l.starts_with("  Device "); }),
              16);
}

}  // namespace
}  // namespace graph::midi_manager
