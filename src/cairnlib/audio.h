#pragma once
// The audio device layer: opens, runs, re-opens and closes the process's one audio stream,
// and lists audio devices for the settings dialog. It knows nothing of the Graph: the
// engine attaches its callback to `AudioSystem::global_callback_data`, and every device
// callback is forwarded to it (silence until one is attached).
//
// Messages go to the error stream without a level prefix ("Audio: ...").
#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/allocators.h"
#include "base/error.h"

namespace cairnlib::rtaudio_adapter {
struct Handle;
}

namespace cairnlib::audio {

inline constexpr uint32_t max_buffer_frames = 1024;
inline constexpr size_t max_snapshot_devices = 64;
// Output channels from this one up are silenced after the engine callback.
inline constexpr uint32_t max_engine_channels = 16;

// The settings key "api". Three bits in the stored configuration.
enum class AudioApi : uint8_t {
    Auto = 0,
    Pulse = 1,
    Alsa = 2,
    Jack = 3,
    CoreAudio = 4,
    Wasapi = 5,
    DirectSound = 6,
    Asio = 7,
};

// The name the settings file stores ("auto", "pulse", ...).
std::string_view audioApiName(AudioApi api);
std::optional<AudioApi> audioApiFromName(std::string_view name);
// The library API opened for `api` (rtaudio_adapter numbering). "auto" lets the library
// pick the first API that has devices: JACK when a server runs, else PulseAudio, else ALSA.
uint32_t rtaudioApiFor(AudioApi api);
// Whether this system can open `api` at all ("core_audio", "wasapi", "directsound" and
// "asio" cannot on Linux).
bool isAudioApiAvailable(AudioApi api);

struct AudioConfig {
    uint32_t sample_rate = 44100;
    // Frames asked of the device; in the configuration in force, the size it accepted.
    uint32_t buffer_size = 512;
    uint32_t output_channels = 2;
    std::optional<uint32_t> output_device_id;  // none: the API's default output device
    uint32_t input_channels = 2;
    uint32_t input_first_channel = 0;
    std::optional<uint32_t> input_device_id;  // none: the default input device
    bool duplex = true;
    AudioApi api = AudioApi::Auto;

    bool operator==(const AudioConfig&) const = default;
};

inline constexpr AudioConfig default_audio_config{};

// The engine's side of the device callback: (output interleaved or nullptr, output sample
// count, input interleaved or nullptr, input sample count, frames). Audio thread.
using EngineCallback = void (*)(float* output, uint32_t output_samples, const float* input,
                                uint32_t input_samples, uint32_t frames);

struct AudioCallbackData {
    // Published with release by whoever attaches it, read with acquire by every callback,
    // so the engine's state written before the attach is visible to the callback.
    std::atomic<EngineCallback> engine_callback{nullptr};
    // The configuration in force; written only while no stream exists.
    const AudioConfig* config = nullptr;
    // 1 while the stream may call the engine; cleared before a stream is stopped.
    std::atomic<uint8_t> running{0};
};

// Counted by the device callback when the device reports them. Read by the shutdown report.
inline std::atomic<uint32_t> output_underflow_count{0};
inline std::atomic<uint32_t> input_overflow_count{0};

struct DeviceSnapshot;

struct OpenedStream {
    rtaudio_adapter::Handle* handle = nullptr;
    uint32_t buffer_frames = 0;  // as the library settled it, before the 1,024 cap
};

struct AudioSystem {
    rtaudio_adapter::Handle* rtaudio = nullptr;
    AudioCallbackData* callback_data = nullptr;
    AudioConfig config{};
    bool initialized = false;

    // Opens and starts a stream for `config`, which becomes the configuration in force.
    // AudioInitFailed when no stream could be opened (or the sound server did not answer:
    // see base/device_calls.h), StreamStartFailed when it would not start; on an error
    // nothing stays open. The caller stores the result as the process's audio system and
    // sets `initialized`. Main thread (or the start-up probe's), while no stream of ours
    // is open.
    static Result<AudioSystem> init(const AudioConfig& config);
    // One open attempt with the library API `api` (rtaudio_adapter numbering); records the
    // devices it sees in `snapshot`. Prints the library's error text on failure. Touches
    // nothing else of the process's: it runs inside a device call.
    static std::optional<OpenedStream> tryOpenWithApi(uint32_t api, const AudioConfig& config,
                                                      DeviceSnapshot& snapshot);

    static AudioCallbackData global_callback_data;
};

// The process's audio system. Main thread.
extern AudioSystem audio_system;

// The configuration in force: the last one passed to AudioSystem::init, with the buffer
// size the device accepted. The engine reads its channel counts in every callback.
const AudioConfig& configInForce();

// Stores the engine callback (release). Main thread, once the engine is ready.
void attachEngineCallback(EngineCallback callback);

// The function handed to the library. Returns 0 to continue, 1 to stop. Audio thread.
int audioCallback(void* output, void* input, unsigned int frames, double stream_time,
                  unsigned int status, void* user_data);

struct SnapshotEntry {
    uint64_t name_length = 0;
    uint32_t device_id = 0;
    uint32_t output_channels = 0;
    uint32_t input_channels = 0;
    uint32_t preferred_sample_rate = 0;
    char name[512] = {};
    uint8_t is_default_output = 0;
    uint8_t is_default_input = 0;

    std::string_view nameView() const { return {name, name_length}; }
};

// The devices seen by the last open attempt.
struct DeviceSnapshot {
    std::array<SnapshotEntry, max_snapshot_devices> entries{};
    uint64_t count = 0;
};
extern DeviceSnapshot device_snapshot;

inline constexpr std::string_view unknown_device_name = "Unknown Device";

struct DeviceInfo {
    std::string_view name;  // owned by the DeviceList
    uint32_t device_id = 0;
    uint32_t output_channels = 0;
    uint32_t input_channels = 0;
    uint32_t preferred_sample_rate = 0;
    uint8_t is_default = 0;  // default device of the listed direction
    AudioApi api = AudioApi::Auto;
};

// A device list with its names, given back to the memory source it came from.
class DeviceList {
public:
    DeviceList() = default;
    DeviceList(allocators::MemorySource* memory, DeviceInfo* items, size_t count)
        : memory_(memory), items_(items), count_(count) {}
    DeviceList(DeviceList&& other) noexcept { *this = std::move(other); }
    DeviceList& operator=(DeviceList&& other) noexcept;
    DeviceList(const DeviceList&) = delete;
    DeviceList& operator=(const DeviceList&) = delete;
    ~DeviceList() { release(); }

    std::span<const DeviceInfo> items() const { return {items_, count_}; }
    size_t size() const { return count_; }
    const DeviceInfo& operator[](size_t i) const { return items_[i]; }

private:
    void release();
    allocators::MemorySource* memory_ = nullptr;
    DeviceInfo* items_ = nullptr;
    size_t count_ = 0;
};

// Lists the devices of `api` that have channels in the wanted direction. While a stream
// of that API runs, lists from its snapshot instead of touching the API again.
// AudioInitFailed when the API cannot be created, OutOfMemory when `memory` runs out.
// Main thread.
Result<DeviceList> enumerateDevices(allocators::MemorySource& memory, AudioApi api, bool want_inputs);

enum class ReinitResult : uint8_t {
    Reopened = 0,            // the given configuration is in force
    FellBackToDefaults = 1,  // it failed; default_audio_config is in force
    Failed = 2,              // both failed; no stream exists
};

using ReinitHook = void (*)(void* context);

// Closes the stream, runs `hook` while no stream exists, re-opens with `config` or else
// with the defaults, and re-attaches the engine callback. Main thread; the caller holds an
// edit scope when the hook changes the engine. When the sound server does not answer the
// close or an open, nothing more is tried: Failed, and no stream of ours runs the engine.
ReinitResult reinitWithHook(const AudioConfig& config, void* hook_context, ReinitHook hook);

// Closes everything. Main thread; a no-op when nothing is open.
void deinit();

// Every call here that reaches the library is a device call (base/device_calls.h): on the
// main thread it is given up when the sound server does not answer, and from then on init,
// reinitWithHook and enumerateDevices fail at once without touching the library, and a
// stream whose close was given up is forgotten, never touched again.

}  // namespace cairnlib::audio
