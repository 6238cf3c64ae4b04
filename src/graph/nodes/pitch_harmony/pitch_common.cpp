/*
 * Reads roots and chords at frame 0 and writes list elements that follow a root. Held values and
 * pitch arrays belong to the caller.
 */
#include "graph/nodes/pitch_harmony/pitch_common.h"

#include <algorithm>

#include "graph/nodes/lists/list_common.h"

namespace graph::nodes::pitch_harmony {

int16_t heldInput(const Node& node, uint8_t input, int16_t& last) {
    // `last` changes only while a buffer is there, which is what holds the root after unplugging.
    if (const int16_t* in = lists::integerInput(node, input)) last = in[0];
    return last;
}

uint8_t readPitchList(const Node& node, uint8_t input, std::span<int16_t, max_list_pitches> pitches) {
    const ListBuffer* list = lists::inputList(node, input);
    if (!list) return 0;
    const uint8_t count = list->elementCount();
    const ListBuffer::Row& row = list->rowAt(0);
    for (uint8_t k = 0; k < count; ++k) pitches[k] = node.pool->integer(row.elements[k])[0];
    return count;
}

uint8_t beginReshape(const Node& node, uint8_t input, uint8_t output, std::span<int16_t, max_list_pitches> pitches) {
    ownList(node, output).element_count = 0;
    return readPitchList(node, input, pitches);
}

void publishOverRoot(const SignalDataPool& pool, ListBuffer& list, uint8_t k, uint64_t buffer, const int16_t* root,
                     int32_t offset) {
    int16_t* pitch = pool.integer(buffer);
    const uint64_t frames = pool.blockLength();
    // Root 120 with offset 12 gives 127, but root 32767 with offset 1 wraps to -32768 and gives 0.
    for (uint64_t f = 0; f < frames; ++f) pitch[f] = std::clamp<int16_t>(int16_t(root[f] + offset), 0, 127);
    // Sets only this element; the element count is left to the caller.
    list.setElement(k, uint16_t(buffer));
}

}  // namespace graph::nodes::pitch_harmony
