/*
 * Draws an envelope as a curve built from the binding's parameters and turns mouse drags on that
 * curve back into parameter values. computeLayout maps the times to fractions of the width, and
 * both drawing and the press test start from those fractions. A press picks a target and stores
 * its starting values in the binding. Each later frame with the button down works the new value
 * out from that start and the total travel, and the release clears the target. Parameter values
 * are read and written with relaxed loads and stores.
 */
#include "gui/canvas/node_components/envelope_display.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "cairnlib/input.h"
#include "graph/core/mod_param.h"
#include "graph/nodes/envelopes/envelope_common.h"
#include "graph/core/shared_field.h"
#include "gui/canvas/canvas_state.h"
#include "gui/canvas/node_components/component_support.h"
#include "gui/canvas/node_components/framework.h"
#include "gui/widgets/theme.h"

namespace gui::canvas::node_components::envelope_display {

namespace s = support;
using graph::loadRelaxed;
using graph::ModParam;
using graph::storeRelaxed;

namespace {

// The binding's parameter slots.
enum Slot : uint8_t { attack = 0, decay, sustain, release, attack_curve, decay_curve, release_curve };
// Drag targets.
enum Target : uint8_t {
    // The order matters: the three points are consecutive from 1 and the three bends from 4,
    // because pressTarget and remember compute with these numbers.
    none = 0,
    peak_point = 1,
    sustain_point = 2,
    end_point = 3,
    attack_bend = 4,
    decay_bend = 5,
    third_bend = 6,
};

// Floor for the low end of a time range: a minimum of 0 would otherwise divide by zero and have no
// logarithm.
constexpr float min_time = 0.000001f;

// Higher bits of the shape are ignored, so a shape of 7 gives 3 and then AD. Folding 3 into AD
// here lets the other functions compare with the three named modes only.
uint8_t modeOf(const EnvelopeBinding& b) {
    const uint8_t m = b.shape & 3;
    return m == 3 ? uint8_t(ad) : m;
}

// The share of the width one time stage sweeps.
float timeShare(uint8_t mode) { return mode == adsr ? 0.3f : mode == ad ? 0.5f : 0.45f; }

float valueOf(const ModParam* p) { return p ? loadRelaxed(p->value) : 0.0f; }

// The level the decay falls to and the release starts from. AR holds the full peak, AD falls to
// zero, and ADSR reads the parameter, with a non-finite value taken as 0.
float sustainLevel(uint8_t mode, const EnvelopeBinding& b) {
    if (mode == ar) return 1;
    if (mode != adsr) return 0;
    const float v = valueOf(b.params[sustain]);
    return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
}

// Both update and draw stop when this is false, which is why dragTo can dereference the parameters
// without checks of its own.
bool complete(const EnvelopeBinding& b) {
    return std::all_of(std::begin(b.params), std::end(b.params), [](const ModParam* p) { return p != nullptr; });
}

// The parameter the end point moves: the decay time in AD mode, else the release.
Slot endSlot(uint8_t mode) { return mode == ad ? decay : release; }

// Maps fractions and levels into a rectangle whose y grows downwards: with h 100, level 1 is at y
// and level 0.25 at y + 75.
struct Box {
    float x, y, w, h;
    float px(float fraction) const { return x + fraction * w; }
    float py(float level) const { return y + (1 - level) * h; }
};

// The four points of a bent segment from (x0, l0) to (x1, l1), fractions and levels.
using Segment = std::array<std::array<float, 2>, 4>;
// The inner points stay at 0.33 and 0.67 of the width and only their levels move. A curve of 0
// gives 0.33 and 0.67 there too, a straight line. At 1 both sit at the end level, so the change
// comes early; at -1 both sit at the start level, so it comes late.
Segment segment(const Box& b, float x0, float l0, float x1, float l1, float curve) {
    const float c = std::isfinite(curve) ? std::clamp(curve, -1.0f, 1.0f) : 0.0f;
    const float k1 = c >= 0 ? 0.33f + 0.67f * c : 0.33f * (1 + c);
    const float k2 = c >= 0 ? 0.67f + 0.33f * c : 0.67f * (1 + c);
    const float ax = b.px(x0), ay = b.py(l0), dx = b.px(x1) - ax, dy = b.py(l1) - ay;
    return {{{ax, ay}, {ax + 0.33f * dx, ay + k1 * dy}, {ax + 0.67f * dx, ay + k2 * dy}, {ax + dx, ay + dy}}};
}

// Evaluates the cubic Bézier polynomial on the four points that drawSegment strokes, so the
// running dot lies on the visible line.
std::array<float, 2> pointOn(const Segment& p, float t) {
    const float u = 1 - t;
    const float w0 = u * u * u, w1 = 3 * u * u * t, w2 = 3 * u * t * t, w3 = t * t * t;
    return {w0 * p[0][0] + w1 * p[1][0] + w2 * p[2][0] + w3 * p[3][0],
            w0 * p[0][1] + w1 * p[1][1] + w2 * p[2][1] + w3 * p[3][1]};
}

void drawSegment(const Segment& p) {
    const float points[4][2] = {{p[0][0], p[0][1]}, {p[1][0], p[1][1]}, {p[2][0], p[2][1]}, {p[3][0], p[3][1]}};
    s::bezier(theme::accent, 2, points, s::strokePixels(1));
}

// Remembers what a drag of `target` starts from.
void remember(EnvelopeBinding& b, uint8_t mode, uint8_t target, float x, float y) {
    b.drag_mode = target;
    b.drag_origin_x = x;
    b.drag_origin_y = y;
    switch (target) {
    case peak_point: b.drag_value = valueOf(b.params[attack]); break;
    case sustain_point:
        b.drag_value = valueOf(b.params[decay]);
        b.drag_sustain = valueOf(b.params[sustain]);
        break;
    case end_point: b.drag_value = valueOf(b.params[endSlot(mode)]); break;
    // Bend targets 4 to 6 become slots 4 to 6: decay_bend gives attack_curve + 1, which is
    // decay_curve. Both enums must keep the same order.
    default: b.drag_value = valueOf(b.params[attack_curve + (target - attack_bend)]); break;
    }
}

// The target a press at (nx, ny) (fractions; ny upwards) takes, or none.
uint8_t pressTarget(const EnvelopeBinding& b, uint8_t mode, const ComponentRect& rect, float nx, float ny) {
    const EnvelopeLayout l = computeLayout(mode, b);
    const float level = sustainLevel(mode, b);
    // The fractions are scaled back to grid units first, so the grab area is round whatever the
    // editor's proportions. A result below 1 means within 1.5 grid units.
    const auto distance = [&](float px, float py) {
        return std::hypot((nx - px) * rect.width / 1.5f, (ny - py) * rect.height / 1.5f);
    };
    // The order follows peak_point, sustain_point, end_point, since the index is added to
    // peak_point below. The 999 keeps the sustain point out of reach outside ADSR. On a tie the
    // earlier point wins.
    const float distances[3] = {distance(l.peak_x, 1), mode == adsr ? distance(l.sustain_x, level) : 999.0f,
                                distance(l.end_x, 0)};
    uint8_t nearest = 0;
    for (uint8_t i = 1; i < 3; ++i) {
        if (distances[i] < distances[nearest]) nearest = i;
    }
    if (distances[nearest] < 1) return uint8_t(peak_point + nearest);
    if (nx < l.attack_end) return attack_bend;
    // In AR the decay ends where the attack ends, so this test fails there and the press goes on
    // to the later sections.
    if (l.decay_end > l.attack_end + 0.001f && nx < l.decay_end) return decay_bend;
    // Pressing the flat sustain line takes the same target as its point, so the drag moves the
    // decay time as well as the level.
    if (mode == adsr && l.decay_end <= nx && nx <= l.sustain_end) return sustain_point;
    if (nx > l.sustain_end && 1 - l.sustain_end > 0.001f) return third_bend;
    return none;
}

// dx and dy are the whole travel since the press, with dy positive upwards. Working from the
// remembered start keeps rounding from adding up over frames.
void dragTo(EnvelopeBinding& b, uint8_t mode, float width, float dx, float dy) {
    switch (b.drag_mode & 7) {
    // The span is the width this stage can fill, so the point keeps pace with the mouse.
    case peak_point: dragLogTime(*b.params[attack], b.drag_value, dx, width * timeShare(mode)); break;
    case sustain_point: {
        dragLogTime(*b.params[decay], b.drag_value, dx, width * 0.3f);
        ModParam& level = *b.params[sustain];
        // Five grid units of travel change the level by 1: from 0.5, one unit up gives 0.7.
        storeRelaxed(level.value, std::clamp(b.drag_sustain + dy / 5, level.min, level.max));
        break;
    }
    case end_point: dragLogTime(*b.params[endSlot(mode)], b.drag_value, dx, width * timeShare(mode)); break;
    case attack_bend: storeRelaxed(b.params[attack_curve]->value, std::clamp(b.drag_value + dy / 3, -1.0f, 1.0f)); break;
    // The sign is opposite to the attack's because this segment falls: a larger curve drops sooner
    // and pulls the line down, so an upward drag must lower it.
    case decay_bend: storeRelaxed(b.params[decay_curve]->value, std::clamp(b.drag_value - dy / 3, -1.0f, 1.0f)); break;
    case third_bend:
        storeRelaxed(b.params[release_curve]->value, std::clamp(b.drag_value - dy / 3, -1.0f, 1.0f));
        break;
    default: break;
    }
}

}  // namespace

// With a range of 0.001 to 10, a value of 0.1 gives log(100) / log(10000) = 0.5. An empty range
// returns 0 before the division by log(1).
float logPosition(const ModParam& p) {
    const float lo = std::max(p.min, min_time);
    if (!(p.max > lo)) return 0;
    const float v = loadRelaxed(p.value);
    const float clamped = std::isfinite(v) ? std::clamp(v, lo, p.max) : lo;
    return std::log(clamped / lo) / std::log(p.max / lo);
}

EnvelopeLayout computeLayout(uint8_t mode, const EnvelopeBinding& b) {
    const auto position = [&](Slot slot) { return b.params[slot] ? logPosition(*b.params[slot]) : 0.0f; };
    EnvelopeLayout l;
    switch (mode & 3) {
    // The release is anchored at 0.7, so changing attack or decay doesn't shift it. Those two
    // reach 0.6 at most, which leaves a visible sustain line.
    case adsr: {
        const float a = 0.3f * position(attack), d = 0.3f * position(decay);
        l = {a, a + d, 0.7f, a, a + d, 0.7f + 0.3f * position(release)};
        break;
    }
    // The fixed 0.1 between attack and release stands for the held peak; 0.45 + 0.1 + 0.45 fills
    // the width.
    case ar: {
        const float a = 0.45f * position(attack), r = 0.45f * position(release);
        l = {a, a, a + 0.1f, a, a, a + 0.1f + r};
        break;
    }
    default: {
        const float a = 0.5f * position(attack), d = 0.5f * position(decay);
        l = {a, a + d, a + d, a, a + d, a + d};
        break;
    }
    }
    return l;
}

// With a range of 0.001 to 10 and a start of 0.1, q is 0.5. A drag of a quarter of the span gives
// n 0.75 and stores 0.001 * 10000^0.75 = 1.
void dragLogTime(ModParam& param, float start_value, float delta, float span) {
    // Written as a negated comparison so that a NaN span is refused along with one too small to
    // divide by.
    if (!(span >= 0.001f)) return;
    const float lo = std::max(param.min, min_time);
    if (!(param.max > lo)) {
        storeRelaxed(param.value, lo);
        return;
    }
    const float start = std::isfinite(start_value) ? std::clamp(start_value, lo, param.max) : lo;
    const float q = std::log(start / lo) / std::log(param.max / lo);
    const float n = std::clamp(q + delta / span, 0.0f, 1.0f);
    storeRelaxed(param.value, lo * std::pow(param.max / lo, n));
}

void drawControlPoint(const cairnlib::Color& colour, float x, float y) {
    s::disc(theme::bg, 3, x, y, 2);
    s::disc(colour, 4, x, y, 1.1f);
}

void update(CanvasState& gui, NodeComponent& c, const ComponentRect& rect, uint16_t node_id, uint8_t index) {
    if (c.binding.tag != BindingTag::envelope || !c.binding.target) return;
    auto& b = *static_cast<EnvelopeBinding*>(c.binding.target);
    if (!complete(b)) return;
    const uint8_t mode = modeOf(b);
    const bool active = isActive(gui, node_id, index);
    // An active drag keeps the highlight even when the mouse is outside the rectangle.
    c.state.hovered = active || hitTest(gui, rect);

    if (gui.left_pressed && hitTest(gui, rect) && rect.width > 0 && rect.height > 0) {
        const float mx = gui.mouse_world[0] / 10, my = gui.mouse_world[1] / 10;
        const float nx = std::clamp((mx - rect.x) / rect.width, 0.0f, 1.0f);
        const float ny = 1 - std::clamp((my - rect.y) / rect.height, 0.0f, 1.0f);
        const uint8_t target = pressTarget(b, mode, rect, nx, ny);
        // A press that finds no target is left untaken, so other handlers can still act on it.
        if (target == none) return;
        remember(b, mode, target, mx, my);
        // The start value is 0 because this editor keeps its starting values in the binding and
        // doesn't use the shared vertical drag.
        beginDrag(gui, node_id, index, 0, !cairnlib::input::g_input.cursor_locked);
        takePress(gui);
        return;
    }
    if (!active) return;
    if (gui.left_down) {
        // Uses the raw mouse because the world mouse stays at the press while the cursor is
        // locked.
        const float dx = gui.mouse_world_raw[0] / 10 - b.drag_origin_x;
        const float dy = b.drag_origin_y - gui.mouse_world_raw[1] / 10;
        dragTo(b, mode, rect.width, dx, dy);
        // Hides the held button from code that reads it later in the frame.
        gui.left_down = 0;
    }
    if (gui.left_released) {
        b.drag_mode = none;
        endDrag(gui);
    }
}

void draw(const void*, const NodeComponent& c, const ComponentRect& rect, float) {
    if (c.binding.tag != BindingTag::envelope || !c.binding.target) return;
    const auto& b = *static_cast<const EnvelopeBinding*>(c.binding.target);
    if (!complete(b)) return;
    const uint8_t mode = modeOf(b);
    const EnvelopeLayout l = computeLayout(mode, b);
    const float level = sustainLevel(mode, b);
    // Ten world units make one grid unit; the 1.5 inset on each side leaves a margin for the curve
    // and its points.
    const Box box{rect.x * 10 + 1.5f, rect.y * 10 + 1.5f, rect.width * 10 - 3, rect.height * 10 - 3};

    const Segment rise = segment(box, 0, 0, l.attack_end, 1, valueOf(b.params[attack_curve]));
    const Segment fall = segment(box, l.attack_end, 1, l.decay_end, level, valueOf(b.params[decay_curve]));
    const Segment release_segment =
        segment(box, l.sustain_end, level, l.end_x, 0, valueOf(b.params[release_curve]));
    drawSegment(rise);
    if (mode != ar) drawSegment(fall);
    const bool plateau = mode != ad && l.sustain_end > l.decay_end + 0.001f;
    if (plateau) {
        s::line(theme::accent, 2, box.px(l.decay_end), box.py(level), box.px(l.sustain_end), box.py(level),
                s::strokePixels(1));
    }
    if (mode != ad) drawSegment(release_segment);

    drawControlPoint(theme::accent, box.px(l.peak_x), box.py(1));
    if (mode == adsr) drawControlPoint(theme::accent, box.px(l.sustain_x), box.py(level));
    drawControlPoint(theme::accent, box.px(l.end_x), box.py(0));

    const float phase = b.display_position ? loadRelaxed(*b.display_position) : -1.0f;
    // The whole part selects the stage and the rest is the progress in it, so 2.5 is halfway along
    // the sustain line. The negated test also drops NaN and the -1 used when there is no position.
    if (!(phase >= 0 && phase <= 4)) return;
    std::array<float, 2> dot;
    if (phase < 1) {
        dot = pointOn(rise, phase);
    } else if (phase < 2) {
        dot = pointOn(fall, phase - 1);
    } else if (phase < 3) {
        dot = {box.px(l.decay_end + (phase - 2) * (l.sustain_end - l.decay_end)), box.py(level)};
    } else {
        dot = pointOn(release_segment, phase - 3);
    }
    drawControlPoint(theme::accent, dot[0], dot[1]);
}

void registerKinds() { registerComponentKind(ComponentKind::envelope_display, onCanvas<update>, draw); }

}  // namespace gui::canvas::node_components::envelope_display
