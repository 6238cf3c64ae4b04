#pragma once
// Free spots on the canvas: where a node body of a given size may go without crowding
// the nodes already shown in a view.
#include <array>
#include <cstdint>

namespace gui {

struct GUI;

namespace drag_handler {

// Two bodies collide when they come closer than 1 grid unit horizontally and 2
// vertically (positions and sizes in grid units; strict comparisons).
bool bodiesCollide(std::array<float, 2> a, std::array<float, 2> a_size, std::array<float, 2> b,
                   std::array<float, 2> b_size);

// `wanted` when a body of size w x h there collides with no node of view `container`
// (hidden nodes count only while they are shown; `excluded` never counts); otherwise
// the first free spot on square rings of radius 1..50 around it, tried in half-unit
// steps (x outer, y inner, border offsets only). `wanted` again when none is free.
std::array<float, 2> findNonOverlappingPosition(const GUI& gui, std::array<float, 2> wanted, uint16_t container,
                                                float w, float h, uint16_t excluded = 0);

}  // namespace drag_handler
}  // namespace gui
