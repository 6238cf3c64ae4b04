#pragma once
// The selection of the current canvas view (node ids in the order they were selected,
// and the rubber-band rectangle), the canvas press handler that starts an interaction,
// the probe targets of the analysis views, select-all and the rubber band's drawing.
// Main thread only.
#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "base/error.h"
#include "gui/canvas/connection_manager.h"

namespace gui {

struct CanvasState;

// A set of node ids that keeps the order of selection.
class NodeSelection {
public:
    bool contains(uint16_t id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
    // Adds the id at the end; an id already selected keeps its place. OutOfMemory when
    // the set cannot grow.
    Status add(uint16_t id) {
        if (contains(id)) return {};
        try {
            ids_.push_back(id);
        } catch (const std::bad_alloc&) {
            return std::unexpected(Error::OutOfMemory);
        }
        return {};
    }
    void remove(uint16_t id) { std::erase(ids_, id); }
    void clear() { ids_.clear(); }
    bool empty() const { return ids_.empty(); }
    size_t size() const { return ids_.size(); }
    std::span<const uint16_t> ids() const { return ids_; }

private:
    std::vector<uint16_t> ids_;
};

// The rubber band, in world units.
struct SelectionRect {
    std::array<float, 2> start{};
    bool start_valid = false;
    std::array<float, 2> position{};  // top-left corner
    std::array<float, 2> size{};      // never negative
    bool visible = false;
};

// The port an analysis view looks at. `generation` counts the target changes: the view
// clears its accumulated history when it sees the count move.
struct ProbeTarget {
    uint16_t node_id = 0;
    uint8_t port = 0;
    bool is_output = false;
    uint8_t kind = 0;
    bool valid = false;
    uint32_t generation = 0;
};
enum class AnalysisView : uint8_t { scope = 0, spectrum = 1, spectrogram = 2 };
inline constexpr size_t analysis_view_count = 3;

namespace selection {

// A left press on the canvas (mode idle, no component holding the mouse): a double
// click on a port opens the node search for it; a press on a port starts a cable drag;
// Shift on an Audio or Control cable inserts an Attenuverter; the nearest cable under
// the mouse becomes the probe; a press on a node selects it and starts dragging the
// selection; a double click on a cable or on empty canvas opens the node search; any
// other press starts a rubber band (Shift keeps the selection). OutOfMemory when the
// pressed node cannot join the selection.
Status handleNodeSelection(CanvasState& gui);
// Points every analysis view whose target differs (node, port or direction) at `port`,
// clearing that view's history.
void setProbeTargets(CanvasState& gui, const PortHit& port);
// Adds every node shown in the current view to the selection.
void selectAll(CanvasState& gui);
// The rubber band while it is being drawn (mode rubber_band).
void drawSelectionRect(CanvasState& gui);
// The mouse lies over the leaf that shows the sidebar, wherever it is docked; a double
// click there never opens the node search.
bool mouseOverSidebar(const CanvasState& gui);
// The node whose body, title band and port margin contain world point `p` (first in
// map order among the nodes shown in the current view).
std::optional<uint16_t> nodeAt(const CanvasState& gui, std::array<float, 2> p);

}  // namespace selection
}  // namespace gui
