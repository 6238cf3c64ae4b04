#pragma once
// Sampler: plays a region of one WAV file whenever its Trig gate rises, at a pitch ratio
// or stretched to a whole number of bars, once or looping forward, backward or back and
// forth. The region's ends snap to zero crossings at each trigger. Bounce renders the
// region at the current pitch into a new WAV file beside the source and plays that.
#include <cstddef>
#include <cstdint>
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

namespace graph::nodes::samplers::sampler {

enum class LoopMode : uint32_t { Off = 0, Forward = 1, Reverse = 2, PingPong = 3 };
inline constexpr std::string_view loop_mode_options[] = {"Off", "Forward", "Reverse", "PingPong"};

// Loop length in bars while sync is on, by loop_bars_index (held in 0..4 where used).
inline constexpr float bars_options[] = {0.5f, 1.0f, 2.0f, 4.0f, 8.0f};
inline constexpr std::string_view bars_labels[] = {"0.5", "1", "2", "4", "8"};

inline constexpr size_t path_capacity = 256;
inline constexpr size_t name_capacity = 64;
inline constexpr size_t max_name_length = 63;
inline constexpr std::string_view bounced_text = "Sampler: bounced";

// Node ports: Trig, then the modulation inputs of Start, End and Pitch.
inline constexpr uint8_t input_trig = 0;
inline constexpr uint8_t input_start_mod = 1;
inline constexpr uint8_t input_end_mod = 2;
inline constexpr uint8_t input_pitch_mod = 3;
inline constexpr uint8_t output_out = 0;

// The saved record.
struct Data {
    char sample_path[path_capacity] = {};
    uint64_t sample_path_len = 0;
    char display_name[name_capacity] = {};
    uint64_t display_name_len = 0;
    ModParam pitch = ModParam::make(1.0f, 0.25f, 4.0f);        // playback-rate factor
    ModParam start_point = ModParam::make(0.0f, 0.0f, 1.0f);   // fraction of the file
    ModParam end_point = ModParam::make(1.0f, 0.0f, 1.0f);
    LoopMode loop_mode = LoopMode::Off;
    bool sync_enabled = false;
    int32_t loop_bars_index = 1;
};

struct BounceJob;  // a bounce under way (sampler.cpp)

struct State {
    assets::SampleSlot sample_slot;
    Data data;
    assets::WaveformView waveform_view;
    // Playback, audio thread only. Positions are in source frames, kept in double so
    // that long files never stall on a position single precision cannot step.
    double position = 0;
    double region_start = 0;  // the snapped region of the last trigger
    double region_end = 0;
    const assets::Sample* playing_sample = nullptr;  // what the last block played
    bool playing = false;
    bool trig_was_high = false;
    bool forward = true;
    // Main thread only.
    bool bounce_request = false;                   // set by the Bounce button
    const assets::Sample* shown_sample = nullptr;  // the sample last published to the slot
    BounceJob* bounce_job = nullptr;               // a bounce being made by the worker
};

// The loop length in bars that `index` selects (held in 0..4).
float barsFor(int32_t index);

// Takes a new file: path, display name, region reset to the whole file, loading started.
// A path longer than the record holds is refused with a warning (a shortened path would
// name another file). Main thread.
void setSamplePath(State& state, std::string_view path);
// The record's file fields, for the shared file handling (sample_playback.h).
SampleFile sampleFile(State& state);
// The file name a bounce of `source` made at Unix time `seconds` gets: the source without
// the extension of its last path component, "_bounced_", the seconds and ".wav".
// Empty when it would not fit `capacity` bytes with a terminating zero.
std::string_view bouncedName(std::string_view source, int64_t seconds, char* out, size_t capacity);
// A bounce renders the region between the start and end fractions (held in 0..1) at the
// bounded pitch into a stereo WAV file beside the source (a relative path is read against
// the project folder, as loading reads it), then the node plays that file.
// startBounce takes what the bounce needs (the sample held by the job) and returns
// false when there is nothing to bounce or one is under way; runBounce renders and writes
// (any thread); finishBounce, once that is done, plays the file and returns the frames
// written (0 when the bounce failed or is not done yet). The face's refresh runs the
// work on the background worker, since a long file takes longer than a frame.
bool startBounce(State& state);
void runBounce(BounceJob* job);
uint64_t finishBounce(State& state);
// The three on the calling thread; the frames written. Main thread.
uint64_t bounce(State& state);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers::sampler
