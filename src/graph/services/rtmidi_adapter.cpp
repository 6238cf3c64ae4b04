#include "graph/services/rtmidi_adapter.h"

#include <unistd.h>

#include <new>

#include <jack/jack.h>
#include <rtmidi_c.h>

namespace graph::rtmidi_adapter {

namespace {

// RtMidi's own default client name and input queue size.
constexpr const char* client_name = "RtMidi Input Client";
constexpr unsigned queue_size_limit = 100;

RtMidiInPtr wrapper(MidiIn* input) { return reinterpret_cast<RtMidiInPtr>(input); }

// A wrapper is usable while its last call succeeded. Its error text is not read: in
// this RtMidi version it points into an exception that no longer exists.
bool usable(RtMidiInPtr handle) { return handle != nullptr && handle->ptr != nullptr && handle->ok; }

void silent(const char*) {}

}  // namespace

const char* backendName(Backend backend) {
    switch (backend) {
        case Backend::Alsa: return "ALSA";
        case Backend::Jack: return "JACK";
        case Backend::None: break;
    }
    return "none";
}

bool alsaSequencerPresent() { return ::access("/dev/snd/seq", R_OK | W_OK) == 0; }

bool jackServerRunning() {
    // Without a server, libjack prints several lines per attempt; the probe is quiet
    // and the caller reports the outcome once.
    void (*previous_error)(const char*) = jack_error_callback;
    void (*previous_info)(const char*) = jack_info_callback;
    jack_set_error_function(silent);
    jack_set_info_function(silent);
    // A server that runs can still refuse a client for a moment (it failed to tell
    // another client about the new one): asked again, twice at most. Where no server
    // can be reached at all, nothing is asked again.
    bool running = false;
    for (int attempt = 1; attempt <= 3 && !running; ++attempt) {
        jack_status_t status{};
        jack_client_t* client = jack_client_open("braidwell-midi-probe", JackNoStartServer, &status);
        if (client != nullptr) {
            jack_client_close(client);
            running = true;
        } else if ((status & JackServerFailed) != 0 || attempt == 3) {
            break;
        } else {
            ::usleep(useconds_t(100000 * attempt));
        }
    }
    jack_set_error_function(previous_error);
    jack_set_info_function(previous_info);
    return running;
}

MidiIn* createInput(Backend backend) {
    RtMidiApi api;
    switch (backend) {
        case Backend::Alsa: api = RTMIDI_API_LINUX_ALSA; break;
        case Backend::Jack: api = RTMIDI_API_UNIX_JACK; break;
        default: return nullptr;
    }
    RtMidiInPtr handle = rtmidi_in_create(api, client_name, queue_size_limit);
    if (handle == nullptr) return nullptr;
    if (!usable(handle)) {
        rtmidi_in_free(handle);  // frees the wrapper; its RtMidi object was never made
        return nullptr;
    }
    return reinterpret_cast<MidiIn*>(handle);
}

void freeInput(MidiIn* input) {
    if (input == nullptr) return;
    RtMidiInPtr handle = wrapper(input);
    // rtmidi_in_free deletes the C callback's record before the RtMidi input, whose
    // destructor is what closes the port and the connection and so stops the service's
    // thread from calling back: a callback running meanwhile would read freed memory.
    // The record is taken out first and freed once nothing can call it any more (it
    // came from RtMidi's plain operator new).
    void* callback_record = handle->data;
    handle->data = nullptr;
    rtmidi_in_free(handle);
    ::operator delete(callback_record);
}

unsigned portCount(MidiIn* input) {
    RtMidiInPtr handle = wrapper(input);
    if (!usable(handle)) return 0;
    const unsigned count = rtmidi_get_port_count(handle);
    // A failed call returns (unsigned)-1 and clears ok.
    return handle->ok ? count : 0;
}

int portName(MidiIn* input, unsigned index, char* buffer, int capacity) {
    RtMidiInPtr handle = wrapper(input);
    if (capacity <= 0) return -1;
    buffer[0] = '\0';
    if (!usable(handle)) return -1;
    int length = capacity;
    const int result = rtmidi_get_port_name(handle, index, buffer, &length);
    if (!handle->ok) {
        handle->ok = true;  // a failed name read leaves the input usable
        buffer[0] = '\0';
        return -1;
    }
    buffer[capacity - 1] = '\0';
    return result;
}

bool openPort(MidiIn* input, unsigned index, const char* client_port_name) {
    RtMidiInPtr handle = wrapper(input);
    if (!usable(handle)) return false;
    rtmidi_open_port(handle, index, client_port_name);
    return handle->ok;
}

void closePort(MidiIn* input) {
    RtMidiInPtr handle = wrapper(input);
    if (handle != nullptr && handle->ptr != nullptr) rtmidi_close_port(handle);
}

bool setCallback(MidiIn* input, InputCallback callback, void* user_data) {
    RtMidiInPtr handle = wrapper(input);
    if (!usable(handle)) return false;
    rtmidi_in_set_callback(handle, callback, user_data);
    return handle->ok;
}

void cancelCallback(MidiIn* input) {
    RtMidiInPtr handle = wrapper(input);
    if (handle != nullptr && handle->ptr != nullptr) rtmidi_in_cancel_callback(handle);
}

void ignoreTypes(MidiIn* input, bool sysex, bool timing, bool active_sensing) {
    RtMidiInPtr handle = wrapper(input);
    if (handle != nullptr && handle->ptr != nullptr) rtmidi_in_ignore_types(handle, sysex, timing, active_sensing);
}

}  // namespace graph::rtmidi_adapter
