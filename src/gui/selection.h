#pragma once
// The selection of the current canvas view: node ids in the order they were selected,
// and the rubber-band rectangle. Main thread only.
#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace gui {

// A set of node ids that keeps the order of selection.
class NodeSelection {
public:
    bool contains(uint16_t id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
    // Adds the id at the end; an id already selected keeps its place.
    void add(uint16_t id) {
        if (!contains(id)) ids_.push_back(id);
    }
    void remove(uint16_t id) { std::erase(ids_, id); }
    void clear() { ids_.clear(); }
    bool empty() const { return ids_.empty(); }
    size_t size() const { return ids_.size(); }
    std::span<const uint16_t> ids() const { return ids_; }

private:
    std::vector<uint16_t> ids_;
};

// The rubber band, in world units.
struct SelectionRect {
    std::array<float, 2> start{};
    bool start_valid = false;
    std::array<float, 2> position{};  // top-left corner
    std::array<float, 2> size{};      // never negative
    bool visible = false;
};

}  // namespace gui
