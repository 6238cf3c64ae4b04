#pragma once
// How a MIDI node reaches its device. The node names its device; once per frame the main
// thread resolves the name, opens or releases the device's shared port and publishes the
// port through one atomic pointer; the audio thread picks it up at the start of a block.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

#include "graph/services/midi_manager.h"

namespace graph::nodes::midi {

// Room for a whole device name (the longest the manager records) and its terminator: a
// shorter buffer would cut a long name so that it no longer finds its device.
inline constexpr size_t device_name_capacity = midi_manager::max_name_length + 1;

struct MidiPortLink {
    // Written by the main thread (release), read by the audio thread (acquire).
    std::atomic<midi_manager::MidiPort*> shared{nullptr};
    // The device this node holds a reference on (main thread, and deinit).
    uint64_t held_device = 0;
    uint8_t held = 0;
    // Audio thread: the port in use and the node's own read counters.
    midi_manager::MidiPort* port = nullptr;
    uint64_t note_counter = 0;
    uint64_t cc_counter = 0;
};

// Main thread, every frame: makes the held device the one `name` names (none for an
// empty name or a name no listed device has). A failed open leaves the node without a
// device, so the next frame tries again.
void syncDevice(MidiPortLink& link, std::string_view name);
// Gives up the held device from any thread (a node's deinit): the reference is released
// by the main thread's next applyPendingReleases.
void releaseDevice(MidiPortLink& link);
// Audio thread, at the start of a block: the port to read, or null. A newly published
// port is read from its newest events on; what came before the change is skipped.
midi_manager::MidiPort* currentPort(MidiPortLink& link);

}  // namespace graph::nodes::midi
