/*
 * Puts test nodes on the GUI canvas by hand, each record tied to a live node of a small graph. The
 * constructor points the GUI root at that graph, so it must hold until the destructor unhooks it.
 * Cables are added to the engine's graph and to the GUI's edge list, keeping the two in step.
 */
#include "gui/support/canvas_fixture.h"

#include <gtest/gtest.h>

#include "base/allocators.h"

namespace test_support {

CanvasFixture::CanvasFixture(uint32_t max_nodes, uint32_t buffers) : graph_fx(max_nodes, buffers) {
    harness.gui().graph = &graph_fx.graph;
}

CanvasFixture::~CanvasFixture() {
    // This body runs before the members are destroyed, so the harness's own teardown finds no node
    // records and no graph pointer.
    harness.gui().gui_nodes.clear();
    harness.gui().graph = nullptr;
}

// The id must name a live node, because the lookup result is dereferenced at once. The record is
// filled in locally and then moved into gui_nodes; the returned reference is to the stored one.
gui::GUINode& CanvasFixture::place(uint16_t id, std::array<float, 2> position, std::vector<PortSpec> ports,
                                   float width, float height) {
    const graph::Node& node = *graph_fx.graph.findNode(id);
    if (ports.empty()) {
        for (size_t i = 0; i < node.inputs.size(); ++i) ports.push_back({false, 0.5f + float(i)});
        for (size_t i = 0; i < node.outputs.size(); ++i) ports.push_back({true, 0.5f + float(i)});
    }
    gui::GUINode record;
    record.node_id = id;
    record.position = position;
    record.width = width;
    record.height = height;
    (void)gui::allocateGUINode(allocators::general_memory_source, record, 0, ports.size(), 0);
    // Each direction counts its own ports: specs given as output, input, output get indexes 0, 0,
    // 1.
    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < ports.size(); ++i) {
        const PortSpec& wanted = ports[i];
        gui::GUIPort& port = record.ports[i];
        port.is_output = wanted.output;
        port.index = wanted.output ? outputs++ : inputs++;
        port.position = wanted.position;
        port.side = wanted.side != 255 ? wanted.side : (wanted.output ? graph::side_right : graph::side_left);
        port.visible = wanted.visible;
        port.is_default = wanted.is_default;
        const std::span<graph::Port> live = wanted.output ? node.outputs : node.inputs;
        // A spec beyond the node's live ports keeps the kind its record was allocated with.
        if (port.index < live.size()) port.kind = live[port.index].kind;
    }
    return harness.gui().gui_nodes.insert(std::move(record));
}

void CanvasFixture::setComponents(gui::GUINode& record, std::vector<gui::NodeComponent> components) {
    // The old array goes back to the source it came from before the span is replaced; an empty
    // list stops there and leaves an empty span.
    if (!record.components.empty()) allocators::general_memory_source.free(record.components.data());
    record.components = {};
    if (components.empty()) return;
    auto* items = allocators::general_memory_source.allocateArray<gui::NodeComponent>(components.size());
    for (size_t i = 0; i < components.size(); ++i) new (&items[i]) gui::NodeComponent(components[i]);
    record.components = std::span<gui::NodeComponent>(items, components.size());
}

uint16_t CanvasFixture::addPlaced(std::initializer_list<graph::SignalKind> inputs,
                                  std::initializer_list<graph::SignalKind> outputs, std::array<float, 2> position,
                                  graph::NodeType type) {
    const uint16_t id = graph_fx.add(inputs, outputs, type);
    place(id, position);
    return id;
}

void CanvasFixture::connect(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
    if (auto r = graph_fx.graph.connectPortsImpl(source, source_port, target, target_port, true); !r) {
        ADD_FAILURE() << "cable " << source << ":" << int(source_port) << " -> " << target << ":" << int(target_port)
                      << " refused: " << errorName(r.error());
    }
    // The edge lists both nodes first, then both ports: connect(1, 0, 2, 3) pushes {1, 2, 0, 3}.
    harness.gui().edges.push_back({source, target, source_port, target_port});
}

}  // namespace test_support
