#pragma once
// The settings dialog: a 640 x 600 modal window over the main window with eight pages
// (Audio, Memory, Data, Session, Plugins, Themes, Editor, About). One function draws it
// and acts on its clicks each frame (immediate mode). Audio and pool selections take
// effect through Save (applySettings); the other options are written to the settings
// file at once. The page rows, the device lists, the folder settings and the theme
// editor live here too. Main thread only.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cairnlib/audio.h"
#include "base/error.h"
#include "gui/settings/settings.h"
#include "gui/widgets/text_edit.h"

namespace gui {
struct SettingsState;
}
namespace gui::native_dialog {
struct Answer;
}

namespace gui::settings {

enum class SettingsPage : uint8_t { audio, memory, data, session, plugins, themes, editor, about };

struct PageTab {
    std::string_view label;
    SettingsPage page;
};
inline constexpr std::array<PageTab, 8> PAGE_TABS = {{{"Audio", SettingsPage::audio},
                                                      {"Memory", SettingsPage::memory},
                                                      {"Data", SettingsPage::data},
                                                      {"Session", SettingsPage::session},
                                                      {"Plugins", SettingsPage::plugins},
                                                      {"Themes", SettingsPage::themes},
                                                      {"Editor", SettingsPage::editor},
                                                      {"About", SettingsPage::about}}};

inline constexpr std::array<std::string_view, 7> SAMPLE_RATE_OPTIONS = {"22050", "44100",  "48000", "88200",
                                                                        "96000", "176400", "192000"};
inline constexpr std::array<uint32_t, 7> sample_rate_values = {22050, 44100, 48000, 88200, 96000, 176400, 192000};
inline constexpr std::array<std::string_view, 6> BUFFER_SIZE_OPTIONS = {"32", "64", "128", "256", "512", "1024"};
inline constexpr std::array<uint32_t, 6> buffer_size_values = {32, 64, 128, 256, 512, 1024};
inline constexpr std::array<std::string_view, 16> CHANNEL_OPTIONS_ALL = {
    "1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16"};
inline constexpr std::array<std::string_view, 7> POOL_SIZE_OPTIONS = {"100",  "500",  "1000", "2000",
                                                                      "3000", "5000", "10000"};
inline constexpr std::array<uint32_t, 7> pool_size_values = {100, 500, 1000, 2000, 3000, 5000, 10000};
inline constexpr std::array<std::string_view, 5> AUTOSAVE_KEEP_OPTIONS = {"10", "25", "50", "100", "250"};
inline constexpr std::array<uint32_t, 5> autosave_keep_values = {10, 25, 50, 100, 250};
// The audio back ends the dialog offers on this platform, in the Audio API list.
inline constexpr std::array<cairnlib::audio::AudioApi, 4> api_options = {
    cairnlib::audio::AudioApi::Auto, cairnlib::audio::AudioApi::Pulse, cairnlib::audio::AudioApi::Alsa,
    cairnlib::audio::AudioApi::Jack};
// The name the status lines and the Audio page show for an API ("Auto", "JACK", ...).
std::string_view apiDisplayName(cairnlib::audio::AudioApi api);

inline constexpr size_t max_device_entries = 32;
inline constexpr size_t max_sample_paths = 16;       // shown, and the most a folder is added to
inline constexpr size_t sample_path_capacity = 512;  // the new-path field
inline constexpr size_t max_theme_names = 32;
inline constexpr std::string_view sample_paths_file = "program/sample_paths.txt";
inline constexpr size_t max_sample_paths_file = 65'536;
inline constexpr float dialog_w = 640, dialog_h = 600;
inline constexpr uint32_t layer_dialog = 14, layer_backdrop = 13, layer_box = 16, layer_list = 17;

struct OutputDevice {
    std::string name;
    uint32_t id = 0;
    uint32_t output_channels = 2;
    uint32_t input_channels = 2;
};
struct InputDevice {
    std::string name;
    uint32_t id = 0;
    uint32_t input_channels = 2;
};

// What the dialog asks of the audio device layer; tests put a stand-in here.
struct AudioLayer {
    Result<cairnlib::audio::DeviceList> (*enumerate)(cairnlib::audio::AudioApi api, bool want_inputs) = nullptr;
    cairnlib::audio::ReinitResult (*reinit)(const cairnlib::audio::AudioConfig& config, void* context,
                                            cairnlib::audio::ReinitHook hook) = nullptr;
    // The configuration of the running stream.
    const cairnlib::audio::AudioConfig& (*running)() = nullptr;
};
AudioLayer realAudioLayer();
extern AudioLayer g_audio_layer;

inline constexpr std::array<std::string_view, 9> THEME_SLOT_LABELS = {
    "bg", "mg", "fg", "accent", "Audio", "Control", "Gate", "Note", "Integer"};

struct SettingsDialog {
    uint8_t page = 0;
    Settings* settings = nullptr;  // the GUI's copy, stored by the draw pass every frame
    std::string status_text;
    float status_timer = 0;
    // Set with a new status: the frame time that follows it is not counted, as it holds
    // whatever the setting frame blocked on (a rescan runs inside it).
    uint8_t status_fresh = 0;

    int32_t sample_rate_index = 1;
    int32_t buffer_size_index = 3;
    int32_t api_index = 0;
    int32_t output_device_index = 0, input_device_index = 0;
    int32_t output_channel_index = 1, input_channel_index = 1;
    std::array<int32_t, 7> pool_index{5, 5, 5, 5, 5, 4, 4};
    int32_t autosave_keep_index = 2;

    uint8_t rescan_format = 0, rescan_pending = 0;  // a rescan of this kind is under way
    uint8_t projects_changed = 0;

    std::vector<OutputDevice> output_devices;
    std::vector<InputDevice> input_devices;
    uint8_t devices_loaded = 0;
    cairnlib::audio::AudioApi devices_api = cairnlib::audio::AudioApi::Auto;

    // Every usable line of the file, whole and in order; the dialog shows the first
    // max_sample_paths, and the rest are written back as they were read.
    std::vector<std::string> sample_paths;
    uint8_t sample_paths_loaded = 0;
    // The file exists but could not be read: the list is not written back over it.
    uint8_t sample_paths_unreadable = 0;
    std::array<char, sample_path_capacity> sample_input_buffer{};
    text_edit::TextEdit sample_input;
    float sample_scroll = 0;
    uint8_t sidebar_refresh = 0;  // a sample folder was added: the sidebar's file lists are asked for again

    std::vector<std::string> theme_names;
    float theme_scroll = 0;
    uint64_t editor_slot = 0;
    float editor_hue = 0, editor_saturation = 0, editor_value = 0;
    std::array<char, 8> hex_buffer{};
    text_edit::TextEdit hex_input;
    std::array<char, 64> theme_name_buffer{};
    text_edit::TextEdit theme_name_input;
    uint8_t editor_ready = 0;

    void setStatus(std::string_view text, float seconds = 3);

    // Draws the dialog and acts on its clicks; nothing while gui.settings_open is clear.
    void draw(SettingsState& gui);
    // Takes the result of a rescan that has ended (every frame, open or not).
    void serviceRescan();

    // Save: stores the selections and re-opens the audio device when they differ
    // from the running stream.
    void applySettings(SettingsState& gui);
    // The device lists of an API ("System Default" first, at most 32 entries each).
    void loadDevices(cairnlib::audio::AudioApi api);
    // The audio selections from the running stream and the engine block.
    void syncSelectionsFromConfig();

    // The sample folders of "program/sample_paths.txt".
    void loadSamplePaths();
    bool addSamplePathStr(std::string_view path);
    Status saveSamplePaths();
    // Removes entry `index` and rewrites the file (the entry stays when that fails).
    void removeSamplePath(size_t index);

    // The theme names of the "themes" folder, with the list scrolled to the current one.
    void rebuildThemeList();
    void editorSyncHsv();
    void editorSyncHex();
    // The Hex field's text applied to the selected slot; false when it is not a colour.
    bool applyHexText(std::string_view text);
    // "Save As New Theme" with the name field's text.
    void saveTheme();
    // A click on a theme of the list.
    void applyTheme(std::string_view name);
};

// The open dropdown list: the address of its selection, or null.
extern int32_t* g_open_dropdown;

// Opens the dialog and prepares it (the top bar's Settings row).
void openSettings(SettingsState& gui);
// Closes it: no list open, no field focused.
void closeSettings(SettingsState& gui);
// The frame update's part while the dialog is open: the status timer, Escape and a
// press outside the panel. True while the dialog keeps the frame's input.
bool updateWhileOpen(SettingsState& gui);
// A folder chosen in the native folder dialog (projects folder or sample folder).
void takeFolderAnswer(SettingsState& gui, bool projects, std::string_view path);
// GUI::dialog_answer: the folder kinds go to takeFolderAnswer; an answer of another
// kind is said to be unavailable on the status line.
void folderDialogAnswer(SettingsState& gui, const native_dialog::Answer& answer);

// The panel's top-left corner in UI units.
std::array<float, 2> panelOrigin();

// --- Rows --------------------------------------------------------------------------

struct PageArea {
    float x = 0, width = 0, top = 0, bottom = 0;
};

void section(const PageArea& area, float& y, std::string_view title);
void rowLabel(const PageArea& area, std::string_view label, std::optional<std::string_view> help, float y);
bool dropdownRow(SettingsState& gui, const PageArea& area, float& y, std::string_view label,
                 std::optional<std::string_view> help, std::span<const std::string_view> options,
                 int32_t& selection);
bool toggleRow(SettingsState& gui, const PageArea& area, float& y, std::string_view label,
               std::optional<std::string_view> help, bool on);
bool buttonRow(SettingsState& gui, const PageArea& area, float& y, std::string_view label,
               std::optional<std::string_view> help, std::string_view button);
// The path, or "..." and its longest tail that fits `max_width` (text size 10).
std::string fitPathToWidth(std::string_view path, float max_width);
// Wheel scrolling and the scrollbar of a list; true when the content is taller than the view.
bool listScroll(SettingsState& gui, float& offset, float x, float y, float w, float h, float content);

// --- Folders -----------------------------------------------------------------------

// Starts the system file browser on a folder ("xdg-open" with the folder as its one
// argument); does not wait for it, and leaves no finished child behind.
Status openInFileBrowser(std::string_view folder);

// --- Theme editor ------------------------------------------------------------------

struct Hsv {
    float hue = 0, saturation = 0, value = 0;
};
Hsv rgbToHsv(uint8_t r, uint8_t g, uint8_t b);
std::array<uint8_t, 3> hsvToRgb(float hue, float saturation, float value);
// "#00ff80", "00FF80" (more characters ignored): the colour; none otherwise.
std::optional<std::array<uint8_t, 3>> parseHexColor(std::string_view text);

}  // namespace gui::settings
