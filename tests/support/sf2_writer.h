#pragma once
// A small SoundFont 2 bank written byte by byte for tests: one generated sine sample,
// looped, on one instrument, and the presets a test asks for.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

struct Sf2Preset {
    std::string name;  // at most 19 bytes; empty for a preset without a name
    uint16_t bank = 0;
    uint16_t program = 0;
    int16_t coarse_tune = 0;  // semitones, so that a test can hear which preset plays
};

// The sample: a sine of sf2_sample_hz at sf2_sample_rate, root key 69, so that key 69
// sounds at sf2_sample_hz on preset with coarse_tune 0.
inline constexpr uint32_t sf2_sample_rate = 44000;
inline constexpr double sf2_sample_hz = 440.0;

// Presets are written in the given order.
void writeSoundFont(const std::filesystem::path& path, const std::vector<Sf2Preset>& presets);

// Three presets whose file order differs from their bank and program order:
// by bank, then program they are "Alpha" (0:1, +0), "Beta" (0:5, +12), "Gamma" (1:0, +7).
std::vector<Sf2Preset> threePresets();

}  // namespace test_support
