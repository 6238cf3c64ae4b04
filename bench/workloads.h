#pragma once
// The benchmark patches, built in code into a PatchRenderer. The bench executable
// times them; bench_render writes them to WAV files to listen to.
#include <cstdint>
#include <string_view>

#include "support/render.h"

namespace bench {

// A node with one control output holding `value` on every frame; its process does
// nothing, so it costs the engine only its place in the process order.
uint16_t addConstantControl(test_support::PatchRenderer& renderer, float value);

// W1: 256 sine oscillators at different frequencies (Freq 0.2 to 0.8: 79 Hz to 1.3 kHz),
// summed by a tree of Mixers (each channel at 1/8) into one Audio Out.
bool buildManySines(test_support::PatchRenderer& renderer);
inline constexpr uint32_t many_sines_count = 256;

// W4: one oscillator through a chain of 1,000 Gain nodes into one Audio Out.
bool buildGainChain(test_support::PatchRenderer& renderer);
inline constexpr uint32_t gain_chain_length = 1000;

// K1: 256 Clocks at different tempos, each into a Clock Div into a Counter (768
// clocked nodes), beside one oscillator into one Audio Out.
bool buildClockChains(test_support::PatchRenderer& renderer);
inline constexpr uint32_t clock_chain_count = 256;

// One oscillator into one Audio Out: the light patch behind the callback cases.
bool buildOneSine(test_support::PatchRenderer& renderer);

}  // namespace bench
