// The settings dialog's Save, the audio device lists and the selections of the
// running stream.
#include <algorithm>
#include <cmath>

#include <fmt/core.h>

#include "base/allocators.h"
#include "base/device_calls.h"
#include "device/audio_apply.h"
#include "device/audio_engine.h"
#include "graph/core/engine_globals.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "gui/settings/settings_state.h"
#include "gui/settings/settings_dialog.h"

namespace gui::settings {

namespace audio = cairnlib::audio;
namespace log = graph::message_log;

namespace {

// Fixes the allocator so that the call fits the enumerate slot of AudioLayer, which takes just the
// API and the direction.
Result<audio::DeviceList> realEnumerate(audio::AudioApi api, bool want_inputs) {
    return audio::enumerateDevices(allocators::general_memory_source, api, want_inputs);
}

// What the hook does while no stream exists: the engine takes the requested rate (so
// no block of the new stream runs at the old one) and, when asked, the new block length.
struct ApplyContext {
    // Used by the hook when resize_block is set; applySettings reads its ok field after the
    // re-open to learn whether the engine took the new block length.
    audio_apply::ResizeContext resize;
    bool resize_block = false;
    float sample_rate = 0;
};

// The hook receives its context as a bare pointer, so what is passed must be an ApplyContext that
// lives until the re-open returns; applySettings keeps one on its stack. The rate is stored in
// either case, while the resize needs a graph and is therefore tied to the flag.
void applyHook(void* raw) {
    auto& context = *static_cast<ApplyContext*>(raw);
    graph::engine_sample_rate.store(context.sample_rate, std::memory_order_relaxed);
    if (context.resize_block) audio_apply::resizeHook(&context.resize);
}

std::string_view yesNo(bool value) { return value ? "true" : "false"; }

// No id prints as "null", which keeps the system default apart from a device whose id is 0.
std::string deviceId(const std::optional<uint32_t>& id) { return id ? fmt::format("{}", *id) : std::string("null"); }

// The eight lines of a configuration; `running` adds the buffer's duration.
void configLines(std::string& out, const audio::AudioConfig& c, bool running) {
    out += fmt::format("  api            : {}\n", audio::audioApiName(c.api));
    out += fmt::format("  sample_rate    : {} Hz\n", c.sample_rate);
    if (running) {
        // The time one buffer lasts: 256 frames at 44,100 Hz give 256 / 44,100 * 1000 = 5.8 ms. A
        // rate of 0 shows 0.0 instead of dividing by zero.
        const double ms = c.sample_rate > 0 ? double(c.buffer_size) / double(c.sample_rate) * 1000.0 : 0.0;
        out += fmt::format("  buffer_size    : {} frames ({:.1f} ms)\n", c.buffer_size, ms);
    } else {
        out += fmt::format("  buffer_size    : {} frames\n", c.buffer_size);
    }
    out += fmt::format("  output device  : {}\n", deviceId(c.output_device_id));
    out += fmt::format("  output channels: {}\n", c.output_channels);
    out += fmt::format("  input_enabled  : {}\n", yesNo(c.duplex));
    out += fmt::format("  input device   : {}\n", deviceId(c.input_device_id));
    out += fmt::format("  input channels : {}\n", c.input_channels);
}

// Asks the audio layer afresh and appends the answer to the dump. A failed or empty enumeration
// becomes a line of text, so the rest of the dump is still written.
void deviceLines(std::string& out, audio::AudioApi api, bool inputs) {
    out += fmt::format("-- {} devices (API {}) --\n", inputs ? "Input" : "Output", audio::audioApiName(api));
    auto list = g_audio_layer.enumerate(api, inputs);
    if (!list) {
        out += fmt::format("  (enumeration failed: error.{})\n", errorName(list.error()));
        return;
    }
    if (list->size() == 0) {
        out += "  (none)\n";
        return;
    }
    for (const audio::DeviceInfo& d : list->items()) {
        out += fmt::format("  id={} out={}ch in={}ch{} preferred={}Hz  {}\n", d.device_id, d.output_channels,
                           d.input_channels, d.is_default ? " [default]" : "", d.preferred_sample_rate, d.name);
    }
}

// Looks for an exact match and gives the fallback when there is none; callers pass the present
// index, so a value the dialog does not offer leaves the selection where it was. The value is 64
// bits wide so that a block length is compared without being narrowed.
template <size_t N>
int32_t indexOf(const std::array<uint32_t, N>& values, uint64_t value, int32_t fallback) {
    for (size_t i = 0; i < N; ++i)
        if (values[i] == value) return int32_t(i);
    return fallback;
}

// The index is clamped rather than trusted: -1 gives the first value and N or more gives the last.
// N must be at least 1.
template <size_t N>
uint32_t valueAt(const std::array<uint32_t, N>& values, int32_t index) {
    return values[size_t(std::clamp<int32_t>(index, 0, int32_t(N) - 1))];
}

}  // namespace

// Enumeration, re-open and the configuration in force are reached through these three functions,
// so replacing g_audio_layer redirects the dialog as a whole. The values are positional and have
// to follow the order of AudioLayer's fields.
AudioLayer realAudioLayer() { return {realEnumerate, audio::reinitWithHook, audio::configInForce}; }
AudioLayer g_audio_layer = realAudioLayer();

// The enum's number is the index, so the names must stay in the order of AudioApi. A number of 8
// or more reads as "Unknown".
std::string_view apiDisplayName(audio::AudioApi api) {
    static constexpr std::string_view names[] = {"Auto",      "PulseAudio", "ALSA",        "JACK",
                                                 "CoreAudio", "WASAPI",     "DirectSound", "ASIO"};
    const auto i = size_t(api);
    return i < std::size(names) ? names[i] : std::string_view("Unknown");
}

// Copies the text, so a temporary may be passed. The fresh mark makes updateWhileOpen skip its
// next countdown, which gives the message its full time even when the frame that set it was long,
// as a re-open of the stream can make it.
void SettingsDialog::setStatus(std::string_view text, float seconds) {
    status_text = std::string(text);
    status_timer = seconds;
    status_fresh = 1;
}

// Rebuilds both lists, each starting with a "System Default" entry of id 0 that applySettings
// stores as no device. A failed enumeration leaves that entry alone in its list. devices_api is
// recorded even then, so audioPage does not enumerate again on each frame. The selection indices
// are not touched; openSettings and applySettings call syncSelectionsFromConfig afterwards.
void SettingsDialog::loadDevices(audio::AudioApi api) {
    output_devices.clear();
    input_devices.clear();
    devices_loaded = 0;
    devices_api = api;
    output_devices.push_back({"System Default", 0, 2, 2});
    if (auto list = g_audio_layer.enumerate(api, false)) {
        for (const audio::DeviceInfo& d : list->items()) {
            // Entry 0 takes over the channel counts of the device marked as default, in place of
            // the assumed 2, so the Channels row offers what that device has. A count of 0 is not
            // taken over.
            if (d.is_default && d.output_channels != 0) output_devices[0].output_channels = d.output_channels;
            if (d.is_default && d.input_channels != 0) output_devices[0].input_channels = d.input_channels;
            // The System Default entry counts towards the limit, so at most max_device_entries - 1
            // real devices are listed.
            if (output_devices.size() >= max_device_entries) break;
            std::string name(d.name);
            if (d.is_default) name += " (default)";
            output_devices.push_back({std::move(name), d.device_id, d.output_channels, d.input_channels});
        }
    }
    input_devices.push_back({"System Default", 0, 2});
    if (auto list = g_audio_layer.enumerate(api, true)) {
        for (const audio::DeviceInfo& d : list->items()) {
            if (d.is_default && d.input_channels != 0) input_devices[0].input_channels = d.input_channels;
            if (input_devices.size() >= max_device_entries) break;
            std::string name(d.name);
            if (d.is_default) name += " (default)";
            input_devices.push_back({std::move(name), d.device_id, d.input_channels});
        }
    }
    devices_loaded = 1;
}

// Turns the running configuration into list indices. The device lists must already be loaded for
// the running API, because the ids are looked up in them.
void SettingsDialog::syncSelectionsFromConfig() {
    const audio::AudioConfig& c = g_audio_layer.running();
    sample_rate_index = indexOf(sample_rate_values, c.sample_rate, sample_rate_index);
    // The selection follows the engine's block length and not the device's buffer, which may
    // differ; audioPage and applySettings compare against the same value.
    buffer_size_index = indexOf(buffer_size_values, graph::blockLength(), buffer_size_index);
    for (size_t i = 0; i < api_options.size(); ++i)
        if (api_options[i] == c.api) api_index = int32_t(i);
    // Set first, so a running device that is missing from the list shows as System Default.
    output_device_index = 0;
    if (c.output_device_id) {
        for (size_t i = 0; i < output_devices.size(); ++i) {
            if (output_devices[i].id == *c.output_device_id) {
                output_device_index = int32_t(i);
                break;
            }
        }
    }
    input_device_index = 0;
    if (c.input_device_id) {
        for (size_t i = 0; i < input_devices.size(); ++i) {
            if (input_devices[i].id == *c.input_device_id) {
                input_device_index = int32_t(i);
                break;
            }
        }
    }
    // Channel count to index: 2 gives 1 and 40 is cut to 16, giving 15. A count of 0 would give -1
    // and is raised to 0; the cut is made while the value is unsigned, so the conversion to
    // int32_t cannot overflow.
    output_channel_index = std::max<int32_t>(int32_t(std::min<uint32_t>(c.output_channels, 16)) - 1, 0);
    input_channel_index = std::max<int32_t>(int32_t(std::min<uint32_t>(c.input_channels, 16)) - 1, 0);
}

// Stores first and touches the stream second: a failed save returns before anything audible
// changes. The stream is re-opened only if it differs from the selections. However the re-open
// ends, the lists and selections are then rebuilt from the configuration in force, so a fallback
// shows in the rows.
void SettingsDialog::applySettings(SettingsState& gui) {
    // 1-2: the stored record with the dialog's selections over it.
    Settings record = Settings::loadFromFile().value_or(Settings{});
    const audio::AudioApi api = api_options[size_t(std::clamp<int32_t>(api_index, 0, int32_t(api_options.size()) - 1))];
    record.sample_rate = valueAt(sample_rate_values, sample_rate_index);
    record.buffer_size = valueAt(buffer_size_values, buffer_size_index);
    record.channels = uint32_t(std::clamp<int32_t>(output_channel_index, 0, 15)) + 1;
    record.input_channels = uint32_t(std::clamp<int32_t>(input_channel_index, 0, 15)) + 1;
    // Converted by number, so Api and audio::AudioApi must list the back ends in the same order.
    record.api = Api(uint8_t(api));
    const auto deviceOf = [](const auto& list, int32_t index) -> std::optional<uint32_t> {
        // Index 0 is the System Default entry. An index past the end of the list, or an entry with
        // id 0, is likewise stored as no device.
        if (index <= 0 || size_t(index) >= list.size() || list[size_t(index)].id == 0) return std::nullopt;
        return list[size_t(index)].id;
    };
    record.device_id = deviceOf(output_devices, output_device_index);
    record.input_device_id = deviceOf(input_devices, input_device_index);
    // The order is that of pool_index: nodes first, then audio, control, gate, integer, note and
    // list. memoryPage and openSettings rely on the same order; changing it in one place would
    // store sizes under the wrong pool.
    uint32_t* pools[] = {&record.max_nodes,           &record.max_audio_buffers,   &record.max_control_buffers,
                         &record.max_gate_buffers,    &record.max_integer_buffers, &record.max_note_buffers,
                         &record.max_list_buffers};
    for (size_t i = 0; i < pool_index.size(); ++i) *pools[i] = valueAt(pool_size_values, pool_index[i]);

    // 3: what the running stream would need to change.
    const audio::AudioConfig running = g_audio_layer.running();
    // Starts as a copy of the running configuration, so fields the dialog does not select, such as
    // duplex, keep their running value.
    audio::AudioConfig requested = running;
    requested.sample_rate = record.sample_rate;
    requested.buffer_size = record.buffer_size;
    requested.output_channels = record.channels;
    requested.output_device_id = record.device_id;
    requested.input_channels = record.input_channels;
    requested.input_device_id = record.input_device_id;
    requested.api = api;
    const uint64_t block = graph::blockLength();
    // The buffer is compared with the engine's block. With 256 selected, a 256-frame engine block
    // on a device that runs 512 frames counts as unchanged and causes no re-open.
    const bool changed = requested.sample_rate != running.sample_rate || requested.buffer_size != block ||
                         requested.output_channels != running.output_channels ||
                         requested.input_channels != running.input_channels || requested.api != running.api ||
                         requested.output_device_id != running.output_device_id ||
                         requested.input_device_id != running.input_device_id;

    // 4: nothing is applied that was not stored.
    if (auto saved = record.saveToFile(); !saved) {
        setStatus("Failed to save settings", 4);
        log::error("Failed to save settings: error.{}", errorName(saved.error()));
        return;
    }
    {
        Settings* copy = &gui.settings;
        // The GUI's copy follows what was stored (the dialog does not select the rest).
        copy->sample_rate = record.sample_rate;
        copy->buffer_size = record.buffer_size;
        copy->channels = record.channels;
        copy->input_channels = record.input_channels;
        copy->api = record.api;
        copy->device_id = record.device_id;
        copy->input_device_id = record.input_device_id;
    }

    if (!changed) {
        setStatus("Settings saved", 3);
    } else {
        // 6: the re-open. With a graph, the engine stays paused across it and the hook runs
        // while no stream exists: the new rate (and block length) are in place before the
        // first block of the new stream, and the channel counts follow before any block runs.
        ApplyContext context;
        context.sample_rate = float(requested.sample_rate);
        context.resize = {gui.graph, requested.buffer_size, 1};
        // Without a graph there is no engine block to resize, and with an equal length the hook
        // just sets the rate. Going from 256 to 512 frames with a graph open sets the flag.
        context.resize_block = gui.graph && block != requested.buffer_size;
        // What the engine takes from the stream that runs now (also after a fallback).
        const auto adopt = [] {
            const audio::AudioConfig& now = g_audio_layer.running();
            // Replaces the rate the hook stored: if 96,000 Hz was requested and the fallback runs
            // at 44,100 Hz, the engine has to follow the latter.
            graph::engine_sample_rate.store(float(now.sample_rate), std::memory_order_relaxed);
            // A stream that is not duplex delivers no input, so the engine is told 0 whatever
            // input_channels says.
            audio_engine::setChannelCounts(now.output_channels, now.duplex ? now.input_channels : 0);
        };
        // Paired with endGraphEdit below. No return may be placed between the two, and the channel
        // counts have to be set before the edit ends, since the engine may run blocks again from
        // then on.
        if (gui.graph) graph::beginGraphEdit(*gui.graph);
        const audio::ReinitResult result = g_audio_layer.reinit(requested, &context, applyHook);
        if (result != audio::ReinitResult::Failed) adopt();
        // The server stopped answering on the way: no stream of ours is left, and none will
        // be opened; the engine goes on without sound so the patch can still be edited.
        const bool unanswered = result == audio::ReinitResult::Failed && !device_calls::answering();
        if (unanswered) audio_apply::runWithoutDevice(requested.output_channels);
        if (gui.graph) graph::endGraphEdit(*gui.graph);
        switch (result) {
        case audio::ReinitResult::Reopened:
            // When no resize was asked for, resize.ok carries no news and is not looked at.
            if (!context.resize_block || context.resize.ok) {
                setStatus("Audio settings applied", 3);
                log::logf("Audio reconfigured: {} @ {} Hz, engine block {}", apiDisplayName(api),
                          requested.sample_rate, graph::blockLength());
            } else {
                setStatus("Applied; engine block resize failed", 5);
                log::logf("Audio: device reconfigured but engine block resize failed (kept {})", graph::blockLength());
            }
            break;
        case audio::ReinitResult::FellBackToDefaults:
            setStatus("Config unavailable - using defaults", 4);
            log::log("Audio reconfigure failed; fell back to defaults");
            break;
        case audio::ReinitResult::Failed:
            if (unanswered) {
                setStatus("The sound server does not answer", 5);
                log::log("Audio reconfigure failed: the sound server does not answer; no sound until the program "
                         "is started again");
            } else {
                setStatus("Audio reconfigure failed", 4);
                log::log("Audio reconfigure failed; no stream open");
            }
            break;
        }
        // Loads the lists of the API that now runs, which after a fallback need not be the chosen
        // one. This comes before the sync, which searches these lists for the running device ids.
        loadDevices(g_audio_layer.running().api);
        syncSelectionsFromConfig();
    }

    // 9: the dump, in one piece on the error stream.
    const audio::AudioConfig& now = g_audio_layer.running();
    // Reached whether or not the stream had to change; a failed save has already returned.
    std::string dump = "\n========== AUDIO CONFIG DUMP (Apply pressed) ==========\n-- Requested --\n";
    if (changed) configLines(dump, requested, false);
    else dump += "  (no audio-related change)\n";
    dump += "-- Running (actual) --\n";
    configLines(dump, now, true);
    // Listed apart from the device's buffer_size above, because the two lengths can differ.
    dump += fmt::format("  engine block   : {} frames (Audio.buffer_size)\n", graph::blockLength());
    dump += fmt::format("  underflows     : {}\n", audio::output_underflow_count.load(std::memory_order_relaxed));
    dump += fmt::format("  overflows      : {}\n", audio::input_overflow_count.load(std::memory_order_relaxed));
    deviceLines(dump, now.api, false);
    deviceLines(dump, now.api, true);
    // 55 is the width of the title line: 10 signs, a space, 33 characters of text, a space and 10
    // signs.
    dump += std::string(55, '=');
    dump += '\n';
    log::console(log::Level::Plain, dump);
}

}  // namespace gui::settings
