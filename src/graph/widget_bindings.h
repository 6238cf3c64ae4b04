#pragma once
// Binding records that a node's setupGUI writes into its node data for the widgets
// that need more than one field: the sync knob, the waveform shape display and the
// compressor display. The
// engine keeps them (they live in node state); only the GUI reads them. They are plain
// pointers and never saved.
#include <atomic>
#include <cstdint>
#include <span>
#include <string_view>

namespace graph {

struct ModParam;

// A time or rate knob that can also follow a tempo division.
struct SyncKnobBinding {
    ModParam* value = nullptr;                       // the free value
    int32_t* division = nullptr;                     // index into `division_options`
    bool* sync = nullptr;                            // follow the tempo
    std::span<const std::string_view> division_options;
    const float* shown_division = nullptr;           // the division in effect while modulated; NaN otherwise
};

// A display that draws `preview(context, x)` for x from 0 to 1 and marks `*phase`.
using ShapePreviewFn = float (*)(const void* context, float x);
struct ShapeDisplayBinding {
    const void* context = nullptr;
    ShapePreviewFn preview = nullptr;
    const double* phase = nullptr;  // running phase in cycles, 0 <= phase < 1
};

// What the compressor display reads: the set threshold, ratio and knee (for the static
// curve) and two levels the audio thread writes once per block as single floats.
struct CompressorDisplayView {
    const ModParam* threshold = nullptr;
    const ModParam* ratio = nullptr;
    const ModParam* knee = nullptr;
    float* detector_level_db = nullptr;
    float* gain_reduction_db = nullptr;  // zero or negative

    // Main thread; a value one block old only affects one drawn frame.
    float detectorLevelDb() const { return std::atomic_ref<float>(*detector_level_db).load(std::memory_order_relaxed); }
    float gainReductionDb() const { return std::atomic_ref<float>(*gain_reduction_db).load(std::memory_order_relaxed); }
};

// A fixed text buffer with its used length, for text fields and name menus.
struct NameBufferBinding {
    char* bytes = nullptr;
    uint64_t* length = nullptr;
    uint64_t capacity = 0;
};

}  // namespace graph
