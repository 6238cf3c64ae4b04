#pragma once
// The eight-voice synthesizers' workloads, at 48 kHz in 256-frame blocks: two nodes of
// one type, each holding eight notes (16 voices in all), summed into one Audio Out. The
// notes start in the first block and are held; the two meet in a Mixer at unity gain.
// The peer patches play the same notes.
//
// Y1: Sampler Synth on a 2 s mono file (0.03 sin 220 Hz + 0.02 sin 347 Hz), root 60,
//     Forward loops over 0.25..0.75 of the file with XFade 0.5 (a 1,024-frame crossfade),
//     so every voice keeps crossing its seam.
// Y2: Simp Synth, two saws (Fine 0.55: 10 cents apart) x 4 unison copies, waveshape 0.3,
//     resonant lowpass (1,200 Hz, Q 4) swept by its envelope (amount 0.7).
// Y3: FM Synth, "3>2>1" with feedback 0.3 on op3, op3 level 0.6, and every operator's
//     attack, decay, sustain and release modulated by a slow sine.
// Y4: CS-80 on its factory preset "01 Main Titles Brass" (two saw lines per voice, each
//     through a high-pass and a low-pass biquad with its envelopes, ensemble and vibrato).
// Y5: Y4 with all 30 modulation inputs of each node on a cable from the slow sine (a
//     constant for the two integer inputs).
// MS1: Modal Synth, "Glockenspiel", decay 10 s: eight resonators a voice, every mode of
//     the highest note (71) below 0.49 x the rate.
// EP1: Electric Piano, "Rhodes Mk I", decay 10 s, tone 0.8, tremolo 0.5, drive 0.3.
// MD1: Modal Designer, "Harmonic", decay 10 s, inharm 0.3, tremolo 0.5, drive 0.3.
#include <cstdint>
#include <string>

#include "support/render.h"

namespace bench::synths {

inline constexpr float sample_rate = 48000.0f;
inline constexpr uint32_t nodes = 2;
inline constexpr uint32_t notes_per_node = 8;
// The notes of node n: first_notes[n] + 3 k, k = 0..7.
inline constexpr uint8_t first_notes[nodes] = {48, 50};

// The Sampler Synth's file; false when it cannot be written.
bool writeSynthWav(const std::string& path);
bool buildSamplerSynths(test_support::PatchRenderer& renderer, const std::string& wav);
bool buildSimpSynths(test_support::PatchRenderer& renderer);
bool buildFMSynths(test_support::PatchRenderer& renderer);
bool buildCS80s(test_support::PatchRenderer& renderer, bool modulated);
bool buildModalSynths(test_support::PatchRenderer& renderer);
bool buildElectricPianos(test_support::PatchRenderer& renderer);
bool buildModalDesigners(test_support::PatchRenderer& renderer);

}  // namespace bench::synths
