#pragma once
// The timeline tab's state: one record inside the GUI root, never saved. Main thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "gui/timeline/timeline_view.h"

namespace assets {
struct Sample;
}
namespace gui {
struct GUI;
}
namespace gui::panel_wm {
struct ContentRect;
}

namespace gui::timeline {

// A track whose node was (re-)created and waits for its canvas record before the tab
// binds the node to the track.
struct PendingBinding {
    uint32_t track_id = 0;
    uint16_t node_id = 0;
};

// --- Tracks, inputs and recording (timeline_tracks.h) ----------------------------------

inline constexpr size_t input_text_capacity = 128;
inline constexpr size_t max_input_options = 16;
inline constexpr size_t max_sessions = 32;
inline constexpr size_t max_pending_inputs = 16;
inline constexpr size_t max_pending_paths = 256;  // one per audio clip

// A text of at most 128 bytes (input list rows, "In" box labels).
struct InputText {
    uint64_t length = 0;
    std::array<char, input_text_capacity> bytes{};
    std::string_view view() const { return {bytes.data(), length}; }
    void set(std::string_view text);
};

// The open input list of one track: entry 0 is "None" with value -1; audio rows carry a
// channel mode (0..23), MIDI rows a device name and value 0.
struct InputOptions {
    uint64_t count = 0;
    std::array<InputText, max_input_options> texts{};
    std::array<int32_t, max_input_options> values{};
};

// An input node made from an input list whose channel or device waits for its canvas
// record.
struct PendingInputSetting {
    uint64_t text_len = 0;
    int32_t value = 0;  // audio channel mode
    uint16_t node_id = 0;
    uint8_t is_midi = 0;
    std::array<char, input_text_capacity> text{};  // MIDI device name
};

struct HeldRecordedNote {
    float start_beat = 0;
    uint8_t active = 0;
    uint8_t velocity = 0;
};

// One running take; a free entry is all zero.
struct RecordSession {
    uint64_t clip_index = 0;      // MIDI: piano-roll clip; audio: audio clip slot
    uint64_t placement_slot = 0;  // the take's placement on its track
    double start_beat = 0;
    assets::Sample* sample = nullptr;  // audio: the recording in the asset store
    uint64_t frames = 0;               // audio: frames recorded as of the last update
    uint64_t peaks_frames = 0;         // audio: frames when the waveform was last rebuilt
    uint32_t track_id = 0;
    uint32_t read_index = 0;        // MIDI: next record ring entry (counts up, mod 256)
    float last_event_beat = 0;      // MIDI: beats since the take's start
    uint32_t lost_events = 0;       // MIDI: events the ring overwrote before they were read
    std::array<HeldRecordedNote, 128> held_notes{};
    uint32_t asset_id = 0;
    uint8_t used = 0;
    uint8_t is_audio = 0;
};

// A finished audio take waiting for the path of its saved file.
struct PendingPath {
    uint64_t clip_slot = 0;
    uint32_t asset_id = 0;
    uint8_t pending = 0;
};

struct TimelineTab {
    // --- View, drawing and lane editing (timeline_view.h, timeline_draw.cpp, timeline_input.cpp) ---
    TimelineView view{};
    // One frame's drawing into the tab's leaf (the scissor is set to it).
    void draw(GUI& gui, const panel_wm::ContentRect& rect);
    // One frame's input pass: gestures, keys, wheel, toolbar, ruler, headers and lanes.
    void handleInput(GUI& gui, const panel_wm::ContentRect& rect);
    // A sample file released over an audio lane of the tab: true when the tab took the
    // drop (the mouse was over the tab), whether or not a placement was made.
    bool dropSample(GUI& gui, std::string_view path);

    static constexpr size_t max_pending_bindings = 16;
    std::array<PendingBinding, max_pending_bindings> pending_bindings{};
    size_t pending_binding_count = 0;

    // Appends a binding; false (dropped) when 16 are waiting.
    bool addPendingBinding(uint32_t track_id, uint16_t node_id) {
        if (pending_binding_count >= max_pending_bindings) return false;
        pending_bindings[pending_binding_count++] = {track_id, node_id};
        return true;
    }

    // --- Tracks, inputs and recording (timeline_tracks.h) ---
    size_t menu_track = SIZE_MAX;        // slot whose header menu ("Delete Track") is open
    size_t input_menu_track = SIZE_MAX;  // slot whose input list is open; SIZE_MAX none
    InputOptions input_options{};
    std::array<InputText, 32> input_labels{};  // each track's "In" box, by slot
    std::array<PendingInputSetting, max_pending_inputs> pending_input_settings{};
    size_t pending_input_count = 0;
    std::array<RecordSession, max_sessions> sessions{};
    uint8_t recorder_active = 0;
    std::array<PendingPath, max_pending_paths> pending_paths{};
};

}  // namespace gui::timeline
