// A preset loaded into a node as the preset menu loads it. The input's first two bytes
// choose the node type (little-endian, modulo the type count); the rest is the file in
// that type's preset folder. An accepted preset must come back the same when saved and
// loaded again, and the node must then put out finite samples.
#include <string>

#include "fuzz_support.h"
#include "graph/core/graph.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_type.h"
#include "gui/gui.h"
#include "gui/nodes/preset_manager.h"
#include "gui/project/save_load.h"
#include "base/paths.h"

namespace {

namespace presets = gui::preset_manager;
using graph::NodeType;

std::string presetFile(NodeType type, std::string_view name) {
    return fmt::format("{}/{}/{}{}", presets::presets_folder, graph::nodeTypeTagName(type), name, presets::extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    gui::GUI& root = fuzz::startEditor();
    const fuzz::FrameEnd frame_end;
    const auto type = NodeType((data[0] | data[1] << 8) % graph::node_type_count);
    graph::Graph* g = root.graph;
    uint16_t id = g->reserveNodeId(type);
    if (id == 0) {  // the ids of the removed nodes come back with a new project
        fuzz::check(gui::save_load::newProject(root).has_value(), "a new project cannot be made");
        g = root.graph;
        id = g->reserveNodeId(type);
    }
    if (id == 0) return 0;
    if (!g->createNode(id, type)) {
        g->pool().releaseUntakenLongBuffers(id);  // as the editor does when a node is not made
        return 0;
    }
    graph::Node& node = *g->findNode(id);

    fuzz::putDataFile(presetFile(type, "loaded"), fuzz::text(data + 2, size - 2));
    if (presets::loadPreset(*g, node, "loaded")) {
        fuzz::check(presets::savePreset(*g, node, "saved").has_value(), "a loaded {} preset cannot be saved",
                    graph::nodeTypeTagName(type));
        const auto first = paths::readFile(presetFile(type, "saved"), presets::max_file_bytes);
        fuzz::check(first.has_value(), "the saved preset cannot be read");
        fuzz::check(presets::loadPreset(*g, node, "saved").has_value(), "a saved {} preset does not load",
                    graph::nodeTypeTagName(type));
        fuzz::check(presets::savePreset(*g, node, "saved").has_value(), "the preset cannot be saved again");
        const auto second = paths::readFile(presetFile(type, "saved"), presets::max_file_bytes);
        fuzz::check(second && *first == *second, "a {} preset changes when saved and loaded again: {} / {}",
                    graph::nodeTypeTagName(type), *first, second ? *second : "");
        std::string where;
        fuzz::check(fuzz::playBlocks(2, &where), "a {} preset plays a non-finite sample at {}",
                    graph::nodeTypeTagName(type), where);
        fuzz::check(fuzz::outputsFinite(id, &where), "a {} preset puts out a non-finite sample at {}",
                    graph::nodeTypeTagName(type), where);
    }
    g->removeNode(id);
    return 0;
}
