/*
 * Holds the live palette that drawing code reads and moves it to and from JSON theme files. Nine
 * colours are editable and share one index order across the built-in table, the slot table and the
 * key names; three highlights are derived from mg, fg and accent and must be recomputed whenever
 * those change. Loading parses the whole file into optional colours first and touches the palette
 * only once that has succeeded. The JSON code pulls tokens from a reader, so each helper must
 * consume exactly the value it was handed.
 */
#include "gui/widgets/theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include <fmt/core.h>

#include "json/reader.h"
#include "base/paths.h"

namespace gui::theme {

Color bg{15, 15, 15, 255};
Color mg{98, 76, 32, 255};
Color fg{222, 194, 105, 255};
Color accent{148, 108, 168, 255};
// mg_hi and fg_hi equal what highlight() gives for mg and fg above, so change them together.
Color mg_hi{121, 102, 65, 255};
Color fg_hi{226, 203, 127, 255};
Color accent_hi{110, 178, 165, 255};  // the start-up value, not the derived one
Color port_audio{75, 165, 175, 255};
Color port_control{210, 95, 85, 255};
Color port_gate{215, 185, 65, 255};
Color port_note{125, 185, 110, 255};
Color port_integer{175, 138, 215, 255};

namespace {

// Not NUL-terminated: a name may fill the whole array, and the length beside it marks the end.
char g_theme_name[theme_name_capacity] = {};
size_t g_theme_name_length = 0;

// Same order as the slots in editable(), and the same values as the initialisers above.
constexpr std::array<Color, editable_color_count> built_in = {{
    {15, 15, 15, 255},
    {98, 76, 32, 255},
    {222, 194, 105, 255},
    {148, 108, 168, 255},
    {75, 165, 175, 255},
    {210, 95, 85, 255},
    {215, 185, 65, 255},
    {125, 185, 110, 255},
    {175, 138, 215, 255},
}};

// Maps an index to the live colour, null when out of range. Loops bounded by editable_color_count
// dereference the result without a test.
Color* editable(int index) {
    static Color* const slots[editable_color_count] = {&bg,         &mg,           &fg,        &accent,   &port_audio,
                                                       &port_control, &port_gate, &port_note, &port_integer};
    if (index < 0 || size_t(index) >= editable_color_count) return nullptr;
    return slots[index];
}

// Values are skipped token by token, nested arrays and objects walked to their end
// by depth.
bool opens(json::TokenKind k) { return k == json::TokenKind::ArrayBegin || k == json::TokenKind::ObjectBegin; }
bool closes(json::TokenKind k) { return k == json::TokenKind::ArrayEnd || k == json::TokenKind::ObjectEnd; }

// Consumes tokens until `depth` open containers are closed.
Status skipNested(json::Reader& reader, size_t depth) {
    while (depth > 0) {
        const auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        if (opens(token->kind)) ++depth;
        if (closes(token->kind)) --depth;
    }
    return {};
}

// A scalar is already complete, so depth 0 reads nothing more; an opening bracket has been
// consumed, so its container counts as one level.
Status skipFrom(json::Reader& reader, const json::Token& first) { return skipNested(reader, opens(first.kind) ? 1 : 0); }

// Reads the next value; true when it opened an array (the '[' is consumed), false
// when it was something else (consumed whole).
Result<bool> enterArrayOrSkip(json::Reader& reader) {
    const auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == json::TokenKind::ArrayBegin) return true;
    if (auto skipped = skipFrom(reader, *token); !skipped) return std::unexpected(skipped.error());
    return false;
}

// One colour channel from a number's text: clamped to 0..255, fraction dropped.
std::optional<uint8_t> channel(std::string_view number_text) {
    const auto value = json::parseDouble(number_text);
    if (!value) {
        // Finite only: a literal too large for a double still is a number, and
        // clamps by its sign.
        if (number_text.empty()) return std::nullopt;
        return number_text.front() == '-' ? uint8_t(0) : uint8_t(255);
    }
    // 300 becomes 255 and 12.9 becomes 12.
    const double clamped = std::clamp(*value, 0.0, 255.0);
    return uint8_t(std::trunc(clamped));
}

// The colour of one array value whose '[' was just read (none when it is not a
// colour); consumes the array.
Status readColorArray(json::Reader& reader, std::optional<Color>& color) {
    // Cleared first, so a later duplicate of a key that is not a colour also removes the earlier
    // value.
    color.reset();
    std::array<std::optional<uint8_t>, 4> elements{};
    size_t count = 0;
    for (;;) {
        const auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        if (token->kind == json::TokenKind::ArrayEnd) break;
        if (token->kind == json::TokenKind::Number) {
            if (count < elements.size()) elements[count] = channel(token->text);
        } else if (auto skipped = skipFrom(reader, *token); !skipped) {
            return std::unexpected(skipped.error());
        }
        // Every element counts, also one that is not a number and leaves its place empty: ["a", 1,
        // 2] is no colour, while [1, 2, 3, "x"] is one with alpha 255. Elements after the fourth
        // are read and ignored.
        ++count;
    }
    // A malformed colour is not an error: the array has been consumed, the result stays empty and
    // parsing goes on.
    if (count < 3 || !elements[0] || !elements[1] || !elements[2]) return {};
    const uint8_t alpha = count >= 4 && elements[3] ? *elements[3] : uint8_t(255);
    color = Color{*elements[0], *elements[1], *elements[2], alpha};
    return {};
}

// An empty entry means the key was absent or its last value was not a colour; the loader then
// leaves the built-in colour in place.
struct ParsedTheme {
    std::array<std::optional<Color>, editable_color_count> colors{};
};

// Parses a theme object. Errors: the reader's, and UnexpectedToken for a root
// that is not an object.
Result<ParsedTheme> parseTheme(std::string_view text) {
    json::Reader reader(text);
    ParsedTheme parsed;
    auto first = reader.next();
    if (!first) return std::unexpected(first.error());
    if (first->kind != json::TokenKind::ObjectBegin) return std::unexpected(Error::UnexpectedToken);
    for (;;) {
        auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        if (token->kind == json::TokenKind::ObjectEnd) break;
        const std::string key(token->text);  // the reader may reuse its storage
        const auto known = std::find(std::begin(color_keys), std::end(color_keys), key);
        const bool wanted = known != std::end(color_keys);
        const auto is_array = enterArrayOrSkip(reader);
        if (!is_array) return std::unexpected(is_array.error());
        // A value that is not an array is already consumed here. An array under an unknown key
        // still has its "[" open, hence the skip from depth 1.
        if (!*is_array || !wanted) {
            if (*is_array) {
                if (auto skipped = skipNested(reader, 1); !skipped)
                    return std::unexpected(skipped.error());
            }
            // The last occurrence of a key decides, even when it holds no array.
            if (wanted) parsed.colors[size_t(known - std::begin(color_keys))].reset();
            continue;
        }
        auto& slot = parsed.colors[size_t(known - std::begin(color_keys))];
        if (auto read = readColorArray(reader, slot); !read) return std::unexpected(read.error());
    }
    // Reads once more past the closing brace, so an error the reader reports there fails the whole
    // parse.
    if (auto end = reader.next(); !end) return std::unexpected(end.error());
    return parsed;
}

}  // namespace

std::string_view currentThemeName() { return {g_theme_name, g_theme_name_length}; }

void setCurrentThemeName(std::string_view name) {
    g_theme_name_length = std::min(name.size(), theme_name_capacity);
    std::memcpy(g_theme_name, name.data(), g_theme_name_length);
}

Color highlight(const Color& base) {
    const auto lift = [](uint8_t c) {
        // Moves the channel 15% of the way to 255 and drops the fraction: 98 gives 121.55, stored
        // as 121. Alpha is left as it was.
        const float v = float(c) + 0.15f * (255.0f - float(c));
        return uint8_t(std::trunc(std::min(v, 255.0f)));
    };
    return {lift(base.r), lift(base.g), lift(base.b), base.a};
}

// Derives all three highlights, so accent_hi becomes {164, 130, 181} here and no longer has its
// start-up value.
void resetToBuiltIn() {
    for (size_t i = 0; i < editable_color_count; ++i) *editable(int(i)) = built_in[i];
    mg_hi = highlight(mg);
    fg_hi = highlight(fg);
    accent_hi = highlight(accent);
}

std::string themeFile(std::string_view name) { return fmt::format("themes/{}.json", name); }

// Checking, reading and parsing all come before the first write, so a failure leaves both the
// palette and the current name as they were.
Status loadThemeFromFile(std::string_view name) {
    if (name.size() > max_theme_name_length) return std::unexpected(Error::NameTooLong);
    // The name may come from the settings file: it must stay one file in "themes/".
    if (!paths::isPlainFileName(name)) return std::unexpected(Error::InvalidName);
    const std::string relative = themeFile(name);
    const auto text = paths::readFile(relative, max_theme_file_bytes);
    if (!text) return std::unexpected(text.error());
    const auto parsed = parseTheme(*text);
    if (!parsed) return std::unexpected(parsed.error());

    // Starting from the built-in colours keeps a key missing from this file from inheriting the
    // previous theme's colour.
    resetToBuiltIn();
    for (size_t i = 0; i < 4; ++i)
        if (parsed->colors[i]) *editable(int(i)) = *parsed->colors[i];
    // Must follow the loop over the first four colours, which may have replaced mg, fg and accent.
    // The port colours after it feed no highlight.
    mg_hi = highlight(mg);
    fg_hi = highlight(fg);
    accent_hi = highlight(accent);
    for (size_t i = 4; i < editable_color_count; ++i)
        if (parsed->colors[i]) *editable(int(i)) = *parsed->colors[i];

    g_theme_name_length = std::min(name.size(), theme_name_capacity);
    std::memcpy(g_theme_name, name.data(), g_theme_name_length);
    return {};
}

// Finds one colour in an object's text. The result is returned only at the closing brace, so
// malformed JSON later in the object gives none even after a match; with duplicate keys the last
// one decides.
std::optional<Color> getColorFromObj(std::string_view object_json, std::string_view key) {
    json::Reader reader(object_json);
    auto first = reader.next();
    if (!first || first->kind != json::TokenKind::ObjectBegin) return std::nullopt;
    std::optional<Color> found;
    for (;;) {
        auto token = reader.next();
        if (!token) return std::nullopt;
        if (token->kind == json::TokenKind::ObjectEnd) return found;
        // Compared before the next read, because the reader may reuse the storage behind the key's
        // text.
        const bool match = token->text == key;
        const auto is_array = enterArrayOrSkip(reader);
        if (!is_array) return std::nullopt;
        if (*is_array && match) {
            if (!readColorArray(reader, found)) return std::nullopt;
        } else if (*is_array) {
            if (!skipNested(reader, 1)) return std::nullopt;
        } else if (match) {
            found.reset();
        }
    }
}

// An index out of range changes nothing. Indices 1, 2 and 3 are mg, fg and accent, whose
// highlights are refreshed in the same call.
void setEditableColor(int index, const Color& color) {
    Color* slot = editable(index);
    if (!slot) return;
    *slot = color;
    if (index == 1) mg_hi = highlight(color);
    if (index == 2) fg_hi = highlight(color);
    if (index == 3) accent_hi = highlight(color);
}

Color portColor(graph::SignalKind kind) {
    // A kind for which baseForm gives nothing is used as it is; one with no port colour of its own
    // ends up as fg.
    const auto base = graph::baseForm(kind).value_or(kind);
    switch (base) {
    case graph::SignalKind::Audio: return port_audio;
    case graph::SignalKind::Control: return port_control;
    case graph::SignalKind::Gate: return port_gate;
    case graph::SignalKind::Note: return port_note;
    case graph::SignalKind::Integer: return port_integer;
    default: return fg;
    }
}

// Writes the nine editable colours in index order, under the keys that parseTheme looks up. Alpha
// is left out, so it reads back as 255, and the highlights are left out because loading derives
// them again.
std::string formatThemeFile() {
    std::string out = "{\n";
    for (size_t i = 0; i < editable_color_count; ++i) {
        const Color& c = *editable(int(i));
        out += fmt::format("    \"{}\": [{}, {}, {}]", color_keys[i], c.r, c.g, c.b);
        // JSON allows no comma after the last member.
        out += i + 1 < editable_color_count ? ",\n" : "\n";
    }
    out += "}\n";
    return out;
}

}  // namespace gui::theme
