#pragma once
// Corpora: a corpus explorer. The WAV files of a folder (up to 48) are cut into short
// units at onsets, silences and a longest length; each unit is measured (brightness,
// noisiness, energy, length) and placed on a map along two chosen features. A navigation
// point on the map chooses what plays: while "Scrub" is on, reaching a new nearest unit
// plays it; a "Trig" edge and a random rate play a unit picked near the point. Units play
// as grains (twelve at most) at their own length, windowed, panned by their place on the
// map and levelled by their measured loudness.
//
// The analysis runs in the GUI refresh on the main thread, within a few milliseconds per
// frame, publishing each measured unit to the audio thread at once.
#include <chrono>
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/lowercase/folder_slots.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}
namespace gui {
struct GUINode;
}

namespace graph::nodes::lowercase::corpora {

inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_x = 1;
inline constexpr uint8_t input_y = 2;
inline constexpr uint8_t input_first_mod = 3;  // Seg, Spread, Rate, Pitch, Level, Scrub
inline constexpr uint8_t output_out = 0;

inline constexpr size_t file_slots = 48;
inline constexpr size_t max_units = 1024;
inline constexpr size_t grain_count = 12;
inline constexpr size_t pick_reservoir = 16;

inline constexpr std::string_view AXES[] = {"Bright", "Noise", "Energy", "Length"};
inline constexpr std::string_view WINDOWS[] = {"Gauss", "Linear", "Perc", "Flat"};
enum Axis : uint32_t { axis_bright = 0, axis_noise = 1, axis_energy = 2, axis_length = 3 };
enum Window : uint32_t { window_gauss = 0, window_linear = 1, window_perc = 2, window_flat = 3 };

inline constexpr std::string_view no_files_status = "no WAV files in folder";

// The analysis's settings.
inline constexpr uint64_t hop = 256;               // frames per level measurement
inline constexpr float silence_level = 0.0015f;    // RMS below it is silence
inline constexpr uint64_t least_unit = 256;        // frames; shorter pieces are dropped
inline constexpr uint64_t least_longest = 512;     // frames: the shortest longest unit
inline constexpr uint64_t measured_frames = 4096;  // read per unit at most
inline constexpr uint32_t settle_frames = 20;      // refreshes after "seg_ms" stops moving
inline constexpr auto frame_budget = std::chrono::nanoseconds(3'000'000);

struct Data {
    char folder[folder_slots::folder_capacity] = {};
    uint64_t folder_len = 0;
    float cursor_x = 0.5f;
    float cursor_y = 0.5f;  // upwards
    ModParam seg_ms = ModParam::make(250.0f, 20.0f, 2000.0f, 2.5f);
    ModParam spread = ModParam::make(0.2f, 0.0f, 1.0f);
    ModParam rate = ModParam::make(0.0f, 0.0f, 40.0f, 3.0f);
    ModParam pitch = ModParam::make(0.0f, -24.0f, 24.0f);
    ModParam level = ModParam::make(0.7f, 0.0f, 1.0f);
    ModToggle scrub = ModToggle::make(true);
    uint32_t x_axis = axis_bright;
    uint32_t y_axis = axis_noise;
    uint32_t window = window_gauss;
};

struct CorpusUnit {
    uint32_t start = 0;   // first frame in its file
    uint32_t length = 0;  // frames
    float bright = 0;     // log2 of a frequency estimate in Hz
    float noise = 0;      // 0 periodic to 1 no periodicity
    float energy = 0;     // RMS level in dB
    uint16_t slot = 0;    // file index
};

struct CorpusGrain {
    double start = 0;
    double length = 0;
    double phase = 0;  // 0 to 1 through the unit
    double step = 0;   // phase advance per output frame
    float gain_l = 0.707f, gain_r = 0.707f;
    float amp = 1;
    uint16_t slot = 0;
    bool active = false;
};

// Where the cutting of one file stands, so a long file is cut over several refreshes.
struct CutCursor {
    uint64_t hop_start = 0;  // next hop's first frame
    uint64_t segment_start = 0;
    float smoothed = 0;
    bool open = false;
    bool started = false;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    folder_slots::Files<file_slots> files;
    const assets::Sample* file_samples[file_slots] = {};  // main thread
    uint64_t cut_count = 0;                               // main thread
    alignas(8) uint64_t unit_count = 0;  // published units: release store (main), acquire load (audio)
    uint64_t next_file = 0;              // main thread
    CutCursor cut;                       // main thread
    CorpusGrain grains[grain_count];
    CorpusMapBinding map_view;
    CorpusUnit units[max_units];
    float unit_x[max_units];
    float unit_y[max_units];
    float unit_level[max_units] = {};
    float applied_seg_ms = 0, seen_seg_ms = 0;
    uint32_t seg_settle = 0;
    uint32_t rng = 0;
    int32_t last_played = -1;  // release store (audio), read by the map
    int32_t last_nearest = -1;
    float pick_radius = 0.05f;
    uint8_t trig_prev = 0;
    uint64_t grains_started = 0;  // audio thread: grains started so far
    folder_slots::Status status;  // main thread
    NameBufferBinding status_label;

    State() {
        for (size_t i = 0; i < max_units; ++i) unit_x[i] = unit_y[i] = 0.5f;
    }
};
// The corpus tables fill most of a node's arena; the port lists need the rest.
static_assert(sizeof(State) + 2048 <= node_arena_size);

// The grain window at `phase` (0 to 1) of a unit `length` frames long.
float grainWindow(uint32_t window, double phase, double length);
// A unit near (x, y) among the first `n`: a uniform choice among those within the pick
// radius, else the nearest. Audio thread.
int32_t pick(State& s, float x, float y, uint64_t n);
// Starts a grain of unit `u` at frame `frame`. Audio thread.
void play(State& s, int32_t u, uint64_t frame);

// Rescans the folder of the record and restarts the corpus. Main thread.
void loadFolder(State& s);
// One refresh's analysis work with a deadline: measures cut units, cuts files. Main thread.
void analyse(State& s, std::chrono::steady_clock::time_point deadline);
// Whether the corpus is complete: every file loaded (or failed) and cut, every cut unit
// measured. Main thread.
bool analysisDone(const State& s);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::corpora
