#pragma once
// model_display: a mesh file from the data folder's "models" folder drawn as a slowly
// turning, depth-sorted wireframe. The owner fills the binding's names, angle
// parameters and selection; the update loads the selected file (synchronously, once
// per selection) and turns it. Main thread only.
#include <cstdint>
#include <string_view>

#include "gui/nodes/gui_node.h"

namespace graph {
struct ModelDisplayBinding;
}

namespace gui {
struct CanvasState;
}

namespace gui::canvas::node_components::displays_testing::model_display {

inline constexpr std::string_view models_folder = "/models/";
inline constexpr float turn_per_frame = 0.016f * 0.65f;  // radians at speed 1

// Fills the mesh from the binding's path; exactly one of loaded and failed is set after.
void loadMesh(graph::ModelDisplayBinding& binding);

// Selection change, loading and the turn of one frame.
void update(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index);
void draw(const void* context, const NodeComponent& c, const ComponentRect& rect, float zoom);

void registerKinds();

}  // namespace gui::canvas::node_components::displays_testing::model_display
