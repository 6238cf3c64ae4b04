/*
 * Edits Markov chains held in the global chain store through a canvas, a toolbar and a state
 * editor, and animates the walkers of one followed node. update settles which node and chain are
 * shown and copies the walkers' display values; handleInput turns canvas presses and drags into
 * store edits; draw paints, and also runs the toolbar buttons and number fields, which act as they
 * are drawn. Single fields of the store and node are read and written with relaxed loads and
 * stores. Hit tests and drawing share MarkovLayout and toScreen, but menu offsets are repeated in
 * both and must change together.
 */
#include "gui/inspector/markov_tab.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/pitch_harmony/markov_chain.h"
#include "graph/stores/markov_chains.h"
#include "gui/canvas/canvas_state.h"
#include "gui/inspector/tab_toolbar.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::inspector {

namespace {

namespace store = graph::markov_chains;
namespace mc = graph::nodes::pitch_harmony::markov_chain;
namespace tb = tab_toolbar;
using graph::loadRelaxed;
using graph::storeRelaxed;
using tb::inside;
using tb::withAlpha;

// Open lists use a layer of their own, apart from the panels and canvas they overlap.
constexpr uint32_t layer = tb::layer, list_layer = tb::list_layer;
constexpr float row = 22, chain_button_w = 96, side_w = 220;
// The state radius, edge reach and bend are screen pixels and don't scale with zoom. glide is the
// share of the remaining distance a walker's dot covers in one update.
constexpr float state_radius = 18, hit_edge = 8, bend = 12, glide = 0.22f;
constexpr float hex_row = 0.866f;  // the height of an equilateral triangle of side 1
constexpr std::array<std::string_view, 12> note_names = {"C",  "C#", "D",  "D#", "E",  "F",
                                                         "F#", "G",  "G#", "A",  "A#", "B"};

// Goes with an edit to stored chain or node data. Changes to the view alone, such as pan, zoom,
// snap and selection, don't call it.
void markChanged() { command_system::markDirty(); }

float textWidth(std::string_view text, float size = tb::label_size) { return measureTextFixed(text, size).width; }

// Round half away from zero.
float roundAway(float v) { return std::round(v); }

void disc(const cairnlib::Color& c, uint32_t on_layer, float cx, float cy, float r) {
    // A square of side 2r with corner radius r is a circle.
    fillRoundedRectFixed(c, on_layer, cx - r, cy - r, 2 * r, 2 * r, r);
}
void ring(const cairnlib::Color& c, uint32_t on_layer, float cx, float cy, float r, float thickness) {
    roundedRectOutlineFixed(c, on_layer, cx - r, cy - r, 2 * r, 2 * r, r, thickness);
}
void centredText(std::string_view text, const cairnlib::Color& c, uint32_t on_layer, float cx, float cy, float size) {
    const TextExtent e = measureTextFixed(text, size);
    cairnlib::drawTextFixed(text, c, on_layer, cx - e.width / 2, cy - e.height / 2, size);
}

// Gives null for an absent id as well as when recordedNode finds nothing, so callers test one
// pointer.
const mc::Data* followedData(const CanvasState& gui, std::optional<uint16_t> id) {
    const graph::Node* node = id ? gui.recordedNode(*id, graph::NodeType::MarkovChain) : nullptr;
    return node ? &node->data<mc::Data>() : nullptr;
}

// The active chain a node names; none for an empty name or no such chain.
std::optional<uint8_t> namedChain(const mc::Data& data) {
    const std::string_view name = data.chainName();
    if (name.empty()) return std::nullopt;
    const auto found = store::findChainByName(name);
    return found ? std::optional<uint8_t>(uint8_t(*found)) : std::nullopt;
}

// The position is in world units with y pointing up; toScreen turns it into pixels.
std::array<float, 2> statePos(const store::ChainState& s) { return {loadRelaxed(s.x), loadRelaxed(s.y)}; }

uint8_t pitchCount(const store::ChainState& s) { return s.soundingCount(); }

}  // namespace

// Intervals are semitones above the root and must start at 0 and ascend, because chordName
// compares them with a sorted list. The chord menu shows the presets in this order, and its height
// of 220 pixels is fixed for ten of them.
const std::array<ChordPreset, 10> chord_presets = {{
    {"Single", {0}, 1},
    {"Major", {0, 4, 7}, 3},
    {"Minor", {0, 3, 7}, 3},
    {"Dim", {0, 3, 6}, 3},
    {"Aug", {0, 4, 8}, 3},
    {"Maj7", {0, 4, 7, 11}, 4},
    {"Min7", {0, 3, 7, 10}, 4},
    {"Dom7", {0, 4, 7, 10}, 4},
    {"Sus2", {0, 2, 7}, 3},
    {"Sus4", {0, 5, 7}, 3},
}};

// The numbers leave 5 pixel margins and 37 pixels above for the toolbar. With r.x = 0 and r.w =
// 800 the canvas spans 5 to 570 and the side column 575 to 795. bottom equals top + height.
// canvas_w goes negative in a panel narrower than 235, which draw checks for.
MarkovLayout::MarkovLayout(const panel_wm::ContentRect& r)
    : x(r.x), y(r.y), w(r.w), h(r.h), x0(r.x + 5), top(r.y + 37), height(r.h - 42), bottom(r.y + r.h - 5),
      canvas_w(r.w - 235), side(r.x + r.w - 225) {}

// --- Helpers of the store --------------------------------------------------------------------

bool stateExistsAt(const store::Chain& chain, std::optional<uint8_t> excluded, float x, float y) {
    // Positions are compared exactly, with no tolerance. That works for snapped points because
    // snapPoint computes the same floats for the same grid place; unsnapped points clash only when
    // both coordinates are equal.
    for (size_t i = 0; i < store::max_states; ++i) {
        const store::ChainState& s = chain.states[i];
        if (!loadRelaxed(s.used) || (excluded && *excluded == i)) continue;
        if (loadRelaxed(s.x) == x && loadRelaxed(s.y) == y) return true;
    }
    return false;
}

// Rebuilds the state's pitches on its lowest sounding one, so a new preset keeps the bass note
// whatever order the pitches had. A state holding 64, 67 and 72 given Minor becomes 64, 67, 71.
// With no pitches the root is 60.
void applyChordPreset(store::ChainState& state, std::span<const uint8_t> intervals) {
    const uint8_t n = pitchCount(state);
    int32_t root = n == 0 ? 60 : 127;
    for (uint8_t i = 0; i < n; ++i) root = std::min<int32_t>(root, loadRelaxed(state.pitches[i]));
    uint8_t count = 0;
    for (const uint8_t interval : intervals) {
        if (count >= store::max_pitches) break;
        // Notes past 127 are dropped, which shortens the chord: Maj7 on 120 stores 120, 124 and
        // 127, skips 131 and sets the count to 3.
        if (root + interval >= 128) continue;
        storeRelaxed(state.pitches[count++], uint16_t(root + interval));
    }
    storeRelaxed(state.pitch_count, count);
}

// Names the chord from its sorted pitch classes above the lowest pitch, so order and octave spread
// don't matter: 60, 67, 76 gives 0, 7, 4 and reads as Major. The lowest pitch is taken as the
// root, so the inversion 64, 67, 72 gives 0, 3, 8 and reads as Custom. A doubled note counts as a
// pitch too, which makes 60, 64, 67, 72 Custom.
std::string_view chordName(const store::ChainState& state) {
    const uint8_t n = pitchCount(state);
    if (n == 0) return "Empty";
    if (n == 1) return "Single";
    int32_t root = 127;
    for (uint8_t i = 0; i < n; ++i) root = std::min<int32_t>(root, loadRelaxed(state.pitches[i]));
    std::array<uint8_t, store::max_pitches> classes{};
    for (uint8_t i = 0; i < n; ++i) classes[i] = uint8_t(((int32_t(loadRelaxed(state.pitches[i])) - root) % 12 + 12) % 12);
    std::sort(classes.begin(), classes.begin() + n);
    if (n != 3 && n != 4) return "Custom";
    for (const ChordPreset& preset : chord_presets) {
        if (preset.count == n && std::equal(classes.begin(), classes.begin() + n, preset.intervals.begin())) {
            return preset.name;
        }
    }
    return "Custom";
}

// Pitch 60 is C4, so 0 is C-1 and 127 is G9. floor and the double modulo keep negative pitches in
// step: -1 gives B-2. A formatted name points into buffer, so the view lasts only as long as the
// buffer does.
std::string_view markovPitchName(int32_t pitch, std::span<char, 8> buffer) {
    const int32_t octave = int32_t(std::floor(double(pitch) / 12)) - 1;
    const auto r = fmt::format_to_n(buffer.data(), buffer.size(), "{}{}", note_names[size_t(((pitch % 12) + 12) % 12)],
                                    octave);
    // fmt reports the full length even when it wrote less, so a size above the buffer's means the
    // name was cut.
    if (r.size > buffer.size()) return "?";
    return {buffer.data(), r.size};
}

// --- Geometry ----------------------------------------------------------------------------------

store::Chain* MarkovTab::shownChain() const {
    // Looked up afresh on each call, because the chosen chain can turn inactive between calls. The
    // result is null with no choice, an index out of range or an inactive chain.
    if (!chain || *chain >= store::chain_count) return nullptr;
    store::Chain& c = store::chains[*chain];
    return loadRelaxed(c.active) ? &c : nullptr;
}

std::array<float, 2> MarkovTab::toScreen(const MarkovLayout& l, float wx, float wy) const {
    // pan is the world point at the canvas's lower left corner and zoom is pixels per world unit.
    // The y term is subtracted because screen y grows downward. With pan at 0, 0 and zoom 40,
    // world 2, 1 lands 80 pixels right of x0 and 40 above bottom.
    return {l.x0 + (wx - pan[0]) * zoom, l.bottom - (wy - pan[1]) * zoom};
}

std::array<float, 2> MarkovTab::toWorld(const MarkovLayout& l, float sx, float sy) const {
    // The reverse of toScreen. It divides by zoom, so the clamp in canvasPress must keep its lower
    // limit above zero.
    return {(sx - l.x0) / zoom + pan[0], (l.bottom - sy) / zoom + pan[1]};
}

// On the square grid each coordinate goes to the nearest whole number. On the hex grid the row is
// chosen first, then the column within it, with odd rows shifted by half a unit. World 1.2, 1
// gives row round(1.155) = 1, so x is round(0.7) + 0.5 = 1.5 and y is 0.866.
std::array<float, 2> MarkovTab::snapPoint(float wx, float wy) const {
    if (!grid_hex) return {roundAway(wx), roundAway(wy)};
    const float r = roundAway(wy / hex_row);
    // fabs makes row -1 count as odd. fmod would otherwise give -1, and the row would lose its
    // shift and no longer match the dots drawCanvas paints.
    const float offset = std::fmod(std::fabs(r), 2.0f) == 1 ? 0.5f : 0.0f;
    return {roundAway(wx - offset) + offset, r * hex_row};
}

// Measures in screen pixels, so the target keeps the size of the drawn disc at any zoom. A pointer
// exactly 18 pixels from the centre still hits.
std::optional<uint8_t> MarkovTab::findStateAt(const MarkovLayout& l, float mx, float my) const {
    const store::Chain* c = shownChain();
    if (!c) return std::nullopt;
    for (size_t i = 0; i < store::max_states; ++i) {
        const store::ChainState& s = c->states[i];
        if (!loadRelaxed(s.used)) continue;
        const auto [px, py] = toScreen(l, loadRelaxed(s.x), loadRelaxed(s.y));
        const float dx = mx - px, dy = my - py;
        if (dx * dx + dy * dy <= state_radius * state_radius) return uint8_t(i);
    }
    return std::nullopt;
}

std::optional<uint16_t> MarkovTab::findEdgeAt(const MarkovLayout& l, float mx, float my) const {
    const store::Chain* c = shownChain();
    if (!c) return std::nullopt;
    for (size_t e = 0; e < store::max_edges; ++e) {
        // The endpoints are used as state indices below, so an edge that isn't usable has to be
        // skipped first.
        if (!c->isUsableEdge(e)) continue;
        const auto [fx, fy] = statePos(c->states[loadRelaxed(c->edges[e].from)]);
        const auto [tx, ty] = statePos(c->states[loadRelaxed(c->edges[e].to)]);
        const auto a = toScreen(l, fx, fy), b = toScreen(l, tx, ty);
        const float dx = b[0] - a[0], dy = b[1] - a[1];
        const float len2 = dx * dx + dy * dy;
        float qx = a[0], qy = a[1];
        // States on almost the same pixel give no direction; the distance is then taken to the
        // first centre, which avoids dividing by about zero.
        if (len2 >= 0.001f) {
            // t is where the pointer projects onto the line, held to its ends. From 0, 0 to 100, 0
            // a pointer at 30, 6 gives t = 0.3 and distance 6, a hit; one at 110, 0 is held to t =
            // 1 and misses at distance 10.
            const float t = std::clamp(((mx - a[0]) * dx + (my - a[1]) * dy) / len2, 0.0f, 1.0f);
            qx = a[0] + t * dx, qy = a[1] + t * dy;
        }
        if (std::hypot(mx - qx, my - qy) <= hit_edge) return uint16_t(e);
    }
    return std::nullopt;
}

// --- Update ----------------------------------------------------------------------------------

void MarkovTab::update(CanvasState& gui) {
    // The first selected node that holds Markov chain data is followed. Deselecting it doesn't
    // clear node, so the tab goes on following it until another such node is selected.
    if (gui.graph) {
        for (const uint16_t id : gui.selection.ids()) {
            const mc::Data* data = followedData(gui, id);
            if (!data) continue;
            if (node != id) {
                node = id;
                if (const auto named = namedChain(*data)) chain = named;
            }
            break;
        }
    }
    // The chosen chain has gone inactive. Selection and drag refer to slots in it, so they are
    // dropped before the code below picks another chain.
    if (chain && !shownChain()) {
        chain.reset();
        selected_state.reset();
        selected_edge.reset();
        drag_mode = MarkovDragMode::none;
    }
    if (!node) {
        gui.forEachRecordedNode(graph::NodeType::MarkovChain, [&](uint16_t id, const graph::Node&) {
            node = id;
            return true;
        });
    }
    // Slot 0 is the fallback while nothing has chosen a chain.
    if (!chain && loadRelaxed(store::chains[0].active)) chain = 0;

    walker_count = 0;
    if (const mc::Data* data = followedData(gui, node)) {
        // The followed node's chain name wins on each update, so a choice made in the chain list
        // lasts only while the node names no active chain. State and edge numbers belong to one
        // chain, hence the cleared selection.
        if (const auto named = namedChain(*data); named && chain != named) {
            chain = named;
            selected_state.reset();
            selected_edge.reset();
        }
        // The node's own count is capped here because it goes on to index both walker_display and
        // walkers.
        walker_count = std::min<uint8_t>(loadRelaxed(data->shown_walkers), mc::max_walkers);
        for (uint8_t i = 0; i < walker_count; ++i) {
            const mc::WalkerDisplay& shown = data->walker_display[i];
            WalkerView& w = walkers[i];
            w.active = loadRelaxed(shown.active);
            // An inactive walker keeps its old endpoints; the active flag alone hides it further
            // down.
            if (!w.active) continue;
            w.from = loadRelaxed(shown.state);
            w.from_valid = true;
            w.to = loadRelaxed(shown.next_state);
            w.to_valid = true;
            w.remaining = loadRelaxed(shown.countdown);
            w.duration = loadRelaxed(shown.step_length);
            w.moving = loadRelaxed(shown.has_next);
        }
    }

    const store::Chain* c = shownChain();
    for (uint8_t i = 0; i < walkers.size(); ++i) {
        WalkerView& w = walkers[i];
        // Slots past the count are cleared too, or a walker that comes back would glide in from
        // where it was last seen.
        if (i >= walker_count) {
            w.active = w.visible = w.has_position = false;
            continue;
        }
        if (!c) {
            w.visible = w.has_position = false;
            continue;
        }
        std::optional<std::array<float, 2>> target;
        // The node's state numbers aren't tied to the shown chain, so both range and use are
        // checked before they index its states.
        const auto used = [&](uint8_t s) { return s < store::max_states && loadRelaxed(c->states[s].used); };
        if (w.active && w.moving && w.from_valid && w.to_valid && used(w.from) && used(w.to) && w.duration > 0) {
            // remaining counts down, so the fraction grows: duration 2 and remaining 0.5 give t =
            // 0.75, which between x = 0 and x = 4 is x = 3. The duration test above keeps the
            // division defined.
            const float t = std::clamp((w.duration - w.remaining) / w.duration, 0.0f, 1.0f);
            const auto a = statePos(c->states[w.from]), b = statePos(c->states[w.to]);
            target = {a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t};
        } else if (w.active && !w.moving && w.from_valid && used(w.from)) {
            target = statePos(c->states[w.from]);
        }
        // With nowhere to stand the walker is hidden, and dropping has_position makes it jump to
        // its next place instead of gliding there.
        if (!target) {
            w.visible = w.has_position = false;
            continue;
        }
        if (w.has_position) {
            // Each update covers 22% of the gap that is left, so a dot 1 unit away moves to 0.22
            // and then to about 0.392. No elapsed time enters, so the speed depends on how often
            // update runs.
            w.position[0] += ((*target)[0] - w.position[0]) * glide;
            w.position[1] += ((*target)[1] - w.position[1]) * glide;
        } else {
            w.position = *target;
            w.has_position = true;
        }
        w.visible = true;
    }
}

// --- Input -----------------------------------------------------------------------------------

void MarkovTab::handleInput(CanvasState& gui, const panel_wm::ContentRect& content) {
    // The areas are tried in a fixed order, and the first that applies ends the call: the state
    // editor column, an open chain list, a running drag, then the canvas. The editor's number
    // fields and its add and remove buttons aren't handled here but while they are drawn.
    const MarkovLayout l(content);
    const float mx = gui.mouse[0], my = gui.mouse[1];
    store::Chain* c = shownChain();

    // 1. The state editor.
    if (inside(mx, my, l.side, l.top, side_w, l.height)) {
        if (c && selected_state && *selected_state < store::max_states && loadRelaxed(c->states[*selected_state].used) &&
            gui.left_pressed) {
            const float px = l.side + 5;
            if (chord_menu_open) {
                if (inside(mx, my, px, l.top + 27, 210, 220)) {
                    // The list starts 27 pixels below the column's top in rows of 22: a press 75
                    // below the top gives floor(48 / 22) = 2, the Minor preset. drawStateEditor
                    // uses the same offsets.
                    const auto r = size_t(std::floor((my - (l.top + 27)) / row));
                    if (r < chord_presets.size()) {
                        const ChordPreset& preset = chord_presets[r];
                        applyChordPreset(c->states[*selected_state], {preset.intervals.data(), preset.count});
                        markChanged();
                    }
                }
                // A press in the column closes the open list whether or not it picked a preset,
                // and is taken so the fields underneath don't act on it as well.
                chord_menu_open = false;
                gui.takePress(0);
            } else if (inside(mx, my, px, l.top + 5, 210, row)) {
                chord_menu_open = true;
                gui.takePress(0);
            }
        }
        return;
    }

    // 2. The chain list.
    if (chain_menu_open && gui.left_pressed) {
        size_t active = 0;
        for (const store::Chain& each : store::chains) active += loadRelaxed(each.active) ? 1 : 0;
        if (inside(mx, my, l.x0, l.y + 30, chain_button_w, row * float(active))) {
            // A row is turned back into a slot by counting active chains: with slots 0, 2 and 5
            // active, row 1 is slot 2. drawChainMenu lists them in the same order and place.
            const auto picked = size_t(std::floor((my - (l.y + 30)) / row));
            size_t n = 0;
            for (size_t i = 0; i < store::chain_count; ++i) {
                if (!loadRelaxed(store::chains[i].active)) continue;
                if (n++ == picked) {
                    chain = uint8_t(i);
                    selected_state.reset();
                    selected_edge.reset();
                    break;
                }
            }
        }
        // A press outside the list closes it too and goes no further, so closing it can't also
        // select or add something on the canvas.
        chain_menu_open = false;
        gui.takePress(0);
        return;
    }

    // 3. A drag in progress.
    if (drag_mode != MarkovDragMode::none) {
        switch (drag_mode) {
        case MarkovDragMode::move:
            if (gui.left_down && c && selected_state && *selected_state < store::max_states) {
                // Subtracting the grab offset keeps the grasped point under the pointer, so the
                // state doesn't jump to centre itself there. Snapping comes afterwards, on the
                // state's own position.
                auto p = toWorld(l, mx - grab_offset[0], my - grab_offset[1]);
                if (snap) p = snapPoint(p[0], p[1]);
                store::ChainState& s = c->states[*selected_state];
                // An occupied place is refused and the state waits at its last free one. An
                // unchanged place writes nothing, so holding still doesn't call markChanged.
                if (!stateExistsAt(*c, selected_state, p[0], p[1]) && (loadRelaxed(s.x) != p[0] || loadRelaxed(s.y) != p[1])) {
                    storeRelaxed(s.x, p[0]);
                    storeRelaxed(s.y, p[1]);
                    markChanged();
                }
            }
            if (!gui.left_down) drag_mode = MarkovDragMode::none;
            break;
        case MarkovDragMode::connect:
            // Nothing is stored until the button is released. Only a release on a different state
            // asks for an edge, and if addEdge refuses it nothing is marked changed.
            if (gui.left_down) break;
            if (connect_from && c) {
                if (const auto target = findStateAt(l, mx, my); target && *target != *connect_from) {
                    if (c->addEdge(*connect_from, *target)) markChanged();
                }
            }
            drag_mode = MarkovDragMode::none;
            connect_from.reset();
            break;
        case MarkovDragMode::pan:
            if (gui.middle_down) {
                // Worked out from the anchors instead of summed per frame, so rounding doesn't
                // build up. Moving right 80 pixels at zoom 40 lowers pan x by 2, which carries the
                // content along with the pointer; y has the opposite sign because world y points
                // up.
                pan[0] = pan_anchor[0] - (mx - mouse_anchor[0]) / zoom;
                pan[1] = pan_anchor[1] + (my - mouse_anchor[1]) / zoom;
                gui.middle_pressed = gui.middle_down = 0;
            } else {
                drag_mode = MarkovDragMode::none;
            }
            break;
        case MarkovDragMode::pitch:
            if (gui.left_down && c && selected_state && *selected_state < store::max_states) {
                // Eight pixels make one semitone, and moving up raises the pitch: from 60, a rise
                // of 20 pixels is 2.5, which rounds to 3 and gives 63. Only the state's first
                // pitch changes.
                const auto v = int32_t(std::clamp(float(pitch_anchor) + roundAway((pitch_anchor_y - my) * 0.125f), 0.0f, 127.0f));
                store::ChainState& s = c->states[*selected_state];
                if (loadRelaxed(s.pitches[0]) != v) {
                    storeRelaxed(s.pitches[0], uint16_t(v));
                    markChanged();
                }
            }
            if (!gui.left_down) drag_mode = MarkovDragMode::none;
            break;
        case MarkovDragMode::none: break;
        }
        return;
    }

    // 4. No drag: the canvas.
    if (inside(mx, my, l.x0, l.top, l.canvas_w, l.height)) canvasPress(gui, l);
}

void MarkovTab::canvasPress(CanvasState& gui, const MarkovLayout& l) {
    // Handles one kind of input per call, in the order scroll, double click, right, left, middle.
    // The double click has to come before the plain left press, because left_pressed is set for it
    // as well.
    const float mx = gui.mouse[0], my = gui.mouse[1];
    store::Chain* c = shownChain();
    if (gui.scroll != 0) {
        const float s = gui.scroll;
        // Shift turns the scroll into a weight control, but only over an edge; elsewhere it still
        // zooms.
        const auto edge = gui.shift ? findEdgeAt(l, mx, my) : std::nullopt;
        if (edge && c) {
            float& weight = c->edges[*edge].weight;
            // A scroll of 1 adds 0.1. The lower limit of 0.1 means scrolling can't bring an edge's
            // weight to zero.
            storeRelaxed(weight, std::clamp(loadRelaxed(weight) + 0.1f * s, 0.1f, 5.0f));
            selected_edge = edge;
            markChanged();
        } else {
            // A positive scroll lowers the pixels per unit by 5. pan stays as it was, so the view
            // scales about the canvas's lower left corner, not about the pointer.
            zoom = std::clamp(zoom - 5 * s, 15.0f, 200.0f);
        }
        gui.scroll = 0;
        return;
    }
    if (gui.left_pressed && gui.double_click) {
        if (c) {
            auto p = toWorld(l, mx, my);
            if (snap) p = snapPoint(p[0], p[1]);
            // Two states may not share a position, and addState may return nothing; in either case
            // the press is still taken.
            if (!stateExistsAt(*c, std::nullopt, p[0], p[1])) {
                if (const auto added = c->addState(p[0], p[1])) {
                    selected_state = added;
                    selected_edge.reset();
                    markChanged();
                }
            }
        }
        gui.takePress(0);
        return;
    }
    if (gui.right_pressed && c) {
        // States are tried before edges because an edge's line runs to the centres of its states,
        // so a point on a disc can be within reach of both.
        if (const auto s = findStateAt(l, mx, my)) {
            c->removeState(*s);
            if (selected_state == s) selected_state.reset();
            markChanged();
        } else if (const auto e = findEdgeAt(l, mx, my)) {
            c->removeEdge(*e);
            if (selected_edge == e) selected_edge.reset();
            markChanged();
        }
        // Taken even when nothing was hit, though only while a chain is shown.
        gui.takePress(1);
        return;
    }
    if (gui.left_pressed) {
        if (const auto s = findStateAt(l, mx, my)) {
            // Shift starts a connection and leaves the selection alone; a plain press selects the
            // state as well.
            if (gui.shift) {
                drag_mode = MarkovDragMode::connect;
                connect_from = s;
            } else {
                selected_state = s;
                selected_edge.reset();
                // c isn't tested here because findStateAt returns a state only while a chain is
                // shown.
                const store::ChainState& st = c->states[*s];
                // Both drags record where they start: ctrl keeps the pitch and pointer height, the
                // move keeps the pointer's offset from the state's centre.
                if (gui.ctrl) {
                    drag_mode = MarkovDragMode::pitch;
                    pitch_anchor_y = my;
                    pitch_anchor = int16_t(loadRelaxed(st.pitches[0]));
                } else {
                    drag_mode = MarkovDragMode::move;
                    const auto centre = toScreen(l, loadRelaxed(st.x), loadRelaxed(st.y));
                    grab_offset = {mx - centre[0], my - centre[1]};
                }
            }
        } else if (const auto e = findEdgeAt(l, mx, my)) {
            selected_edge = e;
            selected_state.reset();
        } else {
            selected_state.reset();
            selected_edge.reset();
            chord_menu_open = false;
        }
        gui.takePress(0);
        return;
    }
    if (gui.middle_pressed) {
        drag_mode = MarkovDragMode::pan;
        pan_anchor = pan;
        mouse_anchor = {mx, my};
        gui.takePress(2);
        gui.middle_down = 0;
    }
}

// --- Drawing ---------------------------------------------------------------------------------

bool MarkovTab::dragField(CanvasState& gui, const void* id, int32_t& value, int32_t lo, int32_t hi, float x, float y,
                          float w, float h) {
    // Runs the press, drag and release of a number field from its draw call. field_grab holds the
    // id of the one field being dragged, so others stay still as the pointer passes over them.
    // value is both input and result: the caller has to store it when it changed. The return is
    // true while the field is held.
    if (field_grab == nullptr && gui.left_pressed && inside(gui.mouse[0], gui.mouse[1], x, y, w, h)) {
        field_grab = id;
        field_start = value;
        // The drag measures mouse_raw, not mouse, as the cursor stays locked until release.
        field_anchor_y = gui.mouse_raw[1];
        cairnlib::input::lockCursor();
        gui.takePress(0);
    }
    if (field_grab != id) return false;
    // Lock and grab are given up together; a grab left set would keep other fields from starting a
    // drag.
    if (!gui.left_down) {
        field_grab = nullptr;
        cairnlib::input::unlockCursor();
        return false;
    }
    const float factor = gui.shift ? 0.03125f : 0.25f;
    // Four pixels make one step, or 32 with shift. From 60, moving up 10 pixels is 2.5, which
    // rounds to 3 and gives 63. Each frame starts again from field_start, so rounding doesn't add
    // up.
    const int32_t v = std::clamp(field_start + int32_t(roundAway((field_anchor_y - gui.mouse_raw[1]) * factor)), lo, hi);
    if (v != value) {
        value = v;
        markChanged();
    }
    return true;
}

void MarkovTab::drawVelRow(CanvasState& gui, float px, std::string_view label, uint8_t& value, float row_y) {
    tb::labelAt(label, theme::fg, px, row_y, row, layer);
    const float bx = px + 56, bw = 154;
    // dragField edits an int32_t copy, and the stored byte is written only on a change. The byte's
    // address serves as the field's id, which keeps the two velocity rows apart.
    int32_t v = loadRelaxed(value);
    const bool held = dragField(gui, &value, v, 1, 127, bx, row_y, bw, row);
    if (v != loadRelaxed(value)) storeRelaxed(value, uint8_t(v));
    const bool hot = held || inside(gui.mouse[0], gui.mouse[1], bx, row_y, bw, row);
    fillRectFixed(theme::bg, layer, bx, row_y, bw, row);
    cairnlib::drawRectangleOutlineFixed(hot ? theme::fg_hi : theme::fg, layer, bx, row_y, bw, row, 1);
    std::array<char, 8> text{};
    const auto r = fmt::format_to_n(text.data(), text.size(), "{}", v);
    centredText({text.data(), std::min(r.size, text.size())}, theme::fg, layer, bx + bw / 2, row_y + row / 2,
                tb::label_size);
}

void MarkovTab::drawToolbar(CanvasState& gui, const MarkovLayout& l) {
    // Lays the controls out from left to right with x as the running edge. Buttons answer a press
    // in the call that draws them, so a change made by one already shows in those after it; that
    // is why c is fetched again after a chain is made.
    fillRectFixed(theme::bg, layer, l.x, l.y + 6, l.w, 26);
    const float top = l.y + 8;
    const auto button = [&](std::string_view text, bool active, float bx, float w) {
        return tb::buttonAt(gui, text, active, bx, top, w, row, layer);
    };
    const auto sep = [&](float sx) {
        cairnlib::drawLineFixed(withAlpha(theme::mg, 200), layer, sx + 6, l.y + 11, sx + 6, l.y + 27, 1);
        return sx + 13;
    };
    const auto text = [&](std::string_view t, const cairnlib::Color& colour, float tx) {
        return tb::labelAt(t, colour, tx, l.y + 6, 26, layer);
    };
    store::Chain* c = shownChain();
    const std::string_view chain_label = c ? (c->nameView().empty() ? "Untitled" : c->nameView()) : "No Chain";
    if (button(chain_label, chain_menu_open, l.x0, chain_button_w)) chain_menu_open = !chain_menu_open;
    if (button("+", false, l.x0 + 100, row)) {
        // The first inactive slot only supplies the number in the name: with slots 0 and 1 in use
        // the new chain is called Chain 3. The slot shown is the one createChain returns, and if
        // it returns none the current choice stays.
        size_t free_slot = store::chain_count;
        for (size_t i = 0; i < store::chain_count && free_slot == store::chain_count; ++i) {
            if (!loadRelaxed(store::chains[i].active)) free_slot = i;
        }
        std::array<char, 16> name{};
        const auto r = fmt::format_to_n(name.data(), name.size(), "Chain {}", free_slot + 1);
        if (const auto made = store::createChain(r.size <= name.size() ? std::string_view(name.data(), r.size) : "Chain")) {
            chain = uint8_t(*made);
            selected_state.reset();
            selected_edge.reset();
            markChanged();
        }
        c = shownChain();
    }
    float x = sep(l.x0 + 122);
    x += text("Grid", theme::fg, x) + 6;
    const float w1 = std::max({textWidth("Sq"), textWidth("Hex"), textWidth("Snap")}) + 16;
    if (button("Sq", !grid_hex, x, w1)) grid_hex = false;
    x += w1 + 4;
    if (button("Hex", grid_hex, x, w1)) grid_hex = true;
    x += w1 + 4;
    if (button("Snap", snap, x, w1)) snap = !snap;
    x += w1;
    if (c) {
        x = sep(x);
        // Measured over the labels both toggles can show, so a button keeps its width when its
        // label flips.
        const float w2 = std::max({textWidth("Temporal"), textWidth("Fixed"), textWidth("Beat Snap"), textWidth("Free")}) + 16;
        const bool temporal = loadRelaxed(c->temporal);
        if (button(temporal ? "Temporal" : "Fixed", temporal, x, w2)) {
            storeRelaxed(c->temporal, !temporal);
            markChanged();
        }
        x += w2;
        // Loaded again so the beat button appears or goes in the same frame as the press.
        if (loadRelaxed(c->temporal)) {
            x += 4;
            const bool beat = loadRelaxed(c->beat_snap);
            if (button(beat ? "Beat Snap" : "Free", beat, x, w2)) {
                storeRelaxed(c->beat_snap, !beat);
                markChanged();
            }
            x += w2;
        }
    }
    x = sep(x);
    std::array<char, 16> count{};
    const auto r = fmt::format_to_n(count.data(), count.size(), "Walkers {}", walker_count);
    text(r.size <= count.size() ? std::string_view(count.data(), r.size) : "?", withAlpha(theme::fg, 180), x);
    x += textWidth("Walkers 8") + 6;
    // followedData gives a const view; the cast is there for requested_walkers, the one field of
    // the node written here. Without a followed node the buttons are drawn but do nothing.
    mc::Data* followed = const_cast<mc::Data*>(followedData(gui, node));
    if (button("-", false, x, row) && followed) {
        // Both buttons step from the count shown, not from the last request. Minus stops at 1,
        // since counts of 0, 1 and 2 all ask for 1; plus stops at 8, since 8 asks for min(8, 7) +
        // 1.
        storeRelaxed(followed->requested_walkers, uint8_t(std::min<int>(std::max<int>(walker_count, 2) - 1, 8)));
        markChanged();
    }
    x += 26;
    if (button("+", false, x, row) && followed) {
        storeRelaxed(followed->requested_walkers, uint8_t(std::min<int>(walker_count, 7) + 1));
        markChanged();
    }
    x += row;
    if (!c || !selected_state || *selected_state >= store::max_states || !loadRelaxed(c->states[*selected_state].used)) {
        return;
    }
    store::ChainState& s = c->states[*selected_state];
    x = sep(x);
    std::array<char, 8> name{};
    const int32_t first = loadRelaxed(s.pitches[0]);
    text(markovPitchName(first, name), withAlpha(theme::fg, 180), x);
    x += textWidth("A#-1") + 6;
    const auto setFirst = [&](int32_t v) {
        storeRelaxed(s.pitches[0], uint16_t(v));
        markChanged();
    };
    if (button("-", false, x, row) && first > 0) setFirst(first - 1);
    x += 26;
    if (button("+", false, x, row) && first < 127) setFirst(first + 1);
    x += 26;
    x += text("Oct", theme::fg, x) + 6;
    // Read again after the semitone buttons, so an octave step builds on their change. The limits
    // keep the result in range: 12 can go down to 0 and 115 up to 127.
    const int32_t now = loadRelaxed(s.pitches[0]);
    if (button("-", false, x, row) && now > 11) setFirst(now - 12);
    x += 26;
    if (button("+", false, x, row) && now < 116) setFirst(now + 12);
}

void MarkovTab::drawStateEditor(CanvasState& gui, const MarkovLayout& l) {
    store::Chain* c = shownChain();
    const float S = l.side, T = l.top, H = l.height;
    if (!selected_state) {
        cairnlib::drawRectangleOutlineFixed(theme::mg, layer, S, T, side_w, H, 1);
        const TextExtent e = measureTextFixed("Select a state", 11);
        cairnlib::drawTextFixed("Select a state", theme::fg, layer, S + (side_w - e.width) / 2, T + H / 2 - 6, 12);
        return;
    }
    if (!c || *selected_state >= store::max_states || !loadRelaxed(c->states[*selected_state].used)) return;
    store::ChainState& s = c->states[*selected_state];
    fillRectFixed(theme::bg, layer, S, T, side_w, H);
    cairnlib::drawRectangleOutlineFixed(theme::mg, layer, S, T, side_w, H, 1);
    // The returns above come before the clip begins and none follow it, so beginClip is matched by
    // endClip.
    tb::beginClip(S, T, side_w, H);
    const float px = S + 5;
    ui::toolbarButtonDraw(chordName(s), chord_menu_open, layer, px, T + 5, 210, row);

    const float L = T + 32, LH = H - 92;
    // Eight rows with seven gaps of 2 share the height left between the chord button and the
    // velocity rows. H = 200 gives LH = 108 and rh = 94 / 8 = 11.75, while a tall column stops at
    // 22. Under 6 pixels the list is left out.
    const float rh = std::min((LH - 14) / 8, row);
    const uint8_t n = pitchCount(s);
    const cairnlib::Color faint = withAlpha(theme::mg, 60);
    if (rh >= 6) {
        for (uint8_t i = 0; i < store::max_pitches; ++i) {
            const float ry = L + float(i) * (rh + 2);
            // Half a pixel of slack keeps the last row when float rounding puts its end slightly
            // past the list.
            if (ry + rh > L + LH + 0.5f) break;
            const float bx = px + rh + 4, bw = px + 210 - bx;
            if (i < n) {
                ui::toolbarButtonDraw("-", true, layer, px, ry, rh, rh);
                if (gui.left_pressed && inside(gui.mouse[0], gui.mouse[1], px, ry, rh, rh)) {
                    gui.takePress(0);
                    // The last pitch can't be removed, though its press is taken. Removal moves
                    // later pitches down: 60, 64, 67 without 64 becomes 60, 67 with a count of 2.
                    if (n > 1) {
                        for (uint8_t j = i; j + 1 < n; ++j) storeRelaxed(s.pitches[j], loadRelaxed(s.pitches[j + 1]));
                        storeRelaxed(s.pitch_count, uint8_t(n - 1));
                        markChanged();
                        // n no longer matches the state, so the remaining rows wait for the next
                        // frame.
                        break;
                    }
                }
                int32_t v = loadRelaxed(s.pitches[i]);
                const bool held = dragField(gui, &s.pitches[i], v, 0, 127, bx, ry, bw, rh);
                if (v != loadRelaxed(s.pitches[i])) storeRelaxed(s.pitches[i], uint16_t(v));
                const bool hot = held || inside(gui.mouse[0], gui.mouse[1], bx, ry, bw, rh);
                fillRectFixed(theme::bg, layer, bx, ry, bw, rh);
                cairnlib::drawRectangleOutlineFixed(hot ? theme::fg_hi : theme::fg, layer, bx, ry, bw, rh, 1);
                std::array<char, 8> name{};
                centredText(markovPitchName(v, name), theme::fg, layer, bx + bw / 2, ry + rh / 2, tb::label_size);
            } else if (i == n) {
                ui::toolbarButtonDraw("+", false, layer, px, ry, rh, rh);
                if (gui.left_pressed && inside(gui.mouse[0], gui.mouse[1], px, ry, rh, rh)) {
                    gui.takePress(0);
                    // A new pitch starts as a copy of the last one, or keeps slot 0's old value in
                    // an empty state. The loop bound holds n below max_pitches here.
                    storeRelaxed(s.pitches[n], loadRelaxed(s.pitches[n == 0 ? 0 : n - 1]));
                    storeRelaxed(s.pitch_count, uint8_t(n + 1));
                    markChanged();
                }
                fillRectFixed(theme::bg, layer, bx, ry, bw, rh);
                cairnlib::drawRectangleOutlineFixed(faint, layer, bx, ry, bw, rh, 1);
            } else {
                fillRectFixed(theme::bg, layer, px, ry, rh, rh);
                cairnlib::drawRectangleOutlineFixed(faint, layer, px, ry, rh, rh, 1);
                fillRectFixed(theme::bg, layer, bx, ry, bw, rh);
                cairnlib::drawRectangleOutlineFixed(faint, layer, bx, ry, bw, rh, 1);
            }
        }
    }
    drawVelRow(gui, px, "Vel. Min", s.vel_min, T + H - 55);
    drawVelRow(gui, px, "Vel. Max", s.vel_max, T + H - 27);

    if (chord_menu_open) {
        // Ten presets at 22 pixels make 220, the same rectangle that handleInput tests.
        fillRectFixed(theme::bg, list_layer, px, T + 27, 210, 220);
        cairnlib::drawTextFixed(chord_presets[0].name, theme::fg, list_layer, px + 8,
                                T + 27 + (row - measureTextFixed(chord_presets[0].name, 12).height) / 2, 12);
        for (size_t i = 1; i < chord_presets.size(); ++i) {
            ui::dropdownItem(chord_presets[i].name, false, false, px, T + 27 + float(i) * row, 210);
        }
        cairnlib::drawRectangleOutlineFixed(theme::fg, list_layer, px, T + 27, 210, 220, 1);
    }
    tb::endClip();
}

void MarkovTab::drawCanvas(const MarkovLayout& l, const std::array<float, 2>& mouse) {
    // Dereferenced without a test, so a chain must be shown when this is called; draw returns
    // early otherwise.
    const store::Chain& c = *shownChain();
    const float C = l.x0, T = l.top, W = l.canvas_w, H = l.height;
    fillRectFixed(theme::bg, layer, C, T, W, H);
    tb::beginClip(C, T, W, H);
    // Grid.
    if (!grid_hex) {
        const cairnlib::Color line = withAlpha(theme::mg, 70);
        // Starting one unit early makes up for trunc rounding toward zero: pan 2.3 starts at 1 and
        // pan -2.3 at -3, both left of the view. W / zoom is the number of units across.
        for (float wx = std::trunc(pan[0] - 1); wx <= pan[0] + W / zoom + 1; wx += 1) {
            const float sx = toScreen(l, wx, 0)[0];
            cairnlib::drawLineFixed(line, layer, sx, T, sx, l.bottom, 1);
        }
        for (float wy = std::trunc(pan[1] - 1); wy <= pan[1] + H / zoom + 1; wy += 1) {
            const float sy = toScreen(l, 0, wy)[1];
            cairnlib::drawLineFixed(line, layer, C, sy, C + W, sy, 1);
        }
    } else {
        const cairnlib::Color dot = withAlpha(theme::mg, 180);
        // Rows are counted as integers and multiplied out, as snapPoint does, so the dots lie
        // where states snap.
        for (auto j = int64_t(std::trunc((pan[1] - 1) / hex_row)); float(j) * hex_row <= pan[1] + H / zoom + 1; ++j) {
            // Comparing with 0 and not 1 matters for rows below zero, since -1 % 2 is -1.
            const float offset = (j % 2 != 0) ? 0.5f : 0.0f;
            for (float wx = std::trunc(pan[0] - 1 - offset) + offset; wx <= pan[0] + W / zoom + 2; wx += 1) {
                const auto p = toScreen(l, wx, float(j) * hex_row);
                disc(dot, layer, p[0], p[1], 1.5f);
            }
        }
    }
    // Edges. Which state leads to which, gathered first, shows an edge's opposite at once.
    std::array<uint64_t, store::max_states> leads_to{};
    // One bit stands for each target state, so state numbers must stay below 64.
    for (size_t e = 0; e < store::max_edges; ++e) {
        if (c.isUsableEdge(e)) leads_to[loadRelaxed(c.edges[e].from)] |= uint64_t(1) << loadRelaxed(c.edges[e].to);
    }
    for (size_t e = 0; e < store::max_edges; ++e) {
        if (!c.isUsableEdge(e)) continue;
        const store::ChainEdge& edge = c.edges[e];
        const uint8_t from = loadRelaxed(edge.from), to = loadRelaxed(edge.to);
        const float weight = loadRelaxed(edge.weight);
        const bool selected = selected_edge == e;
        const cairnlib::Color colour = selected ? withAlpha(theme::accent, 200) : withAlpha(theme::mg, 180);
        const auto F = toScreen(l, loadRelaxed(c.states[from].x), loadRelaxed(c.states[from].y));
        const auto To = toScreen(l, loadRelaxed(c.states[to].x), loadRelaxed(c.states[to].y));
        // (A state's edge to itself is never bent: its two ends meet.)
        const bool opposite = (leads_to[to] >> from & 1) != 0;
        // Weights from 0.1 to 5 give lines from 1.2 to 11 pixels wide.
        const float thickness = 2 * weight + 1;
        std::array<float, 2> M{(F[0] + To[0]) / 2, (F[1] + To[1]) / 2};
        const float dx = To[0] - F[0], dy = To[1] - F[1];
        const float len = std::hypot(dx, dy);
        // Two edges running opposite ways would lie on top of each other, so each bends 12 pixels
        // to its own side. From 0, 0 to 100, 0 the corner is 50, 12; on the way back dx is -100
        // and the corner is 50, -12.
        if (opposite && len > 0) {
            M = {M[0] - dy / len * bend, M[1] + dx / len * bend};
            cairnlib::drawLineFixed(colour, layer, F[0], F[1], M[0], M[1], thickness);
            cairnlib::drawLineFixed(colour, layer, M[0], M[1], To[0], To[1], thickness);
        } else {
            cairnlib::drawLineFixed(colour, layer, F[0], F[1], To[0], To[1], thickness);
        }
        // The arrowhead sits at the middle and points along the second half. Its strokes are the
        // backward direction turned 45 degrees each way: for direction 1, 0 they end at -6, -6 and
        // -6, 6 from M. Under one pixel of length there is no direction to normalise, so it is
        // skipped.
        const float ux = To[0] - M[0], uy = To[1] - M[1];
        const float ul = std::hypot(ux, uy);
        if (ul >= 1) {
            const float u0 = ux / ul, u1 = uy / ul;
            cairnlib::drawLineFixed(colour, layer, M[0], M[1], M[0] - 6 * (u0 - u1), M[1] - 6 * (u0 + u1), 1.5f);
            cairnlib::drawLineFixed(colour, layer, M[0], M[1], M[0] - 6 * (u0 + u1), M[1] - 6 * (u1 - u0), 1.5f);
        }
        if (weight != 1.0f || selected) {
            std::array<char, 16> label{};
            const auto r = fmt::format_to_n(label.data(), label.size(), "{:.1f}", weight);
            const std::string_view t = r.size <= label.size() ? std::string_view(label.data(), r.size) : "?";
            cairnlib::drawTextFixed(t, colour, layer, (F[0] + To[0]) / 2 + 4, (F[1] + To[1]) / 2 - 12, 10);
        }
    }
    // The connect line.
    if (drag_mode == MarkovDragMode::connect && connect_from && *connect_from < store::max_states &&
        loadRelaxed(c.states[*connect_from].used)) {
        const auto p = toScreen(l, loadRelaxed(c.states[*connect_from].x), loadRelaxed(c.states[*connect_from].y));
        cairnlib::drawLineFixed(withAlpha(theme::accent, 120), layer, p[0], p[1], mouse[0], mouse[1], 2);
    }
    // States.
    for (uint8_t i = 0; i < store::max_states; ++i) {
        const store::ChainState& s = c.states[i];
        if (!loadRelaxed(s.used)) continue;
        const auto P = toScreen(l, loadRelaxed(s.x), loadRelaxed(s.y));
        bool occupied = false;
        // Only a walker at rest fills a state. One on its way still has from set, but shows as a
        // dot between the two states.
        for (uint8_t k = 0; k < walker_count && !occupied; ++k) {
            const WalkerView& w = walkers[k];
            occupied = w.active && !w.moving && w.from_valid && w.from == i;
        }
        cairnlib::Color label = theme::fg;
        // The filled disc and halo take the place of the selection ring, and the label switches to
        // the background colour to stand out on the accent.
        if (occupied) {
            disc(theme::accent, layer, P[0], P[1], state_radius);
            ring(withAlpha(theme::accent, 80), layer, P[0], P[1], 22, 2);
            label = theme::bg;
        } else {
            disc(theme::bg, layer, P[0], P[1], state_radius);
            if (selected_state == i) {
                ring(theme::accent, layer, P[0], P[1], state_radius, 2);
            } else {
                ring(withAlpha(theme::accent, 200), layer, P[0], P[1], state_radius, 1.5f);
            }
        }
        std::array<char, 8> name{};
        centredText(markovPitchName(loadRelaxed(s.pitches[0]), name), label, layer, P[0], P[1], 10);
    }
    // Walkers.
    for (uint8_t k = 0; k < walker_count; ++k) {
        const WalkerView& w = walkers[k];
        if (!w.visible) continue;
        // Walker positions are in world units, so the dots pan and zoom with the states.
        const auto p = toScreen(l, w.position[0], w.position[1]);
        disc(theme::accent, layer, p[0], p[1], 3);
    }
    tb::endClip();
    // Drawn after the clip ends, so the clip can't trim the outline.
    cairnlib::drawRectangleOutlineFixed(theme::mg, layer, C, T, W, H, 1);
}

void MarkovTab::drawChainMenu(const MarkovLayout& l) {
    // Place and order must match the hit test in handleInput: 30 pixels below the panel's top,
    // with one 22 pixel row per active chain in slot order.
    size_t active = 0;
    for (const store::Chain& each : store::chains) active += loadRelaxed(each.active) ? 1 : 0;
    const float h = row * float(active);
    fillRectFixed(theme::bg, list_layer, l.x0, l.y + 30, chain_button_w, h);
    size_t n = 0;
    for (size_t i = 0; i < store::chain_count; ++i) {
        const store::Chain& each = store::chains[i];
        if (!loadRelaxed(each.active)) continue;
        const std::string_view name = each.nameView().empty() ? "Untitled" : each.nameView();
        ui::dropdownItem(name, chain == i, n == 0, l.x0, l.y + 30 + float(n) * row, chain_button_w);
        ++n;
    }
    cairnlib::drawRectangleOutlineFixed(theme::fg, list_layer, l.x0, l.y + 30, chain_button_w, h, 1);
}

void MarkovTab::draw(CanvasState& gui, const panel_wm::ContentRect& content) {
    const MarkovLayout l(content);
    // The toolbar comes first because its buttons can make or replace the chain that the rest of
    // the frame draws.
    drawToolbar(gui, l);
    // A panel up to 235 wide or 42 high leaves no canvas, so only the toolbar is drawn.
    if (l.canvas_w <= 0 || l.height <= 0) return;
    if (!shownChain()) {
        fillRectFixed(theme::bg, layer, l.x0, l.top, l.canvas_w, l.height);
        cairnlib::drawRectangleOutlineFixed(theme::mg, layer, l.x0, l.top, l.canvas_w, l.height, 1);
        const TextExtent e = measureTextFixed(no_chain_message, 12);
        cairnlib::drawTextFixed(no_chain_message, theme::fg, layer, l.x0 + (l.canvas_w - e.width) / 2,
                                l.top + l.height / 2 - 6, 14);
        return;
    }
    // The editor runs before the canvas, so a pitch changed in it already shows in the state's
    // label this frame.
    drawStateEditor(gui, l);
    drawCanvas(l, gui.mouse);
    if (chain_menu_open) drawChainMenu(l);
}

}  // namespace gui::inspector
