#pragma once
// The benchmark patches, built in code into a PatchRenderer. The bench executable
// times them; bench_render writes them to WAV files to listen to.
#include <cstdint>
#include <string_view>

#include "support/render.h"

namespace bench {

// A Constant node holding `value` (0 to 1): its output holds one value, marked so, and is
// written only when the value changes.
uint16_t addConstantControl(test_support::PatchRenderer& renderer, float value);

// W1: 256 sine oscillators at different frequencies (Freq 0.2 to 0.8: 79 Hz to 1.3 kHz),
// summed by a tree of Mixers (each channel at 1/8) into one Audio Out.
bool buildManySines(test_support::PatchRenderer& renderer);
inline constexpr uint32_t many_sines_count = 256;

// W2: 64 band-limited saws at 55 x 2^(j/16) Hz, each through its own Lowpass (Q 4,
// cutoff 1,200 Hz) whose cutoff its own LFO (0.1 + 0.05 j Hz) sweeps, summed by a tree of
// Mixers (each channel at 1/8) into one Audio Out.
bool buildFilteredSaws(test_support::PatchRenderer& renderer);
inline constexpr uint32_t filtered_saws_count = 64;

// W3: 16 band-limited saws at 110 x 2^(k/12) Hz, even k on the left and odd k on the
// right, each side at 1/8, into one stereo Reverb at its defaults (mix 0.3), to one
// Audio Out. `mix` sets the Reverb's Mix (1: wet only), `level` the saws' channels.
bool buildSawsIntoReverb(test_support::PatchRenderer& renderer, float mix = 0.3f, float level = 1.0f / 8.0f);
inline constexpr uint32_t reverb_saws_count = 16;

// A saw into a Reverb (Mix 1) into one Audio Out; `silenceSaw` then silences the saw, so
// the Reverb renders its tail and then silence. Returns the id of the node holding the
// saw's Freq (0 on failure).
uint16_t buildReverbTail(test_support::PatchRenderer& renderer);
void silenceSaw(test_support::PatchRenderer& renderer, uint16_t freq_control);

// Full-scale white noise (its own generator, both channels) into one node of `effect`
// into one Audio Out; `silenceNoise` then silences the source, so the effect renders its
// tail and then silence. A Delay feeds back 0.6 with the wet signal only; every other
// effect keeps its defaults. With `one_channel` the noise is one value a frame, marked
// one-channel. Returns the id of the noise source (0 on failure).
uint16_t buildEffectOnNoise(test_support::PatchRenderer& renderer, graph::NodeType effect, bool one_channel = false);
void silenceNoise(test_support::PatchRenderer& renderer, uint16_t noise_source);

// W4: one oscillator through a chain of 1,000 Gain nodes into one Audio Out.
bool buildGainChain(test_support::PatchRenderer& renderer);
inline constexpr uint32_t gain_chain_length = 1000;

// K1: 256 Clocks at different tempos, each into a Clock Div into a Counter (768
// clocked nodes), beside one oscillator into one Audio Out.
bool buildClockChains(test_support::PatchRenderer& renderer);
inline constexpr uint32_t clock_chain_count = 256;

// M8: a Markov Chain node with 8 walkers on a chain of 64 states and all 256 edges,
// not temporal (a move on every tick), a tick every markov_tick_frames frames, beside
// one oscillator into one Audio Out. Replaces the Markov store with that chain.
bool buildMarkovWalkers(test_support::PatchRenderer& renderer);
inline constexpr uint64_t markov_tick_frames = 32;
// NC: a steady stream of notes into one Note Counterpoint set to "2+2" (four voices), its
// other settings at their defaults (range 14, no scale: every pitch class a candidate,
// melody through). `fillNoteStream` writes block `block` of the stream into the source:
// the note-offs of the block before's four notes, then four note-ons at frames 0, 64,
// 128 and 192 on a melody that moves by fifths through 48 .. 83.
struct NoteStream {
    uint16_t source = 0;
    uint16_t counterpoint = 0;
};
NoteStream buildNoteCounterpoint(test_support::PatchRenderer& renderer);
void fillNoteStream(test_support::PatchRenderer& renderer, uint16_t source, uint64_t block);
// PR1, PR2: a Piano Roll playing a 1-bar clip of 4,096 notes (256 on each sixteenth, 0.2
// beat long, pitches 24 to 119) into a Notes to Pitches, beside one oscillator into one
// Audio Out: on the transport (PR1), or once a bar from a Clock at 30 BPM on Play (PR2).
// The clip is the first of the clip table, whose arena the builder sets up.
bool buildPianoRoll(test_support::PatchRenderer& renderer, bool gated);
inline constexpr uint32_t piano_roll_notes = 4096;

// NL1: a Note Looper playing back a loop of 1,024 events, 512 notes over 16 blocks (32
// note-ons and 32 note-offs in each block), no input, its output heard. The looper's id,
// 0 when it could not be made.
uint16_t buildNoteLooper(test_support::PatchRenderer& renderer);
inline constexpr uint64_t note_looper_blocks = 16;

// One oscillator into one Audio Out: the light patch behind the callback cases.
bool buildOneSine(test_support::PatchRenderer& renderer);

}  // namespace bench
