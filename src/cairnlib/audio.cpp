/*
 * Opens, reopens and closes the process's audio stream through the RtAudio adapter, and lists the
 * devices. Opening, closing and walking devices run as device calls, and one that is not answered
 * is treated as a failure. The state shared with the audio thread is global_callback_data:
 * audioCallback tests its running flag, then reaches the configuration and the engine callback
 * through it. initAfter fills that record before a stream can start, and closeProcessStream clears
 * the flag before the teardown. A new stream plays silence until attachEngineCallback gives it an
 * engine.
 */
#include "cairnlib/audio.h"

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "base/device_calls.h"
#include "cairnlib/rtaudio_adapter.h"
#include "graph/services/message_log.h"

namespace cairnlib::audio {

namespace adapter = rtaudio_adapter;

AudioCallbackData AudioSystem::global_callback_data;
AudioSystem audio_system;
DeviceSnapshot device_snapshot;

namespace {

// The audio callback reads its channel counts through a pointer to this copy, so the config passed
// to init need not outlive the call. It takes the requested values even when the open then fails;
// buffer_size becomes the accepted size once an open succeeds.
AudioConfig config_in_force = default_audio_config;

struct ApiEntry {
    AudioApi api;
    std::string_view name;
    uint32_t rtaudio_api;
};

constexpr std::array<ApiEntry, 8> api_table{{
    {AudioApi::Auto, "auto", adapter::api_unspecified},
    {AudioApi::Pulse, "pulse", adapter::api_pulse},
    {AudioApi::Alsa, "alsa", adapter::api_alsa},
    {AudioApi::Jack, "jack", adapter::api_jack},
    {AudioApi::CoreAudio, "core_audio", adapter::api_core_audio},
    {AudioApi::Wasapi, "wasapi", adapter::api_wasapi},
    {AudioApi::DirectSound, "directsound", adapter::api_directsound},
    {AudioApi::Asio, "asio", adapter::api_asio},
}};

const ApiEntry& entryFor(AudioApi api) {
    // The enum value is the row index, so the rows of api_table must stay in the order of
    // AudioApi. The mask keeps the index inside the 8 rows: a value of 9 would give 9 & 7 = 1, the
    // "pulse" row.
    const auto code = size_t(api) & 7;  // three bits
    return api_table[code];
}

void print(std::string_view text) { graph::message_log::console(graph::message_log::Level::Plain, text); }

// The name "Audio: API=..." reports: for "auto", the API the library picked.
std::string_view openedApiName(AudioApi api, adapter::Handle* handle) {
    if (api != AudioApi::Auto) return audioApiName(api);
    const uint32_t current = adapter::currentApi(handle);
    // Searches by the library's own code and skips the "auto" row, so a code without a row of its
    // own falls through to "auto" below.
    for (const ApiEntry& entry : api_table)
        if (entry.rtaudio_api == current && entry.api != AudioApi::Auto) return entry.name;
    return "auto";
}

// Leaves the record in a state where audioCallback returns at once. initAfter starts from it too,
// which is why a reopened stream has no engine until one is attached again.
void resetCallbackData() {
    AudioCallbackData& data = AudioSystem::global_callback_data;
    data.engine_callback.store(nullptr, std::memory_order_release);
    data.config = nullptr;
    data.running.store(0, std::memory_order_release);
}

// Stops and destroys the stream of the process's audio system and forgets it. The close
// is a device call: when the server does not answer it, the handle stays with the call,
// never touched again, and the callback record keeps only its running flag cleared (a
// callback of the stream that may still come returns at once).
void closeProcessStream() {
    AudioSystem& system = audio_system;
    // Cleared first, so a callback arriving during the teardown stops without the engine.
    AudioSystem::global_callback_data.running.store(0, std::memory_order_release);
    // The handle is copied out before audio_system is reset, and the lambda captures it by value.
    // The call therefore does not depend on audio_system, and later code cannot reach a handle
    // that is being torn down.
    adapter::Handle* handle = system.rtaudio;
    system = AudioSystem{};
    const bool closed = device_calls::run("closing the audio stream", [handle] {
        if (adapter::isStreamOpen(handle)) {
            adapter::stopStream(handle);
            adapter::closeStream(handle);
        }
        adapter::destroy(handle);
    });
    if (closed) resetCallbackData();
    else AudioSystem::global_callback_data.engine_callback.store(nullptr, std::memory_order_release);
}

void recordSnapshot(adapter::Handle* handle, DeviceSnapshot& snapshot) {
    // count grows only for devices that are kept, so a device with id 0 or a failed query leaves
    // no gap. If the query fails for index 1 of 3, entries 0 and 1 hold the devices of indexes 0
    // and 2.
    snapshot.count = 0;
    const uint32_t count = adapter::deviceCount(handle);
    for (uint32_t index = 0; index < count && snapshot.count < max_snapshot_devices; ++index) {
        const uint32_t id = adapter::deviceId(handle, index);
        if (id == 0) continue;
        adapter::DeviceInfo info;
        if (!adapter::deviceInfo(handle, id, info)) continue;
        SnapshotEntry& entry = snapshot.entries[snapshot.count++];
        entry = SnapshotEntry{};
        entry.device_id = id;
        entry.output_channels = info.output_channels;
        entry.input_channels = info.input_channels;
        entry.preferred_sample_rate = info.preferred_sample_rate;
        // Stops one byte short of the field, leaving room for a terminating zero; a longer name is
        // cut.
        entry.name_length = strnlen(info.name, sizeof entry.name - 1);
        std::memcpy(entry.name, info.name, entry.name_length);
        entry.is_default_output = info.is_default_output;
        entry.is_default_input = info.is_default_input;
    }
}

// One listed device, its name copied into `memory`. False when memory ran out.
bool fillDevice(DeviceInfo& out, allocators::MemorySource& memory, std::string_view name,
                uint32_t id, uint32_t output_channels, uint32_t input_channels,
                uint32_t sample_rate, bool is_default, AudioApi api) {
    // The copy is one byte longer than the name, for a terminating zero that the view leaves out:
    // "hw" takes 3 bytes and gives a view of 2. `out` is assigned only after the allocation
    // succeeded, so when this returns false there is no name to free for that device.
    if (name.empty()) name = unknown_device_name;
    char* copy = static_cast<char*>(memory.allocate(name.size() + 1, 1));
    if (!copy) return false;
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    out = DeviceInfo{std::string_view(copy, name.size()), id, output_channels, input_channels,
                     sample_rate, uint8_t(is_default ? 1 : 0), api};
    return true;
}

}  // namespace

std::string_view audioApiName(AudioApi api) { return entryFor(api).name; }

std::optional<AudioApi> audioApiFromName(std::string_view name) {
    for (const ApiEntry& entry : api_table)
        if (entry.name == name) return entry.api;
    return std::nullopt;
}

uint32_t rtaudioApiFor(AudioApi api) { return entryFor(api).rtaudio_api; }

bool isAudioApiAvailable(AudioApi api) { return adapter::isApiAvailable(rtaudioApiFor(api)); }

const AudioConfig& configInForce() { return config_in_force; }

void attachEngineCallback(EngineCallback callback) {
    AudioSystem::global_callback_data.engine_callback.store(callback, std::memory_order_release);
}

// audio thread
int audioCallback(void* output, void* input, unsigned int frames, double, unsigned int status,
                  void* user_data) {
    auto* data = static_cast<AudioCallbackData*>(user_data);
    // Returning 1 asks RtAudio to drain the output and stop the stream. The acquire load pairs
    // with the release store in initAfter: a callback that sees 1 also sees the config pointer
    // stored before it.
    if (!data || data->running.load(std::memory_order_acquire) == 0 || !data->config) return 1;
    if (status & adapter::status_output_underflow)
        output_underflow_count.fetch_add(1, std::memory_order_relaxed);
    if (status & adapter::status_input_overflow)
        input_overflow_count.fetch_add(1, std::memory_order_relaxed);

    const AudioConfig& config = *data->config;
    float* out = static_cast<float*>(output);
    const float* in = static_cast<const float*>(input);
    // A null buffer means the stream does not have that direction, so its channel count becomes 0
    // and the engine is told of 0 samples. Sample counts cover all channels: 256 frames of 2
    // channels are 512 samples.
    const uint32_t output_channels = out ? config.output_channels : 0;
    const uint32_t input_channels = in ? config.input_channels : 0;
    const uint32_t output_samples = frames * output_channels;
    const uint32_t input_samples = frames * input_channels;

    const EngineCallback engine = data->engine_callback.load(std::memory_order_acquire);
    if (engine) {
        engine(out, output_samples, in, input_samples, frames);
        // The engine mixes 16 channels; whatever lies beyond is silence, not stale memory.
        if (out && output_channels > max_engine_channels) {
            // Samples are interleaved, so the tail of each frame is cleared on its own. With 18
            // output channels and 16 mixed, frame 1 starts at sample 18, and samples 34 and 35 are
            // set to zero.
            for (uint32_t frame = 0; frame < frames; ++frame)
                std::memset(out + size_t(frame) * output_channels + max_engine_channels, 0,
                            (output_channels - max_engine_channels) * sizeof(float));
        }
    } else if (out) {
        // Without an engine the whole buffer must be written, or the device would play whatever it
        // held before.
        std::memset(out, 0, size_t(output_samples) * sizeof(float));
    }
    return 0;
}

std::optional<OpenedStream> AudioSystem::tryOpenWithApi(uint32_t api, const AudioConfig& config,
                                                        DeviceSnapshot& snapshot) {
    adapter::Handle* handle = adapter::create(api);
    if (!handle) return std::nullopt;

    recordSnapshot(handle, snapshot);

    // Without a configured id, the default device is asked of this same instance, so it belongs to
    // the API being opened.
    adapter::StreamParameters output{
        .device_id = config.output_device_id ? *config.output_device_id : adapter::defaultOutputDevice(handle),
        .num_channels = config.output_channels,
        .first_channel = 0,
    };
    // Filled in either case, but handed to openStream only for a duplex stream.
    adapter::StreamParameters input{
        .device_id = config.input_device_id ? *config.input_device_id : adapter::defaultInputDevice(handle),
        .num_channels = config.input_channels,
        .first_channel = config.input_first_channel,
    };
    const adapter::StreamOptions options{
        .flags = adapter::flag_minimize_latency | adapter::flag_schedule_realtime,
        .num_buffers = 0,
        .priority = 75,
    };
    // Goes in as the requested size and comes back as the size the backend settled on, which
    // openAndStart compares with the request.
    uint32_t frames = config.buffer_size;
    if (!adapter::openStream(handle, &output, config.duplex ? &input : nullptr, config.sample_rate,
                             frames, audioCallback, &global_callback_data, options)) {
        // The text is a view, so it is printed before the handle is destroyed.
        const std::string_view text = adapter::errorText(handle);
        if (!text.empty()) print(fmt::format("Audio: open_stream error: {}", text));
        adapter::destroy(handle);
        return std::nullopt;
    }
    // The caller now owns the handle and must close and destroy it; the stream is open but not
    // started.
    return OpenedStream{handle, frames};
}

namespace {

// What one open found: the started stream (or nothing) and the devices it saw.
struct OpenAttempt {
    OpenedStream stream;  // handle null unless opened and started
    // The default covers the early returns of openAndStart; only a failed start replaces it, with
    // StreamStartFailed.
    Error error = Error::AudioInitFailed;
    std::unique_ptr<DeviceSnapshot> snapshot = std::make_unique<DeviceSnapshot>();
};

// Everything of an open that talks to the library, after `settle`: the instance, the
// device snapshot, the stream and its start. A device call: it works on copies and on the
// process's callback record only through the address the stream is given.
OpenAttempt openAndStart(uint32_t rtaudio_api, const AudioConfig& config, std::chrono::milliseconds settle) {
    // The pause is part of the device call, so it is spent before the library instance is created.
    if (settle.count() > 0) std::this_thread::sleep_for(settle);
    OpenAttempt attempt;
    std::optional<OpenedStream> opened = AudioSystem::tryOpenWithApi(rtaudio_api, config, *attempt.snapshot);
    if (!opened) {
        if (config.api == AudioApi::Auto) print("Audio: auto failed, trying next...");
        return attempt;
    }
    // A device that reports no buffer at all would give the engine zero-length blocks.
    if (opened->buffer_frames == 0) {
        print("Audio: backend reported a buffer of 0 frames");
        adapter::closeStream(opened->handle);
        adapter::destroy(opened->handle);
        return attempt;
    }
    // The capped value is the one logged and stored in config_in_force.
    const uint32_t accepted = std::min(opened->buffer_frames, max_buffer_frames);
    if (accepted != config.buffer_size)
        print(fmt::format("Audio: backend negotiated buffer_size={} (requested {})", accepted, config.buffer_size));
    // 512 frames at 48000 Hz are 512 / 48000 * 1000 = 10.67, printed as 10.7ms. A sample rate of 0
    // gives 0.0 instead of a division by zero.
    const double milliseconds =
        config.sample_rate > 0 ? double(accepted) / double(config.sample_rate) * 1000.0 : 0.0;
    print(fmt::format("Audio: API={}, sample_rate={}, buffer={} frames ({:.1f}ms), duplex={}",
                      openedApiName(config.api, opened->handle), config.sample_rate, accepted, milliseconds,
                      config.duplex ? "true" : "false"));
    if (!adapter::startStream(opened->handle)) {
        const std::string_view text = adapter::errorText(opened->handle);
        if (!text.empty()) print(fmt::format("Audio: start_stream error: {}", text));
        adapter::closeStream(opened->handle);
        adapter::destroy(opened->handle);
        attempt.error = Error::StreamStartFailed;
        return attempt;
    }
    attempt.stream = OpenedStream{opened->handle, accepted};
    return attempt;
}

// AudioSystem::init after `settle` (the pause between a close and the next open).
Result<AudioSystem> initAfter(const AudioConfig& config, std::chrono::milliseconds settle) {
    if (!device_calls::answering()) return std::unexpected(Error::AudioInitFailed);
    config_in_force = config;
    resetCallbackData();
    AudioSystem::global_callback_data.config = &config_in_force;
    // Set before the open, because callbacks can begin inside openAndStart, as soon as the stream
    // starts. One that found 0 here would return 1 and end the new stream. The failure paths below
    // go through `failed`, which clears the flag again.
    AudioSystem::global_callback_data.running.store(1, std::memory_order_release);
    const auto failed = [](Error error) -> Result<AudioSystem> {
        AudioSystem::global_callback_data.running.store(0, std::memory_order_release);
        return std::unexpected(error);
    };
    if (config.api != AudioApi::Auto && !isAudioApiAvailable(config.api)) {
        print(fmt::format("Audio: API {} is not available on this system", audioApiName(config.api)));
        return failed(Error::AudioInitFailed);
    }
    const uint32_t rtaudio_api = rtaudioApiFor(config.api);
    // The lambda copies its inputs, since a call that was given up may still be running after this
    // function has returned.
    auto attempt = device_calls::result<OpenAttempt>(
        "opening the audio device", [rtaudio_api, config, settle] { return openAndStart(rtaudio_api, config, settle); });
    // Not answered: whatever the call opens stays with it; its callbacks find the record
    // not running and return at once.
    if (!attempt) return failed(Error::AudioInitFailed);
    // Stored before the handle is checked, so the devices seen by a failed open replace the older
    // list as well.
    device_snapshot = *attempt->snapshot;
    if (!attempt->stream.handle) return failed(attempt->error);
    // The callback reads only the channel counts: the buffer size is set beside it.
    config_in_force.buffer_size = attempt->stream.buffer_frames;
    // The last field leaves the system marked as not initialized. Whoever stores the result in
    // audio_system sets the flag, as reinitWithHook does; deinit ignores a system without it.
    return AudioSystem{attempt->stream.handle, &AudioSystem::global_callback_data, config_in_force, false};
}

}  // namespace

Result<AudioSystem> AudioSystem::init(const AudioConfig& config) { return initAfter(config, {}); }

ReinitResult reinitWithHook(const AudioConfig& config, void* hook_context, ReinitHook hook) {
    if (!device_calls::answering()) {
        print("Audio: the sound server does not answer; start the program again to use the device");
        return ReinitResult::Failed;
    }
    EngineCallback engine = nullptr;
    if (audio_system.initialized) {
        // Read before closeProcessStream, which clears the pointer. If no stream was open, engine
        // stays null and the reopened stream plays silence until a callback is attached.
        engine = AudioSystem::global_callback_data.engine_callback.load(std::memory_order_acquire);
        closeProcessStream();
    }
    // No stream exists (or the one whose close was given up calls back with its record
    // not running), so no callback can race the hook.
    if (hook) hook(hook_context);
    if (!device_calls::answering()) {
        print("Audio: the sound server did not answer the close; no stream is open");
        return ReinitResult::Failed;
    }

    // Pauses 200 ms between the close and this open; the fallback further down goes through init,
    // which does not pause.
    auto opened = initAfter(config, std::chrono::milliseconds(200));
    if (opened) {
        audio_system = *opened;
        audio_system.initialized = true;
        // Attached last: the stream is already running, and its callbacks write silence until this
        // store.
        attachEngineCallback(engine);
        return ReinitResult::Reopened;
    }
    if (!device_calls::answering()) {
        print("Audio: the sound server did not answer the open; no stream is open");
        return ReinitResult::Failed;
    }
    print(fmt::format("Audio init failed with error.{}, trying defaults...", errorName(opened.error())));
    // This overwrites config_in_force with the defaults, so after a fallback configInForce no
    // longer shows the requested values.
    opened = AudioSystem::init(default_audio_config);
    if (opened) {
        audio_system = *opened;
        audio_system.initialized = true;
        print("Successfully fell back to defaults");
        attachEngineCallback(engine);
        return ReinitResult::FellBackToDefaults;
    }
    print("Even defaults failed, audio system disabled");
    return ReinitResult::Failed;
}

void deinit() {
    // Makes a second call harmless: closeProcessStream resets audio_system, and with it this flag.
    if (!audio_system.initialized) return;
    closeProcessStream();
}

Result<DeviceList> enumerateDevices(allocators::MemorySource& memory, AudioApi api, bool want_inputs) {
    if (!device_calls::answering()) return std::unexpected(Error::AudioInitFailed);
    struct Found {
        std::string_view name;
        uint32_t id, output_channels, input_channels, sample_rate;
        bool is_default;
    };
    std::array<Found, max_snapshot_devices> found{};
    std::unique_ptr<DeviceSnapshot> walked;  // a live walk's devices, names included
    size_t found_count = 0;
    // Filters by the wanted direction: a device with 2 outputs and 0 inputs is left out of an
    // input list. Devices beyond the capacity of `found` are dropped.
    auto keep = [&](const Found& device) {
        const uint32_t channels = want_inputs ? device.input_channels : device.output_channels;
        if (channels != 0 && found_count < found.size()) found[found_count++] = device;
    };

    const DeviceSnapshot* listed = &device_snapshot;
    // The snapshot of the last open serves only while a stream is open on the same API and the
    // snapshot lists something. Otherwise the devices are walked afresh, without touching
    // device_snapshot or the open stream's handle.
    if (!audio_system.initialized || api != audio_system.config.api || device_snapshot.count == 0) {
        // A temporary instance, walked by a device call as an open records its snapshot.
        const uint32_t rtaudio_api = rtaudioApiFor(api);
        auto walk = device_calls::result<std::unique_ptr<DeviceSnapshot>>(
            "listing the audio devices", [rtaudio_api]() -> std::unique_ptr<DeviceSnapshot> {
                adapter::Handle* handle = adapter::create(rtaudio_api);
                if (!handle) return nullptr;
                auto devices = std::make_unique<DeviceSnapshot>();
                recordSnapshot(handle, *devices);
                adapter::destroy(handle);
                return devices;
            });
        // The outer test catches a call that was not answered, the inner one an instance that
        // could not be created.
        if (!walk || !*walk) return std::unexpected(Error::AudioInitFailed);
        // Held until the end of the function, because the names in `found` are views into this
        // snapshot until fillDevice copies them.
        walked = std::move(*walk);
        listed = walked.get();
    }
    for (uint64_t i = 0; i < listed->count; ++i) {
        const SnapshotEntry& entry = listed->entries[i];
        keep({entry.nameView(), entry.device_id, entry.output_channels, entry.input_channels,
              entry.preferred_sample_rate, (want_inputs ? entry.is_default_input : entry.is_default_output) != 0});
    }

    // Finding no device is a success with an empty list, and nothing is allocated for it.
    if (found_count == 0) return DeviceList{};
    auto* items = memory.allocateArray<DeviceInfo>(found_count);
    if (!items) return std::unexpected(Error::OutOfMemory);
    for (size_t i = 0; i < found_count; ++i) {
        const Found& device = found[i];
        if (!fillDevice(items[i], memory, device.name, device.id, device.output_channels,
                        device.input_channels, device.sample_rate, device.is_default, api)) {
            // Undoes the copies made so far. A failure at i = 2 frees the names of items 0 and 1,
            // then the array; item 2 got no name.
            for (size_t k = 0; k < i; ++k) memory.free(const_cast<char*>(items[k].name.data()));
            memory.free(items);
            return std::unexpected(Error::OutOfMemory);
        }
    }
    // The list takes over the array and the names, and keeps the pointer to `memory` to free them,
    // so the memory source must outlive it.
    return DeviceList(&memory, items, found_count);
}

DeviceList& DeviceList::operator=(DeviceList&& other) noexcept {
    // Without this test, assigning a list to itself would free the items it is about to keep.
    if (this != &other) {
        release();
        memory_ = other.memory_;
        items_ = other.items_;
        count_ = other.count_;
        // The source is emptied so that its own release does not free the same items again.
        other.memory_ = nullptr;
        other.items_ = nullptr;
        other.count_ = 0;
    }
    return *this;
}

void DeviceList::release() {
    if (memory_ && items_) {
        // The names go first, since the pointers to them are stored in the array freed after the
        // loop.
        for (size_t i = 0; i < count_; ++i) memory_->free(const_cast<char*>(items_[i].name.data()));
        memory_->free(items_);
    }
    // Cleared so that a repeated release finds nothing to free.
    memory_ = nullptr;
    items_ = nullptr;
    count_ = 0;
}

}  // namespace cairnlib::audio
