#pragma once
// A thin layer over the system's RtAudio C interface. The rest of the program speaks in
// the newer interface's terms: APIs numbered as below, devices named by ids where 0 means
// "none". This build's library (5.x) numbers APIs differently and addresses devices by
// index; this file is the only place that knows.
//
// Every function here is for the main thread, except that the stream callback runs on the
// library's audio thread.
#include <cstdint>
#include <string_view>

namespace cairnlib::rtaudio_adapter {

// API values, in the newer interface's numbering.
enum ApiValue : uint32_t {
    api_unspecified = 0,  // the first compiled API that has devices
    api_core_audio = 1,
    api_alsa = 2,
    api_jack = 3,
    api_pulse = 4,
    api_oss = 5,
    api_asio = 6,
    api_wasapi = 7,
    api_directsound = 8,
    api_dummy = 9,
};

inline constexpr uint32_t flag_minimize_latency = 0x2;
inline constexpr uint32_t flag_schedule_realtime = 0x8;
inline constexpr uint32_t status_input_overflow = 0x1;
inline constexpr uint32_t status_output_underflow = 0x2;
inline constexpr size_t max_name_length = 512;

struct Handle;  // one library instance

// Whether this build of the library can open `api` (unspecified always can).
bool isApiAvailable(uint32_t api);

// A new instance for `api`, or nullptr when the API is not compiled in or the instance
// could not be made. Never falls back to another API when a particular one is asked for.
// For api_unspecified: the first compiled API, in the library's order, that has devices
// (the first one when none has). The libraries' own messages are kept off the error
// stream while instances are probed and streams opened.
Handle* create(uint32_t api);
void destroy(Handle* handle);

// The API the instance runs (for unspecified: the one the library picked).
uint32_t currentApi(const Handle* handle);

// The devices present when the instance was made.
uint32_t deviceCount(Handle* handle);
// The id of the device at `index` (index + 1), or 0 when there is no such device.
uint32_t deviceId(Handle* handle, uint32_t index);

struct DeviceInfo {
    uint32_t output_channels = 0;
    uint32_t input_channels = 0;
    uint32_t preferred_sample_rate = 0;
    bool is_default_output = false;
    bool is_default_input = false;
    char name[max_name_length] = {};  // NUL-terminated
};
// Fills `info` for the device `id`; false when the id is unknown or the probe failed.
// Each device is probed once per instance, on the first call that needs it.
bool deviceInfo(Handle* handle, uint32_t id, DeviceInfo& info);

// Ids of the default devices, or 0 when there are none.
uint32_t defaultOutputDevice(Handle* handle);
uint32_t defaultInputDevice(Handle* handle);

struct StreamParameters {
    uint32_t device_id = 0;
    uint32_t num_channels = 0;
    uint32_t first_channel = 0;
};

struct StreamOptions {
    uint32_t flags = 0;
    uint32_t num_buffers = 0;  // 0: the API's choice
    int32_t priority = 0;
};

// The stream callback: (output, input, frames, stream time, status flags, user data) →
// 0 to continue, anything else to ask for a stop. The adapter answers a stop request with
// silence and keeps the stream running until stopStream: this library's own stop from the
// audio thread races an outside stop and can hang it. Audio thread.
using Callback = int (*)(void* output, void* input, unsigned int frames, double stream_time,
                         unsigned int status, void* user_data);

// Opens a stream of interleaved 32-bit float samples. `input` may be nullptr. On success
// `buffer_frames` holds the size the library settled on. Returns false on failure, with
// the reason in errorText.
bool openStream(Handle* handle, const StreamParameters* output, const StreamParameters* input,
                uint32_t sample_rate, uint32_t& buffer_frames, Callback callback, void* user_data,
                const StreamOptions& options);
bool startStream(Handle* handle);
bool stopStream(Handle* handle);
void closeStream(Handle* handle);
bool isStreamOpen(Handle* handle);

// The last call's error text, empty when it succeeded.
std::string_view errorText(const Handle* handle);

// Instances created since the process started (tests check that a listing reused the
// running stream's snapshot).
uint64_t instancesCreated();
// Device counts and probes asked of the library since the process started (with JACK,
// each opens and closes a client of the server).
uint64_t probesMade();
// Stream errors the library reported while a stream ran (a vanished server, say).
uint64_t streamErrorCount();

}  // namespace cairnlib::rtaudio_adapter
