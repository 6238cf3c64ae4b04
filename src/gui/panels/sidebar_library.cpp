// A library subpatch brought into the project: the file's nodes and subpatch views made
// again under new ids in the view shown, with one new container for the file's
// outermost subpatch, carried under the mouse until a click places it. The nodes are
// made through the paste path, so a failure part-way takes back everything the load
// made, and the placed container with its contents is one undo step.
#include <algorithm>
#include <new>

#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/nodes/subpatch/subpatch_records.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/deserialization.h"
#include "graph/services/message_log.h"
#include "gui/canvas/node_placement.h"
#include "gui/canvas/node_search.h"
#include "gui/panels/panels_state.h"
#include "gui/panels/sidebar_new.h"
#include "gui/project/copy_paste.h"
#include "gui/project/save_load.h"

namespace gui::sidebar_new {

namespace {

namespace log = graph::message_log;
namespace ser = graph::serialization;
using graph::NodeType;
using graph::nodes::subpatch::ContainerData;

// The file's ids lie in 1..65534 (the reader drops others), so this one is free for the
// container in the record handed to the paste path.
constexpr uint16_t container_record_id = 65535;

const ser::SerializedLayout* layoutOf(const ser::LoadedGraphState& file, uint16_t id) {
    const auto it = std::find_if(file.layout.begin(), file.layout.end(),
                                 [id](const ser::SerializedLayout& l) { return l.node_id == id; });
    return it == file.layout.end() ? nullptr : &*it;
}

// The container's record: the type's defaults with the face of the file's first
// subpatch entry, and as many ports as boundary nodes lie directly inside it.
graph::NodeData containerRecord(const ser::LoadedGraphState& file) {
    ContainerData c{};
    if (!file.subpatch_entries.empty()) {
        const ser::SerializedSubpatchEntry& outer = file.subpatch_entries.front();
        c.subpatch_id = outer.id;
        c.override_width = outer.override_width;
        c.override_height = outer.override_height;
        std::copy(outer.exposed_params.begin(), outer.exposed_params.end(), c.exposed_params);
        c.num_exposed = std::min(outer.num_exposed, graph::nodes::subpatch::max_exposed);
        uint32_t inputs = 0, outputs = 0;
        for (const ser::SerializedNode& n : file.nodes) {
            const ser::SerializedLayout* l = layoutOf(file, n.id);
            if ((l ? l->subpatch_id : 0) != outer.id) continue;
            if (n.node_type == NodeType::SubpatchInput) ++inputs;
            if (n.node_type == NodeType::SubpatchOutput) ++outputs;
        }
        c.num_inputs = uint8_t(std::min<uint32_t>(inputs, 255));
        c.num_outputs = uint8_t(std::min<uint32_t>(outputs, 255));
    }
    c.dirty = true;
    graph::NodeData data;
    data.tag = NodeType::SubpatchContainer;
    data.setRecord(c);
    return data;
}

// What the paste path makes: the file's nodes (plugin nodes too: the paste path finds
// their plugins, or keeps them as placeholders), the container first in the layout so
// that positions stay as the file has them, nodes without a layout entry at (0, 0) of the
// view shown.
Status buildRecord(const ser::LoadedGraphState& file, std::array<float, 2> at, ser::SerializedSubgraph& out) {
    try {
        out.nodes.reserve(file.nodes.size() + 1);
        for (const ser::SerializedNode& n : file.nodes) out.nodes.push_back(n);
        ser::SerializedNode container;
        container.id = container_record_id;
        container.node_type = NodeType::SubpatchContainer;
        container.data = containerRecord(file);
        out.nodes.push_back(container);

        ser::SerializedLayout placed;
        placed.node_id = container_record_id;
        placed.position = at;
        out.layout.push_back(placed);
        for (const ser::SerializedNode& n : out.nodes) {
            if (n.id == container_record_id) continue;
            if (const ser::SerializedLayout* l = layoutOf(file, n.id)) {
                out.layout.push_back(*l);
            } else {
                ser::SerializedLayout origin;
                origin.node_id = n.id;
                out.layout.push_back(origin);
            }
        }
        out.connections = file.connections;
        out.subpatch_entries = file.subpatch_entries;
        out.node_count = out.nodes.size();
        out.connection_count = out.connections.size();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    return {};
}

Sidebar* library_owner = nullptr;

}  // namespace

Status Sidebar::loadSubpatch(PanelsState& gui, const FileEntry& row) {
    const graph::nodes::saved_plugin_nodes::LoadScope plugin_records;
    auto file = save_load::readDocumentFile(row.path);
    if (!file) return std::unexpected(file.error());

    ser::SerializedSubgraph record;
    if (auto r = buildRecord(*file, node_search::snappedGridPosition(gui.mouse_world), record); !r) return r;
    copy_paste::InstantiateOptions options;
    options.target = record.layout.front().position;
    options.keep_clear = false;
    auto made = copy_paste::instantiate(gui, record, options, {});
    if (!made) return std::unexpected(made.error());
    const auto container = made->find(container_record_id);
    if (container == made->end()) return std::unexpected(Error::Unexpected);
    gui.selection.clear();
    node_placement::requestGroupPlacement(gui, container->second);

    trees[size_t(SidebarCategory::subpatches)].clear();
    tree_loaded[size_t(SidebarCategory::subpatches)] = false;
    gui.takePress(0);
    log::info("Loaded subpatch from {}: {} nodes, {} subpatches", row.path, file->node_count,
              file->subpatch_entries.size());
    return {};
}

void installLibraryCatalogue(Sidebar& sidebar) {
    library_owner = &sidebar;
    node_search::Catalogue& c = node_search::g_catalogues.library;
    c.count = [] { return library_owner ? library_owner->trees[size_t(SidebarCategory::subpatches)].size() : size_t(0); };
    c.name = [](size_t index) -> std::optional<std::string_view> {
        if (!library_owner) return std::nullopt;
        const FileList& rows = library_owner->trees[size_t(SidebarCategory::subpatches)];
        if (index >= rows.size() || rows[index].is_dir) return std::nullopt;
        std::string_view name = rows[index].name;
        for (const std::string_view ending : {".patch", ".json"}) {
            if (name.ends_with(ending)) name.remove_suffix(ending.size());
        }
        return name;
    };
    c.create = [](CanvasState& canvas, size_t index, std::array<float, 2>) -> Status {
        if (!library_owner) return std::unexpected(Error::NotInitialized);
        const FileList& rows = library_owner->trees[size_t(SidebarCategory::subpatches)];
        if (index >= rows.size()) return std::unexpected(Error::FileNotFound);
        const FileEntry row = rows[index];  // the load drops the tree
        return library_owner->loadSubpatch(partOf<PanelsState>(wholeGUI(canvas)), row);
    };
    c.loaded = [] { return library_owner && library_owner->tree_loaded[size_t(SidebarCategory::subpatches)]; };
    c.load = []() -> Status {
        if (!library_owner) return std::unexpected(Error::NotInitialized);
        auto r = library_owner->listTree(SidebarCategory::subpatches);
        if (r) library_owner->tree_loaded[size_t(SidebarCategory::subpatches)] = true;
        return r;
    };
}

void releaseLibraryCatalogue(const Sidebar& sidebar) {
    if (library_owner == &sidebar) library_owner = nullptr;
}

}  // namespace gui::sidebar_new
