#pragma once
// What a waveform display shows and edits: the node fills it in its GUI refresh and
// the display draws it. Lives in the node's state; main thread only.
#include <cstdint>

namespace assets {

struct WaveformView {
    uint64_t peak_count = 0;  // 0: nothing to draw
    float* markers[4] = {};   // fractions 0..1, null = no marker
    const char* name = nullptr;
    const uint64_t* name_len = nullptr;
    uint64_t drag_path_len = 0;  // 0: nothing to drag out
    uint64_t play_marker_count = 0;
    float peaks[64] = {};
    float play_markers[64] = {};
    uint32_t beat_divisions = 0;
    uint8_t selected_marker = 0;
    uint8_t hover = 0;
    char drag_path[512] = {};
    uint8_t single_marker = 0;
    uint8_t load_failed = 0;  // the file named did not load: the display says so
};

}  // namespace assets
