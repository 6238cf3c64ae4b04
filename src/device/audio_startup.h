#pragma once
// Opening the audio device at start-up: up to five configurations, from the saved
// settings down to plain defaults, each announced before it is tried; and, when none
// opens, one description of what was tried and what to do.
#include <array>
#include <string>
#include <string_view>

#include "cairnlib/audio.h"
#include "base/error.h"

namespace audio_startup {

struct Attempt {
    std::string_view line;  // printed before the attempt; empty for the first
    cairnlib::audio::AudioConfig config;
};

// The five configurations for the saved one: as saved (duplex); the default devices
// with one input channel; the default output alone; 44,100 Hz, 256 frames and two
// channels on the default devices duplex; the same output only. The last two let the
// library choose the API.
std::array<Attempt, 5> attemptsFor(const cairnlib::audio::AudioConfig& saved);

// Tries the attempts in order until one opens, setting the engine sample rate to each
// before it is tried. When all fail, the start-up failure is described
// (failureText) and AudioInitFailed returned. Main thread.
Result<cairnlib::audio::AudioSystem> open(const cairnlib::audio::AudioConfig& saved,
                                          std::string_view settings_path);

// What was tried and what to do, as one sentence group for the failure line and the
// start-up message box.
std::string failureText(const cairnlib::audio::AudioConfig& saved, std::string_view settings_path);

}  // namespace audio_startup
