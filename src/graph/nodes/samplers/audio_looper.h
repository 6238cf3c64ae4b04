#pragma once
// Audio Looper: records its stereo input into a recording buffer of the sample store,
// plays it back as a loop and overdubs further input onto it. Rec, Play and Clear come
// from three gates and from the panel, optionally held back to the next step of a tempo
// grid. Every finished take and overdub pass is saved as a WAV file in the recordings
// folder; the saved record names the file and a loaded project reads it back.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/chunked_buffer.h"
#include "assets/looper_view.h"
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/clock/clock_common.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers::audio_looper {

// The longest take: 240 s at 48 kHz.
inline constexpr uint64_t longest_take = 11'520'000;
inline constexpr size_t path_capacity = 512;
inline constexpr size_t name_capacity = 64;

inline constexpr std::string_view mode_options[] = {"Overdub", "Replace"};
inline constexpr std::string_view post_record_options[] = {"Play", "Stop", "Ovdb"};
using clock::quantise_options;

inline constexpr int32_t mode_overdub = 0;
inline constexpr int32_t mode_replace = 1;
inline constexpr int32_t after_play = 0;
inline constexpr int32_t after_stop = 1;
inline constexpr int32_t after_overdub = 2;

// The state byte: bit 0 recording, bit 1 playing.
inline constexpr uint8_t state_idle = 0;
inline constexpr uint8_t state_recording = 1;
inline constexpr uint8_t state_playing = 2;
inline constexpr uint8_t state_overdubbing = 3;

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t input_rec = 1;
inline constexpr uint8_t input_play = 2;
inline constexpr uint8_t input_clear = 3;
inline constexpr uint8_t output_out = 0;

// The saved record. The parameters have no modulation inputs: their set values count.
struct Data {
    ModToggle monitor = ModToggle::make(true);                  // pass the input through
    ModIntParam mode = ModIntParam::make(mode_overdub, 0, 1);   // what an overdub does
    ModIntParam quantise = ModIntParam::make(0, 0, 6);          // the event grid
    ModParam feedback = ModParam::make(1.0f, 0.0f, 1.0f);       // old loop's gain while overdubbing
    ModIntParam post_record = ModIntParam::make(after_play, 0, 2);
    char loop_path[path_capacity] = {};
    uint64_t loop_path_len = 0;
};

struct State {
    Data data;
    // The recording, begun for the node before it was made.
    assets::ChunkedBuffer* buffer = nullptr;
    uint32_t asset_id = 0;
    std::atomic<uint64_t> record_count{0};  // frames of the current take (release: the frames are written)
    uint64_t loop_length = 0;               // frames; read by the face
    uint64_t cached_chunk_index = UINT64_MAX;  // audio thread
    float* cached_chunk = nullptr;
    float recording_rate = 0;               // the rate the loop was recorded at
    double position = 0;                    // play position in frames; read by the face
    float previous_in_left = 0, previous_in_right = 0;  // In at the frame before (overdubbing)
    uint8_t state = state_idle;
    bool has_loop = false;                  // read by the display
    // Events.
    bool pending_rec = false, pending_play = false, pending_clear = false;
    bool previous_rec = false, previous_play = false, previous_clear = false;
    bool panel_rec = false;        // the panel's Rec toggle (GUI)
    bool panel_rec_seen = false;   // the audio thread's copy of it
    bool panel_play = false;       // the panel's buttons (GUI sets, the audio thread takes)
    bool panel_clear = false;
    uint64_t last_cell = 0;
    bool transport_was_playing = true;
    // For the display, written at the end of each block.
    bool showing_recording = false;
    bool showing_playing = false;
    std::atomic<uint32_t> loop_changed{0};
    assets::LooperView view;
};

// What a node made without a reserved recording (on the main thread) or handed one
// keeps; the reservation hook the Graph calls when a looper's id is reserved.
void reserveRecording(pools::SignalDataPool& pool, uint16_t id);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
// Reads the saved loop file back into the recording. Main thread; the recording is
// rewritten under the engine lock, so no block reads it half-written.
void onDeserialize(Node& node);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers::audio_looper
