#pragma once
// The sample players' workloads, at 48 kHz in 256-frame blocks.
//
// D1, the sample-voice workload: one Drum Rack at 48 kHz in 256-frame blocks whose 16
// pads hold one WAV file (2 s, mono) at pitches 2^(k/24), k = 0..15. A note source fires
// the 16 notes at the start and again every second, so 16 voices sound throughout (each
// hit steals its pad's voice); the rack goes straight to one Audio Out. The peer engines
// play the same file and notes with their own sample players (bench/peers/).
#include <string>

#include "support/render.h"

namespace bench::drums {

inline constexpr float sample_rate = 48000.0f;
inline constexpr uint32_t pads = 16;
inline constexpr double file_seconds = 2.0;
inline constexpr uint64_t frames_between_hits = 48000;

// The test file: 0.03 sin(2 pi 220 t) + 0.02 sin(2 pi 347 t) over 2 s at 48 kHz (16
// voices stay below full scale), as 32-bit float mono. False when it cannot be written.
bool writeDrumWav(const std::string& path);
// Pad k's pitch.
double padPitch(uint32_t pad);
// Builds D1 over the file at `wav` (the sample store is started and the pads loaded
// before it returns). False when the patch cannot be built or the file not loaded.
bool buildDrumRack(test_support::PatchRenderer& renderer, const std::string& wav);

}  // namespace bench::drums

namespace bench::looper {

// L1: one Audio Looper overdubbing a loop of the longest take (11,520,000 frames, 240 s)
// at 48 kHz: a 440 Hz sine into its In, its Out into one Audio Out. The take is recorded
// first (the sample store's spare chunks topped up as the main loop does); After Rec is
// Ovdb, so the looper then overdubs with feedback 1.
bool buildOverdubbingLooper(test_support::PatchRenderer& renderer);

}  // namespace bench::looper

namespace bench::soundfont {

// S1: one SoundFont Player at 48 kHz in 256-frame blocks holding 64 voices: the bank of
// the tests (one looped sine sample, written by writeBank), preset 0, and 64 notes, keys
// 36 to 99 at velocity 100, started in the first block and held; the player goes
// straight to one Audio Out. S1 lib renders the same notes with the synthesis library
// driven directly; the peers play the same bank and notes (bench/peers/).
inline constexpr float sample_rate = 48000.0f;
inline constexpr uint8_t voices = 64;
inline constexpr uint8_t first_key = 36;
inline constexpr uint8_t velocity = 100;

// Writes the bank; false when it cannot be written.
bool writeBank(const std::string& path);
// Builds S1 over the bank at `font`; false when the patch cannot be built or the bank
// not loaded.
bool buildPlayer(test_support::PatchRenderer& renderer, const std::string& font);

}  // namespace bench::soundfont

namespace bench::grains {

// GR1: one Granular at 48 kHz in 256-frame blocks on a 4 s mono file, density 100 and
// size 500 ms, every one of its 10 modulation inputs cabled to one constant control
// source of 0.4 (so 132 grains a second of 660 ms are due: all 64 grains play), into one
// Audio Out. SF1: one Spectral Freeze on the same file, its position modulated by the
// same source (analysed every block), brightness 0 and shimmer 0.08, into one Audio Out.
// The peers play the same file with their own grain and spectral-freeze units
// (bench/peers/).
inline constexpr float sample_rate = 48000.0f;
inline constexpr double file_seconds = 4.0;
inline constexpr float modulation = 0.4f;

// The file: 0.3 sin(2 pi 220 t) + 0.2 sin(2 pi 347 t) over 4 s at 48 kHz, 32-bit float
// mono. False when it cannot be written.
bool writeGrainWav(const std::string& path);
// Build GR1 and SF1 over the file at `wav` (the sample store is started and the file
// handed to the node before they return). False when the patch cannot be built or the
// file not loaded.
bool buildGranular(test_support::PatchRenderer& renderer, const std::string& wav);
bool buildSpectralFreeze(test_support::PatchRenderer& renderer, const std::string& wav);

}  // namespace bench::grains
