#pragma once
// The Subpatching tab of the inspector: edits the subpatch whose container is selected
// (kept on show while something else is selected): its name, the size of its face, the
// places of its boundary ports on the container, and its exposed controls (place,
// size, label, label shown, removal). Shift-drag moves and Alt-drag resizes a control
// directly on the container's face.
//
// Edits write the subpatch records in place and rebuild the face; they are not undo
// steps, but they mark the project changed. The cards draw and take their clicks in
// one pass (their text fields are immediate-mode widgets). Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "gui/docking/panel_wm.h"
#include "gui/project/subpatch_entry.h"
#include "gui/widgets/text_edit.h"

namespace gui {

struct FrameInput;
struct ProjectState;

namespace inspector {

inline constexpr std::string_view select_container_text = "Select a subpatch container";
inline constexpr std::string_view controls_hint_text =
    "Right-click to expose/remove. Shift+drag to move, Alt+drag to resize.";
inline constexpr size_t max_port_items = 128;
// A size override is one signed byte: the widest face it can ask for.
inline constexpr int8_t max_size_override = 127;

struct SubpatchTab {
    struct PortItem {
        uint16_t node_id = 0;  // the Subpatch In or Subpatch Out node
        bool is_output = false;
        uint8_t number = 0;    // the container port it stands for
    };
    // The three cards' places for a content rectangle.
    struct CardLayout {
        bool wide = false;
        float x = 0, top = 0, width = 0, visible_height = 0;
        float general_x = 0, general_y = 0, general_w = 0, general_h = 0;
        float ports_x = 0, ports_y = 0, ports_w = 0, ports_h = 0;
        float controls_x = 0, controls_y = 0, controls_w = 0, controls_h = 0;
        float total = 0;  // stacked content height
    };

    bool bound = false;
    uint16_t node_id = 0;      // the container shown
    uint16_t subpatch_id = 0;  // its subpatch, taken at binding
    std::array<char, subpatch_name_capacity> name_buffer{};
    std::array<char, graph::nodes::subpatch::exposed_label_capacity> label_buffer{};
    text_edit::TextEdit name_editor, label_editor;
    bool editors_ready = false;
    std::array<PortItem, max_port_items> port_items{};
    uint32_t port_item_count = 0;
    float tab_scroll = 0;   // the stacked layout's
    float list_scroll = 0;  // the Controls card's list
    std::optional<uint8_t> selected_control;
    std::optional<uint8_t> label_editing;
    bool dragging = false, resizing = false;
    std::optional<uint8_t> dragged_control;
    std::array<float, 2> drag_start{};      // world units at the press
    std::array<float, 2> start_position{};  // the control's place at the press
    std::array<float, 2> start_size{};
    // The face's size at the press: the drag's bounds. The face grows to fit a control
    // at its edge, so bounds read every frame would let a held drag grow it without end.
    std::array<float, 2> start_face{};

    // Binding to the selection, then the face drag; once per frame before the panels.
    void update(ProjectState& gui);
    void rebuildItemList(ProjectState& gui);
    // Marks the shown container dirty, rebuilds its face and refills the port items.
    void triggerRebuild(ProjectState& gui);
    // The exposed control's size on the face: its own, else its inner component's, else 4 x 2.
    std::array<float, 2> resolveExposedSize(const ProjectState& gui, const ExposedParam& exposed) const;

    // The panel's drawing (with the cards' clicks) and its wheel.
    void draw(ProjectState& gui, const panel_wm::ContentRect& content);
    void input(ProjectState& gui, const panel_wm::ContentRect& content);
    CardLayout cardLayout(const panel_wm::ContentRect& content) const;

    static void cardBox(float x, float y, float w, float h);
    // The title and the line under its band; returns the band's bottom.
    static float cardHeader(std::string_view title, float x, float y, float w);
    // A w x 16 button; true when a left press hit it (the press is taken).
    static bool drawSmallButton(FrameInput& gui, std::string_view text, float x, float y, float w);
    void drawGeneralCard(ProjectState& gui, float x, float y, float w, float h);
    void drawPortsCard(ProjectState& gui, float x, float y, float w, float h);
    void drawControlsCard(ProjectState& gui, float x, float y, float w, float h,
                          const panel_wm::ContentRect& content);
    float drawPortItem(ProjectState& gui, const PortItem& item, float x, float y, float w);

    void nudgePort(ProjectState& gui, const PortItem& item, float delta);
    void nudgeExposedPos(ProjectState& gui, uint8_t slot, float dx, float dy);
    void nudgeExposedSize(ProjectState& gui, uint8_t slot, float dw, float dh);

    uint32_t inputCount() const;
    float portsCardHeight() const;

private:
    void unbind();
    void bindTo(ProjectState& gui, uint16_t container);
    void updateFaceDrag(ProjectState& gui);
};

}  // namespace inspector
}  // namespace gui
