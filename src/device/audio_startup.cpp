/*
 * Opens the audio device by walking a list of configurations, from the saved one down to plain
 * defaults, and stops at the first that opens. If none does, it records a text built from the
 * saved settings and the available back ends, then returns an error.
 */
#include "device/audio_startup.h"

#include <fmt/core.h>

#include "graph/core/engine_globals.h"
#include "graph/services/message_log.h"
#include "base/startup_failure.h"

namespace audio_startup {

namespace audio = cairnlib::audio;

// The second and third entries start as copies of the saved configuration, so they keep its rate,
// buffer size, output count and api; only the device ids and the input side change. The array
// order is the order of trial, and each line announces its own entry by naming what failed before
// it.
std::array<Attempt, 5> attemptsFor(const audio::AudioConfig& saved) {
    audio::AudioConfig mono = saved;
    mono.output_device_id.reset();
    mono.input_device_id.reset();
    mono.input_channels = 1;
    // A saved offset may lie beyond the inputs of the default device, so the single channel is
    // taken from the first one.
    mono.input_first_channel = 0;
    audio::AudioConfig output_only = saved;
    output_only.output_device_id.reset();
    output_only.duplex = false;
    output_only.input_channels = 0;
    audio::AudioConfig defaults;
    defaults.sample_rate = 44100;
    defaults.buffer_size = 256;
    defaults.output_channels = 2;
    defaults.input_channels = 2;
    defaults.api = audio::AudioApi::Auto;
    audio::AudioConfig defaults_output = defaults;
    defaults_output.duplex = false;
    defaults_output.input_channels = 0;
    return {{
        {{}, saved},
        {"Audio: duplex stereo failed, trying mono input...", mono},
        {"Audio: duplex mono failed, trying output-only with saved settings...", output_only},
        {"Output-only with saved settings failed, trying duplex defaults...", defaults},
        {"Duplex audio failed, trying output-only defaults...", defaults_output},
    }};
}

Result<audio::AudioSystem> open(const audio::AudioConfig& saved, std::string_view settings_path) {
    for (const Attempt& attempt : attemptsFor(saved)) {
        if (!attempt.line.empty()) graph::message_log::console(graph::message_log::Level::Plain, attempt.line);
        // A failed attempt leaves its rate behind until the next one overwrites it: with 96000 Hz
        // saved, the engine holds 96000 through the first three attempts and 44100 for the last
        // two.
        graph::engine_sample_rate.store(float(attempt.config.sample_rate));
        auto opened = audio::AudioSystem::init(attempt.config);
        if (opened) return opened;
    }
    startup_failure::describe(failureText(saved, settings_path));
    return std::unexpected(Error::AudioInitFailed);
}

// The rates and sizes of the fallback attempts are written out in the message, so a change to
// attemptsFor needs the same change here.
std::string failureText(const audio::AudioConfig& saved, std::string_view settings_path) {
    // The back ends "auto" may pick on this system, in words.
    std::string back_ends;
    const std::pair<audio::AudioApi, std::string_view> known[] = {
        {audio::AudioApi::Jack, "JACK"}, {audio::AudioApi::Pulse, "PulseAudio"}, {audio::AudioApi::Alsa, "ALSA"}};
    for (const auto& [api, name] : known) {
        // Only back ends present on this system are named: with JACK and ALSA available the list
        // reads "JACK, ALSA", and with none the message says "any back end".
        if (!audio::isAudioApiAvailable(api)) continue;
        if (!back_ends.empty()) back_ends += ", ";
        back_ends += name;
    }
    const std::string device = saved.output_device_id ? fmt::format("device {}", *saved.output_device_id)
                                                       : std::string("the default device");
    return fmt::format(
        "no audio device could be opened. Tried: the saved settings (api {}, {}, {} Hz, {} frames, {} outputs, "
        "{} inputs), the default devices with one input, output only, then 44100 Hz and 256 frames duplex and "
        "output only through {}. Start a JACK server (or PipeWire's JACK layer) and start the program again, or "
        "choose another device or api in the settings file '{}'.",
        audio::audioApiName(saved.api), device, saved.sample_rate, saved.buffer_size, saved.output_channels,
        saved.duplex ? saved.input_channels : 0, back_ends.empty() ? std::string("any back end") : back_ends,
        settings_path);
}

}  // namespace audio_startup
