/*
 * Holds the table of timeline tracks and moves it to and from the project section. Placement
 * values are stored through Placement::write, which bounds them first, and a slot shows up to
 * readers only once its used flag is published afterwards. Loading has two stages: readSection
 * parses into a plain vector and leaves the table alone, then applySaved resets the table, copies
 * each saved track into a slot and renumbers ids that are missing or repeated. New ids come from
 * the shared counter next_track_id, which restored ids push forward so that later tracks do not
 * collide with them.
 */
#include "graph/stores/arrangement.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "graph/services/message_log.h"
#include "graph/stores/clip_name.h"
#include "graph/stores/section_io.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::arrangement {

std::array<Track, track_count> tracks{};
// Starts at 1 because id 0 stands for no track in findSlotById.
uint32_t next_track_id = 1;

SerializedPlacement Placement::read() const {
    return {.start_beat = loadRelaxed(start_beat),
            .length_beats = loadRelaxed(length_beats),
            .clip_offset_beats = loadRelaxed(clip_offset_beats),
            .stretch = loadRelaxed(stretch),
            .gain = loadRelaxed(gain),
            .semitones = loadRelaxed(semitones),
            .clip_index = loadRelaxed(clip_index),
            .stretch_algo = loadRelaxed(stretch_algo),
            .reverse = loadRelaxed(reverse)};
}

SerializedPlacement bounded(const SerializedPlacement& p) {
    // The NaN test comes first because std::clamp gives no useful answer for NaN. Infinities need
    // no test: they compare normally and land on the nearer bound.
    const auto within = [](double value, double low, double high, double otherwise) {
        return std::isnan(value) ? otherwise : std::clamp(value, low, high);
    };
    SerializedPlacement out = p;
    // A start of 2,000,000 becomes 1,048,576, and NaN becomes 0. Negative starts are allowed.
    out.start_beat = within(p.start_beat, -max_beat, max_beat, 0);
    // A length of -3 becomes 0, while NaN becomes 4.0, the same default a new placement has.
    out.length_beats = within(p.length_beats, 0, max_beat, 4.0);
    out.clip_offset_beats = within(p.clip_offset_beats, -max_beat, max_beat, 0);
    // Not a finite number: 0, which the players take as no usable stretch (silent), as before.
    out.stretch = std::isfinite(p.stretch) ? std::clamp(p.stretch, -max_stretch, max_stretch) : 0.0;
    // Gain and semitones have no range here. Only NaN and the infinities are replaced, with the
    // values that leave the sound unchanged.
    out.gain = std::isfinite(p.gain) ? p.gain : 1.0f;
    out.semitones = std::isfinite(p.semitones) ? p.semitones : 0.0f;
    return out;
}

// Does not touch the used flag. On a hidden slot the caller publishes afterwards; on a visible one
// the change shows field by field.
void Placement::write(const SerializedPlacement& given) {
    const SerializedPlacement from = bounded(given);
    storeRelaxed(start_beat, from.start_beat);
    storeRelaxed(length_beats, from.length_beats);
    storeRelaxed(clip_offset_beats, from.clip_offset_beats);
    storeRelaxed(stretch, from.stretch);
    storeRelaxed(gain, from.gain);
    storeRelaxed(semitones, from.semitones);
    storeRelaxed(clip_index, from.clip_index);
    storeRelaxed(stretch_algo, from.stretch_algo);
    storeRelaxed(reverse, from.reverse);
}

// The length decides where the name ends, since a name of exactly 32 bytes has no NUL after it.
// The min keeps the view inside the array whatever name_len holds.
std::string_view Track::nameView() const { return {name, size_t(std::min<uint64_t>(name_len, max_name_length))}; }

void Track::setName(std::string_view text) { name_len = clip_name::fit(text, name); }

std::optional<size_t> Track::addPlacement(uint16_t clip_index, double start_beat, double length_beats) {
    for (size_t slot = 0; slot < placement_count; ++slot) {
        Placement& placement = placements[slot];
        if (placement.isUsed()) continue;
        // The fields not named here take the SerializedPlacement defaults, and write stores them
        // all, so nothing remains of a placement that held the slot before.
        placement.write({.start_beat = start_beat, .length_beats = length_beats, .clip_index = clip_index});
        // Published last: the release store makes the fields above visible to a reader that sees
        // the flag set.
        placement.publishUsed(true);
        return slot;
    }
    return std::nullopt;
}

void Track::removePlacement(size_t slot) {
    // Only the flag changes. The old values stay until the slot is claimed again, and the other
    // placements keep their indices. An index past the end is ignored.
    if (slot < placement_count) placements[slot].publishUsed(false);
}

// The pointer names a slot, not a track for life: once copyTrack has overwritten the slot, it
// leads to whatever track was put there.
Track* findTrack(uint32_t id) {
    const auto slot = findSlotById(id);
    return slot ? &tracks[*slot] : nullptr;
}

std::optional<size_t> findSlotById(uint32_t id) {
    // Unused slots carry id 0 as well, and a file may give it to a track, so 0 is refused before
    // the search.
    if (id == 0) return std::nullopt;
    for (size_t slot = 0; slot < track_count; ++slot) {
        if (tracks[slot].isUsed() && tracks[slot].trackId() == id) return slot;
    }
    return std::nullopt;
}

void copyTrack(Track& to, const Track& from) {
    // Copying a track onto itself would clear its used flags first and then read those cleared
    // flags back as the source, losing the track and its placements.
    if (&to == &from) return;
    // Hidden first, so a reader never pairs the new id with the old placements.
    storeRelaxed(to.used, 0);
    // Each placement is hidden, rewritten and shown again only if the source has it in use. Unused
    // ones are copied too, so no values of the former track remain in the slot.
    for (size_t slot = 0; slot < placement_count; ++slot) {
        Placement& placement = to.placements[slot];
        placement.publishUsed(false);
        placement.write(from.placements[slot].read());
        if (from.placements[slot].isUsed()) placement.publishUsed(true);
    }
    storeRelaxed(to.id, from.trackId());
    storeRelaxed(to.kind, loadRelaxed(from.kind));
    storeRelaxed(to.bipolar, loadRelaxed(from.bipolar));
    storeRelaxed(to.armed, loadRelaxed(from.armed));
    std::memcpy(to.name, from.name, sizeof to.name);
    to.name_len = from.name_len;
    // Stored last, with release ordering, after everything else is in place. When the source is
    // default_track this stores 0, so the slot simply stays hidden, which is how a track is
    // removed.
    std::atomic_ref<uint8_t>(to.used).store(loadRelaxed(from.used), std::memory_order_release);
}

void noteRestoredId(uint32_t id) {
    // The counter only moves forward: with the counter at 4, restoring id 9 makes it 10, and
    // restoring id 2 leaves it at 4. UINT32_MAX has no successor and leaves it alone; takeTrackId
    // still avoids that id through its search.
    if (id != UINT32_MAX && id + 1 > next_track_id) next_track_id = id + 1;
}

uint32_t takeTrackId() {
    for (;;) {
        // With the counter at 3 and ids 3 and 4 in use, this returns 5 and leaves the counter at
        // 6. Unsigned overflow wraps to 0, which the next line skips.
        const uint32_t id = next_track_id++;
        if (id != 0 && !findSlotById(id)) return id;  // at most 32 ids are in use
    }
}

void resetTracks() {
    // Goes through copyTrack rather than plain assignment, so each slot is hidden before its
    // fields change.
    for (Track& track : tracks) copyTrack(track, default_track);
    next_track_id = 1;
}

// --- The project section ----------------------------------------------------------------

namespace {

// Indexed by the TrackKind value in writeSection, so the order must match the enum: 0 midi, 1
// audio, 2 automation.
constexpr std::string_view kind_names[] = {"midi", "audio", "automation"};

// A placement as the file holds it: the flag is a boolean there.
struct PlacementRecord {
    uint16_t clip_index = 0;
    double start_beat = 0;
    double length_beats = 4.0;
    double clip_offset_beats = 0;
    double stretch = 1.0;
    uint8_t stretch_algo = 0;
    float gain = 1.0f;
    float semitones = 0;
    bool reverse = false;
};
// Used for both reading and writing, so a field added here also needs a line in the two
// conversions between PlacementRecord and SerializedPlacement.
constexpr json::FieldDesc placement_fields[] = {
    JSON_FIELD(PlacementRecord, clip_index).mandatory(),
    JSON_FIELD(PlacementRecord, start_beat).mandatory().finite(),
    JSON_FIELD(PlacementRecord, length_beats).mandatory().finite(),
    JSON_FIELD(PlacementRecord, clip_offset_beats).finite(),
    JSON_FIELD(PlacementRecord, stretch).finite(),
    JSON_FIELD(PlacementRecord, stretch_algo).range(0, 1),
    JSON_FIELD(PlacementRecord, gain).finite(),
    JSON_FIELD(PlacementRecord, semitones).finite(),
    JSON_FIELD(PlacementRecord, reverse),
};

struct TrackScalars {
    uint32_t id = 0;
    TrackKind kind = TrackKind::midi;
    bool bipolar = false;
};
constexpr json::FieldDesc track_fields[] = {
    JSON_FIELD(TrackScalars, id),
    JSON_ENUM(TrackScalars, kind, kind_names),
    JSON_FIELD(TrackScalars, bipolar),
};

Status readTrack(json::Reader& reader, SavedTrack& out) {
    TrackScalars scalars;
    // These flags tell a missing key from one that holds the default value. bipolar has none: a
    // track without it is accepted and stays false.
    bool has_id = false, has_kind = false, has_name = false, has_placements = false;
    Status status = json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "name") {
            has_name = true;
            return section_io::readText(reader, out.name);
        }
        if (key == "placements") {
            has_placements = true;
            return json::readArray(reader, [&](size_t index) -> Status {
                // A new record for each element, so an optional field left out takes its default
                // and not the value of the placement before.
                PlacementRecord record;
                if (auto read = json::readRecord(reader, placement_fields, &record); !read) return read;
                // Elements past the 64th are still parsed, which moves the reader on and reports
                // their errors, but they are not kept.
                if (index < placement_count)
                    out.placements.push_back(bounded({.start_beat = record.start_beat,
                                              .length_beats = record.length_beats,
                                              .clip_offset_beats = record.clip_offset_beats,
                                              .stretch = record.stretch,
                                              .gain = record.gain,
                                              .semitones = record.semitones,
                                              .clip_index = record.clip_index,
                                              .stretch_algo = record.stretch_algo,
                                              .reverse = uint8_t(record.reverse ? 1 : 0)}));
                return {};
            });
        }
        if (key == "id") has_id = true;
        if (key == "kind") has_kind = true;
        auto known = json::readKnownField(reader, track_fields, key, &scalars);
        if (!known) return std::unexpected(known.error());
        // A key that is not in the table has its value skipped, so an unknown field does not make
        // the section unreadable.
        return *known ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    if (!has_id || !has_kind || !has_name || !has_placements) return std::unexpected(Error::MissingField);
    out.id = scalars.id;
    out.kind = scalars.kind;
    out.bipolar = scalars.bipolar;
    return {};
}

}  // namespace

void writeSection(json::Writer& writer) {
    writer.beginArray();
    for (const Track& track : tracks) {
        // Unused slots leave no gap in the array, and applySaved fills slots from 0 up: tracks in
        // slots 0 and 3 come back in slots 0 and 1. Placements close up the same way.
        if (!track.isUsed()) continue;
        writer.beginObject();
        writer.key("id");
        writer.unsignedInteger(track.id);
        writer.key("kind");
        const auto kind = uint8_t(track.kind);
        // The min keeps the index inside kind_names; a kind above 2 would be written as
        // "automation".
        writer.string(kind_names[std::min<uint8_t>(kind, 2)]);
        writer.key("name");
        writer.string(track.nameView());
        writer.key("placements");
        writer.beginArray();
        for (const Placement& placement : track.placements) {
            if (!placement.isUsed()) continue;
            const SerializedPlacement p = placement.read();
            const PlacementRecord record{.clip_index = p.clip_index,
                                         .start_beat = p.start_beat,
                                         .length_beats = p.length_beats,
                                         .clip_offset_beats = p.clip_offset_beats,
                                         .stretch = p.stretch,
                                         .stretch_algo = p.stretch_algo,
                                         .gain = p.gain,
                                         .semitones = p.semitones,
                                         .reverse = p.reverse != 0};
            json::writeRecord(writer, placement_fields, &record);
        }
        writer.endArray();
        writer.key("bipolar");
        writer.boolean(track.bipolar != 0);
        writer.endObject();
    }
    writer.endArray();
}

Status readSection(json::Reader& reader, std::vector<SavedTrack>& out) {
    return section_io::readGuarded([&]() -> Status {
        std::vector<SavedTrack> loaded;
        SavedTrack scratch;
        Status status = json::readArray(reader, [&](size_t index) -> Status {
            // Tracks past the 32nd are read into scratch, so they are checked without being
            // stored. The reference into loaded holds because the vector does not grow again until
            // the next element.
            SavedTrack& track = index < track_count ? loaded.emplace_back() : scratch;
            if (&track == &scratch) scratch = {};
            return readTrack(reader, track);
        });
        // Only a complete read replaces out; after an error the caller's vector is as it was.
        if (status) out = std::move(loaded);
        return status;
    });
}

void applySaved(std::span<const SavedTrack> saved) {
    resetTracks();
    for (size_t slot = 0; slot < saved.size() && slot < track_count; ++slot) {
        const SavedTrack& from = saved[slot];
        // Built in a local copy, where plain writes are enough, and then moved into the table by
        // copyTrack in the order readers rely on.
        Track track = default_track;
        track.used = 1;
        track.id = from.id;
        track.kind = from.kind;
        track.setName(from.name);
        track.bipolar = from.bipolar ? 1 : 0;
        for (size_t p = 0; p < from.placements.size() && p < placement_count; ++p) {
            track.placements[p].write(from.placements[p]);
            track.placements[p].used = 1;
        }
        copyTrack(tracks[slot], track);
        // The counter has passed the saved ids before the loop below draws any, so a fresh id does
        // not take one that a later saved track owns.
        noteRestoredId(from.id);
    }
    // Ids unique among the tracks in use: a later track with the id of an earlier one, or
    // with none, is numbered anew (findTrack finds the first, so its nodes stay with it).
    for (size_t slot = 0; slot < saved.size() && slot < track_count; ++slot) {
        Track& track = tracks[slot];
        const uint32_t id = track.trackId();
        // findSlotById returns the first slot with the id, so a different slot means an earlier
        // track has it. Saved ids 5, 5, 0 become 5, 6, 7: the first keeps its id and the counter
        // stood at 6.
        if (id != 0 && findSlotById(id) == slot) continue;
        storeRelaxed(track.used, uint8_t(0));  // out of the search while its id is chosen
        const uint32_t fresh = takeTrackId();
        storeRelaxed(track.id, fresh);
        storeRelaxed(track.used, uint8_t(1));
        message_log::warning("Track '{}' had {}: it is track {} now", track.nameView(),
                             id == 0 ? std::string("no id") : fmt::format("the id {} of an earlier track", id), fresh);
    }
}

}  // namespace graph::arrangement
