#pragma once
// Two displays of levels: vu_strips (meters with ballistics and peak hold in dB; a
// click on a strip resets its hold) and compressor_display (the compressor's static
// curve with the level passing through it and its gain reduction). Main thread only.
#include <cstdint>

#include "gui/nodes/gui_node.h"

namespace graph {
struct StripView;
struct MeterState;
}

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::meter_displays {

inline constexpr float meter_floor_db = -60, meter_ceiling_db = 6;
inline constexpr double ballistic_step = 1.0 / 60;
inline constexpr double ballistic_restart = 0.25;  // seconds; a longer pause restarts the clock

// One ballistic step of a channel's meter towards `db`.
void stepMeter(graph::MeterState& meter, float db);
// The ballistics of every strip at clock time `now` (seconds): the peaks gathered since
// the last take are taken and the meters step at 60 per second, at most four steps.
void runBallistics(graph::StripView& view, double now);
// The compressor's output level in dB for an input level in dB.
float transferCurve(float input_db, float threshold, float ratio, float knee);

void updateStrips(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
// `context` is the canvas record the node draw passes, whose clock times the meters.
void drawStrips(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);
void drawCompressor(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);

void registerKinds();

}  // namespace gui::canvas::node_components::meter_displays
