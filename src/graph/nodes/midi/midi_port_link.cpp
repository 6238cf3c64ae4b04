/*
 * Moves a device's port between the main thread, which opens and closes it, and the audio thread,
 * which reads it. The atomic pointer carries the port across; held and held_device record the
 * reference to give back. A change of device closes the old port before opening the new one.
 */
#include "graph/nodes/midi/midi_port_link.h"

namespace graph::nodes::midi {

namespace mm = graph::midi_manager;

namespace {

// Main thread.
void releaseNow(MidiPortLink& link) {
    link.shared.store(nullptr, std::memory_order_release);
    if (link.held) mm::closeInputPort(link.held_device);
    link.held = 0;
}

}  // namespace

void syncDevice(MidiPortLink& link, std::string_view name) {
    // Runs before the early returns, so deferred releases are carried out even when this node's
    // device has not changed.
    mm::applyPendingReleases();
    const std::optional<uint64_t> target = name.empty() ? std::nullopt : mm::findDeviceByName(name);
    if (!target && !link.held) return;
    if (target && link.held && *target == link.held_device) return;
    if (link.held) releaseNow(link);
    if (!target) return;
    mm::MidiPort* port = mm::openInputPort(*target);
    if (port == nullptr) return;
    link.held_device = *target;
    link.held = 1;
    // Published last, once the port is open and recorded as held.
    link.shared.store(port, std::memory_order_release);
}

void releaseDevice(MidiPortLink& link) {
    link.shared.store(nullptr, std::memory_order_release);
    // Closing a device is I/O: never here, where the audio thread may be running.
    if (link.held) mm::releaseInputPortLater(link.held_device);
    link.held = 0;
}

mm::MidiPort* currentPort(MidiPortLink& link) {
    mm::MidiPort* shared = link.shared.load(std::memory_order_acquire);
    if (shared != link.port) {
        link.port = shared;
        if (shared != nullptr) {
            link.note_counter = shared->note_write_counter.load(std::memory_order_acquire);
            link.cc_counter = shared->cc_write_counter.load(std::memory_order_acquire);
        }
    }
    return link.port;
}

}  // namespace graph::nodes::midi
