#pragma once
// Renders of reversed, pitch-shifted and time-stretched audio placements: 64 entries,
// each keyed by clip, stretch, semitones, algorithm and reverse, filled in the
// background on the global worker and read by the AudioTrack node. Until a render is
// ready the placement plays its clip's own sample. Entries are never evicted: a new
// project or a project load empties the table.
//
// Threads: the GUI thread claims entries (writes the key, then publishes `pending`);
// the worker writes `render` and then `ready` (release) and clears `pending`; the audio
// thread loads `ready` (acquire) and then `render` (acquire). Reset drops the queued
// renders, stops a running one at its next hop, waits for the worker and frees the
// renders while the engine is paused.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "base/error.h"
#include "graph/stores/arrangement.h"

namespace assets {
struct Sample;
}

namespace graph::stretch_cache {

inline constexpr size_t entry_count = 64;
inline constexpr size_t window_length = 2048;  // Hann window of the overlap-add
inline constexpr size_t synthesis_hop = 1024;  // half the window: the windows sum to 1
inline constexpr size_t search_radius = 512;   // candidates either side of the nominal position
inline constexpr double min_time_factor = 0.1;
inline constexpr double max_time_factor = 10;
inline constexpr double unity_tolerance = 0.001;  // a stretch this close to 1 needs no render
// A render whose buffers would take more than this is not made; its placement keeps
// playing the clip's own sample.
inline constexpr uint64_t max_render_bytes = uint64_t(1) << 30;

// What a render is made of; requester and player compute it the same way.
struct Key {
    int64_t stretch_key = 0;  // stretch x 1,000, rounded half away from zero; 0 for Repitch
    int32_t semitone_key = 0;  // semitones x 100, rounded likewise
    uint16_t clip_slot = 0;
    uint8_t algorithm = 0;
    uint8_t reverse = 0;
    bool operator==(const Key&) const = default;
};

// The key of a placement's render; none when it needs none (not reversed, no pitch
// shift, Repitch or a stretch within 0.001 of 1), or when its stretch or semitones are
// not finite or too large for the key. Any thread.
std::optional<Key> keyFor(uint16_t clip_slot, const arrangement::SerializedPlacement& placement);

struct StretchCacheEntry {
    int64_t stretch_key = 0;
    int32_t semitone_key = 0;
    uint16_t clip_slot = 0;
    uint8_t algorithm = 0;
    uint8_t reverse = 0;
    assets::Sample* render = nullptr;  // atomic; published before `ready`
    uint8_t ready = 0;    // release store, acquire load
    uint8_t pending = 0;  // a render job is queued or running

    Key key() const;
    bool isReady() const;
    bool isPending() const;
};

extern std::array<StretchCacheEntry, entry_count> entries;

// Queues the render a placement of audio clip `clip_index` needs, unless it needs none,
// an entry already has or is making it, the clip has no sample, no entry is free or the
// render would be too large. GUI thread.
void requestForPlacement(uint16_t clip_index, const arrangement::SerializedPlacement& placement);
// The ready render for `key`, or none. Audio thread safe.
const assets::Sample* findRender(const Key& key);

// Empties the table: queued renders dropped, a running one stopped at its next hop and
// waited for, every render freed. Engine paused (new project, load).
void reset();
// Exit: the global worker is stopped (queued renders are not run) and the renders freed.
void deinit();

// --- The render ---------------------------------------------------------------------------

struct RenderSettings {
    double stretch = 1.0;
    float semitones = 0;
    uint8_t algorithm = 0;  // arrangement::StretchAlgorithm
    bool reverse = false;
};

// Counts the render's hops, and is told to stop: shared with reset.
struct RenderControl {
    const std::atomic<uint64_t>* generation = nullptr;  // the render stops once this moves on
    uint64_t started_generation = 0;
    std::atomic<uint64_t>* hops = nullptr;  // overlap-add frames made, all channels
};

// The render of `source` as a new flat sample (freed with assets::freeSample).
// OutOfMemory when it cannot be allocated or would take more than max_render_bytes;
// Unavailable when stopped. Worker thread (tests: any).
Result<assets::Sample*> render(const assets::Sample& source, const RenderSettings& settings,
                               const RenderControl& control = {});

// The global worker's job: renders into the entry it was given and publishes it.
void renderTask(void* job);

// Tests: overlap-add frames made by renders since start-up.
uint64_t hopCount();

}  // namespace graph::stretch_cache
