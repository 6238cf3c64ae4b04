/*
 * Writes one subpatch, with all that is nested in it, as a document of its own. The build first
 * gathers the node ids view by view, then copies the engine's part under the graph lock, and adds
 * layout and subpatch entries from the canvas records. Saving checks the name before it builds,
 * because the name becomes part of the path, and replaces the file in one atomic write. The
 * shortcut is a thin layer over saving that reports failures on the console.
 */
#include "gui/project/subpatch_library.h"

#include <new>
#include <set>
#include <vector>

#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/saved/serialization.h"
#include "gui/nodes/console_messages.h"
#include "gui/project/project_state.h"
#include "gui/project/subpatch_manager.h"
#include "base/paths.h"

namespace gui::subpatch_library {

namespace log = graph::message_log;
namespace ser = graph::serialization;
namespace sm = subpatch_manager;

namespace {

// The nodes of view `id` and of every view nested in it, breadth first, each view's
// nodes in the canvas map's order; `nested` gets the nested subpatch ids in that order.
void collect(const ProjectState& gui, uint16_t id, std::vector<uint16_t>& nodes, std::vector<uint16_t>& nested) {
    // Starts with the saved subpatch itself, so a container that leads back to it is not walked a
    // second time.
    std::set<uint16_t> seen{id};
    const auto walk = [&](uint16_t view) {
        for (const auto& [node_id, record] : gui.gui_nodes) {
            if (record.subpatch_id != view) continue;
            nodes.push_back(node_id);
            const sm::ContainerData* data = sm::containerData(gui, node_id);
            if (data && data->subpatch_id != 0 && seen.insert(data->subpatch_id).second)
                nested.push_back(data->subpatch_id);
        }
    };
    // `nested` grows while it is walked, hence the index: a push can move the elements and would
    // invalidate an iterator. If subpatch 1 holds 2 and 3, and 2 holds 4, the list goes from 2, 3
    // to 2, 3, 4.
    walk(id);
    for (size_t k = 0; k < nested.size(); ++k) walk(nested[k]);
}

// Parent and name come from the project's table, the sizes from the container node. Whatever is
// missing keeps its default. The exposed controls are not copied here.
ser::SerializedSubpatchEntry entryOf(const ProjectState& gui, uint16_t id) {
    ser::SerializedSubpatchEntry entry{.id = id};
    if (const SubpatchEntry* known = sm::findEntry(gui, id)) {
        entry.parent_id = known->parent_id;
        entry.name = std::string(known->nameView());
    }
    if (const auto container = sm::findContainer(gui, id)) {
        const sm::ContainerData& data = *sm::containerData(gui, *container);
        entry.override_width = data.override_width;
        entry.override_height = data.override_height;
    }
    return entry;
}

}  // namespace

Result<std::string> buildSubpatchDocument(ProjectState& gui, uint16_t id) {
    if (id == 0 || !sm::findEntry(gui, id)) return std::unexpected(Error::NodeNotFound);
    ser::SerializedGraphState state;
    state.version = ser::subpatch_file_version;
    state.stores = ser::StoreSections::empty;
    try {
        std::vector<uint16_t> nodes, nested;
        collect(gui, id, nodes, nested);
        // Without a running engine the document gets no engine nodes or cables, but layouts and
        // entries are still written.
        if (gui.graph && gui.graph->initialised()) {
            // The engine's part is copied under the lock; everything else works on the copy.
            graph::beginGraphLock();
            auto subgraph = ser::serializeSubgraph(*gui.graph, nodes);
            // The lock is released before the result is checked, so the error return below cannot
            // leave it held.
            graph::endGraphEdit(*gui.graph);
            if (!subgraph) return std::unexpected(subgraph.error());
            state.graph = std::move(*subgraph);
        }
        state.graph.layout.reserve(nodes.size());
        for (const uint16_t node_id : nodes) {
            ser::SerializedLayout layout{.node_id = node_id};
            if (const GUINode* record = gui.gui_nodes.find(node_id)) {
                layout.position = record->position;
                layout.subpatch_id = record->subpatch_id;
                // Each visible modulation port is stored as one byte holding its position in the
                // list, so the loop stops after position 255.
                for (size_t i = 0; i < record->ports.size() && i <= UINT8_MAX; ++i) {
                    const GUIPort& port = record->ports[i];
                    if (port.is_mod_port && port.visible) layout.visible_mod_ports.push_back(char(uint8_t(i)));
                }
            }
            state.graph.layout.push_back(std::move(layout));
        }
        // The saved subpatch first, at the top, with its container's whole face (the
        // container lies outside the saved nodes); the nested ones carry their sizes only.
        ser::SerializedSubpatchEntry first = entryOf(gui, id);
        // The parent view is not part of the document, so its id would point at nothing.
        first.parent_id = 0;
        if (const auto container = sm::findContainer(gui, id)) {
            const sm::ContainerData& data = *sm::containerData(gui, *container);
            for (size_t s = 0; s < first.exposed_params.size(); ++s) first.exposed_params[s] = data.exposed_params[s];
            first.num_exposed = data.num_exposed;
        }
        state.graph.subpatch_entries.push_back(std::move(first));
        for (const uint16_t nested_id : nested) state.graph.subpatch_entries.push_back(entryOf(gui, nested_id));
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        // The standard containers throw this when asked for more than their maximum size; it is
        // reported as lack of memory.
        return std::unexpected(Error::OutOfMemory);
    }
    return ser::encodeDocument(state);
}

// A missing entry counts as success with nothing written, so only real failures reach the console.
Status saveSubpatchById(ProjectState& gui, uint16_t id) {
    const SubpatchEntry* entry = id == 0 ? nullptr : sm::findEntry(gui, id);
    if (!entry) return {};
    // The name comes from the project and becomes part of a path: it may not lead out of
    // the library folder.
    const std::string name(entry->nameView());
    if (!paths::isPlainFileName(name)) return std::unexpected(Error::InvalidName);
    auto text = buildSubpatchDocument(gui, id);
    if (!text) return std::unexpected(text.error());
    std::string path;
    try {
        // A subpatch named "Echo" goes to "subpatches/Echo.subpatch".
        path.append(folder).append("/").append(name).append(extension);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (auto r = paths::writeFileAtomic(path, *text); !r) return r;
    log::info("Saved subpatch '{}' to {}", name, path);
    return {};
}

void install(ProjectState& gui) {
    // The callback captures nothing; it gets the project back from the GUI it is handed.
    gui.shortcuts.save_subpatch = [](GUI& whole) {
        ProjectState& g = partOf<ProjectState>(whole);
        if (g.container == 0) return;
        if (auto r = saveSubpatchById(g, g.container); !r) console::saveSubpatchFailed(r.error());
    };
}

}  // namespace gui::subpatch_library
