/*
 * Builds the canvas record of an engine node and keeps such records by id. createGUINode bounds
 * the position, lets the node type's setup function or the plain face fill the record, then takes
 * port kinds from the live node and readies the component states. A record holds its arrays as
 * bare spans, so a copy shares the storage and nothing is released by itself: freeGUINode has to
 * run once, with the source that allocated. GUINodeMap takes over the records it is given and
 * frees them through the general source.
 */
#include "gui/nodes/gui_node.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/allocators.h"
#include "graph/core/node.h"
#include "graph/registry/node_tables.h"
#include "graph/services/message_log.h"
#include "graph/nodes/plain_face.h"

namespace gui {

// A failure leaves the arrays already taken in the record, so the caller has to run freeGUINode on
// it, as createGUINode does. Spans present on entry are overwritten without being freed.
Status allocateGUINode(allocators::MemorySource& memory, GUINode& gui_node, size_t components, size_t ports,
                       size_t params) {
    auto take = [&memory]<typename T>(std::span<T>& out, size_t count) -> bool {
        if (count == 0) {
            out = {};
            return true;
        }
        T* items = memory.allocateArray<T>(count);
        if (!items) return false;
        for (size_t i = 0; i < count; ++i) new (&items[i]) T{};
        out = std::span<T>(items, count);
        return true;
    };
    if (!take(gui_node.components, components) || !take(gui_node.ports, ports) || !take(gui_node.params, params)) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

void freeGUINode(allocators::MemorySource& memory, GUINode& gui_node) {
    if (!gui_node.components.empty()) memory.free(gui_node.components.data());
    if (!gui_node.ports.empty()) memory.free(gui_node.ports.data());
    if (!gui_node.params.empty()) memory.free(gui_node.params.data());
    // Emptying the spans makes a second call on this record do nothing; another copy of it would
    // still point at the freed arrays.
    gui_node.components = {};
    gui_node.ports = {};
    gui_node.params = {};
}

GUIPort portFromDef(const graph::PortDef& def, uint8_t index) {
    GUIPort port;
    port.name = def.name;
    port.position = def.position;
    port.side = def.side;
    port.index = index;
    port.is_output = def.isOutput() ? 1 : 0;
    port.kind = def.kind;
    port.visible = def.default_eligible & 1;
    port.is_default = def.preferred & 1;
    port.hideable = port.visible ? 0 : 1;
    return port;
}

GUIPort modPort(std::string_view name, uint8_t input_index, uint8_t component) {
    GUIPort port;
    port.name = name;
    port.position = 0;
    port.side = graph::side_left;
    port.index = input_index;
    port.component = component;
    port.is_mod_port = 1;
    return port;
}

// Tries each half unit from 0.5 to 0.5 short of the end and takes the spot whose nearest visible
// port is farthest away; ties go to the one nearer the middle, then to the earlier. On a side of
// length 4 with a port at 2, both 0.5 and 3.5 have clearance 1.5 and lie 1.5 from the middle, so
// 0.5 is returned. With no visible port the result is 2.
std::optional<float> GUINode::findFreeModPortPosition(uint8_t side) const {
    constexpr float tolerance = 0.001f;
    const uint8_t s = side & 3;
    // A side from a file may be of any size: the search ends within a bounded length.
    constexpr float searched_length = 4096.0f;
    const float side_length = (s == graph::side_top || s == graph::side_bottom) ? width : height;
    // The negated comparison also catches NaN; below length 1 no candidate fits half a unit from
    // both ends.
    if (!(side_length >= 1.0f) || !std::isfinite(side_length)) return std::nullopt;
    const float length = std::min(side_length, searched_length);
    const float middle = length / 2;
    std::optional<float> best;
    float best_clearance = -1, best_distance = length + 1;
    for (int step = 1;; ++step) {
        const float candidate = 0.5f * float(step);
        if (candidate > length - 0.5f + tolerance) break;
        bool rejected = false;
        float clearance = length + 1;
        for (const GUIPort& port : ports) {
            if (!port.visible || (port.side & 3) != s) continue;
            const float gap = std::fabs(port.position - candidate);
            if (gap < tolerance) {
                rejected = true;
                break;
            }
            clearance = std::min(clearance, gap);
        }
        if (rejected) continue;
        const float distance = std::fabs(candidate - middle);
        if (clearance > best_clearance + tolerance ||
            (clearance > best_clearance - tolerance && distance < best_distance - tolerance)) {
            best = candidate;
            best_clearance = clearance;
            best_distance = distance;
        }
    }
    return best;
}

namespace {

// The first visible preferred port wins; failing that, a port is returned only if it is the sole
// visible one in its direction. Two visible outputs with neither preferred give none.
std::optional<GUIPort> defaultPort(std::span<const GUIPort> ports, bool outputs) {
    const GUIPort* only = nullptr;
    size_t count = 0;
    for (const GUIPort& port : ports) {
        if ((port.is_output != 0) != outputs || !port.visible) continue;
        if (port.is_default) return port;
        only = &port;
        ++count;
    }
    if (count == 1) return *only;
    return std::nullopt;
}

}  // namespace

std::optional<GUIPort> GUINode::getDefaultOutput(std::span<const GUIPort> ports) { return defaultPort(ports, true); }
std::optional<GUIPort> GUINode::getDefaultInput(std::span<const GUIPort> ports) { return defaultPort(ports, false); }

std::array<float, 2> boundedPosition(std::array<float, 2> position, uint16_t node_id) {
    const std::array<float, 2> given = position;
    bool not_a_number = false;
    for (float& c : position) {
        // Has to precede the clamp, which lets NaN through. An infinite coordinate also becomes 0
        // here, not the edge of the canvas.
        if (!std::isfinite(c)) {
            c = 0;
            not_a_number = true;
        }
        c = std::clamp(c, -canvas_extent, canvas_extent);
    }
    if (not_a_number)
        graph::message_log::warning("Node {} had a position that is not a number ({}, {}); it is placed at {}, {}",
                                    node_id, given[0], given[1], position[0], position[1]);
    else if (position != given)
        graph::message_log::warning("Node {} stood too far out ({}, {}); it is placed at {}, {}", node_id, given[0],
                                    given[1], position[0], position[1]);
    return position;
}

Result<GUINode> createGUINode(const graph::Node& node, std::array<float, 2> position,
                              allocators::MemorySource& memory) {
    GUINode gui_node;
    gui_node.position = boundedPosition(position, node.id);
    gui_node.node_id = node.id;
    const graph::SetupGUIFn setup = graph::nodeSetupGUI(node.nodeType());
    const Status made = setup ? setup(memory, gui_node, node) : graph::nodes::setupPlainFace(memory, gui_node, node.nodeType());
    if (!made) {
        // Setup may have failed after allocating some arrays, and the record is about to be
        // dropped.
        freeGUINode(memory, gui_node);
        return std::unexpected(made.error());
    }
    for (GUIPort& port : gui_node.ports) {
        const std::span<graph::Port> live = port.is_output ? node.outputs : node.inputs;
        // A port whose index the live node lacks keeps the kind its setup gave it.
        if (port.index < live.size()) port.kind = live[port.index].loadKind() & 0x0F;
    }
    for (NodeComponent& component : gui_node.components) ensureState(component);
    return gui_node;
}

// Records bound for GUINodeMap need this source, because the map frees them with it.
Result<GUINode> createGUINode(const graph::Node& node, std::array<float, 2> position) {
    return createGUINode(node, position, allocators::general_memory_source);
}

// Reads the components and ports, so both must be filled first. When no component is bound to a
// parameter, the params already there stay.
Status buildParamDescriptorsFromComponents(allocators::MemorySource& memory, GUINode& gui_node) {
    const auto bound = [](const NodeComponent& c) {
        return c.binding.target && (c.binding.tag == BindingTag::float_param || c.binding.tag == BindingTag::int_param ||
                                    c.binding.tag == BindingTag::bool_param);
    };
    size_t count = 0;
    for (const NodeComponent& c : gui_node.components) count += bound(c) ? 1 : 0;
    if (count == 0) return {};
    auto* params = memory.allocateArray<ParamDescriptor>(count);
    if (!params) return std::unexpected(Error::OutOfMemory);
    size_t n = 0;
    for (size_t i = 0; i < gui_node.components.size(); ++i) {
        const NodeComponent& c = gui_node.components[i];
        if (!bound(c)) continue;
        ParamDescriptor d;
        d.label = c.label;
        d.param = c.binding.target;
        // Depends on the numbering of both enums: tag 4 becomes kind 1.
        d.kind = ParamKind(uint8_t(c.binding.tag) - 3);
        for (size_t p = 0; p < gui_node.ports.size(); ++p) {
            const GUIPort& port = gui_node.ports[p];
            if (port.is_mod_port && port.component == uint8_t(i)) {
                d.has_mod_port = 1;
                // This is the place in the ports array, not the port's own input index.
                d.mod_port = uint8_t(p);
                break;
            }
        }
        new (&params[n++]) ParamDescriptor(d);
    }
    // The old list goes only once the new one is complete, so a failed allocation leaves the
    // record unchanged.
    if (!gui_node.params.empty()) memory.free(gui_node.params.data());
    gui_node.params = std::span<ParamDescriptor>(params, count);
    return {};
}

std::array<ComponentTemplateFn, component_kind_count> component_templates{};

// State survives repeated calls and is reset only when its tag differs from the component's kind.
// A kind without a template keeps the default state.
void ensureState(NodeComponent& component) {
    const auto k = uint8_t(component.kind);
    if (component.state.tag == k) return;
    component.state = ComponentState{};
    if (k < component_kind_count && component_templates[k]) component_templates[k](component.state);
    // Stamped last, since the template is handed the whole state and could overwrite the tag.
    component.state.tag = k;
}

GUINode* GUINodeMap::find(uint16_t id) {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

const GUINode* GUINodeMap::find(uint16_t id) const {
    const auto it = nodes_.find(id);
    return it == nodes_.end() ? nullptr : &it->second;
}

// Replacing an id frees the old record's arrays first, so the new record must not share them. The
// argument is emptied afterwards, leaving the map as the owner.
GUINode& GUINodeMap::insert(GUINode&& gui_node) {
    const uint16_t id = gui_node.node_id;
    if (GUINode* old = find(id)) {
        freeGUINode(allocators::general_memory_source, *old);
        *old = gui_node;
        gui_node = GUINode{};
        return *old;
    }
    GUINode& placed = nodes_.emplace(id, gui_node).first->second;
    gui_node = GUINode{};
    return placed;
}

// Hands the arrays to the caller unfreed, who must insert the record again or free it.
std::optional<GUINode> GUINodeMap::take(uint16_t id) {
    const auto it = nodes_.find(id);
    if (it == nodes_.end()) return std::nullopt;
    GUINode record = it->second;
    nodes_.erase(it);
    return record;
}

bool GUINodeMap::erase(uint16_t id) {
    const auto it = nodes_.find(id);
    if (it == nodes_.end()) return false;
    freeGUINode(allocators::general_memory_source, it->second);
    nodes_.erase(it);
    return true;
}

void GUINodeMap::clear() {
    // Clearing the map alone would drop the spans and leak their arrays.
    for (auto& [id, gui_node] : nodes_) freeGUINode(allocators::general_memory_source, gui_node);
    nodes_.clear();
}

}  // namespace gui
