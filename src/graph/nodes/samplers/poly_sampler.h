#pragma once
// Sampler Synth: one WAV file played by eight voices from the notes of its Notes input,
// each at the speed its distance from the root note sets, through a region whose four
// points snap to zero crossings, looping off, forward or back and forth with a
// crossfading second head at the seam, shaped by a linear ADSR and the note's velocity.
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
#include "graph/nodes/oscillators/synth_voices.h"
#include "graph/nodes/samplers/sample_playback.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers::poly_sampler {

using oscillators::synth_voices::voice_count;
using VoiceSlot = oscillators::synth_voices::NoteSlot;

enum class LoopMode : uint32_t { Off = 0, Forward = 1, PingPong = 2 };
inline constexpr std::string_view loop_mode_options[] = {"Off", "Forward", "PingPong"};

inline constexpr size_t path_capacity = 256;
inline constexpr size_t name_capacity = 64;
// XFade 1 is a crossfade of this many source frames (at most half the loop).
inline constexpr float max_crossfade_frames = 2048.0f;

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_out = 0;

// The saved record. Region and loop points are fractions of the file.
struct Data {
    uint64_t sample_path_len = 0;
    uint64_t display_name_len = 0;
    ModParam start_point = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam end_point = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam loop_start = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam loop_end = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam loop_crossfade = ModParam::make(0.0f, 0.0f, 1.0f);  // fraction of 2,048 frames
    ModParam root_note = ModParam::make(69.0f, 0.0f, 127.0f);
    ModParam amp_attack = ModParam::make(0.01f, 0.001f, 10.0f, 4.0f);
    ModParam amp_decay = ModParam::make(0.3f, 0.001f, 10.0f, 4.0f);
    ModParam amp_sustain = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam amp_release = ModParam::make(0.5f, 0.001f, 10.0f, 4.0f);
    ModParam master_vol = ModParam::make(0.7f, 0.0f, 1.0f);
    LoopMode loop_mode = LoopMode::Off;
    char sample_path[path_capacity] = {};
    char display_name[name_capacity] = {};
};

// One voice as a record. Positions are in source frames; kept in double so a long file
// never stalls on a step single precision cannot make.
struct Voice {
    double position = 0;        // the main head
    double region_start = 0;    // the four snapped points of the note-on
    double region_end = 0;
    double loop_begin = 0;
    double loop_end = 0;
    double crossfade_position = 0;  // the fading-out head
    oscillators::synth_voices::LinearEnvelope envelope;
    float crossfade_gain = 0;       // weight of the fading-out head, 1 down to 0
    float crossfade_direction = 1;  // +1 or -1
    bool forward = true;            // back-and-forth direction
    bool released = false;          // by a note-off, or by the region's end in Off mode
};

// The eight voices side by side, one vector lane each (structure of arrays), so that a
// frame's reads, interpolations, crossfades and envelopes run for every voice at once.
// Lane n is voice n, the voice of slot n.
struct alignas(64) VoiceBank {
    alignas(64) double position[voice_count] = {};
    alignas(64) double crossfade_position[voice_count] = {};
    alignas(64) double region_start[voice_count] = {};
    alignas(64) double region_end[voice_count] = {};
    alignas(64) double loop_begin[voice_count] = {};
    alignas(64) double loop_end[voice_count] = {};
    alignas(32) float level[voice_count] = {};  // the envelope's
    alignas(32) float time[voice_count] = {};
    alignas(32) float release_level[voice_count] = {};
    alignas(32) int32_t stage[voice_count] = {};  // EnvelopeStage
    alignas(32) float crossfade_gain[voice_count] = {};
    alignas(32) float crossfade_direction[voice_count] = {1, 1, 1, 1, 1, 1, 1, 1};
    alignas(32) int32_t forward[voice_count] = {-1, -1, -1, -1, -1, -1, -1, -1};  // -1 forward, 0 backward
    alignas(32) int32_t released[voice_count] = {};                               // -1 released, else 0
    static_assert(voice_count == 8);

    // Voice n as one record (a copy), and a record written into lane n.
    Voice operator[](size_t n) const;
    void set(size_t n, const Voice& v);
};

struct State {
    assets::SampleSlot sample_slot;
    Data data;
    assets::WaveformView waveform_view;  // main thread
    // Audio thread only: voice i plays slot i.
    VoiceBank voices;
    VoiceSlot slots[voice_count];
    uint32_t age_counter = 0;
    const assets::Sample* playing_sample = nullptr;  // what the last block played
    uint8_t notes_connected = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);
// Takes a new file: path, display name, region and loop reset to the whole file,
// loading started. A path longer than the record holds is refused with a warning.
// Main thread.
// The record's file, its view and its slot as one player file. Main thread.
SampleFile sampleFile(State& state);
void setSamplePath(State& state, std::string_view path);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

// The voice loops this processor runs, each a whole process hook built for one
// instruction set; process uses the first (the others are there for the tests to
// compare).
std::span<const oscillators::synth_voices::LaneVariant> laneVariants();

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers::poly_sampler
