#include "cairnlib/rtaudio_adapter.h"

#include <alsa/asoundlib.h>
#include <rtaudio_c.h>

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <fmt/core.h>

namespace cairnlib::rtaudio_adapter {

static_assert(flag_minimize_latency == RTAUDIO_FLAGS_MINIMIZE_LATENCY);
static_assert(flag_schedule_realtime == RTAUDIO_FLAGS_SCHEDULE_REALTIME);
static_assert(status_input_overflow == RTAUDIO_STATUS_INPUT_OVERFLOW);
static_assert(status_output_underflow == RTAUDIO_STATUS_OUTPUT_UNDERFLOW);
static_assert(max_name_length == MAX_NAME_LENGTH);

struct Handle {
    rtaudio_t audio = nullptr;
    std::string error;
    // Counted once when the instance is made, and each device probed at most once: with
    // JACK every count and every probe opens and closes a client of the server, which is
    // slow and, under load, has been seen to hang inside libjack's close.
    uint32_t device_count = 0;
    struct Probed {
        bool ok = false;
        DeviceInfo info;
    };
    std::vector<Probed> devices;  // filled on first use, one per counted device
    // The caller's stream callback; set before the stream opens, read by the audio thread.
    Callback callback = nullptr;
    void* user_data = nullptr;
    uint32_t output_channels = 0;
};

namespace {

std::atomic<uint64_t> instances_created{0};
std::atomic<uint64_t> probes_made{0};
std::atomic<uint64_t> stream_errors{0};

// Our numbering → the library's. Values outside the table have no native API.
bool toNative(uint32_t api, rtaudio_api_t& native) {
    switch (api) {
        case api_unspecified: native = RTAUDIO_API_UNSPECIFIED; return true;
        case api_core_audio: native = RTAUDIO_API_MACOSX_CORE; return true;
        case api_alsa: native = RTAUDIO_API_LINUX_ALSA; return true;
        case api_jack: native = RTAUDIO_API_UNIX_JACK; return true;
        case api_pulse: native = RTAUDIO_API_LINUX_PULSE; return true;
        case api_oss: native = RTAUDIO_API_LINUX_OSS; return true;
        case api_asio: native = RTAUDIO_API_WINDOWS_ASIO; return true;
        case api_wasapi: native = RTAUDIO_API_WINDOWS_WASAPI; return true;
        case api_directsound: native = RTAUDIO_API_WINDOWS_DS; return true;
        case api_dummy: native = RTAUDIO_API_DUMMY; return true;
        default: return false;
    }
}

uint32_t fromNative(rtaudio_api_t native) {
    switch (native) {
        case RTAUDIO_API_MACOSX_CORE: return api_core_audio;
        case RTAUDIO_API_LINUX_ALSA: return api_alsa;
        case RTAUDIO_API_UNIX_JACK: return api_jack;
        case RTAUDIO_API_LINUX_PULSE: return api_pulse;
        case RTAUDIO_API_LINUX_OSS: return api_oss;
        case RTAUDIO_API_WINDOWS_ASIO: return api_asio;
        case RTAUDIO_API_WINDOWS_WASAPI: return api_wasapi;
        case RTAUDIO_API_WINDOWS_DS: return api_directsound;
        case RTAUDIO_API_DUMMY: return api_dummy;
        default: return api_unspecified;
    }
}

// While an instance is probed or a stream opened, the libraries below say every step
// that fails (a missing sound card, an absent server) on the error stream, many lines
// per attempt; the attempt's own result already says what matters. Outside those
// calls their messages pass as before.
std::atomic<int> quiet_depth{0};

// ALSA's messages, in ALSA's own form, unless quiet. Any thread.
void alsaMessage(const char* file, int line, const char* function, int error, const char* format, ...) {
    if (quiet_depth.load(std::memory_order_relaxed) > 0) return;
    std::fprintf(stderr, "ALSA lib %s:%i:(%s) ", file, line, function);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    if (error) std::fprintf(stderr, ": %s", snd_strerror(error));
    std::fputc('\n', stderr);
}

struct Quiet {
    Quiet() {
        static std::once_flag installed;
        std::call_once(installed, [] { snd_lib_error_set_handler(alsaMessage); });
        quiet_depth.fetch_add(1, std::memory_order_relaxed);
    }
    ~Quiet() { quiet_depth.fetch_sub(1, std::memory_order_relaxed); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// Records the library's error text of the call just made (empty when none).
void takeError(Handle* handle) {
    const char* text = rtaudio_error(handle->audio);
    handle->error = text ? text : "";
}

// Errors while a stream runs arrive here, on one of the library's threads (possibly the
// audio thread), so this only counts them.
void onStreamError(rtaudio_error_t type, const char*) {
    if (type != RTAUDIO_ERROR_WARNING && type != RTAUDIO_ERROR_DEBUG_WARNING)
        stream_errors.fetch_add(1, std::memory_order_relaxed);
}

// Between the library and the caller's callback. A callback's request to stop (1) would
// make this library stop the stream from a thread of its own, which races the caller's
// stopStream and can leave it waiting forever for a drain that never comes (JACK). So a
// stop request becomes silence, and stopping is left to the caller. Audio thread.
int streamCallback(void* output, void* input, unsigned int frames, double stream_time,
                   rtaudio_stream_status_t status, void* user_data) {
    auto* handle = static_cast<Handle*>(user_data);
    if (handle->callback(output, input, frames, stream_time, status, handle->user_data) == 0) return 0;
    if (output) std::memset(output, 0, size_t(frames) * handle->output_channels * sizeof(float));
    return 0;
}

// The library's device count (every count is a probe; with JACK a client of the server).
uint32_t countDevices(rtaudio_t audio) {
    probes_made.fetch_add(1, std::memory_order_relaxed);
    try {
        const int count = rtaudio_device_count(audio);
        return count > 0 ? uint32_t(count) : 0;
    } catch (...) {
        return 0;
    }
}

// JACK counts its devices through a client the library opens for the count, and a
// loaded server can refuse that client for a moment: the instance then counts fewer
// devices than there are (none at all). An id beyond the count is counted again, twice
// at most, before it is called unknown.
void recountShortJack(Handle* handle, uint32_t id) {
    if (rtaudio_current_api(handle->audio) != RTAUDIO_API_UNIX_JACK) return;
    for (int attempt = 1; attempt <= 2 && id > handle->device_count; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100 * attempt));
        const Quiet quiet;
        const uint32_t count = countDevices(handle->audio);
        if (count > handle->device_count) {
            handle->device_count = count;
            handle->devices.clear();  // probed again on first use, all of them
        }
    }
}

// Device ids are index + 1, so that 0 stays "none". Returns false for unknown ids.
bool indexOf(Handle* handle, uint32_t id, uint32_t& index) {
    if (id == 0) return false;
    if (handle && id > deviceCount(handle)) recountShortJack(handle, id);
    if (id > deviceCount(handle)) return false;
    index = id - 1;
    return true;
}

}  // namespace

bool isApiAvailable(uint32_t api) {
    rtaudio_api_t native;
    if (!toNative(api, native)) return false;
    if (native == RTAUDIO_API_UNSPECIFIED) return true;
    const rtaudio_api_t* compiled = rtaudio_compiled_api();
    const unsigned int count = rtaudio_get_num_compiled_apis();
    for (unsigned int i = 0; compiled && i < count; ++i)
        if (compiled[i] == native) return true;
    return false;
}

namespace {

// An instance of one particular API with its warnings off, its devices counted.
Handle* createNative(rtaudio_api_t native) {
    rtaudio_t audio = nullptr;
    try {
        audio = rtaudio_create(native);
    } catch (...) {
        return nullptr;
    }
    if (!audio) return nullptr;
    if (rtaudio_error(audio) != nullptr) {
        rtaudio_destroy(audio);
        return nullptr;
    }
    rtaudio_show_warnings(audio, 0);
    instances_created.fetch_add(1, std::memory_order_relaxed);
    return new Handle{audio, {}, countDevices(audio)};
}

}  // namespace

Handle* create(uint32_t api) {
    // Asked for an API it was built without, the library silently opens another one;
    // a particular API must mean that API.
    if (!isApiAvailable(api)) return nullptr;
    const Quiet quiet;
    rtaudio_api_t native;
    toNative(api, native);
    if (native != RTAUDIO_API_UNSPECIFIED) return createNative(native);
    // The library's own choice (the first compiled API that has devices) probes each
    // API before its warnings can be turned off, so the choice is made here, in the
    // library's order; with no devices anywhere, the first API stays.
    const rtaudio_api_t* compiled = rtaudio_compiled_api();
    const unsigned int count = rtaudio_get_num_compiled_apis();
    Handle* first = nullptr;
    for (unsigned int i = 0; compiled && i < count; ++i) {
        if (compiled[i] == RTAUDIO_API_DUMMY) continue;
        Handle* handle = createNative(compiled[i]);
        if (!handle) continue;
        if (handle->device_count > 0) {
            destroy(first);
            return handle;
        }
        if (!first) first = handle;
        else destroy(handle);
    }
    return first;
}

void destroy(Handle* handle) {
    if (!handle) return;
    try {
        rtaudio_destroy(handle->audio);
    } catch (...) {
    }
    delete handle;
}

uint32_t currentApi(const Handle* handle) {
    return handle ? fromNative(rtaudio_current_api(handle->audio)) : api_unspecified;
}

uint32_t deviceCount(Handle* handle) { return handle ? handle->device_count : 0; }

uint32_t deviceId(Handle* handle, uint32_t index) {
    return index < deviceCount(handle) ? index + 1 : 0;
}

namespace {

// Every counted device, probed once per instance; a probe that failed stays failed.
void probeDevices(Handle* handle) {
    if (handle->devices.size() == handle->device_count) return;
    handle->devices.assign(handle->device_count, {});
    const Quiet quiet;
    for (uint32_t index = 0; index < handle->device_count; ++index) {
        rtaudio_device_info_t native;
        probes_made.fetch_add(1, std::memory_order_relaxed);
        try {
            native = rtaudio_get_device_info(handle->audio, int(index));
        } catch (...) {
            continue;
        }
        takeError(handle);
        if (!native.probed) continue;
        DeviceInfo& info = handle->devices[index].info;
        info.output_channels = native.output_channels;
        info.input_channels = native.input_channels;
        info.preferred_sample_rate = native.preferred_sample_rate;
        info.is_default_output = native.is_default_output != 0;
        info.is_default_input = native.is_default_input != 0;
        // The library's name may fill all 512 bytes without a terminator.
        const size_t length = strnlen(native.name, sizeof native.name);
        const size_t kept = length < max_name_length - 1 ? length : max_name_length - 1;
        std::memcpy(info.name, native.name, kept);
        info.name[kept] = '\0';
        handle->devices[index].ok = true;
    }
}

// The first probed device marked default (as the library itself decides from the same
// probes); with none marked, the library's answer, which then probes afresh.
uint32_t defaultDevice(Handle* handle, bool output) {
    const uint32_t count = deviceCount(handle);
    if (count == 0) return 0;
    probeDevices(handle);
    for (uint32_t index = 0; index < count; ++index) {
        const Handle::Probed& device = handle->devices[index];
        if (device.ok && (output ? device.info.is_default_output : device.info.is_default_input))
            return index + 1;
    }
    const Quiet quiet;
    unsigned int index = 0;
    probes_made.fetch_add(1 + count, std::memory_order_relaxed);
    try {
        index = output ? rtaudio_get_default_output_device(handle->audio)
                       : rtaudio_get_default_input_device(handle->audio);
    } catch (...) {
        return 0;
    }
    return index < count ? index + 1 : 0;
}

}  // namespace

bool deviceInfo(Handle* handle, uint32_t id, DeviceInfo& info) {
    info = DeviceInfo{};
    uint32_t index;
    if (!handle || !indexOf(handle, id, index)) return false;
    probeDevices(handle);
    if (!handle->devices[index].ok) return false;
    info = handle->devices[index].info;
    return true;
}

uint32_t defaultOutputDevice(Handle* handle) { return defaultDevice(handle, true); }
uint32_t defaultInputDevice(Handle* handle) { return defaultDevice(handle, false); }

bool openStream(Handle* handle, const StreamParameters* output, const StreamParameters* input,
                uint32_t sample_rate, uint32_t& buffer_frames, Callback callback, void* user_data,
                const StreamOptions& options) {
    if (!handle) return false;
    rtaudio_stream_parameters_t native_output{};
    rtaudio_stream_parameters_t native_input{};
    uint32_t index = 0;
    if (output) {
        if (!indexOf(handle, output->device_id, index)) {
            handle->error = output->device_id == 0
                                ? std::string("no output device available")
                                : fmt::format("no output device with id {}", output->device_id);
            return false;
        }
        native_output = {index, output->num_channels, output->first_channel};
    }
    if (input) {
        if (!indexOf(handle, input->device_id, index)) {
            handle->error = input->device_id == 0
                                ? std::string("no input device available")
                                : fmt::format("no input device with id {}", input->device_id);
            return false;
        }
        native_input = {index, input->num_channels, input->first_channel};
    }
    rtaudio_stream_options_t native_options{};
    native_options.flags = options.flags;
    native_options.num_buffers = options.num_buffers;
    native_options.priority = options.priority;

    handle->callback = callback;
    handle->user_data = user_data;
    handle->output_channels = output ? output->num_channels : 0;
    unsigned int frames = buffer_frames;
    int result = -1;
    const Quiet quiet;
    try {
        result = rtaudio_open_stream(handle->audio, output ? &native_output : nullptr,
                                     input ? &native_input : nullptr, RTAUDIO_FORMAT_FLOAT32,
                                     sample_rate, &frames, streamCallback, handle, &native_options,
                                     onStreamError);
    } catch (const std::exception& e) {
        handle->error = e.what();
        return false;
    } catch (...) {
        handle->error = "unknown error";
        return false;
    }
    takeError(handle);
    if (result != 0 || !rtaudio_is_stream_open(handle->audio)) {
        if (handle->error.empty()) handle->error = "the stream did not open";
        return false;
    }
    // A running stream's warnings (an underrun, a server going away) are shown again.
    rtaudio_show_warnings(handle->audio, 1);
    buffer_frames = frames;
    return true;
}

bool startStream(Handle* handle) {
    if (!handle) return false;
    int result = -1;
    try {
        result = rtaudio_start_stream(handle->audio);
    } catch (...) {
        handle->error = "unknown error";
        return false;
    }
    takeError(handle);
    return result == 0 && rtaudio_is_stream_running(handle->audio);
}

bool stopStream(Handle* handle) {
    if (!handle) return false;
    int result = -1;
    try {
        // The library's plain stop waits, without a time limit, for the audio thread to
        // drain the output; when the server has stopped calling us (a client it found too
        // slow) that wait never ends. Aborting skips the drain: the caller silenced the
        // output before stopping anyway.
        result = rtaudio_abort_stream(handle->audio);
    } catch (...) {
        handle->error = "unknown error";
        return false;
    }
    takeError(handle);
    return result == 0;
}

void closeStream(Handle* handle) {
    if (!handle) return;
    try {
        rtaudio_close_stream(handle->audio);
    } catch (...) {
    }
    takeError(handle);
}

bool isStreamOpen(Handle* handle) {
    return handle && rtaudio_is_stream_open(handle->audio) != 0;
}

std::string_view errorText(const Handle* handle) {
    return handle ? std::string_view(handle->error) : std::string_view();
}

uint64_t instancesCreated() { return instances_created.load(std::memory_order_relaxed); }
uint64_t probesMade() { return probes_made.load(std::memory_order_relaxed); }
uint64_t streamErrorCount() { return stream_errors.load(std::memory_order_relaxed); }

}  // namespace cairnlib::rtaudio_adapter
