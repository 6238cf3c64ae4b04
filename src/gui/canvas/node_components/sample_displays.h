#pragma once
// The displays of audio material: waveform_display (a sample's peak columns with its
// start, end and loop markers, extra marks and its name; its bottom quarter drags the
// file out), looper_display (the recorded loop with its play line; it drags the
// recording out) and waveform_shape_display (one cycle of a wave with its phase).
// Main thread only.
#include <string_view>

#include "gui/nodes/gui_node.h"

namespace assets {
struct WaveformView;
}

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::sample_displays {

inline constexpr float min_marker_gap = 0.01f;
// Shown across a waveform display whose file did not load.
inline constexpr std::string_view load_failed_text = "Did not load";

// Moves marker `target` (1 start, 2 end, 3 loop start, 4 loop end) of `view` to the
// fraction x, keeping the minimum gap to its partner; an absent marker changes nothing.
void moveMarker(assets::WaveformView& view, uint8_t target, float x);

void updateWaveform(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void updateLooper(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);

void drawWaveform(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawLooper(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawWaveShape(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);

void registerKinds();

}  // namespace gui::canvas::node_components::sample_displays
