/*
 * Keeps three views of a subpatch in agreement: its entry in the project's table, its container
 * node in the engine, and the canvas records of the container and the nodes inside. The lookups
 * translate between container ports and inner nodes, using port numbers that rebuildContainerGUI
 * hands out. Changes to the exposed controls mark the container dirty, then rebuild its face and
 * the cable list under the graph lock. Creating a subpatch records each step, so that a failure
 * can be undone in reverse. Cables run between inner nodes and boundary nodes; the container
 * itself only stands for them.
 */
#include "gui/project/subpatch_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <set>

#include "base/allocators.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/subpatch/subpatch_nodes.h"
#include "gui/project/project_state.h"

namespace gui::subpatch_manager {

namespace log = graph::message_log;
using graph::NodeType;
using graph::nodes::subpatch::BoundaryData;
using graph::nodes::subpatch::max_exposed;

namespace {

using LockScope = graph::GraphLockScope;

// Null without a graph, so the helpers built on this need no check of their own.
graph::Node* liveNode(const ProjectState& gui, uint16_t id) { return gui.graph ? gui.graph->findNode(id) : nullptr; }

std::optional<NodeType> liveType(const ProjectState& gui, uint16_t id) {
    const graph::Node* node = liveNode(gui, id);
    if (!node) return std::nullopt;
    return node->nodeType();
}

// Points into the engine's node, so a write through it changes the live state even though the
// project is passed as const.
BoundaryData* boundaryData(const ProjectState& gui, uint16_t id) {
    graph::Node* node = liveNode(gui, id);
    if (!node || !graph::nodes::subpatch::isBoundary(node->nodeType()) || !node->state) return nullptr;
    return &node->data<BoundaryData>();
}

// The parameter descriptor of `gui_node` that drives what `component` is bound to (a
// modulatable float, integer or toggle, matched by record and kind).
const ParamDescriptor* descriptorFor(const GUINode& gui_node, const NodeComponent& component) {
    ParamKind kind;
    switch (component.binding.tag) {
    case BindingTag::float_param: kind = ParamKind::Float; break;
    case BindingTag::int_param: kind = ParamKind::Integer; break;
    case BindingTag::bool_param: kind = ParamKind::Bool; break;
    default: return nullptr;
    }
    // A null target is refused here, since it would otherwise match a descriptor whose own record
    // is null.
    if (!component.binding.target) return nullptr;
    for (const ParamDescriptor& d : gui_node.params) {
        if (d.kind == kind && d.param == component.binding.target) return &d;
    }
    return nullptr;
}

// The engine input behind a descriptor's modulation port, if it has one.
std::optional<uint8_t> modInputOf(const GUINode& gui_node, const ParamDescriptor* d) {
    // `mod_port` is a position in the canvas port list; the value returned is the engine's input
    // number stored there, and the two may differ.
    if (!d || !d->has_mod_port || d->mod_port >= gui_node.ports.size()) return std::nullopt;
    return gui_node.ports[d->mod_port].index;
}

// The exposed control's inner node record and component, when both still exist.
struct ExposedSource {
    // Both point into the canvas record's data and go stale once that record is replaced or
    // erased.
    const GUINode* gui_node = nullptr;
    const NodeComponent* component = nullptr;
};
std::optional<ExposedSource> sourceOf(const ProjectState& gui, const ExposedParam& exposed) {
    // The id comes from the container's stored slot, so 0 and ids beyond the graph's size are
    // turned away before the node lookup.
    if (exposed.source_node_id == 0 || !gui.graph || exposed.source_node_id >= gui.graph->maxNodes()) return std::nullopt;
    if (!liveNode(gui, exposed.source_node_id)) return std::nullopt;
    const GUINode* gui_node = gui.gui_nodes.find(exposed.source_node_id);
    if (!gui_node || exposed.component_index >= gui_node->components.size()) return std::nullopt;
    return ExposedSource{gui_node, &gui_node->components[exposed.component_index]};
}

}  // namespace

// --- Lookups -------------------------------------------------------------------------

const SubpatchEntry* findEntry(const ProjectState& gui, uint16_t id) {
    const auto it = gui.subpatches.find(id);
    return it == gui.subpatches.end() ? nullptr : &it->second;
}

std::optional<uint16_t> findContainer(const ProjectState& gui, uint16_t id) {
    // Id 0 is the top level, which has no container. It would also match containers that still
    // wait for their subpatch id.
    if (!gui.graph || id == 0) return std::nullopt;
    // Containers with a canvas record first: their slots were filled before the engine's
    // answer was taken (or by this thread), so they are read without the lock. The lowest
    // id wins, as in the slot order.
    std::optional<uint16_t> found;
    for (const auto& [node_id, record] : gui.gui_nodes) {
        const ContainerData* data = containerData(gui, node_id);
        if (data && data->subpatch_id == id && (!found || node_id < *found)) found = node_id;
    }
    if (found) return found;
    // One without a record yet (being made on this thread): every slot, under the graph
    // lock, since the engine's command drain may be filling a slot meanwhile.
    const graph::GraphLockScope lock(*gui.graph);
    // deleteSubpatch can get here with the graph lock already held, so this code relies on lock
    // scopes nesting on one thread.
    const uint32_t end = std::min<uint32_t>(gui.graph->nextNodeId(), gui.graph->maxNodes());
    for (uint32_t n = 1; n < end; ++n) {
        const ContainerData* data = containerData(gui, uint16_t(n));
        if (data && data->subpatch_id == id) return uint16_t(n);
    }
    return std::nullopt;
}

// This is the test for a container used throughout: null for a missing node, another type, or a
// node without state. The pointer is good only as long as the node lives.
ContainerData* containerData(const ProjectState& gui, uint16_t container_id) {
    graph::Node* node = liveNode(gui, container_id);
    if (!node || node->nodeType() != NodeType::SubpatchContainer || !node->state) return nullptr;
    return &node->data<ContainerData>();
}

// Climbs from the view through its parents, adds the top level and reverses. View 3 inside 2
// inside the top level gives 3, 2, 0 and then 0, 2, 3. The result starts with 0 in all cases.
std::vector<uint16_t> viewPath(const ProjectState& gui, uint16_t view) {
    std::vector<uint16_t> chain;
    std::set<uint16_t> seen;
    for (uint16_t v = view; v != 0;) {
        const SubpatchEntry* entry = findEntry(gui, v);
        if (!entry || !seen.insert(v).second) {
            // An unknown view or a loop: the path starts over from the top level.
            chain.clear();
            break;
        }
        chain.push_back(v);
        v = entry->parent_id;
    }
    chain.push_back(0);
    std::reverse(chain.begin(), chain.end());
    return chain;
}

// Maps an inner port to the face. A boundary node carries its container port number itself; for
// another node the exposed controls are searched for one whose modulation input is this port. Both
// numbers are those of the last rebuildContainerGUI or of the subpatch's creation.
std::optional<BoundaryPort> resolveBoundaryToContainer(const ProjectState& gui, uint16_t node_id, uint8_t port) {
    if (const BoundaryData* b = boundaryData(gui, node_id); b && b->subpatch_id != 0) {
        const auto container = findContainer(gui, b->subpatch_id);
        // A boundary node that names a subpatch without a container ends the search; it is not
        // tried as an exposed control.
        if (!container) return std::nullopt;
        return BoundaryPort{*container, b->container_port_index};
    }
    const GUINode* gui_node = gui.gui_nodes.find(node_id);
    if (!gui_node || gui_node->subpatch_id == 0 || gui_node->params.empty()) return std::nullopt;
    const auto container = findContainer(gui, gui_node->subpatch_id);
    const ContainerData* data = container ? containerData(gui, *container) : nullptr;
    if (!data) return std::nullopt;
    for (uint8_t s = 0; s < data->exposedCount(); ++s) {
        const ExposedParam& e = data->exposed_params[s];
        if (e.source_node_id != node_id || e.component_index >= gui_node->components.size()) continue;
        const auto input = modInputOf(*gui_node, descriptorFor(*gui_node, gui_node->components[e.component_index]));
        if (input && *input == port) return BoundaryPort{*container, e.container_mod_port_index};
    }
    return std::nullopt;
}

// The reverse of resolveBoundaryToContainer. Container ports are numbered inputs first, then
// outputs, then modulation ports: with 2 inputs and 1 output, ports 0 and 1 are inputs, 2 is the
// output, and 3 onwards are modulation ports.
std::optional<BoundaryPort> resolveContainerToBoundary(const ProjectState& gui, uint16_t container_id, uint8_t port,
                                                       bool is_output) {
    const ContainerData* data = containerData(gui, container_id);
    if (!data || !gui.graph) return std::nullopt;
    const uint32_t boundary_ports = uint32_t(data->num_inputs) + data->num_outputs;
    if (port < boundary_ports || is_output) {
        const NodeType wanted = is_output ? NodeType::SubpatchOutput : NodeType::SubpatchInput;
        const uint32_t end = std::min<uint32_t>(gui.graph->nextNodeId(), gui.graph->maxNodes());
        for (uint32_t n = 1; n < end; ++n) {
            const graph::Node* node = liveNode(gui, uint16_t(n));
            if (!node || node->nodeType() != wanted) continue;
            const BoundaryData& b = node->data<BoundaryData>();
            // A boundary node is always addressed at its port 0; which container port it stands
            // for is kept in its state.
            if (b.subpatch_id == data->subpatch_id && b.container_port_index == port) return BoundaryPort{uint16_t(n), 0};
        }
        return std::nullopt;
    }
    // What remains is the position among the modulation ports. With 2 inputs and 1 output, port 4
    // gives 1, the second exposed control that has a modulation input.
    uint32_t m = port - boundary_ports;
    for (uint8_t s = 0; s < data->exposedCount(); ++s) {
        const auto source = sourceOf(gui, data->exposed_params[s]);
        // Controls without a source or a modulation input are not counted. rebuildContainerGUI
        // numbers by the same rule, and the two must stay alike or cables would land on the wrong
        // control.
        if (!source) continue;
        const auto input = modInputOf(*source->gui_node, descriptorFor(*source->gui_node, *source->component));
        if (!input) continue;
        if (m == 0) return BoundaryPort{data->exposed_params[s].source_node_id, *input};
        --m;
    }
    return std::nullopt;
}

// Searches the face of subpatch `id`. A view without a container, the top level included, has no
// slots and gives none.
std::optional<uint8_t> exposedSlot(const ProjectState& gui, uint16_t id, uint16_t node_id, uint8_t component_index) {
    const auto container = findContainer(gui, id);
    const ContainerData* data = container ? containerData(gui, *container) : nullptr;
    if (!data) return std::nullopt;
    for (uint8_t s = 0; s < data->exposedCount(); ++s) {
        const ExposedParam& e = data->exposed_params[s];
        if (e.source_node_id == node_id && e.component_index == component_index) return s;
    }
    return std::nullopt;
}

// Prefers the inner control's own label, then the node type's display name. "?" stands in when the
// node or component is gone.
std::string_view defaultLabelForExposed(const ProjectState& gui, const ExposedParam& exposed) {
    const GUINode* gui_node = gui.gui_nodes.find(exposed.source_node_id);
    if (!gui_node || exposed.component_index >= gui_node->components.size()) return "?";
    const std::string_view label = gui_node->components[exposed.component_index].label;
    if (!label.empty()) return label;
    if (gui.graph && exposed.source_node_id < gui.graph->maxNodes()) {
        if (const graph::Node* node = liveNode(gui, exposed.source_node_id))
            return graph::getNodeDisplayName(node->nodeType());  // a constant: nothing to free
    }
    return "?";
}

// --- The face ------------------------------------------------------------------------

void rebuildContainerGUI(ProjectState& gui, uint16_t id) {
    // Works in two stages. Numbering the boundary nodes and closing gaps among the exposed
    // controls happens on each call; a new canvas record is made only if the container is dirty or
    // a control was dropped. The callers hold the graph lock, since engine node state is written
    // from the first stage on.
    const auto container = findContainer(gui, id);
    if (!container) return;
    ContainerData& data = *containerData(gui, *container);

    // Ports are remembered in fixed tables for the second stage. Ones beyond the table size are
    // still counted and numbered, but get no remembered kind or place. A place of -1 means none is
    // stored.
    std::array<uint8_t, face_table_size> in_kind{}, out_kind{};
    std::array<float, face_table_size> in_pos{}, out_pos{}, mod_pos{};
    std::array<bool, face_table_size> mod_shown{};
    std::array<uint8_t, face_table_size> mod_control{};
    in_kind.fill(uint8_t(graph::SignalKind::Generic));
    out_kind.fill(uint8_t(graph::SignalKind::Generic));
    in_pos.fill(-1.0f);
    out_pos.fill(-1.0f);
    mod_pos.fill(-1.0f);

    // Number the boundary nodes of the view in the canvas table's order.
    uint32_t i = 0, o = 0;
    for (auto& [node_id, record] : gui.gui_nodes) {
        if (record.subpatch_id != id) continue;
        graph::Node* node = liveNode(gui, node_id);
        if (!node || !graph::nodes::subpatch::isBoundary(node->nodeType())) continue;
        BoundaryData& b = node->data<BoundaryData>();
        // Being in the view is what makes a boundary node part of the subpatch, so a node that was
        // just placed is adopted here.
        b.subpatch_id = id;
        if (node->nodeType() == NodeType::SubpatchInput) {
            b.container_port_index = uint8_t(i);
            if (i < face_table_size) {
                in_kind[i] = node->inputs[0].loadKind() & 0x0F;
                in_pos[i] = b.container_grid_pos;
            }
            ++i;
        } else {
            b.container_port_index = uint8_t(o);
            if (o < face_table_size) {
                out_kind[o] = node->outputs[0].loadKind() & 0x0F;
                out_pos[o] = b.container_grid_pos;
            }
            ++o;
        }
    }
    // Outputs follow the inputs, but the number of inputs is known only after the first walk. With
    // 2 inputs, outputs numbered 0 and 1 now become 2 and 3.
    for (auto& [node_id, record] : gui.gui_nodes) {
        if (record.subpatch_id != id) continue;
        const graph::Node* node = liveNode(gui, node_id);
        if (!node || node->nodeType() != NodeType::SubpatchOutput) continue;
        BoundaryData& b = node->data<BoundaryData>();
        if (b.subpatch_id == id) b.container_port_index = uint8_t(b.container_port_index + i);
    }

    // Keep the exposed controls whose inner node and component still exist.
    struct FaceControl {
        uint8_t slot = 0;
        // A copy, so the rectangle and label given to the face control do not touch the inner
        // node's record.
        NodeComponent component;
        ComponentRect rect;
        bool mod_is_integer = false;
    };
    std::vector<FaceControl> controls;
    // Forces a new face even when nobody marked the container dirty.
    bool dropped = false;
    uint32_t mods = 0;
    uint8_t kept = 0;
    const uint8_t count = data.exposedCount();
    // A stored count that exposedCount() does not confirm is corrected below, which counts as a
    // change.
    if (data.num_exposed != count) dropped = true;
    for (uint8_t s = 0; s < count; ++s) {
        const ExposedParam& e = data.exposed_params[s];
        const auto source = sourceOf(gui, e);
        if (!source) {
            dropped = true;
            continue;
        }
        // `kept` never runs ahead of `s`, so the copy cannot overwrite a slot still to be read. If
        // slot 1 of 0, 1, 2 lost its node, slot 2 is copied into 1 and `kept` ends at 2.
        if (kept != s) data.exposed_params[kept] = e;  // later slots move down
        ExposedParam& slot = data.exposed_params[kept];
        FaceControl control{kept, *source->component, {}, false};
        const ParamDescriptor* d = descriptorFor(*source->gui_node, *source->component);
        // A result here also means `d` is not null, which the read of its kind below relies on.
        if (modInputOf(*source->gui_node, d)) {
            if (mods < face_table_size) {
                mod_pos[mods] = facePlace(slot.container_mod_grid_pos);
                mod_shown[mods] = slot.container_mod_visible;
                mod_control[mods] = uint8_t(controls.size());
            }
            // Modulation ports follow inputs and outputs: 2 inputs and 1 output make the first one
            // port 3.
            slot.container_mod_port_index = uint8_t(i + o + mods);
            control.mod_is_integer = d->kind == ParamKind::Integer;
            ++mods;
        }
        controls.push_back(control);
        ++kept;
    }
    // Clears the slots left over at the end, so that no removed control or second copy stays
    // behind `num_exposed`.
    for (uint8_t s = kept; s < count; ++s) data.exposed_params[s] = ExposedParam{};

    // The numbers written above stand, but the canvas record is left alone. Code that changes the
    // boundary nodes or the slots therefore sets `dirty` before it calls.
    if (!data.dirty && !dropped) return;
    data.dirty = false;
    // Stored before createGUINode is handed this node. resolveContainerToBoundary uses the same
    // counts to tell where the modulation ports begin.
    data.num_inputs = uint8_t(i);
    data.num_outputs = uint8_t(o);
    data.num_mod_controls = uint8_t(mods);
    data.num_exposed = kept;

    GUINode* old = gui.gui_nodes.find(*container);
    if (!old) return;
    auto fresh = createGUINode(*liveNode(gui, *container), old->position);
    if (!fresh) return;
    // The size of the fresh record; the controls can enlarge the face but not shrink it below
    // this.
    const float setup_width = fresh->width, setup_height = fresh->height;

    // The engine's port number decides which table a port is looked up in, not its position in the
    // list.
    for (GUIPort& port : fresh->ports) {
        const uint32_t number = port.index;
        if (port.is_mod_port && number >= i + o) {
            const uint32_t m = number - i - o;
            if (m < mods && m < face_table_size) {
                ExposedParam& slot = data.exposed_params[controls[mod_control[m]].slot];
                // A stored place wins. Otherwise the port gets its number plus a half, 2.5 for the
                // third, and this is written back to the slot so that later rebuilds keep it.
                if (mod_pos[m] >= 0) {
                    port.position = mod_pos[m];
                } else {
                    port.position = float(m) + 0.5f;
                    slot.container_mod_grid_pos = port.position;
                }
                port.visible = mod_shown[m] ? 1 : 0;
                port.component = mod_control[m];  // the face control it drives
                port.kind = uint8_t(controls[mod_control[m]].mod_is_integer ? graph::SignalKind::Integer
                                                                            : graph::SignalKind::Control);
            }
        } else if (port.is_output && number >= i && number - i < face_table_size) {
            // Output numbers start after the inputs, so with 2 inputs port 3 is output 1. The test
            // that `number` is at least `i` comes first, as the unsigned difference would wrap.
            // Without a stored place the fresh record's position stays.
            if (out_pos[number - i] >= 0) port.position = out_pos[number - i];
            port.kind = out_kind[number - i];
        } else if (!port.is_output && number < face_table_size) {
            if (in_pos[number] >= 0) port.position = in_pos[number];
            port.kind = in_kind[number];
        }
    }

    float width = setup_width, height = setup_height;
    if (!controls.empty()) {
        // Taken from the general memory source, the one the fresh record's own list is returned to
        // below. If there is no memory, the fresh record is freed and the old face stays on the
        // canvas.
        auto* list = allocators::general_memory_source.allocateArray<NodeComponent>(controls.size());
        if (!list) {
            freeGUINode(allocators::general_memory_source, *fresh);
            return;
        }
        // Placement in grid units from the face's top-left corner.
        const float y0 = (i == 0 && o == 0) ? 0.5f : 2.0f * float(std::max(i, o)) + 3.0f;
        struct Rect {
            float x, y, w, h;
        };
        std::vector<Rect> occupied;
        // Placement starts at y0: 0.5 without boundary ports, otherwise below the longer port
        // column. Two inputs and three outputs give 2 * 3 + 3 = 9.
        float bottom = y0, right = 0;
        // Width and height fall back separately to the component's own size when the stored one is
        // not usable.
        const auto sizeOf = [](const ExposedParam& e, const NodeComponent& c) {
            const float w = facePlace(e.container_w), h = facePlace(e.container_h);
            return std::array<float, 2>{w >= 0 ? w : c.rect.width, h >= 0 ? h : c.rect.height};
        };
        // A control has a stored place when both coordinates are usable.
        const auto placed = [](const ExposedParam& e) {
            return facePlace(e.container_x) >= 0 && facePlace(e.container_y) >= 0;
        };
        // Controls with a stored place are entered first, so that the new ones can be fitted
        // around them whatever their slot order.
        for (const FaceControl& c : controls) {
            const ExposedParam& e = data.exposed_params[c.slot];
            if (placed(e)) {
                const auto [w, h] = sizeOf(e, c.component);
                bottom = std::max(bottom, e.container_y + h);
                right = std::max(right, e.container_x + w);
                if (occupied.size() < face_table_size) occupied.push_back({e.container_x, e.container_y, w, h});
            }
        }
        // The width that new controls must fit in: the user's override if set, else the right edge
        // of the placed controls, but at least 10.
        const float packing = data.override_width >= 0 ? float(data.override_width) : std::max(right, 10.0f);
        const auto overlaps = [&](float x, float y, float w, float h) {
            return std::any_of(occupied.begin(), occupied.end(), [&](const Rect& r) {
                // All four comparisons are strict, so controls that merely touch do not overlap:
                // one ending at x 4.5 leaves room for the next at 4.5.
                return x + w > r.x && x < r.x + r.w && y < r.y + r.h && y + h > r.y;
            });
        };
        for (const FaceControl& c : controls) {
            ExposedParam& e = data.exposed_params[c.slot];
            const auto [w, h] = sizeOf(e, c.component);
            if (placed(e)) continue;
            // The place below everything, kept when the control is too wide or the search finds no
            // gap.
            float x = 1.0f, y = bottom + 0.5f;
            // The search starts at x 0.5, so a control of width 10 on a face of width 10 could not
            // fit there: 10.5 exceeds 10.
            if (w + 0.5f > packing) {
                // wider than the face: below everything
            } else if (occupied.empty()) {
                x = 0.5f;
                y = y0;
            } else {
                bool found = false;
                // Takes the first gap, left to right and then down, in steps of half a unit over
                // 200 rows, or 100 units. With a 4 by 2 control at (0.5, 0.5), y0 0.5 and a face
                // 10 wide, another of that size is refused up to x 4.0 and lands at (4.5, 0.5), as
                // 8.5 still fits.
                for (int row = 0; row < 200 && !found; ++row) {
                    const float ty = y0 + 0.5f * float(row);
                    for (float tx = 0.5f; tx + w <= packing; tx += 0.5f) {
                        if (!overlaps(tx, ty, w, h)) {
                            x = tx;
                            y = ty;
                            found = true;
                            break;
                        }
                    }
                }
            }
            // Written back to the slot, so the control counts as placed from now on and does not
            // move when others come or go.
            e.container_x = x;
            e.container_y = y;
            e.container_w = w;
            e.container_h = h;
            bottom = std::max(bottom, y + h);
            if (occupied.size() < face_table_size) occupied.push_back({x, y, w, h});
        }
        float extent_x = 0, extent_y = 0;
        for (size_t k = 0; k < controls.size(); ++k) {
            const ExposedParam& e = data.exposed_params[controls[k].slot];
            const auto [w, h] = sizeOf(e, controls[k].component);
            // Constructs the element in place in the allocated array.
            NodeComponent* component = new (&list[k]) NodeComponent(controls[k].component);
            component->rect = {e.container_x, e.container_y, w, h};
            // A label of its own is a view into the slot's bytes, not a copy. When slots move, the
            // old face's labels show the wrong bytes until a new face is made, which is why
            // addExposed and removeExposedAt rebuild at once.
            if (!e.show_label) component->label = {};
            else if (e.label_len != 0)
                component->label = std::string_view(e.label, std::min<size_t>(e.label_len, sizeof e.label));
            else component->label = defaultLabelForExposed(gui, e);
            extent_x = std::max(extent_x, e.container_x + w);
            extent_y = std::max(extent_y, e.container_y + h);
        }
        // The list that came with the fresh record is released before the face's own list takes
        // its place.
        if (!fresh->components.empty()) allocators::general_memory_source.free(fresh->components.data());
        fresh->components = std::span<NodeComponent>(list, controls.size());
        // The controls' extent is rounded up with a margin: 8.5 across gives ceil(9.5) = 10, and
        // 2.5 down gives ceil(4.5) = 5. Neither side goes below 5 or the initial size.
        width = std::max({width, std::ceil(extent_x + 1.0f), 5.0f});
        height = std::max({height, std::ceil(extent_y + 2.0f), 5.0f});
    }
    // An override replaces the computed size even where the controls need more, but it is raised
    // to 5: an override of 3 gives 5.
    if (data.override_width >= 0) width = std::max(float(data.override_width), 5.0f);
    if (data.override_height >= 0) height = std::max(float(data.override_height), 5.0f);
    fresh->width = width;
    fresh->height = height;
    // The fresh record knows only its position, so view and hidden state are carried over. This
    // must come before the insert, after which `old` no longer describes a usable record.
    fresh->subpatch_id = old->subpatch_id;
    fresh->hidden = old->hidden;
    gui.gui_nodes.insert(std::move(*fresh));  // frees the old record's arrays
}

// Appends the control as the last slot. A control already exposed, a full face or a view without a
// container leaves everything unchanged, without a report.
void addExposed(ProjectState& gui, uint16_t id, uint16_t source_node_id, uint8_t component_index, std::string_view label) {
    const auto container = findContainer(gui, id);
    if (!container || !gui.graph) return;
    ContainerData& data = *containerData(gui, *container);
    if (exposedSlot(gui, id, source_node_id, component_index)) return;
    const uint8_t count = data.exposedCount();
    if (count >= max_exposed) return;
    ExposedParam& slot = data.exposed_params[count];
    // Reset first, so the new control starts with defaults and the rebuild finds it a free place.
    slot = ExposedParam{};
    slot.source_node_id = source_node_id;
    slot.component_index = component_index;
    // A longer label is cut to the slot's size. There is no terminator; the length kept beside it
    // marks the end.
    const size_t n = std::min(label.size(), sizeof slot.label);
    std::memcpy(slot.label, label.data(), n);
    slot.label_len = uint8_t(n);
    data.num_exposed = uint8_t(count + 1);
    // Set before the rebuild, which would otherwise keep the old face without the new control.
    data.dirty = true;
    LockScope lock(*gui.graph);
    rebuildContainerGUI(gui, id);
    gui.rebuildGuiEdges();
}

// Takes a slot number, not a node. A slot past the end is ignored, so a number remembered by an
// open menu can be passed even if the face has shrunk.
void removeExposedAt(ProjectState& gui, uint16_t id, uint8_t slot) {
    const auto container = findContainer(gui, id);
    if (!container || !gui.graph) return;
    ContainerData& data = *containerData(gui, *container);
    const uint8_t count = data.exposedCount();
    if (slot >= count) return;
    // Closes the gap so that slots stay contiguous. Removing slot 1 of 4 copies 2 to 1 and 3 to 2;
    // slot 3 is then reset and the count becomes 3.
    for (uint8_t s = slot; s + 1 < count; ++s) data.exposed_params[s] = data.exposed_params[s + 1];
    data.exposed_params[count - 1] = ExposedParam{};
    data.num_exposed = uint8_t(count - 1);
    data.dirty = true;
    LockScope lock(*gui.graph);
    rebuildContainerGUI(gui, id);
    gui.rebuildGuiEdges();
}

// --- Views ---------------------------------------------------------------------------

void navigateToView(ProjectState& gui, uint16_t target) {
    gui.selection.clear();
    gui.selection_rect = {};
    const uint16_t previous = gui.container;
    // An unknown target leaves the shown view as it is.
    if (target == 0) gui.container = 0;
    else if (findEntry(gui, target)) gui.container = target;
    // Faces are brought up to date when their view is left. Leaving the top level or staying put
    // leaves none behind, so nothing needs a rebuild.
    if (previous == 0 || previous == target || !gui.graph) return;
    LockScope lock(*gui.graph);
    // Walk up from the view left; each view is rebuilt at most once, so a parent chain
    // that loops ends.
    std::set<uint16_t> seen;
    // With 3 inside 2 inside 1, going from 3 to 1 rebuilds the faces of 3 and 2 and stops at 1;
    // going to the top level rebuilds 1 as well.
    for (uint16_t v = previous; v != 0 && v != target && seen.insert(v).second;) {
        rebuildContainerGUI(gui, v);
        const SubpatchEntry* entry = findEntry(gui, v);
        if (!entry) break;
        v = entry->parent_id;
    }
    gui.rebuildGuiEdges();
}

// A shown view without an entry has no known parent, so it leads to the top level.
void goUp(ProjectState& gui) {
    if (gui.container == 0) return;
    const SubpatchEntry* entry = findEntry(gui, gui.container);
    navigateToView(gui, entry ? entry->parent_id : 0);
}

namespace {

// Deletes from the inside out: nested subpatches, this view's nodes, its container, and last its
// entry. `deleting` is shared by the whole recursion and ends up holding each subpatch id visited.
void deleteSubpatchInner(ProjectState& gui, uint16_t id, std::set<uint16_t>& deleting) {
    if (!deleting.insert(id).second) return;  // a view nested in itself
    std::vector<uint16_t> nodes, nested;
    // Ids are gathered first, because the recursion and the loop below erase from the map walked
    // here.
    for (const auto& [node_id, record] : gui.gui_nodes) {
        if (record.subpatch_id != id) continue;
        nodes.push_back(node_id);
        if (const ContainerData* data = containerData(gui, node_id); data && data->subpatch_id != 0)
            nested.push_back(data->subpatch_id);
    }
    for (uint16_t inner : nested) deleteSubpatchInner(gui, inner, deleting);
    for (uint16_t node_id : nodes) {
        // A nested container was already removed by its own recursion, so the engine is asked only
        // for nodes that still exist.
        if (liveNode(gui, node_id)) gui.graph->removeNode(node_id);
        gui.gui_nodes.erase(node_id);
        gui.selection.remove(node_id);
    }
    // This container lies in the parent view, so the loop over this view's nodes did not reach it.
    if (const auto container = findContainer(gui, id)) {
        gui.graph->removeNode(*container);
        gui.gui_nodes.erase(*container);
        gui.selection.remove(*container);
    }
    gui.subpatches.erase(id);
}

}  // namespace

// One lock covers the whole recursion, so the engine does not see a half-deleted subpatch between
// two removals.
void deleteSubpatch(ProjectState& gui, uint16_t id) {
    if (!gui.graph) return;
    LockScope lock(*gui.graph);
    std::set<uint16_t> deleting;
    deleteSubpatchInner(gui, id, deleting);
    // If the shown view was among those deleted, at any depth, the canvas falls back to the top
    // level.
    if (gui.container != 0 && deleting.count(gui.container)) gui.container = 0;
}

// --- Creating a subpatch -------------------------------------------------------------

namespace {

// A cable with one end in the selection; `is_input` is true when it enters from outside.
struct CrossingEdge {
    graph::Edge edge;
    bool is_input = false;
};

// What a creation did, so that a failure can take it all back.
struct Undo {
    ProjectState& gui;
    // 0 means no entry was added yet, so rollBack erases none.
    uint16_t entry_id = 0;
    std::vector<uint16_t> made;  // engine nodes made, in order
    struct Rewire {
        graph::Edge original;
        uint16_t boundary = 0;
        // Tell which halves of the replacement were connected, so rollBack cuts just those.
        bool in_connected = false, out_connected = false;
    };
    std::vector<Rewire> rewires;
    // The boundary nodes' whole state as it was before they were given to the new subpatch.
    std::vector<std::pair<uint16_t, BoundaryData>> adopted;
    std::vector<std::pair<uint16_t, uint16_t>> moved;  // node, its view before

    // Cables go first, while the boundary nodes they pass through still exist. Then states and
    // views are put back, and the nodes that were made are removed, latest first. The subpatch id
    // counter is not turned back, so a failed attempt uses up its number.
    void rollBack() {
        graph::Graph& g = *gui.graph;
        for (auto it = rewires.rbegin(); it != rewires.rend(); ++it) {
            if (it->out_connected) (void)g.disconnectPorts(it->boundary, 0, it->original.target, it->original.target_port);
            if (it->in_connected) (void)g.disconnectPorts(it->original.source, it->original.source_port, it->boundary, 0);
            (void)g.connectPortsImpl(it->original.source, it->original.source_port, it->original.target,
                                     it->original.target_port, true);
        }
        for (auto& [id, saved] : adopted)
            if (BoundaryData* b = boundaryData(gui, id)) *b = saved;
        for (auto& [id, view] : moved)
            if (GUINode* record = gui.gui_nodes.find(id)) record->subpatch_id = view;
        for (auto it = made.rbegin(); it != made.rend(); ++it) {
            g.removeNode(*it);
            gui.gui_nodes.erase(*it);
        }
        if (entry_id != 0) gui.subpatches.erase(entry_id);
        gui.rebuildGuiEdges();
    }
};

// The node is entered in `undo` only once it exists, so rollBack does not remove one whose
// creation failed.
Result<uint16_t> makeNode(ProjectState& gui, NodeType type, Undo& undo) {
    graph::Graph& g = *gui.graph;
    const uint16_t id = g.reserveNodeId(type);
    if (id == 0) return std::unexpected(Error::TooManyNodes);
    if (auto made = g.createNode(id, type); !made) return std::unexpected(made.error());
    undo.made.push_back(id);
    log::audioLog(id, graph::toIndex(type));
    return id;
}

}  // namespace

// Puts a container in place of the selected nodes and moves them into a new view, with a boundary
// node spliced into each cable that crosses the edge of the selection. The counting comes first
// and changes nothing; from the lock on, each failure goes through rollBack. An empty selection,
// or one with a node outside the shown view, returns success with nothing done.
Status createSubpatchFromSelection(ProjectState& gui) {
    if (gui.selection.empty() || !gui.graph) return {};
    const std::vector<uint16_t> ids(gui.selection.ids().begin(), gui.selection.ids().end());
    const uint16_t view = gui.container;
    for (uint16_t id : ids) {
        const GUINode* record = gui.gui_nodes.find(id);
        if (record && record->subpatch_id != view) return {};
    }
    float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
    bool any = false;
    // The box around the selection is measured before any node is moved; it places the boundary
    // nodes and the container.
    for (uint16_t id : ids) {
        const GUINode* record = gui.gui_nodes.find(id);
        if (!record) continue;
        const float x = record->position[0], y = record->position[1];
        if (!any) {
            min_x = x, min_y = y, max_x = x + record->width, max_y = y + record->height;
            any = true;
        }
        min_x = std::min(min_x, x);
        min_y = std::min(min_y, y);
        max_x = std::max(max_x, x + record->width);
        max_y = std::max(max_y, y + record->height);
    }
    const auto selected = [&](uint16_t id) { return std::find(ids.begin(), ids.end(), id) != ids.end(); };
    std::vector<CrossingEdge> crossings;
    // Cables with both ends inside or both outside are left as they are.
    for (const graph::Edge& e : gui.edges) {
        const bool from = selected(e.source), to = selected(e.target);
        if (to && !from) crossings.push_back({e, true});
        else if (from && !to) crossings.push_back({e, false});
    }
    // Selected boundary nodes that belong to no subpatch yet become ports of the new one, so they
    // count beside the crossing cables.
    uint32_t existing_in = 0, existing_out = 0;
    for (uint16_t id : ids) {
        const BoundaryData* b = boundaryData(gui, id);
        if (!b || b->subpatch_id != 0) continue;
        (*liveType(gui, id) == NodeType::SubpatchInput ? existing_in : existing_out)++;
    }
    uint32_t incoming = 0;
    for (const CrossingEdge& c : crossings) incoming += c.is_input ? 1 : 0;
    // Each crossing cable gets a port of its own, even when two share a source. Three crossings
    // with two incoming, and no existing boundary nodes, give 2 inputs and 0 + 3 - 2 = 1 output.
    const uint32_t num_inputs = existing_in + incoming;
    const uint32_t num_outputs = existing_out + uint32_t(crossings.size()) - incoming;
    log::info("createSubpatch: crossings={}, existing_in={}, existing_out={}, num_inputs={}, num_outputs={}, selected={}",
              crossings.size(), existing_in, existing_out, num_inputs, num_outputs, ids.size());
    // Container port numbers are bytes.
    if (num_inputs + num_outputs > 255) return std::unexpected(Error::PortLimitExceeded);

    graph::Graph& g = *gui.graph;
    // Declared before `undo` and held to the end of the function, so a rollback also runs under
    // the lock.
    LockScope lock(g);
    Undo undo{gui};
    const auto fail = [&](Error error) -> Status {
        undo.rollBack();
        return std::unexpected(error);
    };

    const uint16_t id = gui.next_subpatch_id;
    if (id == 0 || gui.subpatches.count(id)) return fail(Error::TooManyNodes);
    gui.next_subpatch_id = uint16_t(id + 1);
    SubpatchEntry entry;
    entry.id = id;
    entry.parent_id = view;
    entry.setName(default_subpatch_name);
    try {
        gui.subpatches.emplace(id, entry);
    } catch (const std::bad_alloc&) {
        return fail(Error::OutOfMemory);
    }
    // Set only after the entry was added: on the failures above rollBack must not erase another
    // subpatch's entry under this id.
    undo.entry_id = id;

    auto container = makeNode(gui, NodeType::SubpatchContainer, undo);
    if (!container) return fail(container.error());
    ContainerData& data = *containerData(gui, *container);
    data.subpatch_id = id;
    // The totals are known already, so they are stored before the container's canvas record is
    // made at the end.
    data.num_inputs = uint8_t(num_inputs);
    data.num_outputs = uint8_t(num_outputs);

    // Existing boundary nodes are numbered first and the new ones carry on from there; outputs
    // start at num_inputs. With one existing and two incoming inputs the inputs are 0, 1, 2 and
    // the first output is 3.
    uint32_t k_in = 0, k_out = 0;
    for (uint16_t node_id : ids) {
        BoundaryData* b = boundaryData(gui, node_id);
        if (!b || b->subpatch_id != 0) continue;
        // The state is saved before it is changed, since rollBack copies it back whole.
        undo.adopted.emplace_back(node_id, *b);
        b->subpatch_id = id;
        b->container_port_index =
            uint8_t(*liveType(gui, node_id) == NodeType::SubpatchInput ? k_in++ : num_inputs + k_out++);
    }

    uint32_t new_in = 0, new_out = 0;
    // Replaces the cable from A to B by one from A to the boundary node and one from there to B.
    for (const CrossingEdge& c : crossings) {
        auto boundary = makeNode(gui, c.is_input ? NodeType::SubpatchInput : NodeType::SubpatchOutput, undo);
        if (!boundary) return fail(boundary.error());
        BoundaryData& b = *boundaryData(gui, *boundary);
        b.subpatch_id = id;
        b.container_port_index = uint8_t(c.is_input ? k_in++ : num_inputs + k_out++);
        // Recorded before the old cable is cut, so rollBack restores it even if the first new
        // connection fails.
        undo.rewires.push_back({c.edge, *boundary});
        // Used only within this pass; the next push_back may move the elements.
        Undo::Rewire& rewire = undo.rewires.back();
        (void)g.disconnectPorts(c.edge.source, c.edge.source_port, c.edge.target, c.edge.target_port);
        if (auto r = g.connectPortsImpl(c.edge.source, c.edge.source_port, *boundary, 0, true); !r)
            return fail(r.error());
        rewire.in_connected = true;
        if (auto r = g.connectPortsImpl(*boundary, 0, c.edge.target, c.edge.target_port, true); !r)
            return fail(r.error());
        rewire.out_connected = true;
        // Inputs stand in a column 5 units left of the selection, outputs 1 unit right of it, each
        // 4 units below the last. With the box starting at (10, 20), the second input goes to (5,
        // 24).
        const std::array<float, 2> place = c.is_input ? std::array<float, 2>{min_x - 5.0f, min_y + 4.0f * float(new_in++)}
                                                      : std::array<float, 2>{max_x + 1.0f, min_y + 4.0f * float(new_out++)};
        auto record = createGUINode(*liveNode(gui, *boundary), place);
        if (!record) return fail(record.error());
        // Puts the boundary node in the new view, beside the nodes it feeds or is fed by.
        record->subpatch_id = id;
        gui.gui_nodes.insert(std::move(*record));
    }

    for (uint16_t node_id : ids) {
        if (GUINode* record = gui.gui_nodes.find(node_id)) {
            // The old view is noted first, so a failure while making the container's face can send
            // the node back.
            undo.moved.emplace_back(node_id, record->subpatch_id);
            record->subpatch_id = id;
        }
    }

    // The container's top-left corner goes to the middle of the old box, cut to whole units: a box
    // from 0 to 11 gives 5.
    const std::array<float, 2> centre{std::trunc((min_x + max_x) / 2), std::trunc((min_y + max_y) / 2)};
    auto face = createGUINode(*liveNode(gui, *container), centre);
    if (!face) return fail(face.error());
    // The container itself stays in the view the nodes came from; only its contents belong to the
    // new one.
    face->subpatch_id = view;
    log::info("container GUI node: id={}, ports={}, width={}, height={}, subpatch_id={}", *container,
              face->ports.size(), face->width, face->height, view);
    gui.gui_nodes.insert(std::move(*face));
    // No step that can fail follows, so nothing recorded in `undo` is needed any more.
    gui.rebuildGuiEdges();
    gui.selection.clear();
    gui.selection_rect = {};
    gui.container = id;
    return {};
}

// --- Installation --------------------------------------------------------------------

void install(ProjectState& gui) {
    // Connects the canvas code to this module through function pointers. The callbacks capture
    // nothing; each gets the project back from the GUI it is handed.
    SubpatchHooks& hooks = gui.subpatch_hooks;
    // At the top level no control counts as exposed, as there is no face to show it on.
    hooks.is_exposed = [](const GUI& whole, uint16_t node_id, uint8_t component) {
        const ProjectState& g = partOf<ProjectState>(whole);
        return g.container != 0 && exposedSlot(g, g.container, node_id, component).has_value();
    };
    hooks.resolve_container_to_boundary = [](GUI& whole, uint16_t container, uint8_t port, bool is_output) {
        ProjectState& g = partOf<ProjectState>(whole);
        return resolveContainerToBoundary(g, container, port, is_output);
    };
    // The direction flag is ignored: the boundary node's stored number, or the exposed control's
    // input, already decides the port.
    hooks.resolve_boundary_to_container = [](const GUI& whole, uint16_t node, uint8_t port, bool) {
        const ProjectState& g = partOf<ProjectState>(whole);
        return resolveBoundaryToContainer(g, node, port);
    };
    hooks.navigate_to_view = [](GUI& whole, uint16_t subpatch_id) { navigateToView(partOf<ProjectState>(whole), subpatch_id); };
    // 0 stands both for a node that is no container and for a container that has no subpatch yet.
    hooks.container_subpatch = [](const GUI& whole, uint16_t container) -> uint16_t {
        const ProjectState& g = partOf<ProjectState>(whole);
        const ContainerData* data = containerData(g, container);
        return data ? data->subpatch_id : 0;
    };
    // The view points into the project's table, so it is good only as long as the entry stays
    // there unchanged.
    hooks.subpatch_name = [](const GUI& whole, uint16_t container) -> std::optional<std::string_view> {
        const ProjectState& g = partOf<ProjectState>(whole);
        const ContainerData* data = containerData(g, container);
        const SubpatchEntry* entry = data ? findEntry(g, data->subpatch_id) : nullptr;
        if (!entry) return std::nullopt;
        return entry->nameView();
    };
    gui.shortcuts.make_subpatch = [](GUI& whole) {
        ProjectState& g = partOf<ProjectState>(whole);
        if (g.selection.empty()) return;
        if (auto r = createSubpatchFromSelection(g); !r)
            log::error("{}error.{}", create_failed_text, errorName(r.error()));
    };
    gui.shortcuts.go_up = [](GUI& whole) {
        ProjectState& g = partOf<ProjectState>(whole);
        if (g.container == 0) return;
        goUp(g);
        g.selection.clear();
    };
}

}  // namespace gui::subpatch_manager
