#pragma once
// The timeline tab's view and editing state: the geometry drawing and input both derive
// from the tab rectangle every frame, the zoom axes, the modes, the selection and the
// state of the running gesture. One member of the tab's record, never saved. Main thread;
// nothing here allocates.
//
// Geometry for a tab rectangle (x, y, w, h): toolbar row y + 5 .. y + 31, zoom bar at
// y + 35 (10 high), ruler at y + 49 (20 high), lanes from y + 69 down to y + h - 5; the
// header column is 130 wide from x + 5, the content area runs from x + 135 to x + w - 15.
// Beat b lies at x = origin_x + (b - first_beat) x pixels_per_beat; the n-th used track's
// lane at y = lanes_top + (n - scroll_rows) x lane_height.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "graph/stores/arrangement.h"
#include "graph/stores/automation_clips.h"
#include "gui/widgets/scroll_view.h"
#include "gui/widgets/ui.h"

namespace gui::timeline {

using graph::arrangement::SerializedPlacement;
using graph::arrangement::StretchAlgorithm;
using graph::arrangement::TrackKind;

inline constexpr size_t max_selection = 256;
inline constexpr double axis_beats = 2048;
inline constexpr float header_width = 130;
inline constexpr float default_pixels_per_beat = 24;
inline constexpr float default_lane_height = 56;
inline constexpr double min_length = 0.25;      // beats a placement keeps at least
inline constexpr float edge_reach = 6;          // UI units of a resize zone or a loop edge
inline constexpr float magnet_reach = 8;        // UI units within which a clip end attracts
inline constexpr float wide_audio_width = 102;  // an audio placement shows controls from here
inline constexpr size_t max_paint_per_frame = 64;

// The grid snap: 0 bar, 1 half bar, 2 beat, 3 half beat, 4 and above off.
enum class TimelineSnapMode : uint8_t { bar = 0, half_bar = 1, beat = 2, half_beat = 3, off = 4 };

enum class TimelineDragState : uint8_t {
    idle = 0,
    move = 1,
    resize_end = 2,
    resize_start = 3,
    slide = 4,
    stretch = 5,
    paint = 6,
    point_drag = 7,
    pan = 8,
    reorder = 9,
    ruler = 10,
    loop_start = 11,
    loop_end = 12,
    marquee = 13,
    erase = 14,
    control = 15,
};

struct Box {
    float x = 0, y = 0, w = 0, h = 0;
    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// What drawing and input derive from the tab rectangle.
struct TimelineLayout {
    float x = 0, y = 0, w = 0, h = 0;
    float zoom_top = 0;     // zoom bar row
    float ruler_top = 0;
    float lanes_top = 0;
    float bottom = 0;
    float content_left = 0, content_right = 0, content_width = 0;
    float lanesHeight() const { return bottom - lanes_top; }
    float headerLeft() const { return content_left - header_width; }
    static TimelineLayout make(float x, float y, float w, float h);
};

struct ToolbarButtons {
    Box rec, snap, warp;
};

struct TrackPlacement {
    uint64_t slot = 0;
    uint32_t track_id = 0;
    bool operator==(const TrackPlacement&) const = default;
};

struct PaintTemplate {
    bool valid = false;
    uint16_t clip_index = 0;
    double length = 0;
    double offset = 0;
    double stretch = 1.0;
    float gain = 1.0f;
    float semitones = 0;
    StretchAlgorithm algorithm = StretchAlgorithm::repitch;
    bool reverse = false;
};

struct ClipboardEntry {
    double start = 0, length = 0, offset = 0, stretch = 1.0;
    uint32_t track_id = 0;
    float gain = 1.0f, semitones = 0;
    uint16_t clip_index = 0;
    TrackKind kind = TrackKind::midi;
    uint8_t algorithm = 0;
    uint8_t reverse = 0;
};

struct GroupEntry {
    uint64_t slot = 0;
    SerializedPlacement before{};
    uint32_t track_id = 0;
};

struct MidiBrush {
    uint16_t clip = 0;
    std::optional<double> length;
    double offset = 0;
};
struct AudioBrush {
    std::optional<uint16_t> slot;
    std::optional<double> length;
    double offset = 0;
    double stretch = 1.0;
    float gain = 1.0f;
    float semitones = 0;
    StretchAlgorithm algorithm = StretchAlgorithm::repitch;
    bool reverse = false;
};
struct AutomationBrush {
    std::optional<uint16_t> clip;
    std::optional<double> length;
    double offset = 0;
};

struct PointDrag {
    uint64_t index = 0;
    uint64_t clip = 0;
    float lane_top = 0;
    uint32_t count = 0;
    std::array<graph::automation_clips::AutomationPoint, graph::automation_clips::max_points> points{};
};

struct LaneHit {
    size_t slot = 0;
    bool in_header = false;
    float lane_y = 0;
};
struct ClipHit {
    size_t slot = 0;
    bool at_end = false;
    bool at_start = false;
};

struct TimelineView {
    // --- View -----------------------------------------------------------------------------
    std::array<float, 4> rect{};
    scroll_view::ScrollView h_axis{0, 1};
    scroll_view::ScrollView v_axis{0, 1};
    uint8_t axes_ready = 0;
    ui::BeatView ruler_view{0, 0, 0, default_pixels_per_beat};
    float lanes_top = 0, lanes_height = 0, scroll_rows = 0, lane_height = default_lane_height;

    // --- Modes ----------------------------------------------------------------------------
    uint8_t snap_mode = uint8_t(TimelineSnapMode::half_beat);
    StretchAlgorithm warp_mode = StretchAlgorithm::repitch;

    // --- Selection ------------------------------------------------------------------------
    std::array<TrackPlacement, max_selection> selection{};
    uint64_t selection_count = 0;
    std::optional<uint64_t> selected_track;
    std::optional<uint64_t> selected_placement;

    // --- The running gesture --------------------------------------------------------------
    TimelineDragState drag_state = TimelineDragState::idle;
    std::array<float, 2> held_at{};  // where the gesture last ran: its press, then each held frame
    uint8_t drag_control = 1;  // 1 gain, 2 semitones
    SerializedPlacement drag_before{};
    TrackPlacement drag_origin{};
    double grab_beat = 0;
    double anchor_offset = 0, anchor_start = 0, anchor_end = 0;
    double stretch_base_length = 0, stretch_preview_length = 0;
    double control_start_value = 0;
    float control_start_y = 0;
    std::array<GroupEntry, max_selection> drag_group{};
    uint64_t drag_group_count = 0;
    std::array<ClipboardEntry, max_selection> clipboard{};
    uint64_t clipboard_count = 0;
    PaintTemplate paint_template{};
    uint64_t paint_track = 0;
    double paint_next_beat = 0;
    MidiBrush midi_brush{};
    AudioBrush audio_brush{};
    AutomationBrush automation_brush{};
    std::array<float, 4> marquee{};     // press x, y, current x, y
    std::array<float, 4> pan_anchor{};  // mouse x, y, first_beat, scroll_rows
    std::array<uint32_t, graph::arrangement::track_count> order_before{};
    PointDrag point_drag{};

    // --- Geometry -------------------------------------------------------------------------
    static ToolbarButtons toolbarLayout(float x, float y);
    scroll_view::AxisOpts hConfig(const TimelineLayout& layout) const;
    scroll_view::AxisOpts vConfig(const TimelineLayout& layout) const;
    static size_t countLanes();
    // The top of a used slot's lane; none for an unused slot or one past the table.
    std::optional<float> laneBottomForSlot(size_t slot) const;
    // The first windows: 24 units per beat, 56 per lane; nothing once set or while the
    // rectangle leaves no room for content.
    void initAxes(const TimelineLayout& layout);
    // ruler_view and the lane metrics from the layout and the axes.
    void recompute(const TimelineLayout& layout);
    double beatAt(float x) const { return double(ruler_view.first_beat) + double(x - ruler_view.x) / ruler_view.px_per_beat; }
    float xOfBeat(double beat) const {
        return ruler_view.x + float(beat - double(ruler_view.first_beat)) * ruler_view.px_per_beat;
    }
    // The top of the n-th lane.
    float laneTop(size_t n) const { return lanes_top + (float(n) - scroll_rows) * lane_height; }
    // The first add button's top.
    float addButtonsTop() const { return laneTop(countLanes()) + 10; }

    // --- Snapping -------------------------------------------------------------------------
    double snapBeat(bool bypass, double beat) const;
    double snapBeatClip(bool bypass, bool magnet, double beat, double target) const;

    // --- Hit tests ------------------------------------------------------------------------
    std::optional<LaneHit> laneHitTest(float x, float y) const;
    std::optional<ClipHit> clipHitTest(size_t track_slot, float x) const;
    std::optional<size_t> autoPointHit(float lane_top, const SerializedPlacement& placement,
                                       const graph::automation_clips::AutomationClip& clip, float x, float y) const;

    // --- Selection ------------------------------------------------------------------------
    bool isSelected(uint32_t track_id, uint64_t slot) const;
    void selAdd(uint32_t track_id, uint64_t slot);
    // Takes the pair out (the last entry moves into its place); false when absent.
    bool selRemove(uint32_t track_id, uint64_t slot);
    void selectOnly(size_t track_slot, uint32_t track_id, uint64_t slot);

    // --- Edits, each recorded on the timeline's history (timeline_edit.cpp) ---------------
    // The clip, length and sound a new placement on a track of `kind` takes from the
    // remembered clip of that kind (an automation track makes a clip when it has none).
    PaintTemplate resolveDefaults(TrackKind kind);
    // Places the template at `beat` on a used track: the new slot, or none when the track
    // is unused or full.
    std::optional<size_t> paintClip(size_t track_slot, const PaintTemplate& paint, double beat);
    // Cuts a placement at `beat` into two (the caller checks both keep 0.25 beats).
    void splitPlacement(size_t track_slot, size_t slot, double beat);
    // Removes every selected placement as one step.
    void deleteSelected();
    void copySelection();
    // Pastes the clipboard shifted by whole bars past its own end, as one step.
    void paste();
    // The placement named by the selection's primary pair, when it is used.
    graph::arrangement::Placement* primary();
};

// Which of an audio placement's control boxes holds (x, y): 0 none, 1 gain, 2 semitones,
// 3 reverse. The boxes start at control_left on the row from row_top.
uint8_t hitClipCtl(float control_left, float row_top, float x, float y);

// The end of an audio placement's clip content in beats; none without a used clip of
// positive duration or without a positive tempo.
std::optional<double> audioContentEndBeat(const SerializedPlacement& placement, bool is_audio, double stretch);

// The stretch a placement divides by: at or below 1e-9 counts as 1.
inline double safeStretch(double stretch) { return stretch <= 1e-9 ? 1.0 : stretch; }

}  // namespace gui::timeline
