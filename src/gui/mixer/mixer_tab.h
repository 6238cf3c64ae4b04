#pragma once
// The Mixer tab: a console view of the patch's mixer nodes. One 84-unit strip per
// Mixer Channel (the channel section), per Mixer Tap on a group bus (the bus section)
// and per Mixer Tap on the master bus (the master section, at the right); the strips
// edit the nodes' data in place (every change a pending parameter edit of its node),
// "+" buttons add a channel or a group bus (tap, return and cable as one undo step),
// and a right click offers to delete a strip's node. The update also computes the solo
// state the engine reads. Main thread only.
#include <array>
#include <cstdint>
#include <optional>

#include "gui/docking/panel_wm.h"
#include "gui/widgets/scroll_view.h"

namespace graph::nodes::mixers::bus_nodes {
struct SendData;
}

namespace gui {
struct PatchModel;
}

namespace gui::mixer {

inline constexpr float strip_width = 84;
inline constexpr size_t max_strips = 256;      // per section
inline constexpr size_t max_pending_buses = 16;
inline constexpr std::string_view pending_full_text = "Too many group buses are still being added; try again";

// A bus id to write into a Mixer Tap that has been asked for but does not exist yet.
struct PendingBusAssignment {
    int32_t bus = 0;
    uint16_t node = 0;
};

// Node ids of one section, ascending.
struct StripList {
    std::array<uint16_t, max_strips> ids{};
    size_t count = 0;
    void add(uint16_t id) {
        if (count < ids.size()) ids[count++] = id;
    }
};

struct MixerTab {
    uint64_t pending_count = 0;
    std::array<float, 2> menu_position{};
    uint16_t menu_node = 0;
    bool menu_open = false;
    std::array<PendingBusAssignment, max_pending_buses> pending{};
    std::array<scroll_view::ScrollView, 2> channel_scroll{};
    std::array<scroll_view::ScrollView, 2> bus_scroll{};
    float bus_width = 0;  // chosen with the splitter; 0 automatic
    std::optional<uint16_t> selected_channel;
    bool splitter_drag = false;
    bool strip_clicked = false;

    // Every frame, shown or not: the solo state for the engine and the pending bus ids.
    void update(PatchModel& gui);
    // The tab's drawing and all its mouse input.
    void draw(PatchModel& gui, const panel_wm::ContentRect& content);

    using SendData = graph::nodes::mixers::bus_nodes::SendData;
    void drawScrollSection(PatchModel& gui, std::array<scroll_view::ScrollView, 2>& scroll, const StripList& list,
                           bool bus_section, SendData* sends, float x, float width, float top, float strip_bottom,
                           float scrollbar_y);
    void drawDestStrip(PatchModel& gui, uint16_t node_id, SendData* sends, bool compact, float x, float top,
                       float strip_bottom);
    void drawChannelStrip(PatchModel& gui, uint16_t node_id, size_t position, float x, float top, float strip_bottom);

private:
    // Adds a tap, a return and the cable between them as one undo step; the tap takes
    // bus b once the engine has made it.
    void addGroupBus(PatchModel& gui, int32_t bus);
    void openMenuOnRightPress(PatchModel& gui, uint16_t node_id, float x, float top, float bottom);
    panel_wm::ContentRect clip_{};  // the content rectangle, restored after a section's clip
};

}  // namespace gui::mixer
