#pragma once
// Granular: a cloud of up to 64 short Hann-windowed grains read from one source, a WAV
// file dropped on the node or a live recording of its own input. Grains start at a rate
// or on a tempo grid; each draws its start, rate, direction, level and pan from the
// shared random generator. Freeze holds the scheduling; Rec records In into the second
// of two live buffers, which becomes the one played when the recording ends.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "assets/sample.h"
#include "assets/sample_slot.h"
#include "assets/waveform_view.h"
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/samplers/sample_playback.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers::granular {

inline constexpr size_t grain_count = 64;
// Each live buffer: interleaved stereo, 768,000 frames.
inline constexpr uint64_t live_frames = 768'000;
inline constexpr uint64_t live_samples = 2 * live_frames;

inline constexpr size_t path_capacity = 256;
inline constexpr size_t name_capacity = 64;
inline constexpr size_t max_name_length = 63;
inline constexpr std::string_view live_name = "Live";

// Tempo-sync grid steps, in beats, and their labels. Any other index plays on 0.25 beats.
inline constexpr std::string_view division_options[] = {"1/64", "1/32", "1/16", "1/8", "1/4", "1/2", "Bar"};
inline constexpr double division_beats[] = {0.0625, 0.125, 0.25, 0.5, 1, 2, 4};
inline constexpr double fallback_division_beats = 0.25;

// Node inputs: In, Rec, Freeze, then the modulation inputs of the ten knobs.
inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_rec = 1;
inline constexpr uint8_t input_freeze = 2;
inline constexpr uint8_t input_position_mod = 3;
inline constexpr uint8_t input_size_mod = 4;
inline constexpr uint8_t input_density_mod = 5;
inline constexpr uint8_t input_pitch_mod = 6;
inline constexpr uint8_t input_jitter_mod = 7;
inline constexpr uint8_t input_spray_mod = 8;
inline constexpr uint8_t input_amp_jitter_mod = 9;
inline constexpr uint8_t input_pitch_jitter_mod = 10;
inline constexpr uint8_t input_octave_mod = 11;
inline constexpr uint8_t input_reverse_mod = 12;
inline constexpr uint8_t output_out = 0;

// The saved record.
struct Data {
    char sample_path[path_capacity] = {};
    uint64_t sample_path_len = 0;
    char display_name[name_capacity] = {};
    uint64_t display_name_len = 0;
    ModParam grain_size = ModParam::make(100.0f, 1.0f, 500.0f);   // milliseconds
    ModParam grain_density = ModParam::make(10.0f, 0.1f, 100.0f); // grains per second
    ModParam position = ModParam::make(0.5f, 0.0f, 1.0f);         // inside the region
    ModParam position_jitter = ModParam::make(0.1f, 0.0f, 1.0f);
    ModParam pitch = ModParam::make(1.0f, 0.25f, 4.0f);           // playback rate
    ModParam pitch_jitter = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam spray = ModParam::make(0.5f, 0.0f, 1.0f);            // stereo spread
    ModParam octave_range = ModParam::make(0.0f, 0.0f, 3.0f);
    ModParam reverse_chance = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam amplitude_jitter = ModParam::make(0.0f, 0.0f, 1.0f);
    float region_start = 0.0f;  // fractions of the source
    float region_end = 1.0f;
    bool tempo_sync = false;
    int32_t sync_division = 2;  // index into division_options
};

// One voice of the cloud, as a record (tests and the display read grains this way).
// Positions are in source frames, kept in double so that a grain deep inside a long file
// still moves by a fractional increment.
struct Grain {
    double position = 0;
    float age = 0;        // output frames since the start
    float length = 0;     // output frames
    double increment = 1;  // source frames per output frame; negative when reversed
    float amplitude = 0;
    float pan = 0;        // -0.5..0.5 at full spray
    float gain_left = 0, gain_right = 0;  // equal-power gains of the pan
    bool active = false;
};

// The 64 grains as a structure of arrays, so that the render loop reads eight grains a
// vector (grain n is element n of every array).
struct GrainBank {
    alignas(64) double position[grain_count] = {};
    alignas(64) double increment[grain_count];
    alignas(64) float age[grain_count] = {};
    alignas(64) float length[grain_count] = {};
    alignas(64) float amplitude[grain_count] = {};
    alignas(64) float pan[grain_count] = {};
    alignas(64) float gain_left[grain_count] = {};
    alignas(64) float gain_right[grain_count] = {};
    alignas(64) int32_t active[grain_count] = {};  // all bits set while the grain plays

    GrainBank();
    Grain operator[](size_t n) const;
    void set(size_t n, const Grain& g);
};

struct LiveBuffer {
    float* samples = nullptr;  // interleaved stereo, a long buffer of the node
    uint64_t capacity = 0;     // samples
    uint64_t frames = 0;       // frames holding audio; the face reads it
};

struct State {
    assets::SampleSlot sample_slot;
    uint64_t last_tick = 0;
    Data data;
    assets::WaveformView waveform_view;
    // live[playback] is played, the other records; the audio thread swaps them.
    LiveBuffer live[2];
    uint8_t playback = 0;
    GrainBank grains;
    float countdown = 0;  // seconds until the next free-running grain
    std::atomic<uint32_t> live_changed{0};  // release on the audio thread, acquire on the face
    bool recording = false;
    bool rec_gate_was_high = false;
    bool rec_toggle = false;       // the panel's Rec switch (GUI)
    bool rec_toggle_seen = false;  // the audio thread's copy of it
    const assets::Sample* playing_sample = nullptr;  // audio thread
    // Written by the audio thread at the end of each block for the play markers.
    uint64_t shown_total = 0;
    uint64_t shown_count = 0;
    float shown_positions[grain_count] = {};
    // Main thread only.
    const assets::Sample* shown_sample = nullptr;
};

// The grid step of `index` in beats.
double divisionBeats(int32_t index);

// The record's file fields, for the shared file handling (sample_playback.h).
SampleFile sampleFile(State& state);
// Takes a new file (setSampleFile). Main thread.
void setSamplePath(State& state, std::string_view path);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

// The render loops this processor runs, the one in use first (tests compare them); each
// is a whole process function.
struct LaneVariant {
    const char* name;
    int lanes;
    void (*process)(Node& node);
};
std::span<const LaneVariant> laneVariants();

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers::granular
