#pragma once
// Sampler Reservoir: a sixteen-voice sample player fed by a whole folder of WAV files.
// Dropping one WAV loads every WAV of its folder (up to 64, in byte order of the names)
// into the node's own sample slots. Notes play one chosen file across the keys
// ("Discrete") or a different file on every key ("Contin."), once, looping while held or
// following the gate, with a percussive decay, a random stereo scatter and a 2 ms attack.
// The source "Live" plays the last seconds of a recording ring the node keeps itself.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/audio_effects_general/delay_lines.h"
#include "graph/nodes/lowercase/folder_slots.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}
namespace gui {
struct GUINode;
}

namespace graph::nodes::lowercase::sampler_reservoir {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_rec_in = 1;
inline constexpr uint8_t input_first_mod = 2;  // Select, Pitch, Start, Perc, Scatter, Level, Rec Len, Rec
inline constexpr uint8_t output_out = 0;

inline constexpr size_t file_slots = 64;
inline constexpr size_t voice_count = 16;
inline constexpr uint64_t ring_capacity = 1152016;  // 6 s at 192 kHz and a little more
inline constexpr double ring_seconds = 6.0;
inline constexpr uint64_t least_live_samples = 64;

enum Mode : uint32_t { mode_discrete = 0, mode_continuous = 1 };
enum EnvMode : uint32_t { env_shot = 0, env_loop = 1, env_gate = 2 };
enum Source : uint32_t { source_folder = 0, source_live = 1 };

inline constexpr std::string_view mode_options[] = {"Discrete", "Contin."};
inline constexpr std::string_view env_options[] = {"Shot", "Loop", "Gate"};
inline constexpr std::string_view source_options[] = {"Folder", "Live"};

inline constexpr std::string_view empty_status = "Drop a WAV here to load its folder";
inline constexpr std::string_view no_files_status = "No WAV files in that folder";

struct Data {
    char folder[folder_slots::folder_capacity] = {};
    uint64_t folder_len = 0;
    ModIntParam select = ModIntParam::make(0, 0, 63, true);
    ModParam pitch = ModParam::make(0.0f, -24.0f, 24.0f);
    ModParam start = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam perc = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam scatter = ModParam::make(0.2f, 0.0f, 1.0f);
    ModParam level = ModParam::make(0.7f, 0.0f, 1.0f);
    uint32_t mode = mode_discrete;
    uint32_t env_mode = env_shot;
    uint32_t source = source_folder;
    ModParam rec_len = ModParam::make(3.0f, 0.25f, 6.0f);
    ModToggle rec = ModToggle::make(false);
};

struct ReservoirVoice {
    double position = 0;
    double rate = 1;
    double loop_start = 0;
    double length = 0;
    uint64_t ring_offset = 0;
    float velocity = 0;
    float attack = 0;
    float perc_env = 1;
    float perc_coef = 1;
    float release_env = 1;
    float gain_l = 0.707f, gain_r = 0.707f;
    uint32_t age = 0;  // frames rendered; held at its largest value
    int16_t source = -1;  // -1 the live ring, else a slot
    bool active = false;
    uint8_t note = 0;
    bool released = false;
};

struct State {
    Data data;  // first: the saved record sits at offset 0
    folder_slots::Files<file_slots> files;
    ReservoirVoice voices[voice_count];
    audio_effects_general::delay_lines::Line ring_l, ring_r;  // the recording ring's buffers
    uint64_t write_pos = 0;
    uint64_t recorded = 0;
    uint32_t rng = 0;
    // Main thread only.
    uint64_t shown_count = 999, shown_loaded = 999, shown_skipped = 999;
    int32_t shown_select = -1;
    folder_slots::Status status;
    NameBufferBinding status_label;  // what the status label shows; set by the face
};
static_assert(sizeof(State) <= node_arena_size);

// The file a note plays from the folder: slot index, or -1 when it does not sound.
// `file_count` files; `select` the effective "select" (Discrete); `pitch` the key.
int32_t fileForNote(uint32_t mode, int32_t select, uint8_t pitch, uint64_t file_count);

// Rescans the folder of the record into the slots (Main thread).
void loadFolder(State& s);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::lowercase::sampler_reservoir
