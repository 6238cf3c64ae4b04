#pragma once
// Checks the canvas record of an effect whose face is one widget per saved field: each
// component at its place, bound to the field its saved key names (found through the
// type's saved-field table, not through the node's code); the static ports, then one
// hidden modulation port per parameter in record order, tied to its component, of the
// parameter's kind (control, integer or gate); one inspector descriptor per parameter
// widget. A selector over a plain field has neither port nor descriptor. UI tests only.
#include <gtest/gtest.h>

#include <algorithm>

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/allocators.h"
#include "graph/core/long_buffer_sizes.h"
#include "graph/core/mod_param.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"
#include "support/pool_fixture.h"

namespace test_support {

struct ExpectedWidget {
    gui::ComponentKind kind;
    std::string_view label;
    std::string_view key;
    gui::ComponentRect rect;
    float drag_span = 0;
    uint8_t decimals = 0;
    bool show_value = false;  // a knob showing its value in place of its label
    bool centered = false;    // a knob drawing its arc from the centre
    std::vector<std::string_view> options = {};  // a segment selector's
};

inline void expectEffectFace(graph::NodeType type, float width, float height,
                             const std::vector<std::string_view>& static_ports,
                             const std::vector<ExpectedWidget>& widgets, bool with_mod_ports) {
    using namespace graph;
    SCOPED_TRACE(std::string(nodeTypeTagName(type)));
    gui::registerAllNodeGUIs();
    PoolFixture fixture;
    // Long buffers reserved as the Graph does when it reserves an id.
    const std::span<const uint64_t> sizes = longBufferSizes(type);
    fixture.pool.preallocateLongBuffers(1, sizes.data(), sizes.size());
    auto made = Node::init(1, type, fixture.arena(), fixture.pool);
    ASSERT_TRUE(made.has_value());
    Node node = *made;
    // Ended when the check returns, so its long buffers go back to the pool.
    struct Ender {
        Node& node;
        ~Ender() {
            if (node.deinit) node.deinit(node);
        }
    } ender{node};
    allocators::ArenaMemorySource memory;
    gui::GUINode gui_node;
    const SetupGUIFn setup = nodeSetupGUI(type);
    ASSERT_NE(setup, nullptr);
    ASSERT_TRUE(setup(memory, gui_node, node));
    EXPECT_EQ(gui_node.width, width);
    EXPECT_EQ(gui_node.height, height);

    const auto fields = nodeDataFields(type);
    char* record = static_cast<char*>(node.state) + nodeDataDesc(type).record_offset;
    auto fieldIndex = [&](std::string_view key) {
        for (size_t i = 0; i < fields.size(); ++i) {
            if (fields[i].name == key) return i;
        }
        ADD_FAILURE() << "no saved field " << key;
        return size_t(0);
    };

    // A widget over a plain field (an option index) rather than a parameter.
    auto isPlainField = [&](const ExpectedWidget& w) { return fields[fieldIndex(w.key)].kind != json::FieldKind::Param; };
    // A parameter's rank among the parameters of the record.
    auto paramRank = [&](std::string_view key) {
        size_t rank = 0;
        for (size_t i = 0; i < fieldIndex(key); ++i) rank += fields[i].kind == json::FieldKind::Param;
        return rank;
    };
    const size_t param_widgets =
        size_t(std::count_if(widgets.begin(), widgets.end(), [&](const ExpectedWidget& w) { return !isPlainField(w); }));
    ASSERT_GE(gui_node.components.size(), widgets.size());
    const size_t mod_ports = with_mod_ports ? param_widgets : 0;
    ASSERT_EQ(gui_node.ports.size(), static_ports.size() + mod_ports);
    ASSERT_EQ(gui_node.params.size(), param_widgets);
    size_t static_inputs = 0;
    for (size_t i = 0; i < static_ports.size(); ++i) {
        EXPECT_EQ(gui_node.ports[i].name, static_ports[i]);
        EXPECT_EQ(gui_node.ports[i].is_mod_port, 0);
        if (!gui_node.ports[i].is_output) ++static_inputs;
    }

    size_t descriptor = 0;
    for (size_t k = 0; k < widgets.size(); ++k) {
        const ExpectedWidget& w = widgets[k];
        SCOPED_TRACE(std::string(w.key));
        const gui::NodeComponent& c = gui_node.components[k];
        void* param = record + fields[fieldIndex(w.key)].offset;
        EXPECT_EQ(c.kind, w.kind);
        EXPECT_EQ(c.label, w.label);
        EXPECT_EQ(c.rect.x, w.rect.x);
        EXPECT_EQ(c.rect.y, w.rect.y);
        EXPECT_EQ(c.rect.width, w.rect.width);
        EXPECT_EQ(c.rect.height, w.rect.height);
        EXPECT_EQ(c.binding.target, param);
        if (isPlainField(w)) {
            EXPECT_EQ(c.binding.tag, gui::BindingTag::u32_field);
            EXPECT_EQ(std::vector<std::string_view>(c.config.options.begin(), c.config.options.end()), w.options);
            continue;
        }
        if (w.kind == gui::ComponentKind::knob) {
            EXPECT_EQ(c.config.show_value, w.show_value);
            EXPECT_EQ(c.config.centered, w.centered);
        }
        // The parameter's form decides its binding, descriptor and modulation kind.
        struct Form {
            gui::BindingTag tag;
            gui::ParamKind kind;
            SignalKind port_kind;
            uint8_t mod_port, has_mod_port;
        };
        auto formOf = [&]() -> Form {
            switch (fields[fieldIndex(w.key)].role) {
                case param_role::int_param: {
                    const auto& p = *static_cast<const ModIntParam*>(param);
                    return {gui::BindingTag::int_param, gui::ParamKind::Integer, SignalKind::Integer, p.mod_port,
                            p.has_mod_port};
                }
                case param_role::toggle: {
                    const auto& p = *static_cast<const ModToggle*>(param);
                    return {gui::BindingTag::bool_param, gui::ParamKind::Bool, SignalKind::Gate, p.mod_port,
                            p.has_mod_port};
                }
                default: {
                    const auto& p = *static_cast<const ModParam*>(param);
                    return {gui::BindingTag::float_param, gui::ParamKind::Float, SignalKind::Control, p.mod_port,
                            p.has_mod_port};
                }
            }
        };
        const Form form = formOf();
        EXPECT_EQ(c.binding.tag, form.tag);
        if (w.kind == gui::ComponentKind::drag_float) {
            const ModParam& p = *static_cast<const ModParam*>(param);
            EXPECT_EQ(c.config.min, p.min);
            EXPECT_EQ(c.config.max, p.max);
            EXPECT_EQ(c.config.default_value, p.default_value);
            EXPECT_EQ(c.config.drag_scale, w.drag_span);
            EXPECT_EQ(c.config.skew, 1.0f);
            EXPECT_EQ(c.config.decimals, w.decimals);
        }

        const gui::ParamDescriptor& d = gui_node.params[descriptor++];
        EXPECT_EQ(d.label, w.label.empty() ? w.key : w.label);
        EXPECT_EQ(d.param, param);
        EXPECT_EQ(d.kind, form.kind);
        if (!with_mod_ports) {
            EXPECT_EQ(d.has_mod_port, 0);
            continue;
        }
        // Modulation inputs follow the static inputs in record order.
        const size_t rank = paramRank(w.key);
        const size_t gui_port = static_ports.size() + rank;
        EXPECT_EQ(d.has_mod_port, 1);
        EXPECT_EQ(d.mod_port, gui_port);
        const gui::GUIPort& port = gui_node.ports[gui_port];
        EXPECT_EQ(port.name, std::string(w.label) + " Mod");
        EXPECT_EQ(port.is_mod_port, 1);
        EXPECT_EQ(port.component, k);
        EXPECT_EQ(port.index, static_inputs + rank);
        EXPECT_EQ(port.side, side_left);
        EXPECT_EQ(port.position, 0.0f);
        EXPECT_EQ(port.visible, 0) << "hidden until shown";
        EXPECT_EQ(port.kind, kindByte(form.port_kind));
        EXPECT_EQ(form.mod_port, static_inputs + rank);
        EXPECT_EQ(form.has_mod_port, 1);
        ASSERT_LT(static_inputs + rank, node.inputs.size());
        EXPECT_EQ(node.inputs[static_inputs + rank].signalKind(), form.port_kind);
    }
}

}  // namespace test_support
