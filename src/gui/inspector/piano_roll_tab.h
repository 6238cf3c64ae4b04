#pragma once
// The Piano Roll tab of the inspector: edits one clip of the piano-roll clip table as a
// grid of 128 pitch rows against beats, with a keyboard, a beat ruler, zoom bars, a
// velocity lane and a toolbar. It follows the first selected Piano Roll node, and
// sounds the note being pressed or dragged through that clip's Piano Roll node.
//
// Edits write the clip in place while Piano Roll nodes play it: notes through the
// clip's own writers (relaxed fields, a released count), so a playing node never reads
// a half-written note or a note past the count. Edits are no undo steps (undo does
// nothing while the tab is focused) but mark the project changed. Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "graph/stores/piano_roll_clips.h"
#include "gui/docking/panel_wm.h"
#include "gui/widgets/scroll_view.h"

namespace graph::nodes::sequencing::piano_roll {
struct State;
}

namespace gui {

struct CanvasState;

namespace inspector {

inline constexpr std::string_view no_clip_text = "No Clip";
inline constexpr std::string_view untitled_text = "Untitled";
inline constexpr std::string_view create_clip_text = "Create or select a clip";
inline constexpr std::string_view new_clip_row_text = "+ New Clip";

enum class PianoRollDragMode : uint8_t {
    none = 0,
    move = 1,
    resize = 2,
    create = 3,
    velocity = 4,
    erase = 5,
    marquee = 6,
    pan = 7,
    keyboard = 8,
    clip_length = 9,
    loop_start = 10,
};

enum class MarqueeOp : uint8_t { replace = 0, add = 1, toggle = 2 };

// Snap modes: 0 "Off", 1 "1/1" ... 6 "1/32".
inline constexpr uint8_t snap_mode_count = 7;
inline constexpr std::array<std::string_view, snap_mode_count> snap_labels = {"Off", "1/1", "1/2", "1/4",
                                                                              "1/8", "1/16", "1/32"};
inline constexpr std::array<float, snap_mode_count> snap_steps = {0.0625f, 4, 2, 1, 0.5f, 0.25f, 0.125f};
inline constexpr std::array<float, snap_mode_count> grid_spacings = {1, 4, 2, 1, 0.5f, 0.25f, 0.125f};
inline constexpr std::array<float, snap_mode_count> shift_steps = {1, 0.0625f, 0.0625f, 0.0625f,
                                                                   0.0625f, 0.0625f, 0.0625f};

// One axis of the grid: UI position of the first visible content unit and its scale.
struct PianoRollAxis {
    float origin = 0;  // grid left (or top), UI units
    float length = 0;  // grid width (or height)
    float first = 0;   // first visible beat (or row)
    float scale = 0;   // UI units per beat (or row)
};

// The tab's geometry for a content rectangle.
struct PianoRollLayout {
    float x = 0, y = 0, w = 0, h = 0;
    float grid_left = 0, grid_top = 0, grid_w = 0, grid_h = 0;
    float gridRight() const { return grid_left + grid_w; }
    float gridBottom() const { return grid_top + grid_h; }  // also the velocity lane's top
    float rulerTop() const { return y + 49; }
    static PianoRollLayout make(const panel_wm::ContentRect& content);
};

struct PianoRollTab {
    using Note = graph::piano_roll_clips::PianoRollNote;
    static constexpr size_t max_notes = graph::piano_roll_clips::max_notes;
    static constexpr float beats = 1024, rows = 128;
    static constexpr float lane_height = 50;

    std::optional<uint16_t> clip;       // the edited clip
    std::optional<uint16_t> view_clip;  // the clip the view was last fitted to
    std::optional<uint16_t> last_node;  // the Piano Roll node last followed
    std::array<Note, max_notes> clipboard{};  // starts relative to the earliest copied note
    uint64_t clipboard_len = 0;
    std::optional<uint64_t> drag_note;
    std::optional<uint64_t> velocity_note;
    std::array<Note, max_notes> drag_origin{};  // the selected notes at the press, by index
    scroll_view::ScrollView scroll_x{0, 1};
    scroll_view::ScrollView scroll_y{0, 1};
    PianoRollAxis view_x{0, 0, 0, 110};
    PianoRollAxis view_y{0, 0, 0, 20};
    float last_length = 1;  // beats given to new notes
    float anchor_beat = 0;
    uint8_t anchor_pitch = 0;
    std::array<float, 2> marquee_start{};
    PianoRollDragMode drag_mode = PianoRollDragMode::none;
    std::array<bool, max_notes> selected{};
    std::array<bool, max_notes> marquee_base{};
    bool duplicate_pending = false;
    MarqueeOp marquee_op = MarqueeOp::replace;
    uint8_t velocity = 100;
    uint8_t snap = 4;  // "1/8"
    uint8_t audition_pitch = 0;
    bool auditioning = false;
    bool dropdown_open = false;

    // Follows the selection, drops a clip no longer used, falls back to the lowest used
    // clip and grows its length over its notes. Once per frame, before the panels.
    void update(CanvasState& gui);
    void handleInput(CanvasState& gui, const panel_wm::ContentRect& content);
    // Draws the tab and serves its toolbar buttons.
    void draw(CanvasState& gui, const panel_wm::ContentRect& content);
    void drawClipDropdown(CanvasState& gui, float x, float y);

    float getEffectiveSnap(const CanvasState& gui) const;
    void updateMarqueeSelection(const CanvasState& gui, graph::piano_roll_clips::Clip& edited);
    void duplicateSelectionInPlace(graph::piano_roll_clips::Clip& edited);
    void setAudition(CanvasState& gui, uint8_t pitch, uint8_t velocity);
    void stopAudition(CanvasState& gui);
    graph::nodes::sequencing::piano_roll::State* findPianoRollNodeForClip(CanvasState& gui) const;
    // The audition entry (velocity 0: off) for every MIDI Track node whose track holds a
    // placement of the edited clip, after a note-off for `previous` when it is another
    // pitch (-1: none).
    void auditionTrackNodes(CanvasState& gui, int previous, uint8_t pitch, uint8_t velocity) const;

    // The edited clip when its index names a used clip.
    graph::piano_roll_clips::Clip* editedClip() const;
    // Geometry: beats and pitches against UI units.
    float xOfBeat(float beat) const { return view_x.origin + (beat - view_x.first) * view_x.scale; }
    float beatAt(float x) const { return (x - view_x.origin) / view_x.scale + view_x.first; }
    float yOfPitch(uint8_t pitch) const { return view_y.origin + (127 - float(pitch) - view_y.first) * view_y.scale; }
    uint8_t pitchAt(float y) const;
    // The first sounding note at (beat, pitch) in index order.
    std::optional<size_t> noteAt(const graph::piano_roll_clips::Clip& edited, float beat, uint8_t pitch) const;
    void recomputeViews(const PianoRollLayout& layout);

    // Clip edits (each marks the project changed).
    void copySelection(const graph::piano_roll_clips::Clip& edited);
    void deleteSelected(graph::piano_roll_clips::Clip& edited);
    void deleteNote(graph::piano_roll_clips::Clip& edited, size_t index);
    void paste(CanvasState& gui, graph::piano_roll_clips::Clip& edited, const PianoRollLayout& layout);
    void duplicateSelection(graph::piano_roll_clips::Clip& edited);
    void moveSelection(graph::piano_roll_clips::Clip& edited, float dt, int dp);
    void quantizeSelection(const CanvasState& gui, graph::piano_roll_clips::Clip& edited);
    void clearSelection() { selected.fill(false); }
    void selectOnly(size_t index);
    // Picks a clip as the edited one with no drag and no selection.
    void editClip(CanvasState& gui, std::optional<uint16_t> index);

private:
    bool keyActions(CanvasState& gui, graph::piano_roll_clips::Clip& edited, const PianoRollLayout& layout);
    void wheel(CanvasState& gui, const PianoRollLayout& layout);
    void presses(CanvasState& gui, graph::piano_roll_clips::Clip* edited, const PianoRollLayout& layout);
    void gridLeftPress(CanvasState& gui, graph::piano_roll_clips::Clip& edited);
    void runningDrag(CanvasState& gui, graph::piano_roll_clips::Clip* edited);
    void requestCursor(const CanvasState& gui, const graph::piano_roll_clips::Clip* edited,
                       const PianoRollLayout& layout) const;
    void appendNotes(graph::piano_roll_clips::Clip& edited, float offset);
    void setSelectedVelocity(graph::piano_roll_clips::Clip& edited, uint8_t value);
    void drawToolbar(CanvasState& gui, const PianoRollLayout& layout);
    void fitView(const PianoRollLayout& layout);
    void drawGrid(CanvasState& gui, const graph::piano_roll_clips::Clip& edited, const PianoRollLayout& layout);
    void drawKeyboard(const PianoRollLayout& layout) const;
    void drawVelocityLane(const graph::piano_roll_clips::Clip& edited, const PianoRollLayout& layout) const;
};

}  // namespace inspector
}  // namespace gui
