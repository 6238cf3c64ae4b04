/*
 * Draws the patch's bus taps and channel sends as mixer strips and edits their node data directly,
 * while a separate update publishes the solo state and completes taps that were asked for earlier.
 * Strips are not stored: each draw gathers node ids from the GUI's node map and looks the nodes up
 * again by id, so a deleted node simply drops out. Within a draw the order matters, because the
 * menu, the splitter and the buttons handle a press before the strips do, and the press that
 * clears the selection comes last. What persists between frames is the selection, the menu, the
 * scroll positions, the splitter width and the list of pending bus ids.
 */
#include "gui/mixer/mixer_tab.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <numbers>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/graph.h"
#include "graph/core/shared_field.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "graph/registry/node_type.h"
#include "graph/services/message_log.h"
#include "gui/nodes/patch_model.h"
#include "gui/inspector/vu_meter.h"
#include "gui/nodes/command_system.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"

namespace gui::mixer {

namespace {

namespace bus = graph::nodes::mixers::bus_nodes;
namespace cs = command_system;
using graph::NodeType;
using inspector::MeterChannel;

// Group buses have ids 1 to 16 and id 0 is the master, so tables indexed by bus need 17 entries.
constexpr int32_t group_bus_count = 16;
constexpr std::string_view delete_channel_text = "Delete channel";
constexpr std::string_view delete_text = "Delete";

// Read through the node's canvas record only (see PatchModel::recordedNode).
graph::Node* liveNode(PatchModel& gui, uint16_t id, NodeType type) {
    graph::Node* node = gui.recordedNode(id, type);
    // A recorded node without state counts as absent, so callers can read its data after one null
    // check.
    return node && node->state ? node : nullptr;
}

// Keeps a bus id from a node usable as an index for names, sends and the in-use table: -3 becomes
// 0 and 40 becomes 16.
int32_t busIndex(int32_t bus_id) { return std::clamp(bus_id, 0, group_bus_count); }

std::string_view busName(int32_t bus_id) { return bus::mixer_bus_names[size_t(busIndex(bus_id))]; }

cairnlib::Color withAlpha(cairnlib::Color c, uint8_t alpha) {
    c.a = alpha;
    return c;
}

// The right and bottom edges are excluded, so a press on the border between two neighbouring
// strips belongs to one of them only.
bool inside(const FrameInput& gui, float x, float y, float w, float h) {
    return gui.mouse[0] >= x && gui.mouse[0] < x + w && gui.mouse[1] >= y && gui.mouse[1] < y + h;
}

void textCentred(std::string_view text, const cairnlib::Color& color, float x, float w, float y) {
    const TextExtent e = measureTextFixed(text, 12);
    cairnlib::drawTextFixed(text, color, 5, x + (w - e.width) / 2, y, 12);
}

// One block's peak into a strip's meter (the level follows the peak here).
void stepMeter(bus::MeterState& m, float& peak) {
    // The atomic access lets another thread write the peak meanwhile; relaxed order is enough
    // because no other data depends on the value.
    const float db = inspector::meterDb(std::atomic_ref(peak).load(std::memory_order_relaxed));
    MeterChannel c{m.level, m.peak, m.hold, m.hold_frames};
    inspector::applyBallistics(c, db, db);
    m = {c.level, c.peak, c.hold, c.hold_frames};
}

MeterChannel channelOf(const bus::MeterState& m) { return {m.level, m.peak, m.hold, m.hold_frames}; }

// The faders, meters and toggles that both strip kinds share. The fader and meters run
// from `fader_top` (and `meter_top`) down to `bottom`.
template <typename Data>
void drawFaderAndMeters(PatchModel& gui, Data& data, float x, float fader_top, float meter_top, float bottom) {
    // Too short a strip returns before the meters step. They advance only when a strip is drawn,
    // so a strip scrolled out of view keeps its last reading and resumes from there.
    if (bottom - fader_top <= 10) return;
    ui::vsliderBar(gui, data.volume.value, data.volume.default_value, x + 12, fader_top, 26, bottom - fader_top);
    stepMeter(data.meter_left, data.peak_left);
    stepMeter(data.meter_right, data.peak_right);
    inspector::VuMeter::drawStereo(channelOf(data.meter_left), channelOf(data.meter_right), x + 46, meter_top, 26,
                                   bottom - meter_top);
}

template <typename Data>
void drawBalanceAndToggles(PatchModel& gui, Data& data, float x, float top) {
    ui::knob(gui, data.balance.value, true, -1, x + 42, top + 43);
    // Only the low bit of mute and solo is the state. A click stores the flipped bit as 0 or 1 and
    // drops any higher bits.
    const ui::MuteSoloClick click =
        ui::muteSoloSelector(gui, data.mute.value & 1, data.solo.value & 1, x + 12, top + 70, 26, 52);
    // The audio thread reads both as it runs the strip's node.
    if (click.mute) graph::storeRelaxed(data.mute.value, uint8_t((data.mute.value & 1) ^ 1));
    if (click.solo) graph::storeRelaxed(data.solo.value, uint8_t((data.solo.value & 1) ^ 1));
}

// Both strip functions register these fields before the first widget can change them and finish
// the watch after the last one. A new editable field has to be added here, or in the strip
// function itself, to be covered.
template <typename Data>
void watchStrip(ParamWatch& watch, Data& data) {
    watch.add(&data.balance.value, sizeof data.balance.value);
    watch.add(&data.mute.value, sizeof data.mute.value);
    watch.add(&data.solo.value, sizeof data.solo.value);
    watch.add(&data.volume.value, sizeof data.volume.value);
}

void finishWatch(PatchModel& gui, const ParamWatch& watch) {
    if (watch.count > 0) cs::finishParamWatch(gui, watch);
}

}  // namespace

// Solo on a group tap sets the bit of its bus and the flag: taps soloed on buses 3 and 5 give the
// mask 0x28. Solo on a channel sets only the flag, and solo on a master tap is ignored, so bit 0
// stays clear.
void MixerTab::update(PatchModel& gui) {
    if (!gui.graph) return;
    uint32_t mask = 0;
    bool solo = false;
    for (const auto& [id, gui_node] : gui.gui_nodes) {
        if (const graph::Node* tap = liveNode(gui, id, NodeType::BusTap)) {
            const bus::TapData& data = tap->data<bus::TapData>();
            if (data.bus_id >= 1 && (data.solo.value & 1)) {
                mask |= 1u << std::min(data.bus_id, group_bus_count);
                solo = true;
            }
        } else if (const graph::Node* send = liveNode(gui, id, NodeType::BusSend)) {
            solo = solo || (send->data<bus::SendData>().solo.value & 1);
        }
    }
    // The two stores are independent and relaxed, so a reader on another thread may briefly see
    // the new flag with the old mask.
    bus::any_solo.store(solo ? 1 : 0, std::memory_order_relaxed);
    bus::solo_bus_mask.store(mask, std::memory_order_relaxed);

    // A tap asked for by "+" takes its bus once it exists; an entry whose node the
    // engine refused (neither made nor waiting) is dropped.
    if (gui.gui_nodes.empty()) return;
    // The index moves on only past an entry that is kept. Removal copies the last entry into the
    // gap, and that entry has to be examined on the next pass.
    for (uint64_t i = 0; i < pending_count;) {
        const PendingBusAssignment entry = pending[i];
        const bool made = gui.gui_nodes.contains(entry.node);
        const bool waiting = std::any_of(gui.pending_nodes.begin(), gui.pending_nodes.end(),
                                         [&](const PendingGUINode& p) { return p.node_id == entry.node; });
        if (!made && waiting) {
            ++i;
            continue;
        }
        // An entry whose node exists but is not a live tap is dropped as well, without a write.
        if (graph::Node* tap = made ? liveNode(gui, entry.node, NodeType::BusTap) : nullptr) {
            graph::storeRelaxed(tap->data<bus::TapData>().bus_id, entry.bus);  // read by the running tap
        }
        pending[i] = pending[--pending_count];
    }
}

// Needs a non-null graph, which draw checks before calling. The room in the pending list is
// checked first, so a full list adds no nodes at all.
void MixerTab::addGroupBus(PatchModel& gui, int32_t bus_id) {
    if (pending_count >= max_pending_buses) {
        graph::message_log::log(pending_full_text);
        return;
    }
    const auto position = [&] {
        // The last digit of the next node id spreads new nodes sideways: id 37 gives x = 6 * 7 + 6
        // = 48.
        const float n = float(gui.graph->nextNodeId() % 10);
        return std::array<float, 2>{6 * n + 6, 6};
    };
    // Flushing comes before the batch opens, so earlier parameter edits stay out of the undo step
    // for the new bus. Every return after beginBatch has to close the batch.
    cs::flushParamEdits(gui);
    cs::beginBatch(gui);
    const auto tap = cs::addNode(gui, uint16_t(NodeType::BusTap), position());
    if (!tap) return cs::endBatch(gui);
    // The bus id is noted as soon as the tap is accepted, so the tap still gets its bus if adding
    // the return fails.
    pending[pending_count++] = {bus_id, *tap};
    const auto ret = cs::addNode(gui, uint16_t(NodeType::BusReturn), position());
    if (!ret) return cs::endBatch(gui);
    (void)cs::connectPorts(gui, *tap, 0, *ret, 0);
    cs::endBatch(gui);
}

// Called at the end of a strip's drawing, while draw handles the menu at its start, so the menu
// appears on the next frame. Taking the press keeps later code from acting on it too.
void MixerTab::openMenuOnRightPress(PatchModel& gui, uint16_t node_id, float x, float top, float bottom) {
    if (!gui.right_pressed || !inside(gui, x, top, strip_width, bottom - top)) return;
    menu_open = true;
    menu_position = gui.mouse;
    menu_node = node_id;
    gui.takePress(1);
}

// Runs the menu, gathers the strips, lays the sections out from right to left, then draws them and
// handles their input.
void MixerTab::draw(PatchModel& gui, const panel_wm::ContentRect& r) {
    if (!gui.graph) return;
    clip_ = r;
    const uint32_t capacity = gui.graph->maxNodes();

    // 1. The strip menu.
    if (menu_open && menu_node >= capacity) menu_open = false;
    if (menu_open) {
        // The menu keeps only a node id, so the kind of strip, and with it the row's text, is
        // worked out anew each frame.
        const bool is_channel = liveNode(gui, menu_node, NodeType::BusSend) != nullptr;
        const std::array<std::string_view, 1> rows = {is_channel ? delete_channel_text : delete_text};
        const float menu_x = menu_position[0], menu_y = menu_position[1];
        const bool pressed_elsewhere = gui.left_pressed != 0 && !inside(gui, menu_x, menu_y, 120, 20);
        // The menu would take every press; one elsewhere only closes it and goes on to
        // what lies under it.
        const auto hit = pressed_elsewhere ? std::nullopt : ui::actionMenu(gui, rows, std::nullopt, 7, menu_x, menu_y, 120, 20);
        if (hit) {
            // The selection goes before the node does, so step 3 does not look for a channel that
            // was just deleted.
            if (selected_channel == menu_node) selected_channel.reset();
            if (auto removed = cs::removeNode(gui, menu_node); !removed) {
                graph::message_log::warning("the mixer strip's node could not be deleted: error.{}",
                                            errorName(removed.error()));
            }
            menu_open = false;
        } else if (pressed_elsewhere) {
            menu_open = false;
        }
    }

    // 2. The strip lists (the node map is ordered by id, so strips come in creation order).
    StripList masters, groups, channels;
    for (const auto& [id, gui_node] : gui.gui_nodes) {
        if (id >= capacity) continue;
        // A bus id below 1 puts the tap in the master section, any other in the bus section.
        // Strips beyond the capacity of a list are left out.
        if (const graph::Node* tap = liveNode(gui, id, NodeType::BusTap)) {
            (tap->data<bus::TapData>().bus_id < 1 ? masters : groups).add(id);
        } else if (liveNode(gui, id, NodeType::BusSend)) {
            channels.add(id);
        }
    }

    // 3. The selected channel, while it lives.
    SendData* sends = nullptr;
    // The data pointer is fetched each frame, after the menu may have removed the node, and is
    // never kept for the next one.
    if (selected_channel) {
        graph::Node* node = *selected_channel < capacity ? liveNode(gui, *selected_channel, NodeType::BusSend) : nullptr;
        if (node) {
            sends = &node->data<SendData>();
        } else {
            selected_channel.reset();
        }
    }
    // The strips set this while they are drawn and step 13 reads it, so it must be cleared before
    // the first strip.
    strip_clicked = false;

    // 5. Buses in use.
    std::array<bool, group_bus_count + 1> used{};
    gui.forEachRecordedNode(NodeType::BusTap, [&](uint16_t id, const graph::Node& tap) {
        if (id < capacity && tap.state) used[size_t(busIndex(tap.data<bus::TapData>().bus_id))] = true;
        return false;
    });
    // Entry 0 is the master and is skipped: only the 16 group buses decide whether another can be
    // added.
    const bool all_used = std::all_of(used.begin() + 1, used.end(), [](bool u) { return u; });

    // 6. Layout, from the right.
    const float top = r.y + 6, bottom = r.y + r.h - 6, strip_bottom = bottom - 12, right = r.x + r.w - 8;
    // The 12 units between strip_bottom and bottom are left for the scrollbars; the buttons are
    // centred on the strips' height.
    const float button_top = top + (strip_bottom - top - 26) / 2;
    const float master_width = strip_width * float(masters.count);
    // For a content rectangle at 0, 1000 wide, right is 992. One master strip puts r1 at 992 - 84
    // - 14 = 894, and the 32 units kept for the bus button put r2 at 862.
    const float r1 = masters.count > 0 ? right - master_width - 14 : right;
    const float r2 = all_used ? r1 : r1 - 32;
    float bus_section_width = 0;
    float available = 0;
    if (groups.count > 0) {
        // Leaves 160 units for the channels where there is room, yet never less than one strip for
        // the buses.
        available = std::max(r2 - (r.x + 8) - 160, strip_width);
        // The chosen width is limited again each frame but not overwritten here, so a tab that was
        // made narrow gets its old split back when it widens.
        bus_section_width = bus_width > 0 ? std::max(std::min(bus_width, available), strip_width)
                                          : std::min(strip_width * float(groups.count), 0.4f * r.w);
        const float sx = r2 - bus_section_width - 7;
        // The splitter can be grabbed within 4 units on either side of its line. Its press is
        // taken before the strips are drawn, so it cannot select a channel beneath.
        const bool near = std::fabs(gui.mouse[0] - sx) <= 4 && gui.mouse[1] >= top && gui.mouse[1] <= bottom;
        if (gui.left_pressed && near) {
            splitter_drag = true;
            gui.takePress(0);
        }
        if (splitter_drag && gui.left_down) {
            // Solves the formula for sx for the width, so the line follows the mouse: with r2 =
            // 862 and the mouse at 600 the section becomes 255 wide.
            bus_width = std::max(std::min(r2 - gui.mouse[0] - 7, available), strip_width);
            bus_section_width = bus_width;
        }
        if (!gui.left_down) splitter_drag = false;
        if (near || splitter_drag) cairnlib::input::g_input.cursor_shape = cairnlib::input::cursor_resize_horizontal;
    }
    const float bus_left = r2 - bus_section_width;
    const bool channel_button = channels.count < max_strips;
    // With r2 = 862 and two group strips bus_left is 694, which leaves 694 - 14 - 32 - 8 = 640.
    // Five channels take their full 420; ten would need 840 and have to scroll within 640.
    const float channel_width =
        std::min(strip_width * float(channels.count),
                 std::max(bus_left - 14 - (channel_button ? 32.0f : 0.0f) - (r.x + 8), 0.0f));

    // 7-8. The "+" buttons.
    if (channel_button && ui::squareButton(gui, r.x + 8 + channel_width + 6, button_top)) {
        const float n = float(gui.graph->nextNodeId() % 10);
        if (auto added = cs::addNode(gui, uint16_t(NodeType::BusSend), {6 * n + 6, 6}); !added) {
            graph::message_log::warning("a mixer channel could not be added: error.{}", errorName(added.error()));
        }
    }
    if (!all_used && ui::squareButton(gui, r1 - 26, button_top)) {
        // The index found is the bus id itself: with buses 1, 2 and 4 in use it is 3. The all_used
        // check guarantees a hit.
        const auto free_bus = std::find(used.begin() + 1, used.end(), false);
        addGroupBus(gui, int32_t(free_bus - used.begin()));
    }

    // 9-12. The sections.
    if (masters.count + groups.count + channels.count == 0) return;
    if (channels.count > 0 && channel_width > 20) {
        drawScrollSection(gui, channel_scroll, channels, false, sends, r.x + 8, channel_width, top, strip_bottom,
                          strip_bottom + 4);
    }
    // The splitter can make the section wider than its strips; the strips then keep their natural
    // width and stay at its left.
    const float group_width = std::min(strip_width * float(groups.count), bus_section_width);
    if (groups.count > 0 && group_width > 20) {
        cairnlib::drawLineFixed(theme::mg_hi, 3, bus_left - 7, top, bus_left - 7, bottom, 2);
        drawScrollSection(gui, bus_scroll, groups, true, sends, bus_left, group_width, top, strip_bottom,
                          strip_bottom + 4);
    }
    if (masters.count > 0) {
        const float left = right - master_width;
        cairnlib::drawLineFixed(theme::mg_hi, 3, left - 7, top, left - 7, bottom, 2);
        // Commands queued so far have to be drawn before the clip changes, or they would be cut to
        // the master section. The flush after the loop does the same for the strips before the
        // content clip returns.
        cairnlib::renderer::flushCommands();
        ui::scissorUnits(left, top, master_width, bottom - top);
        for (size_t i = 0; i < masters.count; ++i) {
            const float x = left + strip_width * float(i);
            if (i >= 1) cairnlib::drawLineFixed(withAlpha(theme::mg, 150), 3, x, top, x, strip_bottom, 1);
            drawDestStrip(gui, masters.ids[i], sends, true, x, top, strip_bottom);
        }
        cairnlib::renderer::flushCommands();
        ui::scissorUnits(r.x, r.y, r.w, r.h);
    }

    // 13. A press on empty tab space clears the selection.
    if (gui.left_pressed && !strip_clicked && inside(gui, r.x, r.y, r.w, r.h)) {
        selected_channel.reset();
        gui.takePress(0);
    }
}

// Draws the visible strips of one section in a clip of its own. The scroll range is kept as
// fractions of the whole list, so start and end are multiplied by the count to get strip
// positions.
void MixerTab::drawScrollSection(PatchModel& gui, std::array<scroll_view::ScrollView, 2>& scroll, const StripList& list,
                                 bool bus_section, SendData* sends, float x, float width, float top,
                                 float strip_bottom, float scrollbar_y) {
    const float count = float(list.count);
    scroll_view::AxisOpts axis;
    axis.content = count;
    axis.view_pos = x;
    axis.view_size = width;
    axis.unit_px = strip_width;
    axis.bar_cross = scrollbar_y;
    axis.bar_thickness = 10;
    axis.bar = uint8_t(scroll_view::Bar::scrollbar);
    scroll[0].updateAxis(gui, axis, 3);
    // The section scrolls only sideways, so the second axis gets default options.
    scroll[1].updateAxis(gui, scroll_view::AxisOpts{}, 3);
    float span = scroll[0].end - scroll[0].start;
    if (gui.scroll != 0 && inside(gui, x, top, width, strip_bottom - top)) {
        if (span < 1) {
            // One unit of wheel movement shifts the list by one strip, and the clamp stops at both
            // ends with the span unchanged. The wheel value is used up even when everything fits.
            scroll[0].start = std::clamp(scroll[0].start - gui.scroll / count, 0.0f, 1 - span);
            scroll[0].end = scroll[0].start + span;
        }
        gui.scroll = 0;
    }
    // Written as a negation so that a NaN is caught along with zero; either would spoil the
    // division for the step.
    if (!(span > 0)) span = 1;

    cairnlib::renderer::flushCommands();
    ui::scissorUnits(x, top, width, strip_bottom - top);
    const float step = width / (span * count);
    bool first = true;
    for (size_t i = 0; i < list.count; ++i) {
        // With width 210, five strips and a span of 0.5, the step is 210 / 2.5 = 84. A start of
        // 0.25 then puts strip 3 at x + 84 * (3 - 1.25) = x + 147.
        const float xi = x + step * (float(i) - scroll[0].start * count);
        // Positions rise with i, so the first strip past the right edge ends the loop, while those
        // wholly left of the section are just skipped.
        if (xi >= x + width) break;
        if (xi + strip_width <= x) continue;
        if (!first) cairnlib::drawLineFixed(withAlpha(theme::mg, 150), 3, xi, top, xi, strip_bottom, 1);
        first = false;
        if (bus_section) {
            drawDestStrip(gui, list.ids[i], sends, false, xi, top, strip_bottom);
        } else if (liveNode(gui, list.ids[i], NodeType::BusSend)) {
            drawChannelStrip(gui, list.ids[i], i, xi, top, strip_bottom);
        }
    }
    cairnlib::renderer::flushCommands();
    ui::scissorUnits(clip_.x, clip_.y, clip_.w, clip_.h);
}

// The label shows the position in the list, not the node id, so deleting a channel renumbers those
// after it.
void MixerTab::drawChannelStrip(PatchModel& gui, uint16_t node_id, size_t position, float x, float top, float bottom) {
    graph::Node* node = liveNode(gui, node_id, NodeType::BusSend);
    if (!node) return;
    SendData& data = node->data<SendData>();
    ParamWatch watch;
    watchStrip(watch, data);
    // The press is noted but not taken, so it still reaches the knob, toggles or fader under the
    // mouse. The bus strips show the new channel's sends from the next frame, as draw fetched the
    // pointer earlier.
    if (gui.left_pressed && inside(gui, x, top, strip_width, bottom - top)) {
        selected_channel = node_id;
        strip_clicked = true;
    }
    const bool selected = selected_channel == node_id;
    if (selected) fillRectFixed(theme::accent, 5, x + 2, top, 80, 3);
    std::array<char, 16> buffer{};
    const auto n = fmt::format_to_n(buffer.data(), buffer.size(), "Ch {}", position + 1);
    // The size returned is the length the full text needs, so comparing it with the buffer detects
    // a cut label.
    const std::string_view label = n.size <= buffer.size() ? std::string_view(buffer.data(), n.size) : "Ch";
    textCentred(label, selected ? theme::accent : theme::fg, x, strip_width, top + 6);
    drawBalanceAndToggles(gui, data, x, top);
    // The toggles end at top + 122 and the fader starts 4 below them; the meter stands to their
    // right and can start level with them.
    drawFaderAndMeters(gui, data, x, top + 126, top + 70, bottom - 4);
    openMenuOnRightPress(gui, node_id, x, top, bottom);
    finishWatch(gui, watch);
}

void MixerTab::drawDestStrip(PatchModel& gui, uint16_t node_id, SendData* sends, bool compact, float x, float top,
                             float bottom) {
    graph::Node* node = liveNode(gui, node_id, NodeType::BusTap);
    if (!node) return;
    bus::TapData& data = node->data<bus::TapData>();
    // The same clamped index picks the bus name and the selected channel's send, so the knob edits
    // the send of the bus shown above it.
    const int32_t k = busIndex(data.bus_id);
    ParamWatch watch;
    watchStrip(watch, data);
    // The send is the selected channel's: the watch records it as that node's edit.
    if (sends) watch.add(&sends->sends[k], sizeof sends->sends[k]);
    // Pressing a bus or master strip counts as a strip click but selects nothing, which keeps the
    // channel selected while its sends are being adjusted.
    if (gui.left_pressed && inside(gui, x, top, strip_width, bottom - top)) strip_clicked = true;
    textCentred(busName(data.bus_id), theme::fg, x, strip_width, top + 6);
    float fader_top = top + 24, meter_top = top + 24;
    if (!compact) {
        drawBalanceAndToggles(gui, data, x, top);
        fader_top = top + 126;
        meter_top = top + 70;
    }
    // The fader stops 50 above the bottom to leave room for the send knob centred at bottom - 24.
    drawFaderAndMeters(gui, data, x, fader_top, meter_top, bottom - 50);
    if (sends) {
        ui::knob(gui, sends->sends[k], false, 0, x + 42, bottom - 24);
    } else {
        // With no channel selected there is no send to edit, so only an empty 270 degree arc, from
        // -225 to 45, marks the knob's place.
        arcOutlineFixed(theme::fg, 4, x + 42, bottom - 24, 19, -5 * std::numbers::pi_v<float> / 4,
                        std::numbers::pi_v<float> / 4, 1.52f);
    }
    openMenuOnRightPress(gui, node_id, x, top, bottom);
    finishWatch(gui, watch);
}

}  // namespace gui::mixer
