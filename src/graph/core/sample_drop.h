#pragma once
// What a node's sample-drop hook learns besides the path: the slot the file was
// dropped on (a drum pad), when the node's face has slots. Made by the canvas's drop.
#include <cstdint>

namespace graph {

struct SampleDropInfo {
    uint64_t slot = 0;
    uint8_t slot_valid = 0;  // 0: dropped on the node as a whole
};

}  // namespace graph
