// The canvas records of the glitch, distortion and colour effects, built without a
// window: their size and components, and modulation ports that belong to the component
// of their parameter and feed the node input that parameter listens to.
#include <gtest/gtest.h>

#include <span>
#include <string_view>
#include <vector>

#include "base/allocators.h"
#include "graph/core/long_buffer_sizes.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/buffer_scrambler.h"
#include "graph/nodes/audio_effects_general/stutter.h"
#include "graph/registry/widget_bindings.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace graph::nodes::audio_effects_general {
namespace {

using CK = gui::ComponentKind;

// An expected component. The rectangle is in the same units as the face's width and height.
struct Component {
    CK kind;
    std::string_view label;
    float x, y, w, h;
};
// An expected parameter and its modulation port. Its label may differ from that of the component
// editing it, as with "Smooth" and the slider "Smth".
struct Param {
    std::string_view label;
    gui::ParamKind kind;
    std::string_view port;
    float position;
};
// One node type's whole face. Both lists are compared by index, so their order is part of what is
// checked.
struct FaceCase {
    NodeType type;
    float width, height;
    std::vector<Component> components;
    std::vector<Param> params;
};

constexpr auto F = gui::ParamKind::Float;
constexpr auto I = gui::ParamKind::Integer;

// A live node of `type` with its canvas record; long buffers reserved as the Graph does.
struct Face {
    // Declared first and so destroyed last: the node lives in this fixture's arena and uses its
    // pool.
    test_support::PoolFixture fixture;
    allocators::ArenaMemorySource memory;
    Node node;
    gui::GUINode face;

    // Registration comes before the setup lookup, which depends on it. The buffers are reserved
    // under id 1, the same id the node is made with. GoogleTest's ASSERT macros cannot be used in
    // a constructor, so failures are recorded with EXPECT and the ifs skip whatever needs the
    // missing piece.
    explicit Face(NodeType type) {
        gui::registerAllNodeGUIs();
        const std::span<const uint64_t> sizes = longBufferSizes(type);
        fixture.pool.preallocateLongBuffers(1, sizes.data(), sizes.size());
        auto made = Node::init(1, type, fixture.arena(), fixture.pool);
        EXPECT_TRUE(made.has_value());
        // Setup is given this member and not the local result, so the node it sees lasts as long
        // as the face.
        if (made) node = *made;
        const SetupGUIFn setup = nodeSetupGUI(type);
        EXPECT_NE(setup, nullptr);
        if (setup && made) {
            EXPECT_TRUE(setup(memory, face, node).has_value());
        }
    }
    ~Face() {
        // A destructor's body runs before its members are destroyed, so the node is released while
        // its arena and pool still exist.
        if (node.deinit) node.deinit(node);
    }
};

// The parameter record a component edits: the parameter itself, or the free value of
// a sync knob.
const void* editedParam(const gui::NodeComponent& c) {
    // A sync knob's target is a SyncKnobBinding and not the parameter, so one more step is needed
    // before its address can be compared with a descriptor's.
    if (c.binding.tag == gui::BindingTag::sync_knob) return static_cast<const SyncKnobBinding*>(c.binding.target)->value;
    return c.binding.target;
}

// The descriptor holds an untyped pointer, and its kind alone tells which struct is behind it:
// Integer means ModIntParam, anything else is read as ModParam. A descriptor with the wrong kind
// would be read through the wrong type.
uint8_t modPortOf(const gui::ParamDescriptor& d) {
    return d.kind == I ? static_cast<const ModIntParam*>(d.param)->mod_port
                       : static_cast<const ModParam*>(d.param)->mod_port;
}
// Reads the flag stored in the node's own parameter. The descriptor carries a separate
// has_mod_port, and the test checks both.
uint8_t hasModPort(const gui::ParamDescriptor& d) {
    return d.kind == I ? static_cast<const ModIntParam*>(d.param)->has_mod_port
                       : static_cast<const ModParam*>(d.param)->has_mod_port;
}

// Each face is built from a live node and compared with a table row, then each parameter is
// followed through its port to a node input and back to the component that edits it.
TEST(DistortionFaces, ComponentsPortsAndDescriptorsFollowEachType) {
    // Parameters do not have to follow component order: Waveshaper lists its mode selector first
    // among the components but second among the parameters. A selector with an empty label yields
    // the port name " Mod", while its descriptor is called "mode". Toggles and Clipper's "Mode"
    // selector have no parameter row, as they have no modulation port. Widths can be checked by
    // adding up: Stutter's 1.5 + 2 + 2 + 2 makes 7.5.
    const FaceCase cases[] = {
        {NodeType::Stutter, 7.5f, 2.5f,
         {{CK::toggle, "Sync", 0, 0, 1.5f, 2.5f},
          {CK::sync_knob, "Len", 1.5f, 0, 2, 2.5f},
          {CK::knob_int, "Rpts", 3.5f, 0, 2, 2.5f},
          {CK::knob, "Mix", 5.5f, 0, 2, 2.5f}},
         {{"Len", F, "Len Mod", 0.5f}, {"Rpts", I, "Rpts Mod", 1.5f}, {"Mix", F, "Mix Mod", 2.5f}}},
        {NodeType::BufferScrambler, 9, 5,
         {{CK::sync_knob, "Size", 0, 0, 2, 2.5f},
          {CK::knob_int, "Chunks", 2, 0, 2, 2.5f},
          {CK::knob, "Scatter", 4, 0, 2, 2.5f},
          {CK::toggle, "Sync", 0, 3, 2, 2},
          {CK::toggle, "Rev", 2, 3, 2, 2},
          {CK::toggle, "Freeze", 4, 3, 2, 2},
          {CK::slider, "Smth", 6.5f, 0, 1, 5},
          {CK::slider, "Mix", 8, 0, 1, 5}},
         {{"Size", F, "Size Mod", 0},
          {"Chunks", I, "Chunks Mod", 0.5f},
          {"Scatter", F, "Scatter Mod", 1.5f},
          {"Mix", F, "Mix Mod", 2.5f},
          {"Smooth", F, "Smooth Mod", 3}}},
        {NodeType::Waveshaper, 4, 3.5f,
         {{CK::drag_select, "", 0, 0, 4, 1}, {CK::knob, "Drive", 0, 1, 2, 2.5f}, {CK::knob, "Mix", 2, 1, 2, 2.5f}},
         {{"Drive", F, "Drive Mod", 0}, {"mode", I, " Mod", 0}, {"Mix", F, "Mix Mod", 0}}},
        {NodeType::Wavefolder, 6, 3,
         {{CK::knob, "Drive", 0, 0, 2, 3},
          {CK::drag_float, "Bias", 2.5f, 0, 3.5f, 1},
          {CK::drag_float, "Sym", 2.5f, 1, 3.5f, 1},
          {CK::drag_float, "Mix", 2.5f, 2, 3.5f, 1}},
         {{"Drive", F, "Drive Mod", 0}, {"Bias", F, "Bias Mod", 0}, {"Sym", F, "Sym Mod", 0}, {"Mix", F, "Mix Mod", 0}}},
        {NodeType::Clipper, 6, 4,
         {{CK::knob, "Drive", 0, 0, 2, 2.5f},
          {CK::knob, "Thresh", 2, 0, 2, 2.5f},
          {CK::knob, "Mix", 4, 0, 2, 2.5f},
          {CK::segment_selector, "Mode", 0, 2.75f, 6, 1.5f}},
         {{"Drive", F, "Drive Mod", 0}, {"Thresh", F, "Thresh Mod", 0}, {"Mix", F, "Mix Mod", 0}}},
        {NodeType::Sizzle, 4, 3.5f,
         {{CK::knob, "Drive", 0, 0, 2, 2.5f}, {CK::knob, "Tone", 2, 0, 2, 2.5f}, {CK::drag_float, "Mix", 0, 2.5f, 4, 1}},
         {{"Drive", F, "Drive Mod", 0}, {"Tone", F, "Tone Mod", 0}, {"Mix", F, "Mix Mod", 0}}},
        {NodeType::Bitcrusher, 6, 2.5f,
         {{CK::knob, "Bits", 0, 0, 2, 2.5f}, {CK::knob, "Rate", 2, 0, 2, 2.5f}, {CK::knob, "Mix", 4, 0, 2, 2.5f}},
         {{"Bits", F, "Bits Mod", 0}, {"Rate", F, "Rate Mod", 0}, {"Mix", F, "Mix Mod", 0}}},
        {NodeType::RingModulator, 4, 3,
         {{CK::knob, "Mix", 0, 0, 2, 2.5f}, {CK::knob, "Bias", 2, 0, 2, 2.5f}},
         {{"Mix", F, "Mix Mod", 0}, {"Bias", F, "Bias Mod", 0}}},
        {NodeType::Density, 6, 3,
         {{CK::knob, "Density", 0, 0, 2, 3},
          {CK::drag_float, "HP", 2.5f, 0, 3.5f, 1},
          {CK::drag_float, "Out", 2.5f, 1, 3.5f, 1},
          {CK::drag_float, "Mix", 2.5f, 2, 3.5f, 1}},
         {{"Density", F, "Density Mod", 0}, {"HP", F, "HP Mod", 0}, {"Out", F, "Out Mod", 0}, {"Mix", F, "Mix Mod", 0}}},
        {NodeType::IronOxide, 8, 2.5f,
         {{CK::knob, "Drive", 0, 0, 2, 2.5f},
          {CK::knob, "Speed", 2, 0, 2, 2.5f},
          {CK::knob, "Flutter", 4, 0, 2, 2.5f},
          {CK::knob, "Mix", 6, 0, 2, 2.5f}},
         {{"Drive", F, "Drive Mod", 0},
          {"Speed", F, "Speed Mod", 0},
          {"Flutter", F, "Flutter Mod", 0},
          {"Mix", F, "Mix Mod", 0}}},
        {NodeType::ToVinyl, 9, 3,
         {{CK::drag_float, "Mid HP", 4, 0, 5, 1},
          {CK::drag_float, "Side HP", 4, 1, 5, 1},
          {CK::drag_float, "De-Ess", 4, 2, 5, 1},
          {CK::knob, "Groove", 0, 0, 2, 3},
          {CK::knob, "Mix", 2, 0, 2, 3}},
         {{"Mid HP", F, "Mid HP Mod", 0},
          {"Side HP", F, "Side HP Mod", 0},
          {"De-Ess", F, "De-Ess Mod", 0},
          {"Groove", F, "Groove Mod", 0},
          {"Mix", F, "Mix Mod", 0}}},
        {NodeType::BussColors, 6, 3.5f,
         {{CK::drag_select, "", 0, 2.5f, 6, 1},
          {CK::knob, "Input", 0, 0, 2, 2.5f},
          {CK::knob, "Output", 2, 0, 2, 2.5f},
          {CK::knob, "Mix", 4, 0, 2, 2.5f}},
         {{"mode", I, " Mod", 0}, {"Input", F, "Input Mod", 0}, {"Output", F, "Output Mod", 0}, {"Mix", F, "Mix Mod", 0}}},
    };
    for (const FaceCase& c : cases) {
        SCOPED_TRACE(nodeTypeTagName(c.type));
        Face f(c.type);
        const gui::GUINode& face = f.face;
        EXPECT_EQ(face.width, c.width);
        EXPECT_EQ(face.height, c.height);

        // Stops the test on a different count, since the loop below indexes both lists with one
        // counter. The same holds for the port and parameter counts further down.
        ASSERT_EQ(face.components.size(), c.components.size());
        for (size_t i = 0; i < c.components.size(); ++i) {
            const Component& e = c.components[i];
            const gui::NodeComponent& got = face.components[i];
            SCOPED_TRACE(e.label);
            EXPECT_EQ(got.kind, e.kind);
            EXPECT_EQ(got.label, e.label);
            EXPECT_EQ(got.rect.x, e.x);
            EXPECT_EQ(got.rect.y, e.y);
            EXPECT_EQ(got.rect.width, e.w);
            EXPECT_EQ(got.rect.height, e.h);
            // Checks merely that something is bound; which parameter it is gets checked from the
            // parameter side below.
            EXPECT_NE(got.binding.target, nullptr);
        }

        // The static ports as the type declares them, then one hidden port per parameter.
        const NodeDef def = getNodeDef(c.type);
        ASSERT_EQ(face.ports.size(), def.ports.size() + c.params.size());
        // Declared ports come first, so their index on the face equals their index in the node
        // definition.
        for (size_t i = 0; i < def.ports.size(); ++i) {
            EXPECT_EQ(face.ports[i].name, def.ports[i].name);
            EXPECT_EQ(face.ports[i].position, def.ports[i].position);
            EXPECT_EQ(face.ports[i].is_output, def.ports[i].isOutput() ? 1 : 0);
        }
        ASSERT_EQ(face.params.size(), c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i) {
            const Param& e = c.params[i];
            const gui::ParamDescriptor& d = face.params[i];
            SCOPED_TRACE(e.label);
            EXPECT_EQ(d.label, e.label);
            EXPECT_EQ(d.kind, e.kind);
            EXPECT_EQ(d.has_mod_port, 1);
            // Three indices are followed in this loop, each checked before use: mod_port selects a
            // face port, that port's index selects a node input, and its component selects a face
            // component.
            ASSERT_LT(d.mod_port, face.ports.size());
            const gui::GUIPort& port = face.ports[d.mod_port];
            EXPECT_EQ(port.name, e.port);
            EXPECT_EQ(port.position, e.position);
            EXPECT_EQ(port.side, side_left);
            EXPECT_EQ(port.is_mod_port, 1);
            EXPECT_EQ(port.visible, 0) << "hidden until shown";
            // The port feeds the input the parameter reads, of that input's kind...
            EXPECT_EQ(hasModPort(d), 1);
            // The face's port and the node's parameter each store the input number. If they
            // differed, a cable drawn to the port would feed an input this parameter does not
            // read.
            EXPECT_EQ(port.index, modPortOf(d));
            ASSERT_LT(port.index, f.node.inputs.size());
            EXPECT_EQ(port.kind, f.node.inputs[port.index].kind);
            // An integer parameter needs an Integer input, and a float one a Control input.
            EXPECT_EQ(port.kind, kindByte(e.kind == I ? SignalKind::Integer : SignalKind::Control));
            // ...and belongs to the component that edits the parameter.
            ASSERT_LT(port.component, face.components.size());
            // Compares addresses, not labels, so "Smooth" is matched to the slider "Smth". For
            // Stutter's "Len" the component is a sync knob, and editedParam first steps through
            // its binding.
            EXPECT_EQ(editedParam(face.components[port.component]), d.param);
        }
    }
}

// A sync knob works on several fields through one binding. Comparing addresses shows that it
// points at this node's own data and not at a copy.
TEST(DistortionFaces, SyncKnobsReachTheLengthDivisionAndShownDivision) {
    {
        // The inner scope tears down the Stutter, with its pool and arena, before the second face
        // is built.
        Face f(NodeType::Stutter);
        auto& d = f.node.data<stutter::Data>();
        EXPECT_EQ(d.sync_knob_binding.value, &d.length);
        EXPECT_EQ(d.sync_knob_binding.division, &d.division);
        EXPECT_EQ(d.sync_knob_binding.sync, &d.sync);
        EXPECT_EQ(d.sync_knob_binding.shown_division, &d.shown_division);
        // Must hold before entry 7 is read on the next line.
        ASSERT_EQ(d.sync_knob_binding.division_options.size(), 13u);
        EXPECT_EQ(d.sync_knob_binding.division_options[7], "1/8");
        // Component 0 is the "Sync" toggle. It shares its flag with the knob's binding, so
        // switching it also changes how the knob behaves.
        EXPECT_EQ(f.face.components[0].binding.target, &d.sync);
    }
    Face f(NodeType::BufferScrambler);
    auto& d = f.node.data<buffer_scrambler::Data>();
    EXPECT_EQ(d.sync_knob_binding.value, &d.size);
    // The list ends with "1/16T", the entry that Delay's list reaches at its lowest index, so a
    // division number has meaning only together with its own list.
    EXPECT_EQ(d.sync_knob_binding.division_options.back(), "1/16T");
    // Components 3, 4 and 5 are the "Sync", "Rev" and "Freeze" toggles in the table above.
    // Reordering the face means changing these numbers as well.
    EXPECT_EQ(f.face.components[3].binding.target, &d.sync);
    EXPECT_EQ(f.face.components[4].binding.target, &d.reverse);
    EXPECT_EQ(f.face.components[5].binding.target, &d.freeze);
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general
