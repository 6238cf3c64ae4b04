#pragma once
// The theme: twelve process-wide colours read by all drawing code, loaded from
// theme files ("themes/<name>.json" in the data folder) and edited by the settings
// dialog. Main thread only; plain globals, read directly.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "cairnlib/color.h"
#include "base/error.h"
#include "graph/core/signal_kind.h"

namespace gui::theme {

using cairnlib::Color;

extern Color bg;      // window and node bodies; text on title bands
extern Color mg;      // separators, panel outlines, secondary text
extern Color fg;      // text, outlines, Empty and Generic ports
extern Color accent;  // selection and emphasis
extern Color mg_hi;   // highlights of mg, fg and accent
extern Color fg_hi;
extern Color accent_hi;
extern Color port_audio;
extern Color port_control;
extern Color port_gate;
extern Color port_note;
extern Color port_integer;

inline constexpr size_t theme_name_capacity = 64;
inline constexpr size_t max_theme_file_bytes = 65'536;
// "themes/" + name + ".json" must fit in 256 bytes.
inline constexpr size_t max_theme_name_length = 244;

// The theme file of a name, relative to the data folder: "themes/<name>.json".
std::string themeFile(std::string_view name);
inline constexpr size_t editable_color_count = 9;

// The file keys in the order they are written, which is also the editable index.
inline constexpr std::string_view color_keys[editable_color_count] = {
    "bg", "mg", "fg", "accent", "port_audio", "port_control", "port_gate", "port_note", "port_integer"};

// Name of the theme file most recently loaded (up to 64 bytes).
std::string_view currentThemeName();
// Names the current theme (its first 64 bytes), as a theme saved under that name.
void setCurrentThemeName(std::string_view name);

// The lighter form of a colour: each of r, g, b becomes c + 0.15 x (255 - c),
// truncated; alpha kept.
Color highlight(const Color& base);

// Loads "themes/<name>.json" from the data folder. The colours the file names are
// applied over the built-in set (a key that is missing or malformed takes its
// built-in colour) and the name becomes the current theme name.
// Errors, after which neither the colours nor the name change: NameTooLong,
// InvalidName (a name that is not a plain file name), FileNotFound, AccessDenied,
// FileTooBig (more than 65,536 bytes), ReadFailed, the JSON reader's errors for
// text that does not parse, and UnexpectedToken for a root that is not an object.
Status loadThemeFromFile(std::string_view name);

// The colour stored under key in a JSON object's text: an array of three or four
// numbers, each clamped to 0..255 (fractions truncated); alpha 255 when absent or
// not a number. None when the key is missing, not an array of at least three
// elements, or one of the first three is not a number. When the key is given
// twice, the last one counts.
std::optional<Color> getColorFromObj(std::string_view object_json, std::string_view key);

// Sets one editable colour (0..8, the order of color_keys); indexes 1 to 3 also
// set their highlight. Other indexes change nothing.
void setEditableColor(int index, const Color& color);

// The built-in ("ochre") set, with derived highlights; the initial values differ
// only in accent_hi.
void resetToBuiltIn();

// The cable and port colour of a signal kind; list kinds take their element's
// colour, Empty and Generic the foreground.
Color portColor(graph::SignalKind kind);

// The formatted file the theme editor writes for the current colours.
std::string formatThemeFile();

}  // namespace gui::theme
