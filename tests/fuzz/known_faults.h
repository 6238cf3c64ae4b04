#pragma once
// Faults the targets find whose mends are under way elsewhere. While a fault is listed,
// the checks it would fail are not made for an input that shows it; everything else
// about that input is still checked. Remove an entry when its mend lands, so the
// targets check it again (their corpora keep the reproducers). With the environment
// variable BRAIDWELL_FUZZ_ALL_CHECKS set, every check is made: whether a mend has
// landed shows on the reproducers.
#include "graph/saved/deserialization.h"

namespace fuzz::known_faults {

// Whether the known faults are let pass (BRAIDWELL_FUZZ_ALL_CHECKS unset).
bool excused();

// A project whose round trip (read, written, read and written again) may change for a
// known fault: a cable into List Insert, List Repeat or List Distribute (a list cable
// into their generic input is accepted and lost at the next open).
bool roundTripMayChange(const graph::serialization::LoadedGraphState& state);

// A project whose sound may hold non-finite samples for a known fault: Wavetable,
// Wavetable Morph or SyncOsc nodes (stored smoothing or depth far outside the range).
bool soundMayBeNonFinite(const graph::serialization::LoadedGraphState& state);

}  // namespace fuzz::known_faults
