#pragma once
// The GUI root under scripted input (GuiHarness) over a small real Graph
// (GraphFixture), with helpers that put test nodes on the canvas.
#include <array>
#include <initializer_list>
#include <vector>

#include "gui/gui.h"
#include "gui/support/gui_harness.h"
#include "support/graph_fixture.h"

namespace test_support {

// One canvas port of a test node: its side, place and flags (the live port's index and
// direction come from the order the ports are given in).
struct PortSpec {
    bool output = false;
    float position = 0.5f;
    uint8_t side = 255;  // 255: left for inputs, right for outputs
    bool visible = true;
    bool is_default = false;
};

class CanvasFixture {
public:
    CanvasFixture();
    ~CanvasFixture();

    GraphFixture graph_fx;
    GuiHarness harness;
    gui::GUI& gui() { return harness.gui(); }
    graph::Graph& graph() { return graph_fx.graph; }

    // Puts a GUI record for live node `id` into gui_nodes at grid `position`. With no
    // port specs, one visible port per live port (inputs on the left, outputs on the
    // right, at 0.5, 1.5, ...); otherwise the given ones, numbered per direction.
    gui::GUINode& place(uint16_t id, std::array<float, 2> position, std::vector<PortSpec> ports = {},
                        float width = 5, float height = 5);
    // Gives the record these components (copied into memory the record owns).
    void setComponents(gui::GUINode& record, std::vector<gui::NodeComponent> components);
    // A test node with these ports, placed.
    uint16_t addPlaced(std::initializer_list<graph::SignalKind> inputs,
                       std::initializer_list<graph::SignalKind> outputs, std::array<float, 2> position,
                       graph::NodeType type = graph::NodeType::Empty);
    // A cable in the engine and in the GUI's list.
    void connect(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port);
};

}  // namespace test_support
