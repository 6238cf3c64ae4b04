// Canvas side shared by the converter nodes.
#include "graph/registry/node_registry.h"
#include "graph/nodes/converters/audio_to_control.h"
#include "graph/nodes/converters/change_detect.h"
#include "graph/nodes/converters/control_to_audio.h"
#include "graph/nodes/converters/control_to_gate.h"
#include "graph/nodes/converters/control_to_integer.h"
#include "graph/nodes/converters/converters.h"
#include "graph/nodes/converters/gate_to_control.h"
#include "graph/nodes/converters/pitch_to_frequency.h"
#include "graph/nodes/converters/pitch_to_frequency_poly.h"
#include "gui/nodes/gui_node.h"

namespace graph::nodes::converters {

// Builds the face from the registered definition alone, so a converter with a changed port list
// needs no change here.
Status setupPlainFace(allocators::MemorySource& memory, gui::GUINode& gui_node, NodeType type) {
    const NodeDef def = getNodeDef(type);
    gui_node.width = def.width;  // face_width, or more where the title needs it
    gui_node.height = face_height;
    // No components and no params, and one slot per port definition. This must succeed before the
    // loop writes to the ports.
    if (auto made = gui::allocateGUINode(memory, gui_node, 0, def.ports.size(), 0); !made) return made;
    uint8_t inputs = 0, outputs = 0;
    for (size_t i = 0; i < def.ports.size(); ++i) {
        const PortDef& port = def.ports[i];
        // Array slots follow the definition order, but inputs and outputs each count from 0: "In",
        // "L", "R" take slots 0, 1, 2 with indices 0, 0, 1.
        gui_node.ports[i] = gui::portFromDef(port, port.isOutput() ? outputs++ : inputs++);
    }
    return {};
}

// Covers the same eight converters as registerNodes; a new one has to be added to both lists.
void registerGUI() {
    audio_to_control::registerGUI();
    control_to_audio::registerGUI();
    gate_to_control::registerGUI();
    control_to_gate::registerGUI();
    control_to_integer::registerGUI();
    change_detect::registerGUI();
    pitch_to_frequency::registerGUI();
    pitch_to_frequency_poly::registerGUI();
}

}  // namespace graph::nodes::converters
