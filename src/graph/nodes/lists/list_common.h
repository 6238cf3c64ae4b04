#pragma once
// What the list nodes share: index wrapping, reading their list and integer inputs,
// and moving samples between an element's buffer and a single output. Audio thread
// unless said.
#include <cstdint>

#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/core/signal_kind.h"
#include "graph/signals/list.h"

namespace graph::nodes::lists {

// What a list input without a cable counts as where it takes part: an empty list.
inline constexpr ListBuffer empty_list{};

// An index into a list of `count` elements (count above 0), wrapped with a remainder
// that is never negative: -1 is the last element, `count` the first again.
constexpr uint8_t wrapIndex(int32_t index, uint32_t count) {
    const int32_t n = int32_t(count);
    int32_t r = index % n;
    if (r < 0) r += n;
    return uint8_t(r);
}

// The list on input `port`, or null when the input has no cable or no list kind.
const ListBuffer* inputList(const Node& node, size_t port);
// The list of output `port` to write, or null when it has no cable, no list kind or no
// buffer of its own (a generic output that has not taken a kind).
ListBuffer* outputList(const Node& node, size_t port);

// The first sample of the block of integer input `port`, `fallback` when it has no cable.
int32_t firstInteger(const Node& node, size_t port, int32_t fallback);
// The samples of integer input `port`, null when it has no cable.
const int16_t* integerInput(const Node& node, size_t port);
// The bytes of gate input `port`, null when it has no cable.
const uint8_t* gateInput(const Node& node, size_t port);

// The buffer of single output `port` to write when it has a cable, a base kind other
// than notes and a buffer of its own; 0 otherwise.
uint64_t writableSingle(const Node& node, size_t port);

// Copies frames [first, end) of buffer `from` into buffer `to`, both of base kind `kind`
// (audio both channels; note streams are not copied).
void copyFrames(const SignalDataPool& pool, SignalKind kind, uint64_t from, uint64_t to, uint32_t first,
                uint32_t end);
// Writes silence (zeros, low gates) over a whole block of single output `port`.
void clearSingle(const Node& node, size_t port);

// Copies frames [0, frames) of output `to` from the list's elements, element
// `pick(frame, row)` of the row in force at each frame; runs of one buffer are copied
// at once.
template <typename Pick>
void copyPicked(const SignalDataPool& pool, SignalKind kind, const ListBuffer& list, uint64_t to, uint32_t frames,
                Pick&& pick) {
    uint32_t run_start = 0;
    uint16_t run_buffer = 0;
    for (uint32_t f = 0; f < frames; ++f) {
        const uint8_t k = pick(f);
        const uint16_t buffer = k < ListBuffer::max_elements ? list.rowAt(f).elements[k] : uint16_t(0);
        if (f == 0) {
            run_buffer = buffer;
        } else if (buffer != run_buffer) {
            copyFrames(pool, kind, run_buffer, to, run_start, f);
            run_start = f;
            run_buffer = buffer;
        }
    }
    if (frames > 0) copyFrames(pool, kind, run_buffer, to, run_start, frames);
}

}  // namespace graph::nodes::lists
