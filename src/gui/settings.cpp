/*
 * Reads and writes the settings file, one JSON object. A table of field descriptions drives
 * reading and writing of the settings record. A save turns the new values into key and text pairs,
 * lays them over the members already in the file and writes the whole object back through an
 * atomic replacement, so keys outside the table survive. The theme name shares the file but has
 * its own pair of functions. Nothing is cached between calls.
 */
#include "gui/settings.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"
#include "paths.h"

namespace gui::settings {

namespace {

// Member offsets are guaranteed only for a standard-layout type; giving Settings a virtual
// function, for instance, stops the build here.
static_assert(std::is_standard_layout_v<Settings>);

constexpr double pool_min = 100, pool_max = 10000;

// A setting missing from this table is neither loaded nor saved. The table's order is also the
// order in which saveToFile() adds keys to a new file.
const json::FieldDesc settings_fields[] = {
    JSON_FIELD(Settings, sample_rate).range(22050, 192000),
    JSON_FIELD(Settings, buffer_size).range(32, 1024),
    JSON_FIELD(Settings, channels).range(1, 16),
    JSON_FIELD(Settings, input_channels).range(1, 16),
    JSON_ENUM(Settings, api, api_names),
    JSON_FIELD(Settings, device_id),
    JSON_FIELD(Settings, input_device_id),
    JSON_FIELD(Settings, osc_port),
    JSON_FIELD(Settings, ui_scale).range(1.0, 2.0),
    JSON_FIELD(Settings, show_hidden_nodes),
    JSON_FIELD(Settings, autosave_enabled),
    JSON_FIELD(Settings, autosave_restore),
    JSON_FIELD(Settings, autosave_keep).range(10, 250),
    JSON_FIELD(Settings, window_floating),
    JSON_FIELD(Settings, window_maximized),
    JSON_FIELD(Settings, max_nodes).range(pool_min, pool_max),
    JSON_FIELD(Settings, max_audio_buffers).range(pool_min, pool_max),
    JSON_FIELD(Settings, max_control_buffers).range(pool_min, pool_max),
    JSON_FIELD(Settings, max_gate_buffers).range(pool_min, pool_max),
    JSON_FIELD(Settings, max_integer_buffers).range(pool_min, pool_max),
    JSON_FIELD(Settings, max_note_buffers).range(pool_min, pool_max),
    JSON_FIELD(Settings, max_list_buffers).range(pool_min, pool_max),
};

// The file's members in order, each value as minified JSON text.
using Members = std::vector<std::pair<std::string, std::string>>;

// Values are copied as text without being interpreted, so members this program does not know pass
// through a save. With {"a":1,"b":2,"a":3} the result is a=3, then b=2.
Result<Members> parseMembers(std::string_view text) {
    json::Reader reader(text);
    auto begin = reader.next();
    if (!begin) return std::unexpected(begin.error());
    if (begin->kind != json::TokenKind::ObjectBegin) return std::unexpected(Error::UnexpectedToken);
    Members members;
    while (true) {
        auto key = reader.next();
        if (!key) return std::unexpected(key.error());
        if (key->kind == json::TokenKind::ObjectEnd) break;
        std::string name(key->text);
        json::Writer value;
        if (auto status = json::copyValue(reader, value); !status) return std::unexpected(status.error());
        // A repeated key keeps its first place and its last value, as a reader would see it.
        auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == name; });
        if (same != members.end()) same->second = value.take();
        else members.emplace_back(std::move(name), value.take());
    }
    // The reader must also get past the closing brace without an error, or the whole text is
    // refused.
    auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    return members;
}

// Replacing in place keeps the file's key order; a new key goes to the end.
void put(Members& members, std::string_view key, std::string value) {
    for (auto& member : members) {
        if (member.first == key) {
            member.second = std::move(value);
            return;
        }
    }
    members.emplace_back(std::string(key), std::move(value));
}

// The old file's members. A file that exists but cannot be used gives none and is
// set aside, so a save never silently destroys what the user had.
Members readOldMembers() {
    auto text = paths::readFile(settings_file, max_file_size);
    if (!text) {
        if (text.error() != Error::FileNotFound)
            (void)paths::renameFile(settings_file, unreadable_settings_file);
        return {};
    }
    auto members = parseMembers(*text);
    if (!members) {
        (void)paths::renameFile(settings_file, unreadable_settings_file);
        return {};
    }
    return std::move(*members);
}

Status writeMembers(const Members& members) {
    json::Writer writer;
    writer.beginObject();
    for (const auto& [key, value] : members) {
        writer.key(key);
        // The value is JSON text already, quotes included, so it goes in raw; writing it as a
        // string would quote it a second time.
        writer.rawValue(value);
    }
    writer.endObject();
    if (auto status = writer.status(); !status) return status;
    // What the reader cannot read back must not be written.
    if (writer.text().size() > max_file_size) return std::unexpected(Error::FileTooBig);
    return paths::writeFileAtomic(settings_file, writer.text());
}

// Checks the merged text before anything is renamed or written.
Result<Members> mergedWith(const Members& additions) {
    Members members = readOldMembers();
    for (const auto& [key, value] : additions) put(members, key, value);
    return members;
}

}  // namespace

Result<Settings> Settings::parse(std::string_view text) {
    Settings settings;
    json::Reader reader(text);
    if (auto status = json::readRecord(reader, settings_fields, &settings); !status)
        return std::unexpected(status.error());
    auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    return settings;
}

// A missing file counts as a first start and gives the defaults; any other read or parse error
// goes to the caller.
Result<Settings> Settings::loadFromFile() {
    auto text = paths::readFile(settings_file, max_file_size);
    if (!text) {
        if (text.error() == Error::FileNotFound) return Settings{};
        return std::unexpected(text.error());
    }
    return parse(*text);
}

std::string Settings::toJson() const {
    json::Writer writer;
    json::writeRecord(writer, settings_fields, this);
    return writer.take();
}

// Every field is encoded before the file is touched, so an encoding error leaves the file as it
// was.
Status Settings::saveToFile() const {
    Members record;
    for (const auto& field : settings_fields) {
        json::Writer value;
        json::writeFieldValue(value, field, this);
        if (auto status = value.status(); !status) return status;
        record.emplace_back(std::string(field.name), value.take());
    }
    auto members = mergedWith(record);
    if (!members) return std::unexpected(members.error());
    return writeMembers(*members);
}

Status Settings::saveThemeName(std::string_view name) {
    if (!paths::isPlainFileName(name)) return std::unexpected(Error::InvalidName);
    json::Writer value;
    value.string(name);
    if (auto status = value.status(); !status) return status;
    // Only this one key is laid over the file's members; the settings keep the values the file
    // has.
    auto members = mergedWith({{"theme_name", value.take()}});
    if (!members) return std::unexpected(members.error());
    return writeMembers(*members);
}

// Any failure gives no name, just as an absent key does. The last "theme_name" decides, even when
// it is not a string: "dark" followed by null gives none.
std::optional<std::string> loadThemeName() {
    auto text = paths::readFile(settings_file, max_file_size);
    if (!text) return std::nullopt;
    json::Reader reader(*text);
    auto begin = reader.next();
    if (!begin || begin->kind != json::TokenKind::ObjectBegin) return std::nullopt;
    std::optional<std::string> name;
    while (true) {
        auto key = reader.next();
        if (!key) return std::nullopt;
        if (key->kind == json::TokenKind::ObjectEnd) break;
        if (key->text != "theme_name") {
            if (!reader.skipValue()) return std::nullopt;
            continue;
        }
        // Peeking leaves the value unread, so skipValue() can pass over all of it, nested arrays
        // and objects included.
        auto value = reader.peek();
        if (!value) return std::nullopt;
        if (value->kind != json::TokenKind::String) {
            name.reset();
            if (!reader.skipValue()) return std::nullopt;
            continue;
        }
        value = reader.next();
        name = std::string(value->text.substr(0, theme_name_capacity));
    }
    if (!reader.next()) return std::nullopt;
    // The check runs on the name after it was cut to capacity, which is the text the caller gets.
    if (name && !paths::isPlainFileName(*name)) return std::nullopt;
    return name;
}

}  // namespace gui::settings
