/*
 * Checks the list of configurations to try at start-up, from the saved one down to plain stereo
 * defaults, and the message for when none of them opens. Only returned values are compared, so no
 * audio device is needed.
 */
#include "device/audio_startup.h"

#include <gtest/gtest.h>

#include <string>

namespace {

namespace audio = cairnlib::audio;

TEST(AudioStartup, FiveAttemptsFromTheSavedConfigurationDownToDefaults) {
    // No setting equals its default (44100, 256, 2, Auto), so a saved value that slips into a
    // default attempt shows, and the other way round.
    audio::AudioConfig saved;
    saved.sample_rate = 48000;
    saved.buffer_size = 128;
    saved.output_channels = 4;
    saved.output_device_id = 3;
    saved.input_channels = 6;
    saved.input_device_id = 2;
    saved.api = audio::AudioApi::Jack;
    const auto attempts = audio_startup::attemptsFor(saved);

    struct Expected {
        uint32_t rate, buffer, outputs;
        bool output_device, duplex;
        uint32_t inputs;
        bool input_device;
        audio::AudioApi api;
    };
    // The saved input device goes first, then input altogether; only after that are rate, buffer
    // and API given up, again with input before without. The input columns of rows without duplex
    // are not compared.
    const Expected expected[] = {
        {48000, 128, 4, true, true, 6, true, audio::AudioApi::Jack},
        {48000, 128, 4, false, true, 1, false, audio::AudioApi::Jack},
        {48000, 128, 4, false, false, 0, true, audio::AudioApi::Jack},
        {44100, 256, 2, false, true, 2, false, audio::AudioApi::Auto},
        {44100, 256, 2, false, false, 0, false, audio::AudioApi::Auto},
    };
    for (size_t i = 0; i < attempts.size(); ++i) {
        const audio::AudioConfig& c = attempts[i].config;
        const Expected& e = expected[i];
        EXPECT_EQ(c.sample_rate, e.rate) << i;
        EXPECT_EQ(c.buffer_size, e.buffer) << i;
        EXPECT_EQ(c.output_channels, e.outputs) << i;
        EXPECT_EQ(c.output_device_id.has_value(), e.output_device) << i;
        EXPECT_EQ(c.duplex, e.duplex) << i;
        if (c.duplex) {
            EXPECT_EQ(c.input_channels, e.inputs) << i;
            EXPECT_EQ(c.input_device_id.has_value(), e.input_device) << i;
        }
        EXPECT_EQ(c.api, e.api) << i;
        // Only the first attempt has no line, as nothing has failed before it.
        EXPECT_EQ(attempts[i].line.empty(), i == 0) << i;
    }
    EXPECT_EQ(attempts[4].line, "Duplex audio failed, trying output-only defaults...");

    // The failure names what was tried and what to do, with the settings file.
    const std::string text = audio_startup::failureText(saved, "/home/u/settings.json");
    for (const char* part : {"api jack", "device 3", "48000 Hz", "128 frames", "Start a JACK server",
                             "'/home/u/settings.json'"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in: " << text;
}

}  // namespace
