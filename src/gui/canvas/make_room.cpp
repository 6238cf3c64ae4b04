// Push-aside of the nodes along a cable while a node is carried over it.
#include "gui/canvas/make_room.h"

#include <cmath>
#include <new>

#include "gui/canvas/drag_handler.h"
#include "gui/canvas/canvas_state.h"

namespace gui::make_room {

namespace {

float centreX(const GUINode& n) { return n.position[0] + n.width / 2; }

}  // namespace

void PushSide::add(uint16_t id) {
    if (members.count(id) != 0) return;
    try {
        members.insert(id);
    } catch (const std::bad_alloc&) {
        return;  // not stored: not pushed
    }
    try {
        ids.push_back(id);
    } catch (const std::bad_alloc&) {
        members.erase(id);
    }
}

void PushSide::clear() {
    ids.clear();
    members.clear();
    amount = 0;
}

bool RoomMaker::buildPushSide(CanvasState& gui, PushSide& side, uint16_t inserted, const GUINode& record, uint16_t seed,
                              uint8_t direction) {
    const float c = centreX(record);
    const bool towards_right = direction == 1;
    const auto onPushedSide = [&](const GUINode& n) { return towards_right ? centreX(n) > c : centreX(n) < c; };
    side.add(seed);

    // Follow the cables away from the spot: downstream when pushing right, upstream when
    // pushing left. `ids` grows while it is walked.
    for (size_t i = 0; i < side.ids.size(); ++i) {
        const uint16_t from = side.ids[i];
        for (const graph::Edge& edge : gui.edges) {
            const bool leaves = towards_right ? edge.source == from : edge.target == from;
            if (!leaves) continue;
            const uint16_t other = towards_right ? edge.target : edge.source;
            if (other == inserted || side.members.count(other) != 0) continue;
            const GUINode* n = gui.gui_nodes.find(other);
            if (!n || !gui.isShown(*n) || !onPushedSide(*n)) continue;
            side.add(other);
        }
    }

    // How far: the deepest overlap with the inserted node among the members that share
    // its rows, plus 1.5 grid units, rounded up to half units.
    float overlap = 0;
    for (const uint16_t id : side.ids) {
        const GUINode* m = gui.gui_nodes.find(id);
        if (!m) continue;
        const bool shares_rows = record.position[1] < m->position[1] + m->height + 2 &&
                                 record.position[1] + record.height + 2 > m->position[1];
        if (!shares_rows) continue;
        const float p = towards_right ? record.position[0] + record.width + 1 - m->position[0]
                                      : m->position[0] + m->width + 1 - record.position[0];
        overlap = std::max(overlap, p);
    }
    if (overlap <= 0) {
        side.amount = 0;
        return true;
    }
    side.amount = std::ceil(2 * (overlap + 1.5f)) / 2;

    // Every node a moved member would crowd moves too, as long as it lies on the pushed side.
    const float shift = towards_right ? side.amount : -side.amount;
    for (bool added = true; added;) {
        added = false;
        for (const auto& [id, s] : gui.gui_nodes) {
            if (id == inserted || !gui.isShown(s) || side.members.count(id) != 0) continue;
            for (size_t i = 0; i < side.ids.size(); ++i) {
                const GUINode* m = gui.gui_nodes.find(side.ids[i]);
                if (!m) continue;
                const std::array<float, 2> moved{m->position[0] + shift, m->position[1]};
                if (!drag_handler::bodiesCollide(moved, {m->width, m->height}, s.position, {s.width, s.height})) {
                    continue;
                }
                if (!onPushedSide(s)) return false;
                side.add(id);
                added = true;
                break;
            }
        }
    }
    return true;
}

bool RoomMaker::make(CanvasState& gui, uint16_t inserted, const GUINode& record, uint16_t source, uint16_t target) {
    right.clear();
    left.clear();
    if (gui.gui_nodes.empty()) return false;
    const GUINode* from = gui.gui_nodes.find(source);
    const GUINode* to = gui.gui_nodes.find(target);
    if (!from || !to) return false;
    const float c = centreX(record);
    if (centreX(*to) > c) {
        if (!buildPushSide(gui, right, inserted, record, target, 1)) return false;
        if (right.members.count(source) != 0) return false;
    }
    if (centreX(*from) < c) {
        if (!buildPushSide(gui, left, inserted, record, source, 0)) return false;
        if (left.members.count(target) != 0) return false;
    }
    for (const uint16_t id : right.ids) {
        if (left.members.count(id) != 0) return false;
    }

    bool moved = false;
    const auto push = [&](const PushSide& side, float dx) {
        if (side.amount <= 0) return;
        for (const uint16_t id : side.ids) {
            GUINode* n = gui.gui_nodes.find(id);
            if (!n) continue;
            try {
                // A node already pushed keeps the position it had before the first push.
                saved.try_emplace(id, n->position);
            } catch (const std::bad_alloc&) {
                continue;  // its way back could not be kept: it stays
            }
            n->position[0] += dx;
            moved = true;
        }
    };
    push(right, right.amount);
    push(left, -left.amount);
    return moved;
}

void RoomMaker::restore(CanvasState& gui) {
    for (const auto& [id, position] : saved) {
        if (GUINode* n = gui.gui_nodes.find(id)) n->position = position;
    }
    saved.clear();
}

void RoomMaker::deinit() {
    saved.clear();
    right = PushSide{};
    left = PushSide{};
}

}  // namespace gui::make_room
