#pragma once
// Pushing nodes aside along a cable so that a node carried over it fits in: the nodes
// downstream of the spot move right, those upstream move left, together with every node
// a moved one would crowd. Each push is undone by restore() before the next one is
// computed, so a push lives one frame unless its caller keeps it. Main thread only.
#include <array>
#include <cstdint>
#include <map>
#include <unordered_set>
#include <vector>

namespace gui {

struct CanvasState;
struct GUINode;

namespace make_room {

// The nodes pushed one way, in the order they were added, and how far (grid units;
// 0 when nothing needs to move).
struct PushSide {
    std::vector<uint16_t> ids;
    std::unordered_set<uint16_t> members;
    float amount = 0;

    // Nothing when the id is already a member; a member that cannot be stored is left out.
    void add(uint16_t id);
    void clear();
};

struct RoomMaker {
    std::map<uint16_t, std::array<float, 2>> saved;  // each pushed node's position before the push
    PushSide right;  // towards larger x, seeded with the cable's target node
    PushSide left;   // towards smaller x, seeded with the cable's source node

    // Pushes the nodes around a cable from `source` to `target` away from `record` (the
    // node being inserted, `inserted`, at the spot to test). True when some node moved.
    // Nothing moves when a push would have to carry a node across the inserted node's
    // centre or take the cable's other end along.
    bool make(CanvasState& gui, uint16_t inserted, const GUINode& record, uint16_t source, uint16_t target);
    // Collects the nodes of one side starting from `seed` (direction 1: towards larger
    // x, 0: towards smaller x) and its amount; false when the push is impossible.
    bool buildPushSide(CanvasState& gui, PushSide& side, uint16_t inserted, const GUINode& record, uint16_t seed,
                       uint8_t direction);
    // Every pushed node that still has a record goes back to its saved position.
    void restore(CanvasState& gui);
    void deinit();
};

}  // namespace make_room
}  // namespace gui
