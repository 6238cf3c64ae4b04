/*
 * Keeps a fixed table of step patterns, finds them by name, fills free slots and moves them to and
 * from JSON. A slot counts while its active flag is set: activate copies a pattern in and sets the
 * flag last, and isActive reads it with the matching acquire load. Reading starts from the
 * template and from default scalars, so absent keys have defined values. readSection builds a
 * second table and replaces the live one only after the whole section has been read. That copy,
 * resetStore and newProjectStore write patterns and flags with plain stores, so nothing may read
 * the table meanwhile.
 */
#include "graph/stores/step_sequences.h"

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::step_sequences {

namespace {

// Yields the state newProjectStore sets up, but as a returned table, since it initialises
// `sequences` itself.
std::array<Sequence, sequence_count> initialStore() {
    std::array<Sequence, sequence_count> store;
    store.fill(templateSequence());
    store[0].setName(first_pattern_name);
    store[0].active = true;
    return store;
}

// The scalar keys of a saved sequence, channel and step, read by the JSON layer's value
// rules; the ranges keep what a file says within the tables.
struct SequenceScalars {
    // Wider than the byte-sized fields of Sequence, so a value meets its range before readSequence
    // narrows it. These defaults, not the template's values, are what a file without the key gets.
    int32_t num_channels = 8;
    int32_t group_size = 4;
    int32_t time_division = quarter_division;  // a file without it means quarter notes
};
constexpr json::FieldDesc sequence_scalars[] = {
    JSON_FIELD(SequenceScalars, num_channels).range(1, max_channels),
    JSON_FIELD(SequenceScalars, group_size).range(2, 8),
    JSON_FIELD(SequenceScalars, time_division).range(0, time_division_count - 1),
};

// The defaults apply to a channel the file lists. One listed without "note" gets 60 whatever its
// position, while a channel the file does not list keeps the template's 60 + index.
struct ChannelScalars {
    int32_t length = 16;
    int32_t note = 60;
    bool mute = false;
    bool solo = false;
    int32_t velocity_rand = 0;
    int32_t timing_rand = 0;
};
constexpr json::FieldDesc channel_scalars[] = {
    JSON_FIELD(ChannelScalars, length).range(1, max_steps),
    JSON_FIELD(ChannelScalars, note).range(0, 127),
    JSON_FIELD(ChannelScalars, mute),
    JSON_FIELD(ChannelScalars, solo),
    JSON_FIELD(ChannelScalars, velocity_rand).range(0, 255),
    JSON_FIELD(ChannelScalars, timing_rand).range(0, 255),
};

struct SavedStep {
    // An entry without "step" keeps -1, which readChannel's bounds check drops.
    int64_t step = -1;
    int32_t velocity = 0;
};
// The step index has no range here because readChannel discards one outside the row itself.
constexpr json::FieldDesc step_fields[] = {
    JSON_FIELD(SavedStep, step),
    JSON_FIELD(SavedStep, velocity).range(0, 127),
};

using json::readArray;
using json::readObject;

// Other writers save the division by name; this program writes its number.
constexpr std::string_view division_names[time_division_count] = {"Whole",     "Half",    "Quarter", "Eighth",
                                                                   "Sixteenth", "ThirtySecond"};

// "time_division" by name or as a number (the number clamped to the table).
Status readTimeDivision(json::Reader& reader, SequenceScalars& scalars) {
    // Peeked, not taken: unless a name matches, the value must still be unread for readKnownField
    // below.
    auto token = reader.peek();
    if (!token) return std::unexpected(token.error());
    if (token->kind == json::TokenKind::String) {
        for (int32_t d = 0; d < time_division_count; ++d) {
            // The match is exact, including case, and the position in the table is the division's
            // number: "Eighth" gives 3.
            if (token->text != division_names[d]) continue;
            (void)reader.next();
            scalars.time_division = d;
            return {};
        }
    }
    // A string that matches no name also arrives here and is judged by the field reader's rules.
    // The returned flag needs no check, since the key is in sequence_scalars.
    auto read = json::readKnownField(reader, sequence_scalars, "time_division", &scalars);
    if (!read) return std::unexpected(read.error());
    return {};
}

// Collects into locals and writes `channel` after the object has been read whole, so an error
// leaves the channel untouched.
Status readChannel(json::Reader& reader, SequenceChannel& channel) {
    ChannelScalars scalars;
    // Starts silent, which is what lets writeSection leave out steps of velocity 0.
    uint8_t steps[max_steps] = {};
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "steps") {
            return readArray(reader, [&](size_t) -> Status {
                SavedStep step;
                if (auto read = json::readRecord(reader, step_fields, &step); !read) return read;
                // The bounds are checked on the 64-bit value before it indexes the array. When a
                // step is listed twice, the later entry wins.
                if (step.step >= 0 && step.step < int64_t(max_steps)) steps[step.step] = uint8_t(step.velocity);
                return {};
            });
        }
        auto read = json::readKnownField(reader, channel_scalars, key, &scalars);
        if (!read) return std::unexpected(read.error());
        return *read ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    std::memcpy(channel.steps, steps, sizeof steps);
    channel.length = uint8_t(scalars.length);
    channel.note = uint8_t(scalars.note);
    channel.mute = scalars.mute;
    channel.solo = scalars.solo;
    channel.velocity_rand = uint8_t(scalars.velocity_rand);
    channel.timing_rand = uint8_t(scalars.timing_rand);
    return {};
}

// Fills `sequence` from one JSON object. A missing name or channel list is no error here: it is
// reported through `has_required`, so the caller decides whether to insist.
Status readSequence(json::Reader& reader, Sequence& sequence, bool* has_required = nullptr) {
    // readSection passes the same object for one element after another, so without this reset a
    // name or channels from the previous element would carry over.
    sequence = templateSequence();
    sequence.active = true;
    SequenceScalars scalars;
    bool has_name = false, has_channels = false;
    Status status = readObject(reader, [&](std::string_view key) -> Status {
        if (key == "name") {
            has_name = true;
            auto token = reader.next();
            if (!token) return std::unexpected(token.error());
            if (token->kind != json::TokenKind::String) return std::unexpected(Error::UnexpectedToken);
            sequence.setName(token->text);
            return {};
        }
        if (key == "channels") {
            has_channels = true;
            return readArray(reader, [&](size_t index) -> Status {
                // A surplus channel is stepped over without the field checks, but its value must
                // still be consumed for the array to go on.
                if (index >= max_channels) return reader.skipValue();
                return readChannel(reader, sequence.channels[index]);
            });
        }
        // Taken out before the general lookup because the value may be a name instead of a number.
        if (key == "time_division") return readTimeDivision(reader, scalars);
        auto read = json::readKnownField(reader, sequence_scalars, key, &scalars);
        if (!read) return std::unexpected(read.error());
        return *read ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    if (has_required) *has_required = has_name && has_channels;
    // The channel count comes from its own key, not from the length of the list. With num_channels
    // 8 and three channels listed, the fourth is still the template's, with note 63.
    sequence.num_channels = uint8_t(scalars.num_channels);
    sequence.group_size = uint8_t(scalars.group_size);
    sequence.time_division = scalars.time_division;
    return {};
}

// Text that is not whole UTF-8 (which the editor never writes) is saved with its bad
// bytes as '?', so the file stays readable.
void writeText(json::Writer& writer, std::string_view text) {
    // Valid text, accented letters included, is written unchanged.
    if (json::isValidUtf8(text)) {
        writer.string(text);
        return;
    }
    std::string fixed(text);
    for (char& c : fixed) {
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    writer.string(fixed);
}

}  // namespace

std::array<Sequence, sequence_count> sequences = initialStore();

void Sequence::setName(std::string_view text) {
    size_t length = std::min(text.size(), max_name_length);
    // Never end inside a multi-byte character.
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    }
    // Clears what a longer earlier name left behind. `text` must not point into this same name, as
    // it would be wiped before the copy.
    std::memset(name, 0, sizeof name);
    std::memcpy(name, text.data(), length);
    name_len = length;
}

// Gives the channels rising notes, 60, 61, 62 and so on, so that the rows of a new pattern differ
// in pitch.
Sequence templateSequence() {
    Sequence sequence;
    for (size_t k = 0; k < max_channels; ++k) sequence.channels[k].note = uint8_t(60 + k);
    return sequence;
}

std::optional<size_t> findByName(std::string_view name) {
    for (size_t slot = 0; slot < sequence_count; ++slot) {
        const Sequence& s = sequences[slot];
        // The flag is tested first: its acquire load is what makes the name written by activate
        // visible here. Among equal names the lowest slot wins.
        if (s.isActive() && s.nameView() == name) return slot;
    }
    return std::nullopt;
}

// The cast only serves atomic_ref over a non-const bool; nothing is written.
bool Sequence::isActive() const {
    return std::atomic_ref<bool>(const_cast<bool&>(active)).load(std::memory_order_acquire);
}

// Refuses a slot that is out of range or already active. Nothing reserves the slot between the
// check and the final store, so two threads must not activate at the same time.
bool activate(size_t slot, const Sequence& sequence) {
    if (slot >= sequence_count || sequences[slot].isActive()) return false;
    // Field by field: `active` is read by blocks and only ever stored atomically here.
    Sequence& target = sequences[slot];
    // A field added to Sequence has to be copied here as well, or the slot keeps the value it had
    // before.
    target.name_len = sequence.name_len;
    target.time_division = sequence.time_division;
    std::memcpy(target.name, sequence.name, sizeof target.name);
    std::copy(std::begin(sequence.channels), std::end(sequence.channels), std::begin(target.channels));
    target.num_channels = sequence.num_channels;
    target.group_size = sequence.group_size;
    // Stored last: a reader that sees true also sees the fields copied above.
    std::atomic_ref<bool>(target.active).store(true, std::memory_order_release);
    return true;
}

void resetStore() { sequences.fill(templateSequence()); }

void newProjectStore() {
    resetStore();
    sequences[0].setName(first_pattern_name);
    sequences[0].active = true;
}

// Active sequences are written in slot order without their slot number. readSection packs them
// from the front, so patterns in slots 0 and 2 come back in 0 and 1.
void writeSection(json::Writer& writer) {
    writer.beginArray();
    for (const Sequence& s : sequences) {
        if (!s.active) continue;
        writer.beginObject();
        writer.key("name");
        writeText(writer, s.nameView());
        writer.key("channels");
        writer.beginArray();
        // Channels past num_channels are not saved; after loading they hold the template's values.
        for (size_t c = 0; c < std::min<size_t>(s.num_channels, max_channels); ++c) {
            const SequenceChannel& channel = s.channels[c];
            writer.beginObject();
            writer.key("steps");
            writer.beginArray();
            // Steps beyond the row's length are left out, so velocities set there do not survive a
            // save.
            for (size_t step = 0; step < Sequence::rowLength(channel); ++step) {
                if (channel.steps[step] == 0) continue;
                writer.beginObject();
                writer.key("step");
                writer.unsignedInteger(step);
                writer.key("velocity");
                writer.unsignedInteger(channel.steps[step]);
                writer.endObject();
            }
            writer.endArray();
            writer.key("length");
            writer.unsignedInteger(channel.length);
            writer.key("note");
            writer.unsignedInteger(channel.note);
            writer.key("mute");
            writer.boolean(channel.mute);
            writer.key("solo");
            writer.boolean(channel.solo);
            writer.key("velocity_rand");
            writer.unsignedInteger(channel.velocity_rand);
            writer.key("timing_rand");
            writer.unsignedInteger(channel.timing_rand);
            writer.endObject();
        }
        writer.endArray();
        writer.key("num_channels");
        writer.unsignedInteger(s.num_channels);
        writer.key("group_size");
        writer.unsignedInteger(s.group_size);
        writer.key("time_division");
        writer.integer(s.time_division);
        writer.endObject();
    }
    writer.endArray();
}

// The strict form of readSequence. On MissingField the caller's `sequence` has already been
// overwritten.
Status readSavedSequence(json::Reader& reader, Sequence& sequence) {
    bool complete = false;
    if (auto status = readSequence(reader, sequence, &complete); !status) return status;
    if (!complete) return std::unexpected(Error::MissingField);
    return {};
}

Status readSection(json::Reader& reader) {
    // Read into a copy: a broken section leaves the store as it was.
    std::unique_ptr<std::array<Sequence, sequence_count>> loaded(new (std::nothrow) std::array<Sequence, sequence_count>);
    // The nothrow allocation gives null instead of throwing, so running out of memory is returned
    // as a status like other errors.
    if (!loaded) return std::unexpected(Error::OutOfMemory);
    loaded->fill(templateSequence());
    size_t used = 0;
    Sequence sequence;
    Status status = readArray(reader, [&](size_t) -> Status {
        if (auto read = readSequence(reader, sequence); !read) return read;
        // Elements past the table's size have been parsed by then, so an error in one still
        // rejects the section.
        if (used < sequence_count) (*loaded)[used++] = sequence;  // the rest is dropped
        return {};
    });
    if (!status) return status;
    // Overwrites the whole table, so slots beyond the loaded ones become templates and no old
    // pattern stays behind.
    sequences = *loaded;
    return {};
}

}  // namespace graph::step_sequences
