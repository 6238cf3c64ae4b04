/*
 * Paints the state of running simulations and lets the mouse steer two of them, the corpus map and
 * the cricket field. Values shared with the audio thread are loaded one at a time with relaxed
 * atomics, and floats are checked for being finite before they become coordinates, sizes or
 * colours. The two steerable displays handle a drag alike: the press begins it and acts at once,
 * later updates follow while the button is held, and the release ends it. Their update and draw
 * functions must use the same geometry, or the mouse would grab something other than what is
 * shown.
 */
#include "gui/canvas/node_components/simulation_displays.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

#include "graph/core/shared_field.h"
#include "graph/registry/widget_bindings.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::simulation_displays {

namespace s = support;
using s::Box;
using s::bound;
using s::inset;
using graph::loadRelaxed;
using graph::storeRelaxed;

namespace {

// The bound Perlin field has to hold at least this many rows and columns, since drawPerlin indexes
// it with these sizes alone.
constexpr size_t perlin_rows = 10, perlin_columns = 20;
constexpr size_t cricket_count = graph::cricket_field_crickets;

// A value the audio thread wrote; one that is not finite reads as `otherwise`.
float finiteOr(const float& field, float otherwise) {
    // Loaded once into a local, so the value tested is also the value returned.
    const float v = loadRelaxed(field);
    return std::isfinite(v) ? v : otherwise;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The fraction of the box's extent under a world coordinate, clamped to [0, 1].
float fractionOf(float world, float origin, float extent) {
    // Also catches a NaN extent. Origin and extent are in world units here, as the boxes from
    // inset are: world 130 with origin 30 and extent 200 gives 0.5.
    if (!(extent > 0)) return 0;
    const float f = (world - origin) / extent;
    return std::isfinite(f) ? clamp01(f) : 0.0f;
}

// An atomic add on a plain integer field, so no increment is lost if another thread changes the
// count too. The caller picks the order by whether other data travels with the count.
void raiseCount(int32_t& count, std::memory_order order) { std::atomic_ref<int32_t>(count).fetch_add(1, order); }

}  // namespace

// --- xy_display ------------------------------------------------------------------------

void drawTrace(const graph::XyTraceBuffer& copy, size_t trace, float left, float top, float width, float height) {
    // Walks the ring from the oldest point to the newest. It expects the private copy made by
    // drawXy, so count and write_index cannot change during the walk.
    constexpr uint64_t ring = graph::xy_trace_points;
    const uint64_t n = std::min<uint64_t>(copy.headers[trace].count, ring);
    // The fade below divides by n - 1, so at least two points are needed.
    if (n < 2) return;
    const uint64_t head = copy.headers[trace].write_index % ring;
    // In a full ring the slot written next holds the oldest point. With 8 slots and write_index
    // 11, head is 3 and the order is 3 to 7, then 0 to 2. A ring not yet full starts at slot 0.
    const uint64_t first = n == ring ? head : 0;
    const graph::XyTraceBuffer::Points& p = copy.points[trace];
    const auto place = [&](uint64_t at) {
        const float x = std::isfinite(p.x[at]) ? p.x[at] : 0.0f, y = std::isfinite(p.y[at]) ? p.y[at] : 0.0f;
        // Maps -1..1 onto the box with y pointing up: x 0.5 in a width of 100 lands 75 from the
        // left, and y 1 lands on the top edge.
        return std::array<float, 2>{left + width * (x + 1) / 2, top + height * (1 - y) / 2};
    };
    for (uint64_t i = 0; i < n; ++i) {
        const float t = float(i) / float(n - 1);
        const auto [x, y] = place((first + i) % ring);
        // Age shows as fading: the oldest point has alpha 0 and radius 0.3, the newest full alpha
        // and radius 0.8.
        s::disc(s::withAlpha(theme::accent, uint8_t(std::floor(t * float(theme::accent.a)))), 2, x, y, 0.3f + 0.5f * t);
    }
    // The newest point lies just before head, which wraps to the last slot when head is 0. It gets
    // a larger dot on top of the trail.
    const auto [x, y] = place(head == 0 ? ring - 1 : head - 1);
    s::disc(theme::accent, 2, x, y, 2);
}

void drawXy(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* traces = bound<const graph::XyTraceBuffer>(c, BindingTag::xy);
    if (!traces) return;
    // A copy first, value by value: the audio thread keeps writing while we draw.
    graph::XyTraceBuffer copy;
    // The copy may mix points from neighbouring moments, but it gives the drawing one fixed count
    // and head to work with.
    for (size_t t = 0; t < graph::xy_trace_count; ++t) {
        copy.headers[t].count = loadRelaxed(traces->headers[t].count);
        copy.headers[t].write_index = loadRelaxed(traces->headers[t].write_index);
        for (size_t i = 0; i < graph::xy_trace_points; ++i) {
            copy.points[t].x[i] = loadRelaxed(traces->points[t].x[i]);
            copy.points[t].y[i] = loadRelaxed(traces->points[t].y[i]);
        }
        copy.show[t] = loadRelaxed(traces->show[t]);
    }

    // Traces use the tighter box. A point at -1 or 1 then stays 3 units from the border, more than
    // the radius 2 of the newest dot.
    const Box inner = inset(rect, 1.5f), content = inset(rect, 4.5f);
    s::fillRounded(theme::bg, 1, inner.x, inner.y, inner.w, inner.h, 3);
    const s::Color axis = s::withAlpha(theme::mg, 80);
    const float mid_x = inner.x + inner.w / 2, mid_y = inner.y + inner.h / 2;
    s::line(axis, 1, inner.x + 4, mid_y, inner.x + inner.w - 4, mid_y, s::strokePixels(0.5f));
    s::line(axis, 1, mid_x, inner.y + 4, mid_x, inner.y + inner.h - 4, s::strokePixels(0.5f));
    for (size_t t = 0; t < graph::xy_trace_count; ++t) {
        if (copy.show[t]) drawTrace(copy, t, content.x, content.y, content.w, content.h);
    }
    s::outlineRounded(theme::fg, 2, inner.x, inner.y, inner.w, inner.h, 3, s::strokePixels(1));
}

// --- ball_pit_display ------------------------------------------------------------------

cairnlib::Color ballColour(uint8_t note, float flash) {
    // Notes an octave apart share a hue. The twelve steps cover 0 to 275 degrees, so the last one
    // does not come back round to the red of the first.
    const float hue = float(note % 12) / 12.0f * 300.0f;
    // Brightness runs from 0.55 at rest to 1 at full flash; hue and saturation stay the same.
    const float value = (55 + 45 * clamp01(flash)) / 100;
    const float chroma = 0.65f * value;
    const float sector = hue / 60;
    const float second = chroma * (1 - std::fabs(std::fmod(sector, 2.0f) - 1));
    float r = 0, g = 0, b = 0;
    // Standard HSV to RGB by 60-degree sectors. Note 6 has hue 150 and sector 2.5, so green gets
    // the full chroma and blue half of it. At rest that is chroma 0.3575 and m 0.1925, giving 49,
    // 140, 95.
    switch (int(sector)) {
    case 0: r = chroma, g = second; break;
    case 1: r = second, g = chroma; break;
    case 2: g = chroma, b = second; break;
    case 3: g = second, b = chroma; break;
    case 4: r = second, b = chroma; break;
    default: r = chroma, b = second; break;
    }
    const float m = value - chroma;
    const auto channel = [&](float v) { return uint8_t(std::clamp(std::round((v + m) * 255), 0.0f, 255.0f)); };
    return {channel(r), channel(g), channel(b), 255};
}

// Ignores the mouse; it exists to fade the flashes that drawBallPit shows.
void updateBallPit(CanvasState& gui, NodeComponent& c, const ComponentRect&, uint16_t, uint8_t) {
    auto* view = bound<graph::BallPitView>(c, BindingTag::ball_pit);
    if (!view) return;
    // Scaled by the elapsed time, so the fade does not depend on how often updates run.
    const float step = flash_decay_per_second * gui.dt;
    for (float& flash : view->flashes) {
        const float now = loadRelaxed(flash);
        // Stops at 0 instead of overshooting. Flashes at 0 are not rewritten, and NaN fails the
        // comparison and is left alone; drawing reads it as 0.
        if (now > 0) storeRelaxed(flash, std::max(now - step, 0.0f));
    }
}

void drawBallPit(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* view = bound<const graph::BallPitView>(c, BindingTag::ball_pit);
    if (!view) return;
    const Box full = inset(rect, 0), content = inset(rect, 3);
    const float side = std::min(content.w, content.h);
    s::fillRounded(theme::bg, 1, full.x, full.y, full.w, full.h, 2);
    // Loaded once and capped, because it bounds the reads of the per-ball arrays.
    const uint64_t count = std::min<uint64_t>(loadRelaxed(view->count), graph::ball_pit_balls);
    for (uint64_t i = 0; i < count; ++i) {
        const float x = loadRelaxed(view->positions[i].x), y = loadRelaxed(view->positions[i].y);
        // A bad radius or flash has a usable default, but a ball without a position has no place
        // to go, so it is skipped.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        const float flash = clamp01(finiteOr(view->flashes[i], 0));
        const s::Color colour = ballColour(loadRelaxed(view->pitches[i]), flash);
        const float cx = content.x + content.w * x, cy = content.y + content.h * y;
        // Sized by the smaller side, so balls stay round in a wide box. With side 200, a radius of
        // 0.05 gives 10, while 0.004 gives 0.8 and is raised to 2 to stay visible.
        const float radius = std::max(side * finiteOr(view->radii[i], 0), 2.0f);
        // The halo starts at 1.8 times the ball's radius and both shrinks and thins as the flash
        // fades.
        if (flash > 0.01f) s::ring(colour, 1, cx, cy, radius * (1 + 0.8f * flash), s::strokePixels(2 * flash));
        s::disc(colour, 2, cx, cy, radius);
    }
    s::outlineRounded(theme::fg, 3, full.x, full.y, full.w, full.h, 2, s::strokePixels(1));
}

// --- perlin_display --------------------------------------------------------------------

void drawPerlin(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* field = bound<const float[perlin_columns]>(c, BindingTag::perlin);
    if (!field) return;
    const Box full = inset(rect, 0), content = inset(rect, 3);
    s::fillRounded(theme::bg, 1, full.x, full.y, full.w, full.h, 2);
    const float cell_w = content.w / float(perlin_columns), cell_h = content.h / float(perlin_rows);
    const float m = std::min(cell_w, cell_h);
    for (size_t r = 0; r < perlin_rows; ++r) {
        for (size_t k = 0; k < perlin_columns; ++k) {
            // Noise from -1 to 1 becomes 0 to 1, with values outside clamped. One that is not
            // finite reads as 0 and shows as a middle-sized dot.
            const float n = clamp01(finiteOr(field[r][k], 0) * 0.5f + 0.5f);
            // The radius is at most 0.44 of the cell's smaller side, so dots in neighbouring cells
            // do not touch.
            s::disc(theme::fg, 2, content.x + cell_w * (float(k) + 0.5f), content.y + cell_h * (float(r) + 0.5f),
                    m * (0.05f + 0.39f * n));
        }
    }
}

// --- corpus_map ------------------------------------------------------------------------

namespace {

// Geometry shared by updateCorpusMap and drawCorpusMap, so the crosshair appears where the mouse
// put it.
struct Plot {
    Box full;
    float pad;
    Box area;
    float m;  // the plot's smaller side
};
Plot plotOf(const ComponentRect& rect) {
    Plot p;
    p.full = inset(rect, 0);
    // Taken from the width and used on all four sides: a plot 200 wide has a margin of 8. It needs
    // full first and is in the same units.
    p.pad = 0.04f * p.full.w;
    p.area = inset(rect, p.pad);
    p.m = std::min(p.area.w, p.area.h);
    return p;
}

// Writes both coordinates or neither. Presses in the margin are clamped to the nearest edge of the
// map.
void placeNavigation(const CanvasState& gui, const graph::CorpusMapBinding& map, const Plot& p) {
    if (!map.nav_x || !map.nav_y) return;
    storeRelaxed(*map.nav_x, fractionOf(gui.mouse_world[0], p.full.x + p.pad, p.full.w - 2 * p.pad));
    // Flipped because map y points up; drawCorpusMap flips it back. With full.y 0, height 100 and
    // pad 4, world y 27 gives 23 / 92 = 0.25, stored as 0.75.
    storeRelaxed(*map.nav_y, 1 - fractionOf(gui.mouse_world[1], p.full.y + p.pad, p.full.h - 2 * p.pad));
}

}  // namespace

void updateCorpusMap(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    auto* map = bound<graph::CorpusMapBinding>(c, BindingTag::corpus_map);
    if (!map) return;
    const bool hit = hitTest(gui, rect);
    const bool active = isActive(gui, node_id, index);
    c.state.hovered = hit || active;
    const Plot p = plotOf(rect);
    if (hit && gui.left_pressed) {
        beginDrag(gui, node_id, index, 0, false);
        // The crosshair jumps to the press at once, without waiting for the mouse to move.
        placeNavigation(gui, *map, p);
        takePress(gui);
        return;
    }
    if (!active) return;
    if (gui.left_down) {
        placeNavigation(gui, *map, p);
        gui.left_down = 0;
    }
    // Tested without regard to the rectangle, so a drag released outside the map still ends.
    if (gui.left_released) endDrag(gui);
}

void drawCorpusMap(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* map = bound<const graph::CorpusMapBinding>(c, BindingTag::corpus_map);
    if (!map) return;
    const Plot p = plotOf(rect);
    const auto place = [&](float u, float v) {
        return std::array<float, 2>{p.area.x + p.area.w * u, p.area.y + p.area.h * (1 - v)};
    };
    s::fillRounded(theme::bg, 1, p.full.x, p.full.y, p.full.w, p.full.h, 2);

    // If the count or either position array is absent, units is 0. The code below relies on this
    // and tests units instead of the pointers.
    const uint64_t units = map->count && map->xs && map->ys
                               ? std::min<uint64_t>(loadRelaxed(*map->count), graph::corpus_map_max_units)
                               : 0;
    if (units > 0) {
        const s::Color colour = s::withAlpha(theme::fg, 150);
        for (uint64_t i = 0; i < units; ++i) {
            // Weights are optional; without them each unit gets the smallest dot. With m 250 the
            // radius runs from 1 to 4.
            const float weight = map->weights ? clamp01(finiteOr(map->weights[i], 0)) : 0.0f;
            const auto [x, y] = place(finiteOr(map->xs[i], 0), finiteOr(map->ys[i], 0));
            s::disc(colour, 2, x, y, p.m * (0.004f + 0.012f * weight));
        }
    } else {
        constexpr float size = 5;
        s::text(empty_corpus_text, s::withAlpha(theme::fg, 120), 2,
                std::round(p.full.x + (p.full.w - s::textWidth(empty_corpus_text, size)) / 2),
                std::round(p.full.y + (p.full.h - size) / 2), size);
    }
    if (map->current) {
        const int32_t current = loadRelaxed(*map->current);
        // An index outside the drawn units gets no highlight. This also covers an empty corpus,
        // where xs and ys may be null.
        if (current >= 0 && uint64_t(current) < units) {
            const auto [x, y] = place(finiteOr(map->xs[current], 0), finiteOr(map->ys[current], 0));
            s::disc(theme::accent, 3, x, y, 0.022f * p.m);
        }
    }
    // Everything after this belongs to the navigation cursor; drawing that does not depend on it
    // has to go above.
    if (!map->nav_x || !map->nav_y) return;
    const s::Color colour = c.state.hovered ? theme::highlight(theme::fg) : s::withAlpha(theme::fg, 200);
    const auto [x, y] = place(clamp01(finiteOr(*map->nav_x, 0)), clamp01(finiteOr(*map->nav_y, 0)));
    const float arm = 0.04f * p.m;
    s::line(colour, 3, x - arm, y, x + arm, y, 1);
    s::line(colour, 3, x, y - arm, x, y + arm, 1);
    const float fraction = map->radius ? finiteOr(*map->radius, 0) : 0.0f;
    // The search radius is a fraction of the smaller side, with a floor that keeps the circle
    // visible: with m 250, 0.1 gives 25 and 0 gives 6.
    const float radius = std::max(p.m * fraction, 0.024f * p.m);
    const s::Color circle = s::withAlpha(colour, 110);
    constexpr int segments = 32;
    for (int k = 0; k < segments; ++k) {
        const float a0 = 2 * std::numbers::pi_v<float> * float(k) / segments;
        // The last segment ends at a full turn, which closes the circle.
        const float a1 = 2 * std::numbers::pi_v<float> * float(k + 1) / segments;
        s::line(circle, 3, x + radius * std::cos(a0), y + radius * std::sin(a0), x + radius * std::cos(a1),
                y + radius * std::sin(a1), s::strokePixels(1));
    }
}

// --- cricket_field_display -------------------------------------------------------------

void poke(graph::CricketFieldBinding& field, float x, float y, float strength) {
    // Place and strength are written before the count rises; the other way round, a node could
    // react to the new count with the previous poke's place. Pokes that follow quickly overwrite
    // each other's place, though each one is counted.
    storeRelaxed(field.poke_x, x);
    storeRelaxed(field.poke_y, y);
    storeRelaxed(field.poke_strength, strength);
    // Release: a node that sees the new count with an acquire load sees this poke's place.
    raiseCount(field.poke_count, std::memory_order_release);
}

// A press picks its meaning in a fixed order: double click, listener, nearest cricket, empty
// ground. The choice is kept in drag_target, and later updates only act on that.
void updateCricketField(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id,
                        uint8_t index) {
    auto* field = bound<graph::CricketFieldBinding>(c, BindingTag::cricket_field);
    if (!field) return;
    const Box b = inset(rect, 0);
    const float mx = gui.mouse_world[0], my = gui.mouse_world[1];
    const float u = fractionOf(mx, b.x, b.w), v = fractionOf(my, b.y, b.h);
    const bool hit = hitTest(gui, rect);
    const bool active = isActive(gui, node_id, index);
    c.state.hovered = hit || active;

    if (hit && gui.left_pressed) {
        // Read before gui is passed to beginDrag and takePress, so neither call can affect the
        // answer.
        const bool double_click = gui.double_click;
        beginDrag(gui, node_id, index, 0, false);
        takePress(gui);
        // Clears the last drag's choice; the cricket search below relies on starting from
        // no_target.
        field->drag_target = no_target;
        if (double_click) {
            // Relaxed is enough, as no other data accompanies this count. The drag stays active
            // with no target, so moving the mouse changes nothing until release.
            if (field->new_field_count) raiseCount(*field->new_field_count, std::memory_order_relaxed);
            return;
        }
        // The hit test uses the listener's drawn position, so the user grabs what is visible.
        const float lx = b.x + b.w * finiteOr(field->shown_listener[0], 0.5f);
        const float ly = b.y + b.h * finiteOr(field->shown_listener[1], 0.5f);
        // Wider than the drawn ring, to make it easier to catch: for a box 200 high the reach is
        // 17.5 and the ring's radius 11.2.
        const float listener_reach = std::max(0.0875f * b.h, 5.0f);
        if ((mx - lx) * (mx - lx) + (my - ly) * (my - ly) <= listener_reach * listener_reach) {
            field->drag_target = listener_target;
            // Distance is measured between the control values that the drag writes, falling back
            // to the shown position when a control is absent.
            field->last_x = field->listener_x ? loadRelaxed(*field->listener_x) : finiteOr(field->shown_listener[0], 0.5f);
            field->last_y = field->listener_y ? loadRelaxed(*field->listener_y) : finiteOr(field->shown_listener[1], 0.5f);
            field->walked = 0;
            return;
        }
        const float reach = std::max(0.063f * b.h, 4.0f);
        float nearest = reach * reach;
        // Without position arrays the loop does not run, and the press becomes a poke.
        for (size_t i = 0; field->xs && field->ys && i < cricket_count; ++i) {
            if (!loadRelaxed(field->enabled[i])) continue;
            const float dx = mx - (b.x + b.w * loadRelaxed(field->xs[i]));
            const float dy = my - (b.y + b.h * loadRelaxed(field->ys[i]));
            const float d = dx * dx + dy * dy;
            // The second test admits a first cricket exactly at the reach; after that only a
            // strictly nearer one wins, so ties keep the lower index. A NaN distance fails both
            // tests, so such a cricket cannot be picked.
            if (d < nearest || (field->drag_target == no_target && d <= nearest)) {
                nearest = d;
                field->drag_target = int32_t(i);
            }
        }
        if (field->drag_target == no_target) poke(*field, u, v, stamp_strength);
        return;
    }
    if (!active) return;
    if (gui.left_down) {
        gui.left_down = 0;
        const int32_t target = field->drag_target;
        // The range test guards the index and comes first, so listener_target and no_target must
        // lie outside the cricket indices.
        if (target >= 0 && size_t(target) < cricket_count && field->xs && field->ys) {
            storeRelaxed(field->xs[target], u);
            storeRelaxed(field->ys[target], v);
        } else if (target == listener_target) {
            if (field->listener_x) storeRelaxed(*field->listener_x, u);
            if (field->listener_y) storeRelaxed(*field->listener_y, v);
            // Scales the horizontal step by the aspect ratio so that both axes count in field
            // heights. In a box 200 by 100, moving 0.1 across counts as 0.2.
            const float across = b.h > 0 ? b.w / b.h * (u - field->last_x) : 0.0f;
            field->walked += std::sqrt(across * across + (v - field->last_y) * (v - field->last_y));
            field->last_x = u;
            field->last_y = v;
            if (field->walked > footstep_distance) {
                // The distance beyond the threshold is dropped, so one fast movement makes a
                // single footstep.
                field->walked = 0;
                poke(*field, u, v, footstep_strength);
            }
        }
    }
    if (gui.left_released) {
        endDrag(gui);
        // Also removes the highlight, since drawCricketField compares drag_target with what it
        // draws.
        field->drag_target = no_target;
    }
}

void drawCricketField(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    const auto* field = bound<const graph::CricketFieldBinding>(c, BindingTag::cricket_field);
    if (!field) return;
    const Box b = inset(rect, 0);
    const float r = 0.035f * b.h;
    s::fillRounded(theme::bg, 1, b.x, b.y, b.w, b.h, 2);
    for (size_t i = 0; field->xs && field->ys && i < cricket_count; ++i) {
        // Disabled crickets are skipped here and in the press search, so an invisible one cannot
        // be grabbed.
        if (!loadRelaxed(field->enabled[i])) continue;
        const float x = b.x + b.w * finiteOr(field->xs[i], 0), y = b.y + b.h * finiteOr(field->ys[i], 0);
        const s::Color colour = field->drag_target == int32_t(i) ? theme::highlight(theme::fg) : theme::fg;
        const float activity = finiteOr(field->activity[i], 0);
        // A nearly silent cricket is a faint ring; only active ones are filled.
        if (activity < 0.05f) {
            s::ring(s::withAlpha(colour, 89), 2, x, y, r, s::strokePixels(0.6f));
            continue;
        }
        const float level = finiteOr(field->levels[i], 0);
        // Activity gives the base opacity and level scales it. Activity 1 and level 1 give 255;
        // activity 0.5 and level 0 give 255 x 0.405, about 103. Clamping comes before the cast to
        // a byte.
        const float alpha = 255 * clamp01(0.3f + 0.7f * activity * (0.3f + 0.7f * level));
        s::disc(s::withAlpha(colour, uint8_t(alpha)), 2, x, y, r);
    }
    const bool dragged = field->drag_target == listener_target;
    s::ring(dragged ? theme::highlight(theme::fg) : theme::fg, 3, b.x + b.w * finiteOr(field->shown_listener[0], 0.5f),
            b.y + b.h * finiteOr(field->shown_listener[1], 0.5f), 1.6f * r, s::strokePixels(1));
}

// The XY and Perlin displays are only drawn and have no update. The ball pit takes no mouse input
// but needs one for its fading flashes.
void registerKinds() {
    registerComponentKind(ComponentKind::xy_display, nullptr, drawXy);
    registerComponentKind(ComponentKind::ball_pit_display, onCanvas<updateBallPit>, drawBallPit);
    registerComponentKind(ComponentKind::perlin_display, nullptr, drawPerlin);
    registerComponentKind(ComponentKind::corpus_map, onCanvas<updateCorpusMap>, drawCorpusMap);
    registerComponentKind(ComponentKind::cricket_field_display, onCanvas<updateCricketField>, drawCricketField);
}

}  // namespace gui::canvas::node_components::simulation_displays
