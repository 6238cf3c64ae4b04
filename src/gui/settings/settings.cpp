/*
 * Reads the settings file in two manners and saves it by merging. The strict readers return an
 * error for the whole text. The startup path scans the text into members with their offsets, reads
 * each known member by itself, and turns what it cannot use into problems with a place and a
 * message, which are logged while the remaining settings still count. A save lays the new values
 * over the members already in the file and replaces it atomically; an unusable old file is first
 * moved aside, and the save fails if that cannot be done.
 */
#include "gui/settings/settings.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "graph/services/message_log.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"
#include "base/paths.h"

namespace gui::settings {

namespace {

// Member offsets are guaranteed only for a standard-layout type; giving Settings a virtual
// function, for instance, stops the build here.
static_assert(std::is_standard_layout_v<Settings>);

// Shared limits of the node count and the six buffer pools.
constexpr double pool_min = 100, pool_max = 10000;

// The one list of stored settings: both readers, toJson() and saveToFile() go by it, and the
// startup messages take their ranges and enum names from it. A key not listed here is skipped at
// startup and kept by a save.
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

// One member as the file has it, with the byte offset of its key.
struct PlacedMember {
    std::string key;
    // Minified JSON text, so a string still has its quotes; the messages show it in this form.
    std::string value;
    // Turned into a line and column by placeOf() when the member has a problem.
    size_t offset = 0;
};

// Repeats stay in the list because parseTolerantly() reports them; parseMembers() folds them. When
// an error is set, both callers ignore the members read before it.
struct Scan {
    std::vector<PlacedMember> members;  // in file order, repeats included
    std::optional<Error> error;         // the text is not one JSON object
    size_t error_offset = 0;
};

// The first byte of the next key: past blanks and one comma.
size_t keyStart(std::string_view text, size_t position) {
    // The bounds check comes first, so a position at or past the end simply stops the loops.
    const auto blank = [&](size_t i) {
        return i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r');
    };
    while (blank(position)) ++position;
    // At most one comma is passed. In {"a":1, "b":2} the first value ends at offset 6; the comma
    // and the blank are skipped and the result is 8, the quote that opens "b".
    if (position < text.size() && text[position] == ',') ++position;
    while (blank(position)) ++position;
    return position;
}

Scan scanMembers(std::string_view text) {
    Scan scan;
    json::Reader reader(text);
    const auto fail = [&](Error error) {
        scan.error = error;
        // Where the reader stopped is the best place to show; the limit keeps the offset within
        // the text.
        scan.error_offset = std::min(reader.position(), text.size());
        return scan;
    };
    auto begin = reader.next();
    if (!begin) return fail(begin.error());
    if (begin->kind != json::TokenKind::ObjectBegin) {
        scan.error = Error::UnexpectedToken;
        // The reader has already consumed the wrong token, so the place is worked out from the
        // start of the text instead of from the reader's position.
        scan.error_offset = keyStart(text, 0);
        return scan;
    }
    while (true) {
        // Taken before next(), which moves the reader past the key; keyStart() then finds the key
        // itself from here.
        const size_t before = reader.position();
        auto key = reader.next();
        if (!key) return fail(key.error());
        if (key->kind == json::TokenKind::ObjectEnd) break;
        PlacedMember member{std::string(key->text), {}, keyStart(text, before)};
        json::Writer value;
        if (auto status = json::copyValue(reader, value); !status) return fail(status.error());
        member.value = value.take();
        scan.members.push_back(std::move(member));
    }
    // The reader must also get past the closing brace without an error, or the text counts as
    // broken.
    auto end = reader.next();
    if (!end) return fail(end.error());
    return scan;
}

Result<Members> parseMembers(std::string_view text) {
    Scan scan = scanMembers(text);
    if (scan.error) return std::unexpected(*scan.error);
    Members members;
    for (auto& placed : scan.members) {
        // A repeated key keeps its first place and its last value, as a reader would see it.
        auto same = std::find_if(members.begin(), members.end(), [&](const auto& m) { return m.first == placed.key; });
        if (same != members.end()) same->second = std::move(placed.value);
        else members.emplace_back(std::move(placed.key), std::move(placed.value));
    }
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

// Sets an unusable file aside and says where it went. Fails when that is impossible,
// so that the caller never writes over the only copy.
Status setAside(Error why) {
    auto kept = paths::moveAside(settings_file, ".unreadable");
    if (!kept) return std::unexpected(kept.error());
    paths::PathBuffer buffer;
    // The log shows the full path when it can be built, otherwise the name moveAside() returned.
    const auto joined = paths::join(buffer, *kept);
    graph::message_log::warning("settings file '{}' could not be read ({}); it was kept as '{}'", filePath(),
                                errorName(why), joined ? *joined : std::string_view(*kept));
    return {};
}

// The old file's members. A file that exists but cannot be used is set aside, so a
// save never silently destroys what the user had; a read that may succeed later
// fails the save instead.
Result<Members> readOldMembers() {
    auto text = paths::readFile(settings_file, max_file_size);
    if (!text) {
        if (text.error() == Error::FileNotFound) return Members{};
        // An error that may pass, as opposed to a lasting one, ends the save with the file
        // untouched. Moving the file aside here would lose the user's settings from their place
        // over a brief failure.
        if (!paths::isLastingReadError(text.error())) return std::unexpected(text.error());
        if (auto status = setAside(text.error()); !status) return std::unexpected(status.error());
        return Members{};
    }
    auto members = parseMembers(*text);
    if (!members) {
        if (auto status = setAside(members.error()); !status) return std::unexpected(status.error());
        return Members{};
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

// The new values win over the old ones. An error from the old file is passed on, so the callers
// stop before writeMembers().
Result<Members> mergedWith(const Members& additions) {
    auto members = readOldMembers();
    if (!members) return std::unexpected(members.error());
    for (const auto& [key, value] : additions) put(*members, key, value);
    return members;
}

}  // namespace

// Falls back to the relative name when the full path cannot be built, so the messages have
// something to show.
std::string filePath() {
    paths::PathBuffer buffer;
    const auto joined = paths::join(buffer, settings_file);
    return joined ? std::string(*joined) : std::string(settings_file);
}

// The strict reader: the first error discards the record, unlike parseTolerantly(), which keeps
// the settings it could read.
Result<Settings> Settings::parse(std::string_view text) {
    Settings settings;
    json::Reader reader(text);
    if (auto status = json::readRecord(reader, settings_fields, &settings); !status)
        return std::unexpected(status.error());
    auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    return settings;
}

// A missing file gives the defaults; any other read error goes to the caller.
Result<Settings> Settings::loadFromFile() {
    auto text = paths::readFile(settings_file, max_file_size);
    if (!text) {
        if (text.error() == Error::FileNotFound) return Settings{};
        return std::unexpected(text.error());
    }
    return parse(*text);
}

namespace {

// Line and column (1-based, in bytes) of a byte offset.
void placeOf(std::string_view text, size_t offset, Problem& problem) {
    offset = std::min(offset, text.size());
    problem.line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++problem.line;
            line_start = i + 1;
        }
    }
    problem.column = uint32_t(offset - line_start + 1);
}

// A value as the messages show it: its JSON text, cut short when long.
std::string shown(std::string_view value) {
    constexpr size_t longest = 40;
    if (value.size() <= longest) return std::string(value);
    return std::string(value.substr(0, longest)) + "...";
}

// Goes through the JSON writer, so the message shows the value as the file would hold it, such as
// an enum name in quotes.
std::string fieldValueText(const json::FieldDesc& field, const Settings& settings) {
    json::Writer writer;
    json::writeFieldValue(writer, field, &settings);
    return writer.take();
}

// Worded to follow "not " in the messages, as in "not a whole number".
std::string expectation(const json::FieldDesc& field) {
    switch (field.kind) {
        case json::FieldKind::Bool: return "true or false";
        case json::FieldKind::F32: return "a number";
        case json::FieldKind::OptionalU32: return "null or a device number";
        case json::FieldKind::Enum: {
            std::string names;
            for (const std::string_view name : field.names) {
                if (!names.empty()) names += ", ";
                names += fmt::format("\"{}\"", name);
            }
            return "one of " + names;
        }
        default: return "a whole number";
    }
}

// Each text opens a message that goes on with "; every setting takes its default", so these words
// are for errors that cost the whole file, not one member.
std::string_view errorWords(Error error) {
    switch (error) {
        case Error::SyntaxError: return "not valid JSON here";
        case Error::UnexpectedEndOfInput: return "the text ends in the middle of a value";
        case Error::InvalidCharacter: return "a character that cannot stand here";
        case Error::UnexpectedToken: return "not a JSON object";
        case Error::FileTooBig: return "larger than the 4096 bytes the program reads";
        case Error::AccessDenied: return "cannot be read: permission denied";
        default: return "cannot be read";
    }
}

// The number a value holds: a JSON number, or a string holding one.
Result<double> numberIn(std::string_view value) {
    // A quoted number is accepted too: "48000" reads the same as 48000, while null, true or an
    // array gives UnexpectedToken.
    json::Reader reader(value);
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != json::TokenKind::Number && token->kind != json::TokenKind::String)
        return std::unexpected(Error::UnexpectedToken);
    return json::parseDouble(token->text);
}

// Reads one numeric member: whole numbers for the integer fields, any finite number for
// the float; a value outside what the field takes becomes the nearest value it takes.
void readNumber(const json::FieldDesc& field, const PlacedMember& member, Settings& settings, Problem& problem) {
    const bool integral = field.kind != json::FieldKind::F32;
    auto number = numberIn(member.value);
    // Fractions are refused before any clamping: 2.5 in an integer field is an error and leaves
    // the default, it is not rounded to 2.
    if (number && integral && *number != std::floor(*number)) number = std::unexpected(Error::InvalidNumber);
    if (!number) {
        problem.error = number.error();
        problem.what = fmt::format("\"{}\" is {}: not {}; the default {} is used", member.key, shown(member.value),
                                   expectation(field), fieldValueText(field, settings));
        return;
    }
    // A field with a range in the table is held to that range, the others to what their type can
    // store. In an integer field limited to 1 to 16, 20 becomes 16.
    const double type_max = field.kind == json::FieldKind::U16 ? 65535.0 : 4294967295.0;
    const double low = field.clamp ? field.min : (integral ? 0.0 : -3.4e38);
    const double high = field.clamp ? field.max : (integral ? type_max : 3.4e38);
    const double value = std::clamp(*number, low, high);
    // Through the field's own reader, so the value is stored as any other.
    const std::string text = integral ? fmt::format("{}", uint64_t(value)) : fmt::format("{}", value);
    json::Reader reader(text);
    if (!json::readFieldValue(reader, field, &settings) || value == *number) return;
    // Tells a number the type cannot hold from one merely outside the setting's range. With limits
    // 1 to 16, both 20 and -1 are clamped and reported, but only -1 carries the Overflow error.
    const bool outside_type = integral && (*number < 0 || *number > type_max);
    if (outside_type) problem.error = Error::Overflow;
    problem.what = fmt::format("\"{}\" is {}, outside {} to {}; {} is used", member.key, shown(member.value), low,
                               high, fieldValueText(field, settings));
}

}  // namespace

// A text that is not one JSON object gives a single problem and all defaults, even when good
// members came before the error. Otherwise each member stands alone, and a bad one costs only its
// own setting.
StartupRead Settings::parseTolerantly(std::string_view text) {
    StartupRead read;
    const Scan scan = scanMembers(text);
    if (scan.error) {
        Problem problem;
        problem.error = *scan.error;
        placeOf(text, scan.error_offset, problem);
        problem.what = fmt::format("{}; every setting takes its default", errorWords(*scan.error));
        read.problems.push_back(std::move(problem));
        return read;
    }
    for (size_t i = 0; i < scan.members.size(); ++i) {
        const PlacedMember& member = scan.members[i];
        const auto field = std::find_if(std::begin(settings_fields), std::end(settings_fields),
                                        [&](const json::FieldDesc& f) { return f.name == member.key; });
        if (field == std::end(settings_fields)) continue;  // theme_name, keys of other versions
        Problem problem;
        problem.key = member.key;
        placeOf(text, member.offset, problem);
        // True for all but the last member with this key, so only the last one reaches the switch
        // below. With "channels" given as 2, 4 and 99, the first is reported as a repeat, the
        // second is skipped, and 99 is read and clamped to 16. It also means the field still holds
        // its default when a message quotes it.
        const bool repeated = std::any_of(scan.members.begin() + ptrdiff_t(i) + 1, scan.members.end(),
                                          [&](const PlacedMember& m) { return m.key == member.key; });
        if (repeated) {
            // The last value counts, as when the file is saved again; said at the first.
            const bool first = std::none_of(scan.members.begin(), scan.members.begin() + ptrdiff_t(i),
                                            [&](const PlacedMember& m) { return m.key == member.key; });
            if (!first) continue;
            problem.error = Error::DuplicateField;
            problem.what = fmt::format("\"{}\" is given more than once; the last value is used", member.key);
            read.problems.push_back(std::move(problem));
            continue;
        }
        switch (field->kind) {
            case json::FieldKind::U16:
            case json::FieldKind::U32:
            case json::FieldKind::F32: readNumber(*field, member, read.settings, problem); break;
            default: {
                // Read into a copy, so that whatever a failed read leaves behind is dropped with
                // it.
                Settings candidate = read.settings;
                json::Reader reader(member.value);
                const Status status = json::readFieldValue(reader, *field, &candidate);
                if (status) {
                    read.settings = candidate;
                } else {
                    problem.error = status.error();
                    problem.what = fmt::format("\"{}\" is {}: not {}; the default {} is used", member.key,
                                               shown(member.value), expectation(*field),
                                               fieldValueText(*field, read.settings));
                }
            }
        }
        // An empty message means the value was taken as given; readNumber() and the default case
        // fill it in only when there is something to tell.
        if (!problem.what.empty()) read.problems.push_back(std::move(problem));
    }
    return read;
}

StartupRead Settings::readTolerantly() {
    auto text = paths::readFile(settings_file, max_file_size);
    if (!text) {
        StartupRead read;
        // No file yet is normal at a first start, so it gives the defaults and no problem.
        if (text.error() == Error::FileNotFound) return read;
        Problem problem;
        // No line or column is set here, as there is no text to point into; describeProblem()
        // prints a place only for a line above 0.
        problem.error = text.error();
        problem.what = fmt::format("{}; every setting takes its default", errorWords(text.error()));
        read.problems.push_back(std::move(problem));
        return read;
    }
    return parseTolerantly(*text);
}

std::string describeProblem(const Problem& problem, std::string_view file_path) {
    std::string line = fmt::format("settings file '{}'", file_path);
    if (problem.line > 0) line += fmt::format(", line {}, column {}", problem.line, problem.column);
    line += ": ";
    line += problem.what;
    if (problem.error) line += fmt::format(" ({})", errorName(*problem.error));
    line += ". The file is left as it is.";
    return line;
}

// Gives usable settings whatever the state of the file, and does not write to it. Every problem
// goes out both as a warning and as a log line.
Settings loadForStartup() {
    StartupRead read = Settings::readTolerantly();
    namespace log = graph::message_log;
    const std::string path = filePath();
    for (const Problem& problem : read.problems) {
        const std::string line = describeProblem(problem, path);
        // The line quotes text from the file, so it is passed as an argument; braces in it would
        // be taken for format fields if it were the format itself.
        log::warning("{}", line);
        log::log(line);
    }
    return read.settings;
}

std::string Settings::toJson() const {
    json::Writer writer;
    json::writeRecord(writer, settings_fields, this);
    return writer.take();
}

// Every field is encoded before the old file is read or moved, so an encoding error leaves the
// disk as it was.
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

// The name is checked and encoded first; then this one key is laid over the file's members, and
// the settings keep the values the file has.
Status Settings::saveThemeName(std::string_view name) {
    if (!paths::isPlainFileName(name)) return std::unexpected(Error::InvalidName);
    json::Writer value;
    value.string(name);
    if (auto status = value.status(); !status) return status;
    auto members = mergedWith({{"theme_name", value.take()}});
    if (!members) return std::unexpected(members.error());
    return writeMembers(*members);
}

// Any failure gives no name, just as an absent key does, and nothing is logged. The walk does not
// stop at the first match, so the last "theme_name" decides.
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
            // A later value that is not a string cancels an earlier name: "dark" followed by null
            // gives none.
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
