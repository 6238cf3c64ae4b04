// Prints one line per node type (number, tag, defined, creatable) and a summary line,
// so progress through the node families is visible at any time. "Creatable" means a
// node of the type was actually made (and removed again) in a scratch pool.
#include <cstdio>
#include <memory>

#include "base/allocators.h"
#include "graph/core/node.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/core/pools.h"

int main() {
    using namespace graph;
    allocators::ArenaMemorySource scratch;
    SignalDataPool pool;
    GraphConfig config;
    config.max_nodes = 4;
    config.max_audio_buffers = config.max_control_buffers = config.max_gate_buffers = 200;
    config.max_integer_buffers = config.max_note_buffers = config.max_list_buffers = 200;
    if (!pool.init(config, 256, scratch, allocators::general_memory_source)) {
        std::fprintf(stderr, "registry_report: cannot build a scratch pool\n");
        return 1;
    }
    auto arena = std::make_unique<std::byte[]>(node_arena_size + 64);
    void* aligned = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(arena.get()) + 63) & ~uintptr_t(63));

    int defined = 0;
    int creatable = 0;
    for (uint16_t t = 0; t < node_type_count; ++t) {
        const NodeType type = NodeType(t);
        const bool is_defined = isNodeTypeDefined(type);
        bool is_creatable = false;
        if (auto node = Node::init(1, type, aligned, pool)) {
            is_creatable = true;
            for (Port& port : node->outputs) {
                if (port.signalKind() != SignalKind::Generic) pool.freeBuffer(port.kind, port.buffer_index);
            }
            if (node->deinit) node->deinit(*node);
            pool.drainLongBufferFrees();
        }
        defined += is_defined;
        creatable += is_creatable;
        std::printf("%3u %-22.*s defined %-3s creatable %s\n", t, int(nodeTypeTagName(type).size()),
                    nodeTypeTagName(type).data(), is_defined ? "yes" : "no", is_creatable ? "yes" : "no");
    }
    std::printf("defined: %d/%d creatable: %d/%d\n", defined, int(node_type_count), creatable, int(node_type_count));
    pool.deinit();
    return 0;
}
