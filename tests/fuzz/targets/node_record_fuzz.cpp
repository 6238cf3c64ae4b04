// One node record (a node's "data" in a project: an object whose one key is the type's
// tag) read, applied to a node of its type as a project open applies it, and captured
// again. A record that is read must give a node whose captured record, written, read and
// applied to a fresh node, is captured and written the same. No blocks are played: the
// project target plays what the records make; this one goes through records quickly.
#include <optional>
#include <string>

#include "fuzz_support.h"
#include "base/allocators.h"
#include "graph/core/graph.h"
#include "graph/nodes/plugin/saved_plugin_nodes.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/node_data.h"
#include "gui/gui.h"
#include "gui/project/save_load.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// A node made from `data` as a project open makes one, captured and written; nothing when
// the type cannot be made here.
std::optional<std::string> madeAndCaptured(gui::GUI& root, graph::NodeData data) {
    graph::nodes::saved_plugin_nodes::prepare(data, 1, {});
    uint16_t id = root.graph->reserveNodeId(data.tag);
    if (id == 0) {  // the ids of the removed nodes come back with a new project
        fuzz::check(gui::save_load::newProject(root).has_value(), "a new project cannot be made");
        graph::nodes::saved_plugin_nodes::prepare(data, 1, {});
        id = root.graph->reserveNodeId(data.tag);
    }
    graph::Graph& g = *root.graph;
    if (id == 0) return std::nullopt;
    if (!g.createNode(id, data.tag)) {
        g.pool().releaseUntakenLongBuffers(id);  // as the editor does when a node is not made
        return std::nullopt;
    }
    graph::Node& node = *g.findNode(id);
    if (graph::applyNodeData(node, data) && node.onDeserialize) node.onDeserialize(node);
    json::Writer writer;
    const Status written = graph::writeNodeData(writer, graph::nodeDataToUnion(node));
    g.removeNode(id);
    fuzz::check(written.has_value(), "a {} record cannot be written", graph::nodeTypeTagName(data.tag));
    return writer.take();
}

Result<graph::NodeData> read(std::string_view text, allocators::MemorySource& memory) {
    json::Reader reader(text);
    auto data = graph::parseNodeData(reader, memory);
    if (!data) return data;
    const auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    if (end->kind != json::TokenKind::End) return std::unexpected(Error::SyntaxError);
    return data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    gui::GUI& root = fuzz::startEditor();
    const fuzz::FrameEnd frame_end;
    allocators::ArenaMemorySource memory;
    const graph::nodes::saved_plugin_nodes::LoadScope scope;
    const auto parsed = read(fuzz::text(data, size), memory);
    if (!parsed) return 0;
    const std::string_view tag = graph::nodeTypeTagName(parsed->tag);
    const auto first = madeAndCaptured(root, *parsed);
    if (!first) return 0;
    const auto reread = read(*first, memory);
    fuzz::check(reread.has_value(), "a captured {} record does not read: error.{}: {}", tag,
                reread ? "" : errorName(reread.error()), *first);
    const auto second = madeAndCaptured(root, *reread);
    fuzz::check(second.has_value(), "a {} node was made from a record, not from its captured record", tag);
    fuzz::check(*second == *first, "a {} record changes when applied and captured again: {} / {} (at {})", tag, *first,
                *second, fuzz::firstDifference(*first, *second));
    return 0;
}
