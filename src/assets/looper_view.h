#pragma once
// What a looper display shows: the loop's overview, where playback and recording stand,
// and the loop file offered for dragging out. The node fills it in its GUI refresh and
// the display draws it. Lives in the node's state; main thread only.
#include <cstdint>

namespace assets {

struct LooperView {
    uint64_t peak_count = 0;          // 0: nothing to draw
    const bool* has_loop = nullptr;   // the playhead is drawn while set
    const bool* recording = nullptr;  // "recording..." while set and nothing to draw
    uint64_t drag_path_len = 0;       // 0: nothing to drag out
    uint64_t name_len = 0;
    float peaks[64] = {};             // 0..1
    float play_fraction = 0;          // 0..1
    float record_fraction = 0;        // 0..1 of the longest take
    char path[512] = {};
    char name[64] = {};
    uint8_t hover = 0;
    uint8_t load_failed = 0;          // the saved loop file did not load: said instead of "no loop"
};

}  // namespace assets
