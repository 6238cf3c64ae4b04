#pragma once
// A small wrapper over RtMidi's C interface (version 5 on this platform), so that
// rtmidi_c.h stays out of widely included headers and every call is checked in one
// place. A failed RtMidi call leaves its wrapper unusable; here a failed create
// yields nullptr and every other call reports success as a bool.
#include <cstddef>
#include <cstdint>

namespace graph::rtmidi_adapter {

// Which system MIDI service the inputs talk to.
enum class Backend : uint8_t { None, Alsa, Jack };

const char* backendName(Backend backend);

// True when the ALSA sequencer device can be opened for reading and writing.
bool alsaSequencerPresent();
// True when a JACK server answers (it is never started on our behalf). Quiet: the
// JACK library's own error lines are silenced for the probe.
bool jackServerRunning();

// An RtMidi input handle. Opaque; owned by whoever created it.
struct MidiIn;

// Same shape as RtMidi's C callback: time stamp, message bytes, length, user data.
using InputCallback = void (*)(double time_stamp, const unsigned char* message, size_t length,
                               void* user_data);

// Creates an input on the given back end, or nullptr (None, or the back end failed).
MidiIn* createInput(Backend backend);
// Closes the input's port and its connection to the MIDI service, then frees it. The
// callback set on it may run until the connection is closed (on the service's thread),
// so everything it uses stays in place until then: this is the one safe way to end an
// input whose callback may be running.
void freeInput(MidiIn* input);

// Number of ports the input can open; 0 when the call fails.
unsigned portCount(MidiIn* input);
// Writes the port's name, NUL-terminated, into buffer (capacity bytes including the
// NUL) and returns the full name's length, which may exceed capacity - 1 (the name
// is then cut); returns 0 for an empty name and a negative value when the call fails.
int portName(MidiIn* input, unsigned index, char* buffer, int capacity);

// Opens the port under the given client port name; false when RtMidi failed.
bool openPort(MidiIn* input, unsigned index, const char* client_port_name);
void closePort(MidiIn* input);
bool setCallback(MidiIn* input, InputCallback callback, void* user_data);
// Not for an input whose port is open: RtMidi frees the callback's record here while the
// service's thread may still be calling it. freeInput ends such an input safely.
void cancelCallback(MidiIn* input);
void ignoreTypes(MidiIn* input, bool sysex, bool timing, bool active_sensing);

}  // namespace graph::rtmidi_adapter
