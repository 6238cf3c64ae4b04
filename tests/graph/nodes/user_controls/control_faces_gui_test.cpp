// The faces of the user controls, random sources and control shapers, checked without
// a window: size, components, ports (modulation ports hidden and tied to their
// component) and inspector entries.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/allocators.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/perlin_noise.h"
#include "graph/nodes/random/rand_int_seq.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/graph_fixture.h"

namespace graph {
namespace {

using CK = gui::ComponentKind;

// One expected face. The test compares its lists in order and keeps duplicates, so a row must list
// components, ports and labels in the order the setup code adds them.
struct Face {
    NodeType type;
    float width, height;
    std::vector<CK> components;
    std::vector<std::string> ports;      // in face order
    std::vector<std::string> mod_ports;  // the hidden ones, in face order
    std::vector<std::string> params;
};

// A graph, an arena and the face built from them. Members are destroyed in reverse order, so the
// face goes before the arena it was set up with, and the arena before the graph.
struct GUIRig {
    test_support::GraphFixture fx;
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    uint16_t id = 0;

    // Registers the face builders before looking one up by type, then runs it on a freshly added
    // node. The face table calls this once per row, so registration has to tolerate being repeated
    // within one process. The returned status must be checked before the face is read.
    Status setup(NodeType type) {
        gui::registerAllNodeGUIs();
        id = fx.addReal(type);
        return nodeSetupGUI(type)(memory, gui_node, fx.node(id));
    }
};

TEST(ControlFacesGUI, EachFaceHasItsComponentsPortsAndInspectorEntries) {
    // Names are matched exactly, including the leading space in " Mod". The SlewLimiter row lists
    // that name twice because two separate ports carry it.
    const Face faces[] = {
        {NodeType::ControlConstant, 2, 2.5f, {CK::knob}, {"Out"}, {}, {"value"}},
        {NodeType::Integer, 2, 2.5f, {CK::knob_int}, {"Out"}, {}, {"value"}},
        {NodeType::ToggleSwitch, 2, 2, {CK::toggle}, {"Output", " Mod"}, {" Mod"}, {"state"}},
        {NodeType::Trigger, 2, 2, {CK::button}, {"Gate", " Mod"}, {" Mod"}, {"state"}},
        {NodeType::RandInt, 4.5f, 2.5f, {CK::knob_int, CK::knob_int}, {"Trig", "Out", "Min Mod", "Max Mod"},
         {"Min Mod", "Max Mod"}, {"Min", "Max"}},
        {NodeType::DiscreteRandom, 4.5f, 1, {}, {"Clock", "Out"}, {}, {}},
        {NodeType::Noise, 3, 2, {CK::drag_select}, {"Audio", "Ctrl"}, {}, {}},
        {NodeType::PerlinNoise, 10.5f, 7.5f, {CK::knob, CK::knob, CK::knob, CK::knob_int, CK::knob, CK::perlin_display},
         {"X", "Y", "Speed Mod", "Scale Mod", "Amount Mod"}, {"Speed Mod", "Scale Mod", "Amount Mod"},
         {"Speed", "Scale", "Amount", "Octaves", "Detail"}},
        {NodeType::RandomTrigger, 4.5f, 2.5f, {CK::knob, CK::label, CK::label}, {"Trigger", "A", "B", "Probability Mod"},
         {"Probability Mod"}, {"probability"}},
        {NodeType::RandomClock, 6, 2.5f, {CK::knob, CK::knob, CK::knob}, {"Out", "Min Mod", "Max Mod", "Gate Mod"},
         {"Min Mod", "Max Mod", "Gate Mod"}, {"Min", "Max", "Gate"}},
        {NodeType::SlewLimiter, 3, 4, {CK::knob, CK::drag_select}, {"In", "Out", " Mod", " Mod"}, {" Mod", " Mod"},
         {"knob_value", "curve"}},
        {NodeType::SampleAndHold, 4, 2, {}, {"Trigger", "Signal", "Out"}, {}, {}},
        {NodeType::EnvFollower, 4, 2.5f, {CK::knob, CK::knob}, {"In", "Env", "Atk Mod", "Rel Mod"},
         {"Atk Mod", "Rel Mod"}, {"Atk", "Rel"}},
    };
    for (const Face& face : faces) {
        SCOPED_TRACE(std::string(getNodeDisplayName(face.type)));
        // A new rig per row keeps ports and components of one face from showing up in the next.
        GUIRig rig;
        ASSERT_TRUE(rig.setup(face.type).has_value());
        const gui::GUINode& g = rig.gui_node;
        EXPECT_EQ(g.width, face.width);
        EXPECT_EQ(g.height, face.height);
        // This has to stop the test on a mismatch, because the next loop indexes the built
        // components by the expected count.
        ASSERT_EQ(g.components.size(), face.components.size());
        for (size_t c = 0; c < face.components.size(); ++c) EXPECT_EQ(g.components[c].kind, face.components[c]) << c;
        std::vector<std::string> ports, mod_ports;
        for (const gui::GUIPort& p : g.ports) {
            ports.emplace_back(p.name);
            if (p.is_mod_port) {
                mod_ports.emplace_back(p.name);
                // A modulation port drives the node input its parameter reads.
                EXPECT_LT(p.index, rig.fx.node(rig.id).inputs.size()) << p.name;
                // The hidden port must carry the same signal kind as the node input it stands for.
                EXPECT_EQ(p.kind, rig.fx.node(rig.id).inputs[p.index].kind) << p.name;
                // The owning component is stored as an index into the face's component list, so it
                // has to fall inside that list.
                EXPECT_LT(p.component, g.components.size());
            }
        }
        EXPECT_EQ(ports, face.ports);
        EXPECT_EQ(mod_ports, face.mod_ports);
        std::vector<std::string> params;
        for (const gui::ParamDescriptor& d : g.params) {
            params.emplace_back(d.label);
            // A parameter names its modulation port by position in the port list. Inserting a port
            // without adjusting that position would make it point at an ordinary port.
            if (d.has_mod_port) {
                EXPECT_TRUE(g.ports[d.mod_port].is_mod_port) << d.label;
            }
        }
        EXPECT_EQ(params, face.params);
    }
}

// Adds the node by hand rather than through setup(), because the bad weights must be in place
// before the face is built: building the face is what clamps them.
TEST(ControlFacesGUI, WeightedRandomShowsEightSlidersOverEightKnobsAndClampsItsWeights) {
    GUIRig rig;
    rig.id = rig.fx.addReal(NodeType::RandIntSeq);
    auto& data = rig.fx.node(rig.id).data<nodes::random::rand_int_seq::RandIntSeqData>();
    data.probabilities[0].value = std::nanf("");
    data.probabilities[1].value = 4.0f;
    data.probabilities[2].value = -1.0f;
    gui::registerAllNodeGUIs();
    ASSERT_TRUE(nodeSetupGUI(NodeType::RandIntSeq)(rig.memory, rig.gui_node, rig.fx.node(rig.id)).has_value());
    const gui::GUINode& g = rig.gui_node;
    ASSERT_EQ(g.components.size(), 16u);
    // Components alternate, slider then knob, for each of the eight columns. For k = 3 the slider
    // is component 6 at x = 0.25 + 4.5 = 4.75 and its knob is component 7.
    for (size_t k = 0; k < 8; ++k) {
        EXPECT_EQ(g.components[2 * k].kind, CK::slider);
        EXPECT_EQ(g.components[2 * k].rect.x, 0.25f + 1.5f * float(k));
        // The slider edits the node's own weight through its address, not a copy.
        EXPECT_EQ(g.components[2 * k].binding.target, &data.probabilities[k]);
        EXPECT_EQ(g.components[2 * k + 1].kind, CK::knob_int);
        EXPECT_EQ(g.components[2 * k + 1].rect.y, 3.0f);
    }
    // A NaN weight ends at 1, the top of the range, and not at 0; 4 comes down to 1 and -1 comes
    // up to 0.
    EXPECT_EQ(data.probabilities[0].value, 1.0f);
    EXPECT_EQ(data.probabilities[1].value, 1.0f);
    EXPECT_EQ(data.probabilities[2].value, 0.0f);
    EXPECT_TRUE(g.params.empty());
}

TEST(ControlFacesGUI, ThePerlinPictureIsBoundToTheNodesField) {
    GUIRig rig;
    ASSERT_TRUE(rig.setup(NodeType::PerlinNoise).has_value());
    // Index 5 is the picture because the five knobs are added before it; a component inserted
    // ahead of it would shift this.
    const gui::NodeComponent& picture = rig.gui_node.components[5];
    EXPECT_EQ(picture.binding.tag, gui::BindingTag::perlin);
    EXPECT_EQ(picture.binding.target, &rig.fx.node(rig.id).data<nodes::random::perlin_noise::PerlinNoiseData>().display);
    // The picture spans the full 10.5 width of the face and takes 5 of its 7.5 height.
    EXPECT_EQ(picture.rect.width, 10.5f);
    EXPECT_EQ(picture.rect.height, 5.0f);
}

}  // namespace
}  // namespace graph
