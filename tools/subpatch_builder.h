#pragma once
// What the starter subpatch tools share: a patch made in an engine Graph, so every cable
// is checked as the program checks it, and saved as the subpatch library saves a
// subpatch: the nodes, their cables and layout inside one subpatch whose entry carries
// the container's face. Each tool adds its nodes at grid places naming a column and the
// order down it; write() spreads the columns so that no two faces overlap.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/allocators.h"
#include "base/paths.h"
#include "graph/core/commands.h"
#include "graph/core/graph.h"
#include "graph/core/mod_param.h"
#include "graph/nodes/subpatch/subpatch_records.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/saved/serialization.h"
#include "gui/nodes/gui_node.h"
#include "gui/nodes/node_guis.h"

namespace subpatch_builder {

using graph::NodeType;
namespace ser = graph::serialization;
namespace sp = graph::nodes::subpatch;

inline constexpr uint16_t subpatch_id = 1;

struct Patch {
    graph::CommandRing commands;
    graph::ResponseRing responses;
    graph::Graph graph;
    std::vector<uint16_t> ids;
    std::vector<ser::SerializedLayout> layout;
    ser::SerializedSubpatchEntry entry;
    std::string tool;  // names the messages
    bool failed = false;

    // A patch for the subpatch named `name`, made by the tool named `tool_name`.
    Patch(std::string_view tool_name, std::string_view name) : tool(tool_name) {
        entry.id = subpatch_id;
        entry.parent_id = 0;
        entry.name = name;
        graph::GraphConfig config;
        config.open_midi = false;
        config.max_nodes = 256;
        config.max_audio_buffers = config.max_control_buffers = config.max_gate_buffers = 400;
        config.max_integer_buffers = config.max_note_buffers = config.max_list_buffers = 400;
        if (!graph.init(&commands, &responses, config)) fail("the graph cannot be made");
    }
    ~Patch() { graph.deinit(); }

    void fail(const std::string& what) {
        std::fprintf(stderr, "%s: %s\n", tool.c_str(), what.c_str());
        failed = true;
    }

    graph::Node& node(uint16_t id) { return *graph.findNode(id); }

    // A node of `type` at grid (x, y) inside the subpatch.
    uint16_t add(NodeType type, float x, float y) {
        const uint16_t id = graph.reserveNodeId(type);
        if (id == 0 || !graph.createNode(id, type)) {
            fail("cannot make a " + std::string(graph::nodeTypeTagName(type)));
            return 0;
        }
        ids.push_back(id);
        layout.push_back({.node_id = id, .position = {x, y}, .subpatch_id = subpatch_id});
        return id;
    }

    // The saved field `key` of node `id`: a parameter's value, or a plain number.
    void set(uint16_t id, std::string_view key, double value) {
        graph::Node& n = node(id);
        const NodeType type = n.nodeType();
        char* record = static_cast<char*>(n.state) + graph::nodeDataDesc(type).record_offset;
        for (const json::FieldDesc& field : graph::nodeDataFields(type)) {
            if (field.name != key) continue;
            char* at = record + field.offset;
            if (field.kind == json::FieldKind::Param) {
                switch (field.role) {
                    case graph::param_role::float_param: reinterpret_cast<graph::ModParam*>(at)->value = float(value); return;
                    case graph::param_role::int_param:
                        reinterpret_cast<graph::ModIntParam*>(at)->value = int32_t(value);
                        return;
                    case graph::param_role::toggle: reinterpret_cast<graph::ModToggle*>(at)->value = value != 0; return;
                    default: break;
                }
            } else if (field.kind == json::FieldKind::U32 || field.kind == json::FieldKind::Enum) {
                const uint32_t v = uint32_t(value);
                std::memcpy(at, &v, sizeof v);
                return;
            } else if (field.kind == json::FieldKind::I32) {
                const int32_t v = int32_t(value);
                std::memcpy(at, &v, sizeof v);
                return;
            } else if (field.kind == json::FieldKind::Bool) {
                const bool v = value != 0;
                std::memcpy(at, &v, sizeof v);
                return;
            }
            fail("field " + std::string(key) + " of " + std::string(graph::nodeTypeTagName(type)) + " is not a number");
            return;
        }
        fail("no field " + std::string(key) + " in " + std::string(graph::nodeTypeTagName(type)));
    }

    // Element `index` of the saved table of parameters `key` of node `id`.
    void setAt(uint16_t id, std::string_view key, size_t index, double value) {
        graph::Node& n = node(id);
        char* record = static_cast<char*>(n.state) + graph::nodeDataDesc(n.nodeType()).record_offset;
        for (const json::FieldDesc& field : graph::nodeDataFields(n.nodeType())) {
            if (field.name != key || field.kind != json::FieldKind::Array || field.storage != json::FieldKind::Param ||
                field.role != graph::param_role::float_param || index >= field.count) {
                continue;
            }
            reinterpret_cast<graph::ModParam*>(record + field.offset + index * field.stride)->value = float(value);
            return;
        }
        fail("no table " + std::string(key) + " in " + std::string(graph::nodeTypeTagName(n.nodeType())));
    }

    // Output `name` of node `id`.
    uint8_t output(uint16_t id, std::string_view name) {
        const graph::NodeDef def = graph::getNodeDef(node(id).nodeType());
        uint8_t index = 0;
        for (const graph::PortDef& p : def.ports) {
            if (!p.isOutput()) continue;
            if (p.name == name) return index;
            ++index;
        }
        fail("no output " + std::string(name) + " on " + std::string(graph::nodeTypeTagName(node(id).nodeType())));
        return 0;
    }

    // Input `name` of node `id`: a port's name, or "<key> mod" for the modulation input of
    // the parameter saved under `key`.
    uint8_t input(uint16_t id, std::string_view name) {
        const graph::NodeDef def = graph::getNodeDef(node(id).nodeType());
        uint8_t index = 0;
        for (const graph::PortDef& p : def.ports) {
            if (p.isOutput()) continue;
            if (p.name == name) return index;
            ++index;
        }
        for (const graph::ParamDef& p : def.params) {
            if (!p.mod_input) continue;
            if (std::string(p.key) + " mod" == name) return index;
            ++index;
        }
        fail("no input " + std::string(name) + " on " + std::string(graph::nodeTypeTagName(node(id).nodeType())));
        return 0;
    }

    void cable(uint16_t from, uint8_t from_port, uint16_t to, uint8_t to_port) {
        if (failed) return;
        if (auto made = graph.connectPortsImpl(from, from_port, to, to_port, false); !made) {
            fail("cable " + std::string(graph::nodeTypeTagName(node(from).nodeType())) + " -> " +
                 std::string(graph::nodeTypeTagName(node(to).nodeType())) + ": " +
                 std::string(errorName(made.error())));
        }
    }
    void cable(uint16_t from, std::string_view out, uint16_t to, std::string_view in) {
        cable(from, output(from, out), to, input(to, in));
    }

    // A Random Clock at (x, y) firing every `min` to `max` seconds with gates of `gate` s.
    uint16_t randomClock(double min, double max, double gate, float x, float y) {
        const uint16_t id = add(NodeType::RandomClock, x, y);
        set(id, "min_time", min);
        set(id, "max_time", max);
        set(id, "gate_length", gate);
        return id;
    }

    // Shows the control of node `id` (its first component) on the container as `label`.
    void expose(uint16_t id, std::string_view label) {
        sp::ExposedParam& p = entry.exposed_params[entry.num_exposed++];
        p.source_node_id = id;
        p.component_index = 0;
        std::memcpy(p.label, label.data(), label.size());
        p.label_len = uint8_t(label.size());
    }

    // The Subpatch Out node at (x, y), the container's output `port`.
    uint16_t subpatchOutput(uint8_t port, float x, float y) {
        const uint16_t out = add(NodeType::SubpatchOutput, x, y);
        if (out == 0) return 0;
        sp::BoundaryData boundary;
        boundary.subpatch_id = subpatch_id;
        boundary.container_port_index = port;
        std::memcpy(static_cast<char*>(node(out).state) + graph::nodeDataDesc(NodeType::SubpatchOutput).record_offset,
                    &boundary, sizeof boundary);
        return out;
    }

    // Lays the nodes out and writes the subpatch file `path`; false (said) on failure.
    bool write(const char* path) {
        if (failed) return false;
        // Each node's face: its size for the layout, and its shown modulation ports (every
        // one that carries a cable, so each cable has two ends on the canvas).
        allocators::ArenaMemorySource memory;
        std::vector<std::array<float, 2>> sizes;
        for (ser::SerializedLayout& l : layout) {
            graph::Node& n = node(l.node_id);
            const graph::SetupGUIFn setup = graph::nodeSetupGUI(n.nodeType());
            gui::GUINode face;
            if (!setup || !setup(memory, face, n)) {
                fail("no face for " + std::string(graph::nodeTypeTagName(n.nodeType())));
                return false;
            }
            sizes.push_back({face.width, face.height});
            for (size_t i = 0; i < face.ports.size(); ++i) {
                const gui::GUIPort& port = face.ports[i];
                if (port.is_mod_port && !port.is_output && n.inputs[port.index].connection_count > 0) {
                    l.visible_mod_ports.push_back(char(uint8_t(i)));
                }
            }
        }
        spreadColumns(sizes);

        auto subgraph = ser::serializeSubgraph(graph, ids);
        if (!subgraph) {
            fail("cannot copy the patch");
            return false;
        }
        ser::SerializedGraphState state;
        state.version = ser::subpatch_file_version;
        state.stores = ser::StoreSections::empty;
        state.graph = std::move(*subgraph);
        state.graph.layout = layout;
        state.graph.subpatch_entries.push_back(entry);
        auto text = ser::encodeDocument(state);
        if (!text) {
            fail("cannot write the document");
            return false;
        }
        if (auto written = paths::writeFileAtomicAt(path, *text); !written) {
            fail(std::string("cannot write ") + path);
            return false;
        }
        std::printf("%s: %zu nodes, %zu cables, %u controls\n", path, state.graph.nodes.size(),
                    state.graph.connections.size(), unsigned(entry.num_exposed));
        return true;
    }

private:
    // The places given name columns and the order down each; the columns are spread by
    // the widest node in each and the nodes of a column pushed down by the ones above, so
    // no two faces (with room for their ports and titles) overlap.
    void spreadColumns(const std::vector<std::array<float, 2>>& sizes) {
        std::vector<float> columns;
        for (const ser::SerializedLayout& l : layout) columns.push_back(l.position[0]);
        std::sort(columns.begin(), columns.end());
        columns.erase(std::unique(columns.begin(), columns.end()), columns.end());
        std::vector<float> column_x(columns.size()), widest(columns.size(), 0);
        for (size_t k = 0; k < layout.size(); ++k) {
            const size_t c = size_t(std::lower_bound(columns.begin(), columns.end(), layout[k].position[0]) - columns.begin());
            widest[c] = std::max(widest[c], sizes[k][0]);
        }
        for (size_t c = 1; c < columns.size(); ++c) column_x[c] = column_x[c - 1] + widest[c - 1] + 3;
        std::vector<size_t> order(layout.size());
        for (size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return std::pair(layout[a].position[0], layout[a].position[1]) <
                   std::pair(layout[b].position[0], layout[b].position[1]);
        });
        float column = -1, next_y = 0;
        for (const size_t k : order) {
            ser::SerializedLayout& l = layout[k];
            if (l.position[0] != column) {
                column = l.position[0];
                next_y = -1e9f;
            }
            const size_t c = size_t(std::lower_bound(columns.begin(), columns.end(), column) - columns.begin());
            const float y = std::max(l.position[1], next_y);
            next_y = y + sizes[k][1] + 2;
            l.position = {column_x[c], y};
        }
    }
};

}  // namespace subpatch_builder
