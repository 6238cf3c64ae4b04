#include "gui/nodes/node_actions.h"

#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <vector>

#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/randomize.h"
#include "graph/core/shared_field.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/context_menu.h"
#include "gui/nodes/patch_model.h"
#include "gui/nodes/preset_manager.h"

namespace gui::node_actions {

namespace {

namespace log = graph::message_log;
namespace pm = preset_manager;

constexpr float button_size = 10.5f;

graph::Node* liveNode(PatchModel& gui, uint16_t id) {
    graph::Node* node = gui.graph && id != 0 ? gui.graph->findNode(id) : nullptr;
    return node && node->id == id ? node : nullptr;
}

// Where a float or integer parameter's value sits in a data record.
struct ParamSpot {
    size_t offset = 0;
    uint8_t role = 0;
};

void collectSpot(const json::FieldDesc& field, size_t element, std::vector<ParamSpot>& spots) {
    if (field.role == graph::param_role::float_param || field.role == graph::param_role::int_param)
        spots.push_back({element + field.value_offset, field.role});
}

void collectSpots(std::span<const json::FieldDesc> fields, size_t base, std::vector<ParamSpot>& spots) {
    for (const json::FieldDesc& field : fields) {
        const size_t at = base + field.offset;
        switch (field.kind) {
        case json::FieldKind::Param: collectSpot(field, at, spots); break;
        case json::FieldKind::Record: collectSpots(field.fields, at, spots); break;
        case json::FieldKind::Array:
            for (size_t i = 0; i < field.count; ++i) {
                if (field.storage == json::FieldKind::Param) collectSpot(field, at + i * field.stride, spots);
                else if (field.storage == json::FieldKind::Record)
                    collectSpots(field.fields, at + i * field.stride, spots);
            }
            break;
        default: break;
        }
    }
}

}  // namespace

bool presetButtonContains(const GUINode& record, std::array<float, 2> world) {
    const float left = (record.position[0] + record.width) * 10 - 5;
    const float top = record.position[1] * 10 - 15.5f;
    return world[0] >= left && world[0] <= left + button_size && world[1] >= top && world[1] <= top + button_size;
}

void handlePresetButtonClick(PatchModel& gui) {
    if (!gui.left_pressed || !gui.graph) return;
    for (const auto& [id, record] : gui.gui_nodes) {
        if (!gui.isShown(record)) continue;
        const graph::Node* node = liveNode(gui, id);
        if (!node || !graph::getNodeDef(node->nodeType()).has_title) continue;
        if (!presetButtonContains(record, gui.mouse_world)) continue;
        gui.takePress(0);
        openPresetMenu(gui, id, gui.mouse[0], gui.mouse[1]);
        return;
    }
}

void openPresetMenu(PatchModel& gui, uint16_t node_id, float x, float y) {
    pm::PresetManager& manager = gui.presets;
    const graph::Node* node = liveNode(gui, node_id);
    manager.node_id = node_id;
    manager.node_type = node ? uint16_t(node->nodeType()) : 0;
    manager.count = 0;
    if (node) pm::listPresets(manager, node->nodeType());

    static constexpr context_menu::MenuItem header[header_rows] = {
        {save_preset_text}, {randomise_text}, {.separator = 1}};
    std::array<context_menu::MenuItem, pm::max_presets> list{};
    size_t rows = 0;
    for (; rows < manager.count; ++rows) list[rows] = context_menu::MenuItem{manager.name(rows)};
    if (rows == 0) list[rows++] = context_menu::MenuItem{no_presets_text, 0};
    gui.context_menu_action = [](GUI& whole, uint32_t row) { presetMenuChosen(partOf<PatchModel>(whole), row); };
    context_menu::showScrollable(header, std::span(list.data(), rows), x, y);
}

void presetMenuChosen(PatchModel& gui, uint32_t row) {
    const uint16_t node_id = gui.presets.node_id;
    if (!liveNode(gui, node_id)) return;  // the node went while the menu was open
    if (row == 0) {
        pm::openSaveDialog(gui, node_id);
    } else if (row == 1) {
        (void)randomise(gui, node_id);
    } else if (row >= header_rows && row - header_rows < gui.presets.count) {
        (void)pm::loadListed(gui, row - header_rows);
    }
}

bool randomise(PatchModel& gui, uint16_t node_id) {
    graph::Node* node = liveNode(gui, node_id);
    if (!node) return false;
    const graph::NodeType type = node->nodeType();
    if (!graph::hasRandomizer(type)) {
        log::logf("{} has no parameters to randomise", graph::getNodeDisplayName(type));
        return false;
    }
    graph::seedFromClockOnce(graph::randomize_prng);
    const graph::NodeDataDesc& desc = graph::nodeDataDesc(type);
    char* record = desc.size != 0 && node->state ? static_cast<char*>(node->state) + desc.record_offset : nullptr;
    const auto place = record ? gui.graph->arenaOwner(record, desc.size) : std::nullopt;
    if (!record || !place) {
        log::log(randomised_text);
        return false;
    }
    // The new values are drawn on a copy, then stored one by one as every control stores
    // its value, since blocks go on reading the node meanwhile.
    const std::unique_ptr<graph::NodeData> drawn(new (std::nothrow) graph::NodeData());
    if (!drawn) {
        log::error("Randomise: error.{}", errorName(Error::OutOfMemory));
        return false;
    }
    {
        const graph::GraphLockScope lock(*gui.graph);  // blocks write the node's running state
        *drawn = graph::nodeDataToUnion(*node);
    }
    const std::span<const json::FieldDesc> fields(desc.fields, desc.field_count);
    graph::randomizeParameters(fields, drawn->payload.data(), graph::randomize_prng);

    std::vector<ParamChange> changes;
    std::vector<uint8_t> roles;  // of each change
    try {
        std::vector<ParamSpot> spots;
        collectSpots(fields, 0, spots);
        for (const ParamSpot& spot : spots) {
            if (spot.offset + 4 > desc.size) continue;
            const char* live = record + spot.offset;
            const std::byte* fresh = drawn->payload.data() + spot.offset;
            std::array<std::byte, 4> old{};
            if (spot.role == graph::param_role::float_param) {
                const float value = graph::loadRelaxed(*reinterpret_cast<const float*>(live));
                std::memcpy(old.data(), &value, 4);
            } else {
                const int32_t value = graph::loadRelaxed(*reinterpret_cast<const int32_t*>(live));
                std::memcpy(old.data(), &value, 4);
            }
            if (std::memcmp(old.data(), fresh, 4) == 0) continue;
            ParamChange change;
            change.bytes.assign(old.begin(), old.end());
            change.bytes.insert(change.bytes.end(), fresh, fresh + 4);
            change.offset = uint32_t(place->offset + spot.offset);
            change.length = 4;
            change.node_id = node_id;
            change.node_type = uint16_t(type);
            changes.push_back(std::move(change));
            roles.push_back(spot.role);
        }
    } catch (const std::bad_alloc&) {
        log::error("Randomise: error.{}", errorName(Error::OutOfMemory));
        return false;
    }
    for (size_t i = 0; i < changes.size(); ++i) {
        char* live = record + (changes[i].offset - place->offset);
        const std::byte* fresh = changes[i].bytes.data() + 4;
        if (roles[i] == graph::param_role::float_param) {
            float value;
            std::memcpy(&value, fresh, 4);
            graph::storeRelaxed(*reinterpret_cast<float*>(live), value);
        } else {
            int32_t value;
            std::memcpy(&value, fresh, 4);
            graph::storeRelaxed(*reinterpret_cast<int32_t*>(live), value);
        }
    }
    if (!changes.empty()) {
        // Edits still pending from a control are their own step, before this one.
        command_system::flushParamEdits(gui);
        Command step;
        step.kind = CommandKind::set_params;
        step.changes = std::move(changes);
        if (auto pushed = command_system::history().pushToUndoStack(step); !pushed) step.deinit();
    }
    log::log(randomised_text);
    return true;
}

}  // namespace gui::node_actions
