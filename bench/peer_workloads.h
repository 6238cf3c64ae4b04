#pragma once
// The workloads the peer engines render side by side with Braidwell (see
// ../shared/peers/README.md in the project's shared folder), built in code into a
// PatchRenderer. 44,100 Hz, stereo, 256-frame blocks; every level set so the file
// holds what the peers' files hold.
//   W0  one 440 Hz sine, amplitude 1 (the fixed cost)
//   W1  256 sines at 55 x 2^(i/32) Hz, summed and scaled by 1/256
//   W2  64 band-limited saws at 55 x 2^(j/16) Hz, each through a resonant lowpass (Q 4)
//       whose cutoff its own LFO (0.1 + 0.05 j Hz) sweeps between 400 and 2,000 Hz,
//       summed and scaled by 1/64
//   W3  16 band-limited saws at 110 x 2^(k/12) Hz, even k on the left and odd k on the
//       right, each side scaled by 1/8, into a stereo Reverb (at its defaults), wet only
//   W4  W0's sine through a chain of 1,000 Gains of 1.0
#include <cstdint>
#include <string_view>

#include "support/render.h"

namespace bench::peer {

// The oscillators play at 0.5: a Mixer taking the sine on two channels makes it 1.
bool buildSine(test_support::PatchRenderer& renderer);
bool buildSines(test_support::PatchRenderer& renderer, uint32_t count = 256);
bool buildFilteredSaws(test_support::PatchRenderer& renderer, uint32_t voices = 64);
bool buildSawsIntoReverb(test_support::PatchRenderer& renderer);
// With `pan_after` above 0, a Mixer with its balance at 0.5 follows that many Gains.
bool buildGainChain(test_support::PatchRenderer& renderer, uint32_t gains = 1000, uint32_t pan_after = 0);

// The cutoff the LFO of voice j sweeps around, as a 0..1 position on the Cutoff knob's
// curve, and the LFO's amount that reaches 400 and 2,000 Hz at the ends of the sweep.
struct CutoffSweep {
    float value;   // Hz, the Cutoff knob's set value
    float amount;  // the LFO's amount
};
CutoffSweep cutoffSweep();

// Builds workload `name` ("W0" to "W4"; "W2/<n>" for n voices, "W4/<n>" for a
// chain of n Gains; "W4pan", W4 with a balance at 0.5 after the 900th Gain); false for
// an unknown name or when the patch cannot be built.
// configFor gives the Graph capacities the workload needs (the defaults unless a chain is
// longer).
bool build(std::string_view name, test_support::PatchRenderer& renderer);
graph::GraphConfig configFor(std::string_view name);

}  // namespace bench::peer
