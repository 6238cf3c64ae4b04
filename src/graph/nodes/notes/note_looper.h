#pragma once
// Note Looper: records the note events that pass through it, plays them back in a loop,
// overdubs new events onto the loop and bounces the loop into a new piano-roll clip.
//
// Requests (the Rec toggle and the Play and Clr buttons of the face, rising edges of the
// Rec, Play and Clear gates) take effect only at action points: the edges of the Sync
// gate while it has a cable, else the steps of the quantise grid on the transport's beat
// position, else every frame. The loop lives only in the node's memory (not saved) and
// is a whole number of blocks long. Sounding notes are kept per pitch and channel, so the
// note-offs that Clear and stopping send end exactly the notes playback started.
//
// The bounce: the audio thread copies the loop into the bounce area and raises the
// bounce counter (release); the face's refresh (main thread) reads the area after an
// acquire load of the counter, turns it into a clip and then stores the counter it
// handled (release). The audio thread writes a new bounce only once the counter handled
// equals its own, so the area is never rewritten while it is read; a Bounce press before
// that is dropped.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/notes/held_note_offs.h"
#include "graph/signals/note.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes::note_looper {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t input_rec = 1;
inline constexpr uint8_t input_play = 2;
inline constexpr uint8_t input_clear = 3;
inline constexpr uint8_t input_sync = 4;
inline constexpr uint8_t output_notes = 0;

inline constexpr size_t max_events = 1024;
inline constexpr double shortest_bounced_note = 0.0625;  // beats

inline constexpr std::string_view mode_options[] = {"Overdub", "Replace"};
inline constexpr std::string_view post_record_options[] = {"Play", "Stop", "Overdub"};
using clock::quantise_options;

inline constexpr int32_t mode_overdub = 0;
inline constexpr int32_t mode_replace = 1;
inline constexpr int32_t after_play = 0;
inline constexpr int32_t after_stop = 1;
inline constexpr int32_t after_overdub = 2;

inline constexpr uint8_t state_stopped = 0;
inline constexpr uint8_t state_recording = 1;
inline constexpr uint8_t state_playing = 2;
inline constexpr uint8_t state_overdubbing = 3;

// The saved record. The parameters have no modulation inputs: their set values count.
struct Data {
    ModIntParam mode = ModIntParam::make(mode_overdub, 0, 1);
    ModIntParam quantise = ModIntParam::make(0, 0, 6);
    ModIntParam post_record = ModIntParam::make(after_play, 0, 2);
};

// One recorded event: its time in frames from the loop's start and the event as it came.
struct LoopEvent {
    uint64_t time = 0;
    NoteEvent event;
};

struct BounceArea {
    double beats_per_frame = 0;
    uint64_t loop_length = 0;
    LoopEvent events[max_events] = {};
};

struct State {
    Data data;
    LoopEvent events[max_events] = {};
    uint64_t loop_length = 0;      // frames; 0 while there is no loop
    uint64_t record_position = 0;  // frames recorded so far
    uint64_t play_position = 0;    // below the loop length
    uint64_t grid_index = 0;       // the grid step of the last frame judged
    BounceArea bounce;
    uint32_t event_count = 0;
    uint32_t bounce_handled = 0;            // the GUI's (release); the audio thread loads it (acquire)
    std::atomic<uint32_t> bounce_counter{0};  // the audio thread's (release)
    uint32_t bounce_event_count = 0;
    bool prev_rec = false;
    bool clear_request = false;
    bool has_loop = false;
    HeldNoteOffs sounding;  // played-back notes still on, per pitch and channel
    // Written by the face (main thread), read once a block.
    bool rec_toggle = false;
    bool play_button = false;
    bool clear_button = false;
    bool bounce_button = false;
    // The audio thread's last view of them: a change of the toggle and a press of a
    // button are one request each.
    bool rec_toggle_seen = false;
    bool play_button_seen = false;
    bool clear_button_seen = false;
    bool bounce_seen = false;
    bool play_request = false;
    bool rec_request = false;
    bool prev_sync = false;
    bool prev_clear = false;
    bool prev_play = false;
    uint8_t state = state_stopped;
};

// The bounce waiting in the area, if any, made into a new clip: its slot, or none when
// there was no new bounce, it was empty or no clip was free. Main thread.
std::optional<size_t> collectBounce(State& state);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread: the loop is forgotten, no note-offs
void refreshGUI(gui::GUINode& gui_node, Node& node);  // main thread: collects the bounce

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::notes::note_looper
