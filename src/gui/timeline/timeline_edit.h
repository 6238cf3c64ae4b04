#pragma once
// Steps the timeline tab's edits share (timeline_edit.cpp). Main thread.
#include <cstddef>
#include <cstdint>
#include <optional>

#include "graph/stores/arrangement.h"

namespace gui::timeline {

// Writes a placement into the track's first free slot and then publishes it; an audio
// placement's render is asked for. The slot, or none when the track is full.
std::optional<size_t> placeOn(graph::arrangement::Track& track, const graph::arrangement::SerializedPlacement& values);
bool trackHasRoom(const graph::arrangement::Track& track);
// Beats of a clip of `seconds` at the tempo: at least 0.25; 4 without a positive
// duration or tempo.
double clipBeats(double seconds);
// Records a placement moved or changed (applied already).
void pushMove(uint32_t track_id, uint64_t slot, const graph::arrangement::SerializedPlacement& before,
              uint32_t to_track_id, uint64_t to_slot, const graph::arrangement::SerializedPlacement& after);

}  // namespace gui::timeline
