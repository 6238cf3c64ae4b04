#include "graph/services/midi_manager.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/device_calls.h"
#include "graph/services/message_log.h"
#include "graph/services/rtmidi_adapter.h"

namespace graph::midi_manager {

namespace ml = graph::message_log;
namespace rt = graph::rtmidi_adapter;

namespace {

// The name of our end of every connection, as other MIDI software shows it.
constexpr const char* client_port_name = "Braidwell MIDI In";

constexpr uint8_t lapOf(uint64_t counter_value) { return uint8_t(counter_value / ring_capacity); }

struct PortHandle {
    rt::MidiIn* input = nullptr;
    uint8_t open = 0;
};

// Main-thread state; the ports are also reached from the callback and the readers.
rt::MidiIn* midi_scanner = nullptr;
rt::Backend backend = rt::Backend::None;
uint64_t midi_device_count = 0;
std::array<std::array<char, max_name_length + 1>, max_devices> device_names{};
std::array<MidiPort, max_devices> ports;
std::array<PortHandle, max_devices> midi_port_handles{};
// Pointers to the non-empty names, in device order, for getInputDeviceNames.
std::array<const char*, max_devices> listed_names{};
size_t listed_name_count = 0;

std::string_view nameOf(uint64_t i) {
    if (i >= max_devices) return {};
    return {device_names[i].data(), std::strlen(device_names[i].data())};
}

// Ring entries are one word each: byte 0 the note or controller, byte 1 the velocity or
// value, byte 2 the channel, byte 3 the lap (counter value / ring_capacity, modulo 256).
// The lap tells a reader whether a slot still holds the event it wants or a newer one.
constexpr uint32_t pack(uint8_t a, uint8_t b, uint8_t channel, uint64_t counter_value) {
    return uint32_t(a) | uint32_t(b) << 8 | uint32_t(channel) << 16 | uint32_t(lapOf(counter_value)) << 24;
}

template <typename Entry>
Entry unpack(uint32_t word) {
    return Entry{uint8_t(word), uint8_t(word >> 8), uint8_t(word >> 16)};
}

using Ring = std::array<std::atomic<uint32_t>, ring_capacity>;

// MIDI back end's thread; the only writer of this ring and counter.
void append(Ring& ring, std::atomic<uint64_t>& write_counter, uint8_t a, uint8_t b, uint8_t channel) {
    const uint64_t w = write_counter.load(std::memory_order_acquire);
    ring[w % ring_capacity].store(pack(a, b, channel, w), std::memory_order_relaxed);
    // Release: a reader that sees the new counter also sees the entry.
    write_counter.store(w + 1, std::memory_order_release);
}

// Audio thread. Copies the entries from read_counter up to the write counter into out.
template <typename Entry>
std::span<const Entry> readRing(const Ring& ring, const std::atomic<uint64_t>& write_counter,
                                std::atomic<uint64_t>& dropped, uint64_t& read_counter,
                                std::array<Entry, ring_capacity>& out) {
    const uint64_t w = write_counter.load(std::memory_order_acquire);
    uint64_t r = read_counter;
    // Only a reopen moves the write counter back: everything since then is new.
    if (r > w) r = 0;
    if (w - r > ring_capacity) {
        dropped.fetch_add(w - r - ring_capacity, std::memory_order_relaxed);
        r = w - ring_capacity;
    }
    const size_t count = size_t(w - r);
    size_t first = 0;
    for (size_t k = 0; k < count; ++k) {
        const uint64_t value = r + k;
        const uint32_t word = ring[value % ring_capacity].load(std::memory_order_relaxed);
        // Rewritten by a newer event while we copied: it and everything before it are lost.
        if (uint8_t(word >> 24) != lapOf(value)) first = k + 1;
        out[k] = unpack<Entry>(word);
    }
    if (first > 0) dropped.fetch_add(first, std::memory_order_relaxed);
    read_counter = w;
    return {out.data() + first, count - first};
}

void rebuildNameList() {
    listed_name_count = 0;
    for (uint64_t i = 0; i < midi_device_count; ++i) {
        if (device_names[i][0] != '\0') listed_names[listed_name_count++] = device_names[i].data();
    }
}

// The port of a new input that carries the name `wanted` (device i's recorded name).
// Ports may have come and gone since the listing, so the index alone could open another
// device. Runs inside a device call.
std::optional<unsigned> resolvePort(rt::MidiIn* input, uint64_t i, std::string_view wanted) {
    if (wanted.empty()) return unsigned(i);  // nothing to check against
    const unsigned count = rt::portCount(input);
    auto matches = [&](unsigned index) {
        char name[max_name_length + 1];
        const int r = rt::portName(input, index, name, int(sizeof name));
        return r > 0 && std::string_view(name, std::min<size_t>(size_t(r), max_name_length)) == wanted;
    };
    if (i < count && matches(unsigned(i))) return unsigned(i);
    for (unsigned index = 0; index < count; ++index) {
        if (matches(index)) return index;
    }
    return std::nullopt;
}

// What set-up finds, on the device call's thread.
struct Listing {
    rt::MidiIn* scanner = nullptr;
    rt::Backend backend = rt::Backend::None;
    bool alsa_present = false;
    bool jack_running = false;
    uint64_t count = 0;
    std::array<std::array<char, max_name_length + 1>, max_devices> names{};
    std::array<int, max_devices> results{};  // what each name read returned
};

Listing listDevices(InitOptions options) {
    Listing found;
    found.alsa_present = options.use_alsa && rt::alsaSequencerPresent();
    if (found.alsa_present) {
        found.scanner = rt::createInput(rt::Backend::Alsa);
        if (found.scanner != nullptr) found.backend = rt::Backend::Alsa;
    }
    if (found.scanner == nullptr && options.use_jack) {
        found.jack_running = rt::jackServerRunning();
        if (found.jack_running) {
            found.scanner = rt::createInput(rt::Backend::Jack);
            if (found.scanner != nullptr) found.backend = rt::Backend::Jack;
        }
    }
    if (found.scanner == nullptr) return found;
    found.count = std::min<uint64_t>(rt::portCount(found.scanner), max_devices);
    for (uint64_t i = 0; i < found.count; ++i) {
        auto& name = found.names[i];
        const int r = rt::portName(found.scanner, unsigned(i), name.data(), int(name.size()));
        found.results[i] = r;
        if (r > 0) name[std::min<size_t>(size_t(r), max_name_length)] = '\0';
        else name[0] = '\0';
    }
    return found;
}

// A listed device's name; empty for an index beyond the listing.
std::string_view deviceNameAt(uint64_t i) { return i < midi_device_count ? nameOf(i) : std::string_view(); }

// The port marked closed with every reference gone (its input is the caller's to free).
void forgetPort(uint64_t device_index) {
    PortHandle& handle = midi_port_handles[device_index];
    const bool was_open = handle.open != 0;
    handle = PortHandle{};
    MidiPort& port = ports[device_index];
    port.open.store(0, std::memory_order_release);
    port.reference_count = 0;
    port.pending_releases.store(0, std::memory_order_relaxed);  // every reference is gone
    if (was_open) ml::logf("MIDI disconnected from: {}", deviceNameAt(device_index));
}

// Frees inputs (ports, connections, the scanner) in one device call. What it is given is
// the caller's no longer: when the server does not answer, it stays with the call.
void freeInputs(std::vector<rt::MidiIn*> inputs) {
    std::erase(inputs, nullptr);
    if (inputs.empty()) return;
    (void)device_calls::run("closing MIDI inputs", [inputs] {
        for (rt::MidiIn* input : inputs) rt::freeInput(input);
    });
}

}  // namespace

void init(InitOptions options) {
    freeInputs({midi_scanner});
    midi_scanner = nullptr;
    backend = rt::Backend::None;
    // A previous build's names would point at devices this build cannot open.
    midi_device_count = 0;
    for (auto& name : device_names) name[0] = '\0';
    listed_name_count = 0;

    if (!device_calls::answering()) {
        ml::console(ml::Level::Warning, "MIDI Manager: the sound server does not answer; MIDI input is off");
        return;
    }
    auto listing = device_calls::result<Listing>("listing the MIDI devices", [options] { return listDevices(options); });
    if (!listing) return;  // not answered: a scanner it makes stays with the call
    if (listing->scanner == nullptr) {
        if (!listing->alsa_present && !listing->jack_running) {
            ml::console(ml::Level::Warning,
                        "MIDI Manager: no ALSA sequencer and no JACK server; MIDI input is off");
        } else {
            ml::console(ml::Level::Plain, "MIDI Manager: Failed to initialize rtmidi");
        }
        return;
    }
    midi_scanner = listing->scanner;
    backend = listing->backend;
    midi_device_count = listing->count;
    ml::console(ml::Level::Plain, fmt::format("MIDI Manager: {} input devices found", midi_device_count));
    for (uint64_t i = 0; i < midi_device_count; ++i) {
        device_names[i] = listing->names[i];
        if (listing->results[i] > 0) {
            ml::console(ml::Level::Plain, fmt::format("  Device {}: '{}'", i, nameOf(i)));
        } else {
            ml::console(ml::Level::Plain,
                        fmt::format("  Device {}: FAILED to get name (ret={})", i, listing->results[i]));
        }
    }
    rebuildNameList();
}

void deinit() {
    std::vector<rt::MidiIn*> inputs;
    for (uint64_t i = 0; i < max_devices; ++i) {
        if (!midi_port_handles[i].open) continue;
        inputs.push_back(midi_port_handles[i].input);
        forgetPort(i);
    }
    inputs.push_back(midi_scanner);
    midi_scanner = nullptr;
    freeInputs(std::move(inputs));
}

uint64_t deviceCount() { return midi_device_count; }

std::string_view deviceName(uint64_t device_index) { return deviceNameAt(device_index); }

const char* backendName() { return rt::backendName(backend); }

MidiPort* openInputPort(uint64_t device_index) {
    if (device_index >= midi_device_count) return nullptr;
    MidiPort& port = ports[device_index];
    PortHandle& handle = midi_port_handles[device_index];
    if (handle.open) {
        ++port.reference_count;
        return &port;
    }
    port.pending_releases.store(0, std::memory_order_relaxed);  // left from an earlier opening
    const std::string name(nameOf(device_index));
    if (!device_calls::answering()) return nullptr;

    // Reset before the callback is installed: afterwards the callback is the only writer.
    port.device_index = device_index;
    port.note_write_counter.store(0, std::memory_order_release);
    port.cc_write_counter.store(0, std::memory_order_release);
    port.note_events_dropped.store(0, std::memory_order_relaxed);
    port.cc_events_dropped.store(0, std::memory_order_relaxed);

    const rt::Backend chosen = backend;
    MidiPort* record = &port;  // static: its callback may write into it whenever the input lives
    auto opened = device_calls::result<rt::MidiIn*>("opening a MIDI input", [chosen, device_index, name, record] {
        rt::MidiIn* input = rt::createInput(chosen);
        std::optional<unsigned> rt_index;
        if (input != nullptr) rt_index = resolvePort(input, device_index, name);
        bool ok = rt_index.has_value() && rt::setCallback(input, midiCallback, record);
        if (ok) {
            // System exclusive, timing and active sensing are delivered; the callback drops them.
            rt::ignoreTypes(input, false, false, false);
            ok = rt::openPort(input, *rt_index, client_port_name);
        }
        if (!ok) {
            rt::freeInput(input);
            return static_cast<rt::MidiIn*>(nullptr);
        }
        return input;
    });
    if (!opened) return nullptr;  // not answered: the input stays with the call
    if (*opened == nullptr) {
        ml::logf("MIDI connection failed: {}", name);
        return nullptr;
    }

    handle = PortHandle{.input = *opened, .open = 1};
    port.reference_count = 1;
    port.open.store(1, std::memory_order_release);
    ml::logf("MIDI connected to: {}", name);
    return &port;
}

void closeInputPort(uint64_t device_index) {
    if (device_index >= max_devices || !midi_port_handles[device_index].open) return;
    MidiPort& port = ports[device_index];
    if (port.reference_count >= 2) {
        --port.reference_count;
    } else {
        closeInputPortInternal(device_index);
    }
}

void closeInputPortInternal(uint64_t device_index) {
    if (device_index >= max_devices) return;
    rt::MidiIn* input = midi_port_handles[device_index].open ? midi_port_handles[device_index].input : nullptr;
    forgetPort(device_index);
    // Freeing closes the port and the connection before anything the callback uses
    // goes (its port record is static); cancelling first would free the callback's
    // record while the MIDI thread may be calling it.
    freeInputs({input});
}

void releaseInputPortLater(uint64_t device_index) {
    if (device_index >= max_devices) return;
    MidiPort& port = ports[device_index];
    if (port.open.load(std::memory_order_acquire)) port.pending_releases.fetch_add(1, std::memory_order_relaxed);
}

void applyPendingReleases() {
    for (uint64_t i = 0; i < max_devices; ++i) {
        for (uint32_t n = ports[i].pending_releases.exchange(0, std::memory_order_relaxed); n > 0; --n) {
            closeInputPort(i);
        }
    }
}

std::optional<uint64_t> findDeviceByName(std::string_view name) {
    if (name.empty()) return std::nullopt;
    for (uint64_t i = 0; i < midi_device_count; ++i) {
        if (nameOf(i) == name) return i;
    }
    return std::nullopt;
}

std::span<const char* const> getInputDeviceNames() { return {listed_names.data(), listed_name_count}; }

void midiCallback(double /*time_stamp*/, const unsigned char* message, size_t length, void* user_data) {
    auto* port = static_cast<MidiPort*>(user_data);
    // Program change, channel pressure and the one-byte system messages are shorter.
    if (port == nullptr || message == nullptr || length < 3) return;
    const uint8_t status = message[0];
    const uint8_t data1 = message[1];
    const uint8_t data2 = message[2];
    // A data byte with the top bit set is not part of a channel message.
    if ((data1 | data2) & 0x80) return;
    const uint8_t channel = uint8_t((status & 0x0F) + 1);
    switch (status & 0xF0) {
        case 0xE0:
            port->pitch_bend[channel - 1].store(int32_t(data1) | int32_t(data2) << 7, std::memory_order_release);
            break;
        case 0xB0:
            append(port->cc_ring, port->cc_write_counter, data1, data2, channel);
            break;
        case 0x80:
            append(port->note_ring, port->note_write_counter, data1, 0, channel);
            break;
        case 0x90:
            // velocity 0 is a note off, and is stored as one
            append(port->note_ring, port->note_write_counter, data1, data2, channel);
            break;
        default:
            break;  // polyphonic pressure, system and system exclusive messages
    }
}

std::span<const MidiNoteEntry> readEvents(MidiPort& port, uint64_t& read_counter) {
    thread_local std::array<MidiNoteEntry, ring_capacity> buffer;
    return readRing(port.note_ring, port.note_write_counter, port.note_events_dropped, read_counter, buffer);
}

std::span<const MidiCCEntry> readCCEvents(MidiPort& port, uint64_t& read_counter) {
    thread_local std::array<MidiCCEntry, ring_capacity> buffer;
    return readRing(port.cc_ring, port.cc_write_counter, port.cc_events_dropped, read_counter, buffer);
}

}  // namespace graph::midi_manager
