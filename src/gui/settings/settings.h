#pragma once
// The user's settings, kept in "program/settings.json" under the data folder: one
// minified JSON object of at most 4,096 bytes. Besides the record's keys the file may
// hold "theme_name" and keys of other versions of the program; the writers keep them
// in place.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace gui::settings {

// The audio back end, stored by name.
enum class Api : uint8_t { Auto, Pulse, Alsa, Jack, CoreAudio, Wasapi, DirectSound, Asio };
inline constexpr std::string_view api_names[] = {"auto",   "pulse",       "alsa", "jack",
                                                 "core_audio", "wasapi", "directsound", "asio"};

inline constexpr std::string_view settings_file = "program/settings.json";
// Where a settings file that could not be read is set aside before a save replaces it.
inline constexpr std::string_view unreadable_settings_file = "program/settings.json.unreadable";
inline constexpr size_t max_file_size = 4096;
inline constexpr size_t theme_name_capacity = 64;

inline constexpr float UI_SCALE_PRESETS[] = {1.0f, 1.25f, 1.5f, 1.75f, 2.0f};

struct Problem;
struct StartupRead;

// Values are clamped on reading to what the settings dialog offers: sample rate
// 22,050-192,000 Hz, buffer 32-1,024 frames, 1-16 channels, UI scale 1-2, 10-250
// autosaves kept, pool sizes 100-10,000.
struct Settings {
    uint32_t sample_rate = 44100;
    uint32_t buffer_size = 256;
    uint32_t channels = 2;
    uint32_t input_channels = 2;
    Api api = Api::Auto;
    std::optional<uint32_t> device_id;        // none: the system default
    std::optional<uint32_t> input_device_id;  // none: the system default
    uint16_t osc_port = 9000;
    float ui_scale = 1.0f;
    bool show_hidden_nodes = false;
    bool autosave_enabled = true;
    bool autosave_restore = true;
    uint32_t autosave_keep = 50;
    bool window_floating = false;
    bool window_maximized = false;
    uint32_t max_nodes = 5000;
    uint32_t max_audio_buffers = 5000;
    uint32_t max_control_buffers = 5000;
    uint32_t max_gate_buffers = 5000;
    uint32_t max_integer_buffers = 5000;
    uint32_t max_note_buffers = 1000;
    uint32_t max_list_buffers = 1000;

    // Reads the settings file. A missing file gives the defaults; every other failure
    // is returned by name (FileTooBig, SyntaxError, DuplicateField, Overflow, ...), and
    // the caller then runs on defaults without saving over the file.
    static Result<Settings> loadFromFile();
    // Parses settings text (the file's content).
    static Result<Settings> parse(std::string_view text);

    // Reads the file as start-up does: never fails and never writes. A file that
    // cannot be read or is not one JSON object gives the defaults; a key whose value
    // cannot be used keeps its default; a number outside what the program takes
    // (below or above the range the settings dialog offers, or outside its type) is
    // brought to the nearest value it takes. Each of these is one problem.
    static StartupRead readTolerantly();
    // The same from text (the file's content).
    static StartupRead parseTolerantly(std::string_view text);

    // Stores the record, keeping every other key of the file in place. The file is
    // replaced atomically; a merged text over 4,096 bytes is FileTooBig and writes
    // nothing. An existing file whose content or permissions make it unreadable is
    // first set aside (never over an earlier set-aside copy); a read error that may
    // pass (a busy system) fails the save and leaves the file alone.
    Status saveToFile() const;
    // Stores "theme_name" the same way. The name must be a plain file name.
    static Status saveThemeName(std::string_view name);

    // The record as minified JSON, keys in declaration order.
    std::string toJson() const;
};

// Something in the settings file the program could not use as written.
struct Problem {
    std::string key;       // the key at fault; empty when the file as a whole is
    uint32_t line = 0;     // 1-based place in the file (of the key); 0 when none
    uint32_t column = 0;   // 1-based, in bytes
    std::optional<Error> error;  // the reader's error name, when there is one
    std::string what;      // what is wrong and what is used instead
};

struct StartupRead {
    Settings settings;
    std::vector<Problem> problems;
};

// One warning line for a problem: the file's path, the place, the key and what is wrong.
std::string describeProblem(const Problem& problem, std::string_view file_path);

// The settings file's absolute path, for messages.
std::string filePath();

// Start-up's read of the settings: readTolerantly, each problem printed as a warning
// (and the last one left as the status message). Main thread.
Settings loadForStartup();

// The stored theme name (at most its first 64 bytes), or none when the file, the key
// or a plain-name value is missing.
std::optional<std::string> loadThemeName();

}  // namespace gui::settings
