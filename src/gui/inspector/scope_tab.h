#pragma once
// The Scope tab: the probed connection's waveform over a window of 0.0625 to 64 times
// the plot's width in samples, optionally starting at a rising zero crossing, reduced
// to one value per column (the larger-magnitude extreme of the samples it covers), with
// a level meter beside it. Main thread only.
#include <array>
#include <cstdint>
#include <string_view>

#include "gui/docking/panel_wm.h"
#include "gui/inspector/vu_meter.h"

namespace gui {
struct CanvasState;
struct ProbeTarget;
}

namespace gui::inspector {

inline constexpr std::string_view scope_empty_text = "Click a connection to view its signal";
// Window lengths in plot widths, by zoom step.
inline constexpr std::array<double, 11> scope_time_scales = {0.0625, 0.125, 0.25, 0.5, 1, 2, 4, 8, 16, 32, 64};
inline constexpr uint64_t scope_max_zoom = scope_time_scales.size() - 1;

// Which samples a picture shows: `samples` of them starting `start` samples behind the
// read index, `columns` columns `step` samples apart.
struct ScopeWindow {
    uint64_t samples = 0;
    uint64_t start = 0;
    uint64_t step = 1;
    uint64_t columns = 0;
    bool decimated = false;  // a column reduces step samples to one value
};
ScopeWindow scopeWindow(const float* ring, uint64_t read_index, uint64_t zoom, bool sync, uint8_t kind,
                        float plot_width);
// Column c's value.
float scopeColumnValue(const float* ring, uint64_t read_index, const ScopeWindow& window, uint64_t c);
// The y of a value in a plot (top, height): Gate on -1..1, Integer on its log map,
// every other kind on -1.25..1.25; values beyond the scale sit on its edge.
float scopeValueY(uint8_t kind, float value, float top, float height);

struct ScopeTab {
    uint64_t read_index = 0;  // probe write index the picture is drawn at
    uint64_t zoom = 0;
    bool sync = false;
    bool frozen = false;
    bool stereo = false;
    VuMeter meter;
    uint32_t generation = 0;  // the target generation the state belongs to

    // Once per frame while the tab is on screen.
    void analyse(CanvasState& gui);
    void draw(CanvasState& gui, const panel_wm::ContentRect& content);
    // The wheel over the tab changes the zoom.
    void input(CanvasState& gui, const panel_wm::ContentRect& content);

private:
    // A new target starts the picture afresh.
    void follow(const ProbeTarget& target);
};

}  // namespace gui::inspector
