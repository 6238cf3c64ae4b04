#pragma once
// The Markov tab of the inspector: draws one chain of the Markov chain store as
// circles (states) and arrows (weighted edges) on an endless grid, and edits it: a
// double click adds a state, a drag moves it, Shift-drag connects two states, Ctrl-drag
// re-pitches, a right click deletes, Shift-wheel weights an edge; the side panel edits
// the selected state's pitches (chord presets included) and velocities. It follows the
// selected Markov Chain node (else the first one), shows the chain that node names and
// glides its walkers between the states while the patch plays.
//
// Edits write the store in place (relaxed stores, read by the nodes on the audio
// thread); a state is deleted through the store's removal, so a walker on it ends its
// notes. Nothing here is an undo step; every edit marks the project changed. Main
// thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "gui/docking/panel_wm.h"

namespace graph::markov_chains {
struct Chain;
struct ChainState;
}  // namespace graph::markov_chains

namespace gui {
struct CanvasState;
}

namespace gui::inspector {

inline constexpr std::string_view no_chain_message = "No chain selected. Click '+' to create one.";

enum class MarkovDragMode : uint8_t { none = 0, move = 1, connect = 2, pan = 3, pitch = 4 };

struct ChordPreset {
    std::string_view name;
    std::array<uint8_t, 4> intervals;
    uint8_t count;
};
extern const std::array<ChordPreset, 10> chord_presets;

// One walker as the tab draws it, smoothed towards where the node says it is.
struct WalkerView {
    float remaining = 0;
    float duration = 1;
    std::array<float, 2> position{};
    bool active = false;
    uint8_t from = 0;
    bool from_valid = false;
    uint8_t to = 0;
    bool to_valid = false;
    bool moving = false;
    bool visible = false;
    bool has_position = false;
};

// The tab's geometry for a content rectangle (UI units).
struct MarkovLayout {
    float x = 0, y = 0, w = 0, h = 0;
    float x0 = 0;          // left of the toolbar items
    float top = 0;         // T: top of the work area
    float height = 0;      // H
    float bottom = 0;      // B
    float canvas_w = 0;    // W; the canvas starts at x0
    float side = 0;        // S: left of the state editor
    explicit MarkovLayout(const panel_wm::ContentRect& r);
};

struct MarkovTab {
    std::optional<uint8_t> chain;
    std::array<float, 2> pan{};
    float zoom = 50;
    std::array<float, 2> grab_offset{};
    std::array<float, 2> pan_anchor{};
    std::array<float, 2> mouse_anchor{};
    float pitch_anchor_y = 0;
    std::array<WalkerView, 8> walkers{};
    std::optional<uint16_t> node;
    std::optional<uint16_t> selected_edge;
    int16_t pitch_anchor = 0;
    bool grid_hex = false;
    bool snap = true;
    std::optional<uint8_t> selected_state;
    MarkovDragMode drag_mode = MarkovDragMode::none;
    std::optional<uint8_t> connect_from;
    bool chain_menu_open = false;
    bool chord_menu_open = false;
    uint8_t walker_count = 0;
    // The vertical drag field held (a pitch or velocity box), its start value and anchor.
    const void* field_grab = nullptr;
    int32_t field_start = 0;
    float field_anchor_y = 0;

    void update(CanvasState& gui);
    void handleInput(CanvasState& gui, const panel_wm::ContentRect& content);
    // Draws the tab and serves its toolbar, pitch rows and velocity rows.
    void draw(CanvasState& gui, const panel_wm::ContentRect& content);

    // The shown chain when it is active.
    graph::markov_chains::Chain* shownChain() const;
    // Canvas point of a world point and back.
    std::array<float, 2> toScreen(const MarkovLayout& l, float wx, float wy) const;
    std::array<float, 2> toWorld(const MarkovLayout& l, float sx, float sy) const;
    // A world point on the grid (square: rounded; hexagonal: rows one triangle height apart, odd
    // rows offset by a half).
    std::array<float, 2> snapPoint(float wx, float wy) const;
    // The first used state within 18 units of the point; the first used edge within 8.
    std::optional<uint8_t> findStateAt(const MarkovLayout& l, float mx, float my) const;
    std::optional<uint16_t> findEdgeAt(const MarkovLayout& l, float mx, float my) const;

private:
    void drawToolbar(CanvasState& gui, const MarkovLayout& l);
    void drawStateEditor(CanvasState& gui, const MarkovLayout& l);
    void drawCanvas(const MarkovLayout& l, const std::array<float, 2>& mouse);
    void drawChainMenu(const MarkovLayout& l);
    // A vertical drag field over `value` (lo..hi) in the box; true while held.
    bool dragField(CanvasState& gui, const void* id, int32_t& value, int32_t lo, int32_t hi, float x, float y,
                   float w, float h);
    void drawVelRow(CanvasState& gui, float px, std::string_view label, uint8_t& value, float row_y);
    void canvasPress(CanvasState& gui, const MarkovLayout& l);
};

// Whether a used state other than `excluded` stands exactly at (x, y).
bool stateExistsAt(const graph::markov_chains::Chain& chain, std::optional<uint8_t> excluded, float x, float y);
// The state's pitches become the intervals above its lowest pitch (60 without one);
// pitches above 127 are left out.
void applyChordPreset(graph::markov_chains::ChainState& state, std::span<const uint8_t> intervals);
// The chord a state's pitches make: "Empty", "Single", a preset's name or "Custom".
std::string_view chordName(const graph::markov_chains::ChainState& state);
// The name of a pitch ("C4" for 60), or "?" when it does not fit the buffer.
std::string_view markovPitchName(int32_t pitch, std::span<char, 8> buffer);

}  // namespace gui::inspector
