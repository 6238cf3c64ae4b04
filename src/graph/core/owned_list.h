#pragma once
// A list output whose element buffers the node owns: taken from the element kind's pool
// when the node is made (all or none) and given back when it goes (deinit). Publishing
// element k fills the node's buffer k and points element k of the list at it; no
// samples move between buffers. The node's state keeps the buffer indices in an array
// named `element_buffers`.
#include <algorithm>
#include <cstdint>
#include <span>

#include "base/error.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/signals/list.h"

namespace graph {

// The deinit of such a node: every element buffer goes back to its pool.
template <typename State, SignalKind kind = SignalKind::Integer>
void returnElementBuffers(Node& node) {
    node.pool->freeBuffers(kind, node.data<State>().element_buffers);
}

// The last step of such a node's init, once its state is in place: takes the element
// buffers (OutOfBuffers, and none kept, when the pool runs short) and sets the deinit
// that returns them.
template <typename State, SignalKind kind = SignalKind::Integer>
Status takeElementBuffers(Node& node) {
    if (auto taken = node.pool->allocateBuffers(kind, node.data<State>().element_buffers); !taken) return taken;
    node.deinit = returnElementBuffers<State, kind>;
    return {};
}

// Element k of `list` holds `value` over the whole block, in integer buffer `buffer`.
// The caller sets the element count. Audio thread.
inline void publishInteger(const pools::SignalDataPool& pool, ListBuffer& list, uint8_t k, uint64_t buffer,
                           int16_t value) {
    std::fill_n(pool.integer(buffer), pool.blockLength(), value);
    list.setElement(k, uint16_t(buffer));
}

// values[i] as element i, held in buffers[i], and the element count (at most 16, and
// at most as many as there are buffers). Audio thread.
inline void publishIntegers(const pools::SignalDataPool& pool, ListBuffer& list, std::span<const uint64_t> buffers,
                            std::span<const int16_t> values) {
    const size_t n = std::min({values.size(), buffers.size(), size_t(ListBuffer::max_elements)});
    for (size_t i = 0; i < n; ++i) publishInteger(pool, list, uint8_t(i), buffers[i], values[i]);
    list.element_count = uint8_t(n);
}

}  // namespace graph
