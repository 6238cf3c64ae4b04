/*
 * Draws the settings window and acts on clicks in the same pass: a row is laid out, hit-tested and
 * applied while it is drawn. Opening fills the dialog from the running stream, the stored record
 * and the sample folder list; on later frames updateWhileOpen handles Escape, outside clicks and
 * the status countdown, and draw shows the current page. Audio and pool choices stay list indices
 * until Save passes them to applySettings, while toggles, autosave options and UI scale are
 * written at once through writeThrough. Sample folders live in a file of their own, and a change
 * is undone in memory if its save fails.
 */
#include "gui/settings/settings_dialog.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

#include <fmt/core.h>

#include "cairnlib/input.h"
#include "cairnlib/primitives.h"
#include "cairnlib/renderer.h"
#include "graph/core/engine_globals.h"
#include "graph/services/message_log.h"
#include "graph/plugins/plugin_catalogues.h"
#include "gui/settings/settings_state.h"
#include "gui/widgets/native_dialog.h"
#include "gui/widgets/screen_draw.h"
#include "gui/widgets/theme.h"
#include "gui/widgets/ui.h"
#include "base/paths.h"

// POSIX leaves this declaration to the program. It is passed to posix_spawnp so that the file
// browser inherits the display and session variables it needs.
extern char** environ;

namespace gui::settings {

namespace audio = cairnlib::audio;
namespace log = graph::message_log;
using cairnlib::input::g_input;
using cairnlib::renderer::g_view;

namespace {

constexpr int key_escape = 256;
// A bare name, which posix_spawnp looks up along PATH.
constexpr std::string_view browser_program = "xdg-open";

// All four edges count as inside: x = 100 with w = 84 accepts 100 to 184. Two areas that touch
// therefore share their common edge, and the one tested first gets the press.
bool within(const SettingsState& gui, float x, float y, float w, float h) {
    return gui.mouse[0] >= x && gui.mouse[0] <= x + w && gui.mouse[1] >= y && gui.mouse[1] <= y + h;
}

// Draws the button and reports a press on it, on the way down and not on release. The press is
// claimed with takePress so that one click is not meant for a second widget as well. Since drawing
// happens in here, the call must be made on each frame the button should be visible.
bool button(SettingsState& gui, std::string_view label, float x, float y, float w, float h) {
    ui::buttonDraw(label, theme::bg, layer_dialog, x, y, w, h);
    if (!gui.left_pressed || !within(gui, x, y, w, h)) return false;
    gui.takePress(0);
    return true;
}

// The stored record with one option changed, written at once. A file that cannot be
// read gives the defaults for the rest; a write that fails is said.
template <typename Change>
void writeThrough(SettingsDialog& dialog, Change change) {
    // Starts from the file and not from the dialog, so audio and pool selections that were not
    // saved yet stay out of this write. Callers change the running copy beforehand, and a failed
    // write does not take that back: the option then holds for this session.
    Settings record = Settings::loadFromFile().value_or(Settings{});
    change(record);
    if (auto saved = record.saveToFile(); !saved) {
        dialog.setStatus("Failed to save settings", 4);
        log::error("Failed to save settings: error.{}", errorName(saved.error()));
    }
}

// The field keeps the pointer, so the buffer must outlive it, and strlen requires the buffer to be
// zero-terminated. The cursor starts behind the existing text.
void bindField(text_edit::TextEdit& edit, char* buffer, size_t capacity) {
    edit = text_edit::TextEdit{};
    edit.buffer = buffer;
    edit.capacity = uint32_t(capacity);
    edit.len = uint32_t(std::strlen(buffer));
    edit.cursor = edit.len;
}

// Zeroes the whole buffer, not just the first byte, and keeps the field bound to it.
void clearField(text_edit::TextEdit& edit) {
    std::memset(edit.buffer, 0, edit.capacity);
    edit.len = edit.cursor = 0;
}

// Gives the index of the listed size closest to a stored one. The differences are taken as signed
// 64-bit numbers, because an unsigned subtraction would wrap for a value above the entry. Between
// neighbours 1,000 and 2,000, a stored 1,500 is 500 from both and takes 1,000, as a later entry
// has to be strictly closer.
int32_t nearestPool(uint32_t value) {
    int32_t best = 0;
    for (size_t i = 1; i < pool_size_values.size(); ++i) {
        const auto d = [&](size_t k) { return std::abs(int64_t(pool_size_values[k]) - int64_t(value)); };
        if (d(i) < d(size_t(best))) best = int32_t(i);  // a tie keeps the smaller
    }
    return best;
}

// Shows the chosen folder, else the default "saves" joined by paths::join, else the bare name if
// joining fails. The joined path is copied into a string because its buffer ends with this
// function.
std::string projectsFolderShown() {
    if (!paths::projectsFolder().empty()) return std::string(paths::projectsFolder());
    paths::PathBuffer buffer;
    const auto joined = paths::join(buffer, "saves");
    return joined ? std::string(*joined) : std::string("saves");
}

// The rows write straight into the dialog's indices; the stream and the file stay as they are
// until Save. Each row moves y down, so the order of the calls is the layout.
void audioPage(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    const audio::AudioConfig& running = g_audio_layer.running();
    const float H = measureTextFixed("R", 10).height;
    const uint64_t block = graph::blockLength();
    std::string line = fmt::format("Running: {} · {} Hz · device {} fr · engine {} fr", apiDisplayName(running.api),
                                   running.sample_rate, running.buffer_size, block);
    // The size is in bytes, and each "·" takes two. An overlong line is replaced rather than cut,
    // since a cut could split a character.
    if (line.size() > 160) line = "Running: unknown";
    cairnlib::drawTextFixed(line, theme::mg, layer_dialog, area.x, area.bottom - H - 20, 10);
    const auto api_i = size_t(std::clamp<int32_t>(d.api_index, 0, int32_t(api_options.size()) - 1));
    const audio::AudioApi api = api_options[api_i];
    // The bounds 6 and 5 are the last indices of the seven rates and six buffer sizes, and must
    // change together with those arrays.
    const uint32_t rate = sample_rate_values[size_t(std::clamp<int32_t>(d.sample_rate_index, 0, 6))];
    const uint32_t buffer = buffer_size_values[size_t(std::clamp<int32_t>(d.buffer_size_index, 0, 5))];
    // Compared with the engine's block, as in applySettings, so the hint goes away once the engine
    // runs the chosen length even if the device uses another.
    if (rate != running.sample_rate || buffer != block || api != running.api) {
        std::string wanted = fmt::format("Requested: {} · {} Hz · {} fr  —  click Save to apply",
                                         apiDisplayName(api), rate, buffer);
        if (wanted.size() > 160) wanted = "Requested: ...";
        cairnlib::drawTextFixed(wanted, theme::mg, layer_dialog, area.x, area.bottom - H, 10);
    }

    std::array<std::string_view, api_options.size()> api_labels{};
    for (size_t i = 0; i < api_options.size(); ++i) api_labels[i] = apiDisplayName(api_options[i]);
    section(area, y, "Driver");
    dropdownRow(gui, area, y, "Audio API", std::nullopt, api_labels, d.api_index);
    dropdownRow(gui, area, y, "Sample Rate", std::nullopt, SAMPLE_RATE_OPTIONS, d.sample_rate_index);
    dropdownRow(gui, area, y, "Buffer Size", "Engine block size, in frames", BUFFER_SIZE_OPTIONS,
                d.buffer_size_index);
    const audio::AudioApi chosen =
        api_options[size_t(std::clamp<int32_t>(d.api_index, 0, int32_t(api_options.size()) - 1))];
    // Done after the API row and before the device rows, so a newly chosen API shows its own
    // devices in the same frame. The comparison keeps the enumeration from running again on each
    // frame.
    if (chosen != d.devices_api) d.loadDevices(chosen);

    const auto deviceRows = [&](std::string_view title, auto& list, int32_t& device_index, int32_t& channel_index,
                                auto channels_of) {
        section(area, y, title);
        if (!list.empty()) {
            // The views point into the entries' own strings, so the list must not change until
            // dropdownRow returns.
            std::vector<std::string_view> names;
            names.reserve(list.size());
            for (const auto& entry : list) names.push_back(entry.name);
            dropdownRow(gui, area, y, "Device", std::nullopt, names, device_index);
        } else {
            // Leaves the height of one row, so the Channels row stays in its place when there is
            // no device to list.
            y += 36;
        }
        uint32_t n = 16;
        if (!list.empty()) {
            const auto& entry = list[size_t(std::clamp<int32_t>(device_index, 0, int32_t(list.size()) - 1))];
            // A device that reports 0 channels still offers one, and one that reports 32 offers
            // 16, the size of the option list.
            n = std::clamp<uint32_t>(channels_of(entry), 1, 16);
        }
        // Changing from an 8-channel device with index 7 to a stereo one brings the index to 1, so
        // the selection stays within the options shown.
        channel_index = std::clamp<int32_t>(channel_index, 0, int32_t(n) - 1);
        dropdownRow(gui, area, y, "Channels", std::nullopt, std::span(CHANNEL_OPTIONS_ALL).first(n), channel_index);
    };
    deviceRows("Output", d.output_devices, d.output_device_index, d.output_channel_index,
               [](const OutputDevice& e) { return e.output_channels; });
    deviceRows("Input", d.input_devices, d.input_device_index, d.input_channel_index,
               [](const InputDevice& e) { return e.input_channels; });
}

// Choices here are indices in pool_index, which openSettings fills and Save stores.
void memoryPage(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    constexpr std::string_view note = "Pool sizes are allocated at startup; changes apply after restarting.";
    cairnlib::drawTextFixed(note, theme::mg, layer_dialog, area.x, area.bottom - measureTextFixed(note, 10).height,
                            10);
    section(area, y, "Graph");
    dropdownRow(gui, area, y, "Max Nodes", std::nullopt, POOL_SIZE_OPTIONS, d.pool_index[0]);
    section(area, y, "Signal Buffers");
    // The order must match pool_index 1 to 6 as applySettings reads it; index 0 is the node pool
    // drawn above.
    constexpr std::string_view labels[] = {"Audio", "Control", "Gate", "Integer", "Note", "List"};
    for (size_t i = 0; i < 6; ++i) dropdownRow(gui, area, y, labels[i], std::nullopt, POOL_SIZE_OPTIONS, d.pool_index[i + 1]);
}

void dataPage(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    section(area, y, "Canvas");
    // Without a settings record the toggle shows off and a click has no effect.
    const bool hidden = d.settings && d.settings->show_hidden_nodes;
    if (toggleRow(gui, area, y, "Show Hidden Nodes", "Reveal nodes hidden from the canvas", hidden) && d.settings) {
        // The value read before the click is used for both the running copy and the file, so the
        // two receive the same new state.
        d.settings->show_hidden_nodes = !hidden;
        writeThrough(d, [&](Settings& s) { s.show_hidden_nodes = !hidden; });
    }
    section(area, y, "Folders");
    const std::string app_data = fitPathToWidth(paths::dataFolder(), 492);
    if (buttonRow(gui, area, y, "App Data", app_data, "Open")) {
        if (!openInFileBrowser(paths::dataFolder())) d.setStatus("Could not start the file browser", 4);
    }

    // Projects row.
    const bool custom = !paths::projectsFolder().empty();
    const bool native = native_dialog::isAvailable();
    const std::string shown = projectsFolderShown();
    const int buttons = (native ? 1 : 0) + (custom ? 1 : 0);
    // Each button takes 92 units from the width left for the path: 584 with none, 492 with one,
    // 400 with two.
    rowLabel(area, "Projects", fitPathToWidth(shown, 584 - 92 * float(buttons)), y);
    // The buttons are placed from the right: Browse at 508 and Reset at 416. Without a native
    // dialog Reset moves to 508.
    float bx = area.x + 508;
    if (native) {
        if (button(gui, "Browse...", bx, y + 10, 84, 26)) {
            std::string start = shown + "/";
            // Room for a path of 1,024 bytes and the slash; with a longer one the dialog is asked
            // for without a starting folder.
            if (start.size() > 1025) start.clear();
            // This only asks. The answer arrives later through folderDialogAnswer.
            native_dialog::request(native_dialog::DialogKind::projects_folder, "Choose Projects Folder", start);
        }
        bx -= 92;
    }
    if (custom && button(gui, "Reset", bx, y + 10, 84, 26)) {
        // The empty path stands for the default folder. projects_changed is picked up by the next
        // updateWhileOpen, which requests the sidebar rescan.
        if (auto r = paths::setProjectsPath(""); r) {
            d.setStatus("Projects folder reset to default");
            d.projects_changed = 1;
        } else {
            d.setStatus("Failed to reset the projects folder", 4);
            log::error("Projects folder reset failed: error.{}", errorName(r.error()));
        }
    }
    y += 46;

    section(area, y, "Sample Folders");
    const float y0 = y;
    // Leaves a gap of 8 before the next button: 436 + 8 = 444, where Browse starts, or 528 + 8 =
    // 536, where Add starts.
    const float field_w = native ? 436 : 528;
    const ui::TextInputResult field = ui::textInputOpts(gui, d.sample_input, layer_dialog,
                                                        ui::TextInputOpts{"/path/to/samples", false}, area.x,
                                                        y0 + 5, field_w, 26);
    if (native && button(gui, "Browse...", area.x + 444, y0 + 5, 84, 26)) {
        native_dialog::request(native_dialog::DialogKind::sample_folder, "Add Sample Folder");
    }
    // The button call stands on the left because it also draws. The other way round, pressing
    // Enter would short-circuit it and Add would be missing for that frame.
    bool add = button(gui, "Add", area.x + 536, y0 + 5, 56, 26) || field.submitted;
    // The field is cleared only after the folder was added, so a refused path stays there to be
    // corrected.
    if (add && d.sample_input.len > 0 && d.addSamplePathStr(d.sample_input.text())) clearField(d.sample_input);

    const float L = y0 + 40;
    y = L;
    if (d.sample_paths.empty()) {
        cairnlib::drawTextFixed("No sample folders added yet.", theme::mg, layer_dialog, area.x, L, 10);
        return;
    }
    // Rounded down to whole rows of 28: a space of 100 gives 84, three rows.
    const float V = std::floor((area.bottom - L) / 28) * 28;
    // The file may hold more lines than the list shows. The others stay in sample_paths and are
    // written back on a save.
    const size_t listed = std::min(d.sample_paths.size(), max_sample_paths);
    const bool scrolls = listScroll(gui, d.sample_scroll, area.x, L, 592, V, float(listed) * 28);
    // A scrolling list gives up 12 units on the right for its scroll bar.
    const float W = scrolls ? 580 : 592;
    // The removal waits until the loop is over, because erasing an entry would shift the rows
    // still to be drawn.
    std::optional<size_t> remove;
    for (size_t i = 0; i < listed; ++i) {
        const float r = L + 28 * float(i) - d.sample_scroll;
        // Rows that would stick out above or below the list are left out rather than clipped. The
        // half unit allows for rounding in the scroll offset.
        if (r < L - 0.5f) continue;
        if (r + 28 > L + V + 0.5f) break;
        if (within(gui, area.x, r, W, 28)) {
            const cairnlib::Color hover{theme::mg.r, theme::mg.g, theme::mg.b, 70};
            fillRoundedRectFixed(hover, layer_dialog, area.x, r, W, 28, 4);
        }
        const std::string text = fitPathToWidth(d.sample_paths[i], W - 44);
        cairnlib::drawTextFixed(text, theme::fg, layer_dialog, area.x + 8,
                                r + (28 - measureTextFixed(text, 10).height) / 2, 10);
        if (button(gui, "×", area.x + W - 24, r + 4, 20, 20)) remove = i;
    }
    if (remove) d.removeSamplePath(*remove);
}

void sessionPage(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    if (!d.settings) return;
    Settings& s = *d.settings;
    section(area, y, "Autosave");
    bool changed = false;
    if (toggleRow(gui, area, y, "Autosave", "Snapshot the patch after every change", s.autosave_enabled)) {
        s.autosave_enabled = !s.autosave_enabled;
        changed = true;
    }
    if (toggleRow(gui, area, y, "Restore on Launch", "Reopen the last session at startup", s.autosave_restore)) {
        s.autosave_restore = !s.autosave_restore;
        changed = true;
    }
    const uint32_t keep = s.autosave_keep;
    // Derived from the record on each frame, rounding down to a listed step: 30 shows index 1 and
    // 50 shows index 2. Showing an in-between number does not change it; the record takes a listed
    // value when one is picked.
    d.autosave_keep_index = keep < 25 ? 0 : keep < 50 ? 1 : keep < 100 ? 2 : keep < 250 ? 3 : 4;
    if (dropdownRow(gui, area, y, "Keep Snapshots", "Browse them under Saves → autosaves", AUTOSAVE_KEEP_OPTIONS,
                    d.autosave_keep_index)) {
        s.autosave_keep = autosave_keep_values[size_t(d.autosave_keep_index)];
        changed = true;
    }
    // One write covers the three autosave options, whichever of them changed, and an untouched
    // page writes nothing.
    if (changed) {
        writeThrough(d, [&](Settings& r) {
            r.autosave_enabled = s.autosave_enabled;
            r.autosave_restore = s.autosave_restore;
            r.autosave_keep = s.autosave_keep;
        });
    }
}

void pluginsPage(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    using graph::plugin_catalogues::Kind;
    constexpr std::string_view note = "Plugin lists are cached; rescan after installing or removing plugins.";
    cairnlib::drawTextFixed(note, theme::mg, layer_dialog, area.x, area.bottom - measureTextFixed(note, 10).height,
                            10);
    section(area, y, "Formats");
    // A CLAP or VST3 rescan lists its bundles on a thread of its own while the window
    // draws on; the row says "Scanning..." and a line below names the bundle being listed.
    for (const Kind kind : {Kind::clap, Kind::vst3, Kind::custom}) {
        const bool scanning = d.rescan_pending && d.rescan_format == uint8_t(kind);
        const std::string text =
            scanning ? std::string("Scanning...")
                     : graph::plugin_catalogues::foundText(graph::plugin_catalogues::shownCount(kind));
        // The row comes first in the condition so that it is drawn during a rescan too. A click is
        // dropped while one is pending, because rescan_format can remember just one format; the
        // pending mark is set after startRescan has accepted, and serviceRescan clears it.
        if (buttonRow(gui, area, y, graph::plugin_catalogues::kindName(kind), text, "Rescan") && !d.rescan_pending &&
            graph::plugin_catalogues::startRescan(kind)) {
            d.rescan_pending = 1;
            d.rescan_format = uint8_t(kind);
        }
    }
    // The custom format has no bundles to list, so it gets no progress line.
    if (d.rescan_pending && Kind(d.rescan_format) != Kind::custom) {
        const std::string line = graph::plugin_catalogues::progressText(graph::plugin_catalogues::rescanProgress());
        cairnlib::drawTextFixed(line, theme::mg, layer_dialog, area.x, y + 8, 10);
    }
}

void themesPage(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y) {
    section(area, y, "Interface");
    const float h = measureTextFixed("UI Scale", 12).height;
    cairnlib::drawTextFixed("UI Scale", theme::fg, layer_dialog, area.x, y + (36 - h) / 2, 12);
    for (size_t i = 0; i < std::size(UI_SCALE_PRESETS); ++i) {
        const float preset = UI_SCALE_PRESETS[i];
        const float current = d.settings ? d.settings->ui_scale : g_view.ui_scale;
        // The tolerance absorbs float rounding. A scale between the presets lights no button: 1.3
        // is 0.05 away from 1.25.
        const bool on = std::fabs(preset - current) <= 0.01f;
        const std::string label = fmt::format("{:.2f}x", preset);
        const float bx = area.x + 308 + 58 * float(i), by = y + 5;
        ui::buttonDraw(label, on ? theme::fg : theme::bg, layer_dialog, bx, by, 52, 26);
        if (gui.left_pressed && within(gui, bx, by, 52, 26)) {
            gui.takePress(0);
            if (d.settings) d.settings->ui_scale = preset;
            // Takes effect at once for the view, but draw has already worked out this frame's
            // panel position; the panel is centred anew the next time panelOrigin is called.
            g_view.ui_scale = preset;
            writeThrough(d, [&](Settings& s) { s.ui_scale = preset; });
        }
    }
    y += 36;
}

}  // namespace

// Defined in theme_editor.cpp.
void drawThemeList(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y);
void drawThemeEditor(SettingsState& gui, SettingsDialog& d, const PageArea& area, float& y);

// Converts the viewport from pixels to interface units before centring: 1,600 pixels at scale 2
// are 800 units. A scale of 0 or less counts as 1 to avoid dividing by it. Drawing and the
// outside-click test both use this function, so they agree on where the panel is.
std::array<float, 2> panelOrigin() {
    const float ui = g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f;
    return {(float(g_view.viewport_width) / ui - dialog_w) / 2, (float(g_view.viewport_height) / ui - dialog_h) / 2};
}

// The open dropdown and the text focus have to go as well. Left behind, they would make
// updateWhileOpen ignore outside clicks and Escape at the next opening.
void closeSettings(SettingsState& gui) {
    gui.settings_open = 0;
    g_open_dropdown = nullptr;
    ui::setFocusedText(nullptr);
}

// Rebuilds the selections on each opening, so choices that were not saved are dropped. The devices
// are loaded before the sync, which looks ids up in them.
void openSettings(SettingsState& gui) {
    SettingsDialog& d = gui.settings_dialog;
    gui.settings_open = 1;
    d.loadDevices(g_audio_layer.running().api);
    d.syncSelectionsFromConfig();
    Settings stored;
    if (auto read = Settings::loadFromFile()) {
        stored = *read;
    }  // else the default pool sizes (5000 and 1000)
    const uint32_t pools[] = {stored.max_nodes,           stored.max_audio_buffers, stored.max_control_buffers,
                              stored.max_gate_buffers,    stored.max_integer_buffers, stored.max_note_buffers,
                              stored.max_list_buffers};
    // A size between two listed ones is shown as the nearest, and Save then stores that listed
    // size in place of the original.
    for (size_t i = 0; i < d.pool_index.size(); ++i) d.pool_index[i] = nearestPool(pools[i]);
    // The folder list is kept between openings; it may also have been loaded already by
    // takeFolderAnswer.
    if (!d.sample_paths_loaded) d.loadSamplePaths();
    d.rebuildThemeList();
}

// Gives false when it closed the dialog, true when the dialog stays open.
bool updateWhileOpen(SettingsState& gui) {
    SettingsDialog& d = gui.settings_dialog;
    // A message set since the last call keeps its full time; the countdown starts with the call
    // after this one.
    if (d.status_fresh) d.status_fresh = 0;
    else if (d.status_timer > 0) d.status_timer -= gui.dt;
    // Both flags lead to the same sidebar rescan, so two changes since the last call cost one
    // request.
    if (d.projects_changed || d.sidebar_refresh) {
        d.projects_changed = d.sidebar_refresh = 0;
        gui.sidebar_rescan_requested = 1;
    }
    const auto escape = size_t(key_escape);
    // Reacts to the moment the key goes down: pressed now, not on the previous frame, and not
    // consumed by another part. While a text field has the focus the key belongs to the field and
    // the dialog stays open.
    if (!ui::g_focused_text && g_input.keys[escape] && !g_input.keys_prev[escape] && !g_input.keys_consumed[escape]) {
        g_input.keys_consumed[escape] = 1;
        gui.clearAction(Action::escape);
        closeSettings(gui);
        return false;
    }
    // Escape typed into a field is the field's; no other part of the window sees it.
    gui.clearAction(Action::escape);
    // With a dropdown open the press is left to the dropdown, whose list may reach beyond the
    // panel.
    if (gui.left_pressed && !g_open_dropdown) {
        const auto [px, py] = panelOrigin();
        if (!within(gui, px, py, dialog_w, dialog_h)) {
            gui.takePress(0);
            closeSettings(gui);
            return false;
        }
    }
    return true;
}

// Takes a chosen folder for either purpose and does not depend on the dialog still being open. It
// therefore sets the sidebar request itself instead of leaving a flag for updateWhileOpen.
void takeFolderAnswer(SettingsState& gui, bool projects, std::string_view path) {
    SettingsDialog& d = gui.settings_dialog;
    if (projects) {
        if (auto r = paths::setProjectsPath(path); r) {
            d.setStatus("Projects folder updated");
            gui.sidebar_rescan_requested = 1;
        } else {
            d.setStatus("Failed to save projects folder", 4);
            log::error("Projects folder not changed: error.{}", errorName(r.error()));
        }
        return;
    }
    // Needed before adding: with a list that was never loaded, the save would replace the file by
    // one holding just the new folder.
    if (!d.sample_paths_loaded) d.loadSamplePaths();
    if (d.addSamplePathStr(path) && d.sidebar_refresh) {
        // The request is passed on here, so the flag is cleared to avoid a second rescan at the
        // next updateWhileOpen.
        d.sidebar_refresh = 0;
        gui.sidebar_rescan_requested = 1;
    }
}

void folderDialogAnswer(SettingsState& gui, const native_dialog::Answer& answer) {
    using native_dialog::DialogKind;
    // An answer without a valid result changes nothing and shows no message.
    if (!answer.valid) return;
    if (answer.kind == DialogKind::projects_folder || answer.kind == DialogKind::sample_folder) {
        takeFolderAnswer(gui, answer.kind == DialogKind::projects_folder, answer.path);
        return;
    }
    log::logf("{} is not available in this build ({})", dialogPurpose(answer.kind), fileNameOf(answer.path));
}

// Polled from draw on each frame. finishRescan gives nothing while the listing still runs; its
// first result clears the pending mark, which lets pluginsPage start another rescan. rescan_format
// still names the format the result belongs to.
void SettingsDialog::serviceRescan() {
    if (!rescan_pending) return;
    const auto found = graph::plugin_catalogues::finishRescan();
    if (!found) return;
    rescan_pending = 0;
    setStatus(graph::plugin_catalogues::statusText(graph::plugin_catalogues::Kind(rescan_format), *found));
}

// Handles input in drawing order: tabs first, then the page, then Close and Save. A click on a tab
// therefore already shows the new page in the same frame, and a press claimed higher up is not
// meant to reach a lower control.
void SettingsDialog::draw(SettingsState& gui) {
    serviceRescan();  // a rescan ends whether the dialog is open or not
    if (!gui.settings_open) return;
    const auto [px, py] = panelOrigin();
    const float ui = g_view.ui_scale > 0 ? g_view.ui_scale : 1.0f;
    fillRectFixed(cairnlib::Color{0, 0, 0, 80}, layer_backdrop, 0, 0, float(g_view.viewport_width) / ui,
                  float(g_view.viewport_height) / ui);
    fillRoundedRectFixed(theme::bg, layer_dialog, px, py, dialog_w, dialog_h, 6);
    roundedRectOutlineFixed(theme::mg, layer_dialog, px, py, dialog_w, dialog_h, 6, 1);
    cairnlib::drawTextFixed("Settings", theme::fg, layer_dialog, px + 24, py + 18, 14);

    float tx = px + 24;
    for (const PageTab& tab : PAGE_TABS) {
        const TextExtent e = measureTextFixed(tab.label, 12);
        const bool current = page == uint8_t(tab.page);
        // The area reaches 11 units past the label on both sides, and labels are 22 apart, so
        // neighbouring tabs meet without a gap: a label at 100 with width 40 covers 89 to 151, and
        // the next one starts at 162 - 11 = 151.
        const bool over = within(gui, tx - 11, py + 46, e.width + 22, 28);
        if (current) fillRectFixed(theme::fg, layer_dialog, tx - 2, py + 72, e.width + 4, 2);
        cairnlib::drawTextFixed(tab.label, current || over ? theme::fg : theme::mg, layer_dialog, tx,
                                py + 46 + (28 - e.height) / 2 - 1, 12);
        if (over && gui.left_pressed) {
            gui.takePress(0);
            page = uint8_t(tab.page);
            // An open dropdown or a focused field belongs to the page being left and would
            // otherwise keep taking input unseen.
            g_open_dropdown = nullptr;
            ui::setFocusedText(nullptr);
        }
        tx += e.width + 22;
    }
    cairnlib::drawLineFixed(theme::mg, layer_dialog, px, py + 74, px + dialog_w, py + 74, 1);

    // The content ends at 532, which leaves 12 units above the line that sets off the Close and
    // Save buttons.
    const PageArea area{px + 24, 592, py + 90, py + 532};
    float y = area.top;
    switch (SettingsPage(page)) {
    case SettingsPage::audio: audioPage(gui, *this, area, y); break;
    case SettingsPage::memory: memoryPage(gui, *this, area, y); break;
    case SettingsPage::data: dataPage(gui, *this, area, y); break;
    case SettingsPage::session: sessionPage(gui, *this, area, y); break;
    case SettingsPage::plugins: pluginsPage(gui, *this, area, y); break;
    case SettingsPage::themes:
        themesPage(gui, *this, area, y);
        drawThemeList(gui, *this, area, y);
        break;
    case SettingsPage::editor: drawThemeEditor(gui, *this, area, y); break;
    default: break;
    }
    if (!gui.settings_open) return;  // a row may not close it, but stay safe

    cairnlib::drawLineFixed(theme::mg, layer_dialog, px, py + 544, px + dialog_w, py + 544, 1);
    if (button(gui, "Close", px + 532, py + 558, 84, 28)) {
        closeSettings(gui);
        return;
    }
    // Runs the whole save and re-open within this frame. The status is drawn after it, so the
    // outcome is visible at once.
    if (button(gui, "Save", px + 440, py + 558, 84, 28)) applySettings(gui);
    if (status_timer > 0) {
        const float h = measureTextFixed(status_text, 12).height;
        cairnlib::drawTextFixed(status_text, theme::accent, layer_dialog, px + 24, py + 558 + (28 - h) / 2, 12);
    }
}

// --- Sample folders ------------------------------------------------------------------

void SettingsDialog::loadSamplePaths() {
    sample_paths.clear();
    // Set before reading, so a failed read is not repeated at each opening. The unreadable mark
    // tells that case from an empty list and blocks later saves.
    sample_paths_loaded = 1;
    sample_paths_unreadable = 0;
    sample_input_buffer.fill(0);
    // Binding again also drops text typed into the field earlier.
    bindField(sample_input, sample_input_buffer.data(), sample_input_buffer.size());
    auto text = paths::readFile(sample_paths_file, max_sample_paths_file);
    if (!text) {
        // A list that exists but cannot be read is never replaced by one built from nothing.
        if (text.error() != Error::FileNotFound) {
            sample_paths_unreadable = 1;
            log::warning("sample folder list '{}' could not be read (error.{}); it is left unchanged",
                         sample_paths_file, errorName(text.error()));
        }
        return;
    }
    std::string_view rest = *text;
    while (!rest.empty()) {
        const size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        // A last line without a line break is still taken: find gives npos, substr returns all
        // that is left, and the rest becomes empty, which ends the loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // The carriage return is included so that a file with Windows line ends gives the same
        // paths.
        const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
        while (!line.empty() && blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && blank(line.back())) line.remove_suffix(1);
        // Kept whole: a cut path names another folder, and every line goes back to the
        // file with the next save, the ones the list does not show included.
        if (!line.empty()) sample_paths.emplace_back(line);
    }
}

Status SettingsDialog::saveSamplePaths() {
    // Refuses to write while the existing file is unreadable, so the callers' undo path runs and
    // the file keeps its content.
    if (sample_paths_unreadable) return std::unexpected(Error::ReadFailed);
    std::string text;
    for (const std::string& path : sample_paths) {
        text += path;
        text += '\n';
    }
    // Writes the complete list, one path to a line, including the entries beyond those shown.
    return paths::writeFileAtomic(sample_paths_file, text);
}

// Does all its checks before touching the list, then adds and saves; if the save fails the entry
// is taken out again, so memory and file agree. True means the folder is stored. Each way out
// leaves a status message.
bool SettingsDialog::addSamplePathStr(std::string_view path) {
    if (sample_paths_unreadable) {
        setStatus("Sample folder list could not be read; not changed", 4);
        return false;
    }
    if (sample_paths.size() >= max_sample_paths) {
        setStatus("Maximum sample paths reached");
        return false;
    }
    // A path longer than an entry is refused rather than cut: a cut path names another folder.
    if (path.size() > sample_path_capacity || path.find_first_of(std::string_view("\0\n\r", 3)) != std::string_view::npos) {
        // A line break inside a path would make two entries of it at the next load. The search set
        // is given its length of 3 because it starts with a zero byte, which would otherwise end
        // it at once.
        setStatus("Sample path is not usable", 4);
        return false;
    }
    // Compares byte for byte, so "/a" and "/a/" count as two different folders.
    if (std::find(sample_paths.begin(), sample_paths.end(), path) != sample_paths.end()) {
        setStatus("Path already added");
        return false;
    }
    sample_paths.emplace_back(path);
    if (auto saved = saveSamplePaths(); !saved) {
        sample_paths.pop_back();
        setStatus("Failed to save sample paths", 4);
        log::error("Sample folder not added: error.{}", errorName(saved.error()));
        return false;
    }
    setStatus("Sample path added");
    sidebar_refresh = 1;
    return true;
}

// Ignores an index past the end. The path is moved out before the erase so that a failed save can
// put it back at the same position, which keeps the order as it was.
void SettingsDialog::removeSamplePath(size_t index) {
    if (index >= sample_paths.size()) return;
    std::string removed = std::move(sample_paths[index]);
    sample_paths.erase(sample_paths.begin() + ptrdiff_t(index));
    if (auto saved = saveSamplePaths(); !saved) {
        sample_paths.insert(sample_paths.begin() + ptrdiff_t(index), std::move(removed));
        setStatus("Failed to save sample paths", 4);
        log::error("Sample folder not removed: error.{}", errorName(saved.error()));
        return;
    }
    setStatus("Sample path removed");
    sidebar_refresh = 1;
}

// --- Reveal in the file browser --------------------------------------------------------

Status openInFileBrowser(std::string_view folder) {
    // The copies give zero-terminated strings, which a string_view does not promise. The folder
    // travels as an argument of its own without a shell, so spaces and quotes in it need no
    // escaping.
    const std::string program(browser_program);
    const std::string argument(folder);
    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions); e != 0) {
        log::error("openInFileBrowser: {} failed: error.{}", program, errorName(Error::SystemResources));
        return std::unexpected(Error::SystemResources);
    }
    // The child gets /dev/null for its three standard streams, so it neither reads the program's
    // terminal nor prints into it.
    for (int fd : {0, 1, 2})
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(argument.c_str()), nullptr};
    pid_t pid = 0;
    // Reports failure through its return value and not through errno. Success says that the child
    // was started, not that a window opened.
    const int e = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (e != 0) {
        const Error error = e == ENOENT ? Error::FileNotFound : e == EACCES ? Error::AccessDenied : Error::Unexpected;
        log::error("openInFileBrowser: {} failed: error.{}", program, errorName(error));
        return std::unexpected(error);
    }
    // The child is not waited for here; a detached thread reaps it when it ends.
    try {
        // The pid is captured by value because this function returns long before the browser may
        // end. waitpid is repeated when a signal interrupts it; without the wait the ended child
        // would stay as a zombie until the program exits.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread: reap it now rather than leave a finished child behind.
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    return {};
}

}  // namespace gui::settings
