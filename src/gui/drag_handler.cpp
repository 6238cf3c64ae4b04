// Free-spot search for new nodes on the canvas.
#include "gui/drag_handler.h"

#include "gui/gui.h"

namespace gui::drag_handler {

// All four comparisons must hold, so a full gap on one axis is enough to part the bodies. With `a`
// at x 0 and 4 wide, `b` at x 5 gives 5 > 5, which is false: a gap of exactly 1 unit is free,
// while x 4.5 collides if the y ranges are close too.
bool bodiesCollide(std::array<float, 2> a, std::array<float, 2> a_size, std::array<float, 2> b,
                   std::array<float, 2> b_size) {
    return a[0] < b[0] + b_size[0] + 1 && a[0] + a_size[0] + 1 > b[0] && a[1] < b[1] + b_size[1] + 2 &&
           a[1] + a_size[1] + 2 > b[1];
}

std::array<float, 2> findNonOverlappingPosition(const GUI& gui, std::array<float, 2> wanted, uint16_t container,
                                                float w, float h, uint16_t excluded) {
    const auto free = [&](std::array<float, 2> at) {
        for (const auto& [id, other] : gui.gui_nodes) {
            if (id == excluded || other.subpatch_id != container) continue;
            if (other.hidden && !gui.settings.show_hidden_nodes) continue;
            if (bodiesCollide(at, {w, h}, other.position, {other.width, other.height})) return false;
        }
        return true;
    };
    if (free(wanted)) return wanted;
    for (int r = 1; r <= 50; ++r) {
        // Half-unit steps counted as integers so that no rounding drifts off the ring.
        for (int ix = -2 * r; ix <= 2 * r; ++ix) {
            for (int iy = -2 * r; iy <= 2 * r; ++iy) {
                // Skips the ring's interior and keeps its border. For r = 1 both indexes run from
                // -2 to 2, which leaves 16 spots, the first at (-1, -1) from `wanted`.
                if (ix != -2 * r && ix != 2 * r && iy != -2 * r && iy != 2 * r) continue;
                const std::array<float, 2> at{wanted[0] + float(ix) * 0.5f, wanted[1] + float(iy) * 0.5f};
                if (free(at)) return at;
            }
        }
    }
    return wanted;
}

}  // namespace gui::drag_handler
