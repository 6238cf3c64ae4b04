#pragma once
// The timeline's tracks beside drawing and editing: adding and removing a track with the
// node it sounds through, binding track nodes and filling their drop-downs, each track's
// recording input, and record sessions that turn what the track nodes capture into
// growing clips and placements while the transport plays. Main thread.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "graph/stores/arrangement.h"
#include "gui/timeline/timeline_tab.h"

namespace gui {
struct GUI;
}

namespace gui::timeline {

using graph::arrangement::TrackKind;

// The record switch ("REC"): recording runs while it is on and the transport plays.
// Ending a recording turns it off. Not saved.
inline std::atomic<uint8_t> record_switch{0};
inline bool recordSwitch() { return record_switch.load(std::memory_order_acquire) != 0; }
inline void setRecordSwitch(bool on) { record_switch.store(on ? 1 : 0, std::memory_order_release); }

// A track's arm flag (slot 0..31; nothing for an unused slot or one past the table).
bool isArmed(size_t slot);
void setArmed(size_t slot, bool armed);

// The per-frame work: pending bindings, the track nodes' drop-down lists, pending input
// settings, the "In" labels, record sessions and the paths of saved takes. Runs in
// frames without a modal prompt, context menu or node search taking the input.
void update(GUI& gui, TimelineTab& tab);

// Adds a track of `kind` ("Track <id>") with its track node on the canvas (and for an
// audio track a Mixer Channel cabled to it) as one timeline undo step, "Added track".
// The new slot (the caller selects it); none when all 32 slots are used.
std::optional<size_t> addTrack(GUI& gui, TimelineTab& tab, TrackKind kind);
// The Delete Track action on `tab.menu_track`: removes the track and the lowest track node
// bound to it ("Removed track", one undo step; without such a node nothing is recorded).
// The slot deleted (the caller clears its selection when it named it); none when the
// slot is unused.
std::optional<size_t> deleteMenuTrack(GUI& gui, TimelineTab& tab);

// Text of an audio input channel mode: "—" below 0, "1-2" ... "15-16" for 0..7, "1" ...
// "16" for 8..23.
struct ChannelLabel {
    char bytes[8] = {};
    uint8_t length = 0;
    std::string_view view() const { return {bytes, length}; }
};
ChannelLabel channelModeLabel(int32_t mode);
// Fills `tab.input_options` for a track of `kind` from the open audio device's input
// channel count and the MIDI input devices.
void buildInputOptions(TimelineTab& tab, TrackKind kind);
// The same from given values (tests, and the two above).
void buildInputOptions(TimelineTab& tab, TrackKind kind, uint32_t input_channels,
                       std::span<const char* const> midi_devices);
// Applies row `row` of the open input list to the track in `slot`: makes, sets or removes
// the Audio In / MIDI In node cabled into the track node's "Rec In"; closes the list.
void applyInputChoice(GUI& gui, TimelineTab& tab, size_t slot, size_t row);

// The running session of a track, or none.
const RecordSession* sessionFor(const TimelineTab& tab, uint32_t track_id);
// Recording was active in the last update.
inline bool isRecording(const TimelineTab& tab) { return tab.recorder_active != 0; }

}  // namespace gui::timeline
