#pragma once
// Binding records that a node's setupGUI writes into its node data for the widgets
// that need more than one field: the sync knob, the waveform shape display and the
// pitch ring, the compressor display, the drum pad grid and the name menus, and the
// preset browser's list.
// The engine keeps them (they live in node state); only the GUI reads them. They are
// never saved.
//
// Display records that a node's process fills for its face: the scope's sample ring,
// the traces of an xy_display, the balls of a ball_pit_display, the peaks of the
// vu_strips meters, the corpus map and the cricket field; and the model display's mesh.
#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace graph {

struct ModParam;
struct ModToggle;

// --- scope ---------------------------------------------------------------------------------

// The Scope node's ring of decimated samples. The audio thread writes it; the face reads
// it without a lock (every field as a relaxed atomic), so a drawn trace may mix two blocks.
struct ScopeBuffer {
    static constexpr uint64_t capacity = 2048;
    uint64_t count = 0;        // samples stored so far, at most 2,048
    uint64_t write_index = 0;  // next slot; the oldest sample once the ring is full
    uint64_t stride = 1;       // the step between stored samples that the trace connects
    std::array<float, capacity> ring{};
};

// --- vu_strips -----------------------------------------------------------------------------

// One strip side's meter, kept by the display: levels in dB, -60 at rest; the hold
// stays for `hold_frames` more ballistic steps before it falls.
struct MeterState {
    float level = -60, peak = -60, hold = -60;
    uint32_t hold_frames = 0;
};

// What the vu_strips meters read (the Drift Mixer's nine strips, the VU Meter's one). The
// peaks are float bit patterns (non-negative, so their order as unsigned numbers is their
// order as floats): the audio thread raises them with an atomic maximum (raisePeak), the
// display takes them with an atomic exchange to 0.
struct StripView {
    uint64_t strip_count = 0;
    uint32_t (*peaks)[2] = nullptr;
    MeterState (*meters)[2] = nullptr;
    const float* channel_gains = nullptr;
    uint64_t channel_count = 0;
    const uint8_t* active = nullptr;
    const std::string_view* labels = nullptr;
    double last_time = 0;         // the display's clock at its last ballistic step, seconds
    uint8_t show_hold_value = 0;  // the VU Meter: show the peak-hold readout
};

// Raises the peak held in `bits` to `magnitude` (non-negative, not NaN). Audio thread.
inline void raisePeak(uint32_t& bits, float magnitude) {
    const uint32_t value = std::bit_cast<uint32_t>(magnitude);
    std::atomic_ref<uint32_t> peak(bits);
    uint32_t seen = peak.load(std::memory_order_relaxed);
    while (seen < value && !peak.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
    }
}

// --- xy_display ------------------------------------------------------------------------

inline constexpr size_t xy_trace_count = 3;
inline constexpr size_t xy_trace_points = 256;
// One point per trace every this many frames.
inline constexpr uint32_t xy_trace_spacing = 256;

// Up to three traces of the last 256 points each. The audio thread writes them; the
// face reads them without a lock, so a drawn trace may mix points of two blocks (every
// field is written and read as a relaxed atomic).
struct XyTraceBuffer {
    struct Header {
        uint64_t count = 0;        // points held, 0 to 256
        uint64_t write_index = 0;  // the slot the next point takes, 0 to 255
    };
    struct Points {
        float x[xy_trace_points] = {};
        float y[xy_trace_points] = {};
    };
    Header headers[xy_trace_count] = {};
    Points points[xy_trace_count] = {};
    uint8_t show[xy_trace_count] = {1, 1, 1};

    // Appends a point to trace `trace` (0 to 2), over the oldest once 256 are held.
    // Audio thread.
    void push(size_t trace, float x, float y) {
        Header& h = headers[trace];
        const uint64_t at = std::atomic_ref(h.write_index).load(std::memory_order_relaxed) % xy_trace_points;
        std::atomic_ref(points[trace].x[at]).store(x, std::memory_order_relaxed);
        std::atomic_ref(points[trace].y[at]).store(y, std::memory_order_relaxed);
        std::atomic_ref(h.write_index).store((at + 1) % xy_trace_points, std::memory_order_relaxed);
        const uint64_t count = std::atomic_ref(h.count).load(std::memory_order_relaxed);
        if (count < xy_trace_points) std::atomic_ref(h.count).store(count + 1, std::memory_order_relaxed);
    }
    // Empties trace `trace`. Audio thread.
    void clear(size_t trace) {
        std::atomic_ref(headers[trace].count).store(0, std::memory_order_relaxed);
        std::atomic_ref(headers[trace].write_index).store(0, std::memory_order_relaxed);
    }
};

// The spacing of trace points: called once per frame with the node's counter (0 at
// creation), true on the frame that takes a point. The first point is taken on the
// 256th frame, then one on every 256th frame after it.
inline bool takeTracePoint(uint32_t& counter) {
    if (counter >= xy_trace_spacing - 1) {
        counter = 0;
        return true;
    }
    ++counter;
    return false;
}

// --- ball_pit_display -------------------------------------------------------------------

inline constexpr size_t ball_pit_balls = 16;

// The balls a Ball Pit shows: the audio thread writes it once per block; the face reads
// it and lowers the flashes (the one field both threads write; a flash may lose one
// update). Positions are fractions of the box (y downwards), radii fractions of its
// side. Every field is written and read as a relaxed atomic.
struct BallPitView {
    struct Position {
        float x = 0.5f, y = 0.5f;
    };
    uint64_t count = 0;  // balls shown, 0 to 16
    Position positions[ball_pit_balls] = {};
    float radii[ball_pit_balls] = {0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f,
                                   0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f, 0.05f};
    float flashes[ball_pit_balls] = {};  // 0 to 1, set to 1 by a hit
    uint8_t pitches[ball_pit_balls] = {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60};
};

// --- corpus_map ----------------------------------------------------------------------------

inline constexpr size_t corpus_map_max_units = 1024;  // units drawn at most

// The map of a sample corpus: unit positions and weights (fractions 0 to 1) written by
// the node, the navigation point the user drags (y upwards), the unit playing (negative
// none) and the neighbourhood radius as a fraction of the plot's smaller side.
struct CorpusMapBinding {
    const float* xs = nullptr;
    const float* ys = nullptr;
    const float* weights = nullptr;
    const uint64_t* count = nullptr;
    float* nav_x = nullptr;
    float* nav_y = nullptr;
    const int32_t* current = nullptr;
    const float* radius = nullptr;
};

// --- cricket_field_display ------------------------------------------------------------------

inline constexpr size_t cricket_field_crickets = 12;

// A field of crickets and a listener. Positions are fractions of the field, y downwards.
// The node writes levels and activity on the audio thread; the face moves crickets and the
// listener and asks the node for stamps and new fields through counters it raises with
// atomic additions (the poke's place and strength are stored before its count is raised).
struct CricketFieldBinding {
    float* xs = nullptr;  // 12 entries
    float* ys = nullptr;  // 12 entries
    float* listener_x = nullptr;
    float* listener_y = nullptr;
    float levels[cricket_field_crickets] = {};
    float activity[cricket_field_crickets] = {};  // below 0.05 a cricket is drawn as an outline
    float shown_listener[2] = {0.5f, 0.5f};       // the listener as drawn and hit-tested
    float poke_x = 0, poke_y = 0, poke_strength = 0;
    int32_t poke_count = 0;
    int32_t* new_field_count = nullptr;
    int32_t drag_target = -1;  // -1 none, -2 the listener, 0 to 11 a cricket
    float walked = 0;          // distance walked since the last footstep
    float last_x = 0, last_y = 0;
    uint8_t enabled[cricket_field_crickets] = {};
};

// --- model_display ---------------------------------------------------------------------------

inline constexpr size_t mesh_max_vertices = 4096;
inline constexpr size_t mesh_max_faces = 2048;
inline constexpr size_t model_display_max_names = 128;
inline constexpr size_t model_display_path_capacity = 256;  // 255 bytes and a zero

// A triangle mesh of fixed size; loaders stop adding at the limits.
struct Mesh {
    struct Vertex {
        float x = 0, y = 0, z = 0;
    };
    Vertex vertices[mesh_max_vertices] = {};
    uint32_t vertex_count = 0;
    uint32_t face_count = 0;
    uint16_t faces[mesh_max_faces][3] = {};
};

// A turning wireframe of a mesh file from the data folder's models folder. The owner
// fills the names, the three angle parameters and `selected`; the display keeps the rest.
struct ModelDisplayBinding {
    struct Point {
        float x = 0, y = 0;
    };
    const ModParam* speed = nullptr;
    const ModParam* tilt_x = nullptr;  // radians
    const ModParam* tilt_z = nullptr;  // radians
    uint64_t path_len = 0;             // 0 while nothing is selected
    std::string_view names[model_display_max_names] = {};  // relative to the models folder
    uint64_t name_count = 0;
    Mesh mesh{};
    Point projected[mesh_max_vertices] = {};  // rebuilt by every draw
    float depths[mesh_max_vertices] = {};     // rebuilt by every draw
    float angle = 0;                          // about the y axis, 0 to 2 pi
    int32_t selected = 0;
    int32_t loaded_index = -1;
    char path[model_display_path_capacity] = {};
    uint8_t loaded = 0;
    uint8_t failed = 0;
    uint8_t cull_back_faces = 0;
};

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

// The pitch-class ring: a toggle per interval above the root, an octave toggle, the
// root pitch (only root mod 12 counts) and the hovered entry (0..11, 12 the octave,
// 255 none).
struct PitchRingBinding {
    ModToggle* pitch_classes[12] = {};
    ModToggle* octave = nullptr;
    const int16_t* root = nullptr;
    uint8_t hovered = 255;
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

// What the drum pad grid reads in a drum rack's data.
struct DrumPadsBinding {
    const void* const* pad_samples = nullptr;  // 16 references; not null: the pad has a sample
    int32_t* selected_pad = nullptr;
    const float* flash = nullptr;              // 16 trigger brightnesses
    const int32_t* base_note = nullptr;
    const char (*labels)[32] = nullptr;        // 16 pad labels, not zero-terminated
    const uint64_t* label_lengths = nullptr;   // their lengths (at most 32)
    const uint8_t* load_failed = nullptr;      // 16 flags: the pad's file did not load
};

// A fixed text buffer with its used length, for text fields and name menus.
struct NameBufferBinding {
    char* bytes = nullptr;
    uint64_t* length = nullptr;
    uint64_t capacity = 0;
};

// The in-node preset browser of a synthesizer: the presets of the node's type as last
// listed, which one the node holds, and the strip's hover and open state. A node's init
// starts it from these values (no preset, the folder read at the first update); it is
// not part of the saved record, so a loaded or pasted node starts again the same way.
inline constexpr size_t preset_browser_max_names = 64;
inline constexpr size_t preset_browser_name_capacity = 128;  // 127 bytes and a zero
struct PresetBrowserState {
    std::array<uint64_t, preset_browser_max_names> name_lengths{};
    uint64_t count = 0;        // listed presets, 0 to 64
    int32_t current = -1;      // the listed preset last applied to the node; -1 none
    int32_t hovered_row = -1;  // list row under the mouse (0 nearest the strip); -1 none
    std::array<std::array<char, preset_browser_name_capacity>, preset_browser_max_names> names{};
    bool list_open = false;
    bool needs_refresh = true;  // the folder is read again at the next update
    bool prev_hovered = false;
    bool next_hovered = false;
    bool name_hovered = false;
    // The entry last chosen, applied or not: the arrows step on from it, so a preset
    // that fails to load does not stop them. -1 none.
    int32_t chosen = -1;

    std::string_view name(size_t i) const {
        return i < count && i < preset_browser_max_names
                   ? std::string_view(names[i].data(),
                                      size_t(std::min<uint64_t>(name_lengths[i], preset_browser_name_capacity - 1)))
                   : std::string_view();
    }
};

}  // namespace graph
