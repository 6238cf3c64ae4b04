#pragma once
// MIDI input devices. Each Graph build lists the input ports (at most 16) and records
// their names; a device is opened when a node asks for it and shared, with a reference
// count, by every node that uses it. The device's callback (on the MIDI back end's
// thread) appends note and control-change events to the port's rings and keeps the
// latest pitch bend per channel; MIDI nodes read them on the audio thread, each with
// its own read counters.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace graph::midi_manager {

inline constexpr size_t max_devices = 16;
inline constexpr size_t max_name_length = 128;
inline constexpr size_t ring_capacity = 256;
inline constexpr int32_t pitch_bend_centre = 8192;

// One note event: velocity 0 is a note off. Channel 1 to 16.
struct MidiNoteEntry {
    uint8_t note = 0;
    uint8_t velocity = 0;
    uint8_t channel = 0;
    bool operator==(const MidiNoteEntry&) const = default;
};

// One control change. Channel 1 to 16.
struct MidiCCEntry {
    uint8_t controller = 0;
    uint8_t value = 0;
    uint8_t channel = 0;
    bool operator==(const MidiCCEntry&) const = default;
};

// One input device's shared record. Written by the device callback; read by MIDI nodes
// on the audio thread; opened and closed by the main thread.
struct MidiPort {
    uint64_t device_index = 0;
    // Events ever appended since the port was opened; the entry for counter value w is
    // ring[w % ring_capacity]. Published with release after the entry is written.
    std::atomic<uint64_t> note_write_counter{0};
    std::atomic<uint64_t> cc_write_counter{0};
    // 14-bit value per channel (index 0 = channel 1), 8,192 = centre. Kept across reopens.
    std::array<std::atomic<int32_t>, 16> pitch_bend;
    uint32_t reference_count = 0;
    // Entries are packed into one atomic word each, so a reader never sees half of an entry
    // the callback is rewriting; the word also says which counter value wrote it.
    std::array<std::atomic<uint32_t>, ring_capacity> note_ring{};
    std::array<std::atomic<uint32_t>, ring_capacity> cc_ring{};
    std::atomic<uint8_t> open{0};
    // Events that readers skipped because they fell more than ring_capacity behind, or
    // that were overwritten while being read. Counted by the readers.
    std::atomic<uint64_t> note_events_dropped{0};
    std::atomic<uint64_t> cc_events_dropped{0};
    // References handed back by releaseInputPortLater, waiting for the main thread.
    std::atomic<uint32_t> pending_releases{0};

    MidiPort() {
        for (auto& bend : pitch_bend) bend.store(pitch_bend_centre, std::memory_order_relaxed);
    }
    MidiPort(const MidiPort&) = delete;
    MidiPort& operator=(const MidiPort&) = delete;
};

// How set-up may reach MIDI devices. Both are tried by default: the ALSA sequencer when
// its device exists, otherwise a running JACK server.
struct InitOptions {
    bool use_alsa = true;
    bool use_jack = true;
};

// Every call here that reaches the MIDI back end is a device call (base/device_calls.h):
// once the sound server does not answer, set-up lists nothing and opens fail, and what a
// call given up held (an input, the scanner) is never touched again.
//
// MIDI set-up, the first step of every Graph build (main thread, engine paused): lists
// the input ports on the error stream and records their names. Never fails: without a
// MIDI back end there are simply no devices.
void init(InitOptions options = {});
// MIDI close, the first step of the Graph's teardown: closes every open device whatever
// its reference count, and frees the port scanner.
void deinit();

// The number of devices found by the last set-up (at most 16).
uint64_t deviceCount();
// The recorded name of a device; empty when it could not be read or i is out of range.
std::string_view deviceName(uint64_t device_index);
// The back end the last set-up chose.
const char* backendName();

// Opens the device (or adds a reference when it is already open). nullptr when the index
// is not a listed device or the device could not be opened. Main thread.
MidiPort* openInputPort(uint64_t device_index);
// Releases one reference; the last one closes the device. Main thread.
void closeInputPort(uint64_t device_index);
// Closes the device whatever its reference count. Main thread.
void closeInputPortInternal(uint64_t device_index);
// Hands one reference back from a thread that may not close devices (a MIDI node removed
// on the audio thread): counted on the port, released by the next applyPendingReleases.
// Nothing is counted for a port that is not open. Any thread; lock-free.
void releaseInputPortLater(uint64_t device_index);
// Releases the references handed back since the last call, as closeInputPort would.
// Main thread: once per frame, and before a node opens or gives up a device.
void applyPendingReleases();

// Index of the first device whose recorded name equals name exactly (same length, same
// bytes). Devices whose name could not be read are never found.
std::optional<uint64_t> findDeviceByName(std::string_view name);
// The non-empty device names in device order, NUL-terminated. Points into the manager's
// own name table: nothing is allocated, and the names stay valid until the next set-up or
// teardown. A position in this list is not a device index; map a choice back with
// findDeviceByName. Main thread.
std::span<const char* const> getInputDeviceNames();

// The device callback; user_data is the MidiPort. MIDI back end's thread.
void midiCallback(double time_stamp, const unsigned char* message, size_t length, void* user_data);

// The note events from the reader's counter up to the newest, oldest first, and advances
// the counter. A reader more than ring_capacity events behind gets the newest ones and the
// rest count as dropped; a counter ahead of the port (the device was reopened since) reads
// from the reopen on. The result lies in a per-thread buffer, valid until the same thread's next
// call. Audio thread.
std::span<const MidiNoteEntry> readEvents(MidiPort& port, uint64_t& read_counter);
// The same over the control changes.
std::span<const MidiCCEntry> readCCEvents(MidiPort& port, uint64_t& read_counter);

}  // namespace graph::midi_manager
