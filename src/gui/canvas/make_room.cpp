// Push-aside of the nodes along a cable while a node is carried over it.
#include "gui/canvas/make_room.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <utility>
#include <vector>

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
    // pushing left. `ids` grows while it is walked; each member's cables are found by
    // their end at it, in the cable list's order.
    std::vector<std::pair<uint16_t, uint16_t>> leaving;  // (the end at a member, the other end)
    leaving.reserve(gui.edges.size());
    for (const graph::Edge& edge : gui.edges) {
        leaving.emplace_back(towards_right ? edge.source : edge.target, towards_right ? edge.target : edge.source);
    }
    std::stable_sort(leaving.begin(), leaving.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t i = 0; i < side.ids.size(); ++i) {
        const uint16_t from = side.ids[i];
        auto it = std::lower_bound(leaving.begin(), leaving.end(), from,
                                   [](const auto& cable, uint16_t id) { return cable.first < id; });
        for (; it != leaving.end() && it->first == from; ++it) {
            const uint16_t other = it->second;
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

    // Every node a moved member would crowd moves too, as long as it lies on the pushed
    // side; one that would be crowded on the other side makes the push impossible. Each
    // member, the first ones and those it brings, is looked at once, against the shown
    // nodes whose left edge lies near enough (the nodes sorted by it), so a large patch
    // costs its crowded nodes, not its size times the members times the rounds.
    struct Candidate {
        float left;
        uint16_t id;
        const GUINode* node;
    };
    std::vector<Candidate> candidates;
    candidates.reserve(gui.gui_nodes.size());
    float widest = 0;
    for (const auto& [id, n] : gui.gui_nodes) {
        if (id == inserted || !gui.isShown(n)) continue;
        candidates.push_back({n.position[0], id, &n});
        widest = std::max(widest, n.width);
    }
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) { return a.left < b.left; });
    const float shift = towards_right ? side.amount : -side.amount;
    for (size_t i = 0; i < side.ids.size(); ++i) {
        const GUINode* m = gui.gui_nodes.find(side.ids[i]);
        if (!m) continue;
        const std::array<float, 2> moved{m->position[0] + shift, m->position[1]};
        // bodiesCollide needs moved.x < left + width + 1 and moved.x + m.width + 1 > left.
        auto it = std::lower_bound(candidates.begin(), candidates.end(), moved[0] - widest - 1,
                                   [](const Candidate& n, float x) { return n.left < x; });
        for (; it != candidates.end() && it->left < moved[0] + m->width + 1; ++it) {
            if (side.members.count(it->id) != 0) continue;
            const GUINode& s = *it->node;
            if (!drag_handler::bodiesCollide(moved, {m->width, m->height}, s.position, {s.width, s.height})) continue;
            if (!onPushedSide(s)) return false;
            side.add(it->id);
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
