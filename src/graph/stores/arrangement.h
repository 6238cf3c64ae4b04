#pragma once
// The arrangement: 32 timeline tracks of 64 placements each. A placement puts one clip
// on the beat timeline: a piano-roll clip on a MIDI track, an audio clip on an audio
// track, an automation clip on an automation track. Slot order is lane order.
//
// The GUI thread is the only writer; the track nodes read on the audio thread without a
// lock. A placement is written field by field and then made visible by storing `used`
// with release ordering; readers load `used` with acquire ordering before the rest.
// Every field the audio thread reads is written and read as a relaxed atomic, so a
// placement moved or resized in place may show a mix of old and new values within one
// block, never a torn value; players check every index they take against its store.
//
// Project file section "arrangement_tracks": one object per used track, in slot order:
//   {"id": n, "kind": "midi"|"audio"|"automation", "name": text, "placements": [...],
//    "bipolar": bool}
// placement: {"clip_index", "start_beat", "length_beats", "clip_offset_beats",
//    "stretch", "stretch_algo", "gain", "semitones", "reverse"}; the first three are
// required. A track's arm state is not saved.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "graph/core/shared_field.h"

namespace json {
class Reader;
class Writer;
}  // namespace json

namespace graph::arrangement {

inline constexpr size_t track_count = 32;
inline constexpr size_t placement_count = 64;
inline constexpr size_t max_name_length = 32;
inline constexpr std::string_view section_key = "arrangement_tracks";

enum class TrackKind : uint8_t { midi = 0, audio = 1, automation = 2 };
// Repitch: the stretch changes speed and pitch together; Stretch: duration only, through a render.
enum class StretchAlgorithm : uint8_t { repitch = 0, stretch = 1 };

// Where a placement may lie: its start, length and clip offset within max_beat beats and
// its stretch within max_stretch, so every position, end and length is a finite number a
// project file holds. A file's values are brought into these bounds when read, and every
// edit stores through Placement::write, which keeps to them.
inline constexpr double max_beat = double(1 << 20);  // about six days at 120 BPM
inline constexpr double max_stretch = 1024;

// A placement as commands and files carry it: no `used` flag.
struct SerializedPlacement {
    double start_beat = 0;
    double length_beats = 4.0;
    double clip_offset_beats = 0;  // clip-local beat heard at start_beat
    double stretch = 1.0;          // audio: time factor
    float gain = 1.0f;             // audio: linear, times the clip's own gain
    float semitones = 0;           // audio: pitch shift
    uint16_t clip_index = 0;       // into the clip store of the track's kind
    uint8_t stretch_algo = 0;      // audio: StretchAlgorithm
    uint8_t reverse = 0;           // audio: 1 plays the clip reversed
    bool operator==(const SerializedPlacement&) const = default;
};

// `p` within the bounds above: a value outside is brought to the nearest bound, one that
// is not a number takes the field's default (a stretch that is not finite becomes 0, which
// plays nothing).
SerializedPlacement bounded(const SerializedPlacement& p);

struct Placement {
    double start_beat = 0;
    double length_beats = 4.0;
    double clip_offset_beats = 0;
    double stretch = 1.0;
    float gain = 1.0f;
    float semitones = 0;
    uint16_t clip_index = 0;
    uint8_t used = 0;  // published with release ordering
    uint8_t stretch_algo = 0;
    uint8_t reverse = 0;

    // Acquire: a reader that sees the placement in use sees the fields written before.
    bool isUsed() const { return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(used)).load(std::memory_order_acquire); }
    void publishUsed(bool in_use) { std::atomic_ref<uint8_t>(used).store(in_use ? 1 : 0, std::memory_order_release); }
    // The fields as one value, each read relaxed (any thread).
    SerializedPlacement read() const;
    // Every field but `used`, each stored relaxed, within the bounds (GUI thread).
    void write(const SerializedPlacement& from);
};

struct Track {
    uint64_t name_len = 0;
    std::array<Placement, placement_count> placements{};
    uint32_t id = 0;  // non-zero and unique among used tracks
    uint8_t used = 0;
    TrackKind kind = TrackKind::midi;
    char name[max_name_length] = {};  // NUL after a shorter text
    uint8_t bipolar = 0;              // automation: clip values v map to 2v - 1
    uint8_t armed = 0;                // armed for recording; never saved

    bool isUsed() const { return loadRelaxed(used) != 0; }
    uint32_t trackId() const { return loadRelaxed(id); }
    std::string_view nameView() const;
    // The longest prefix of `text` that fits in 32 bytes on a whole UTF-8 character.
    void setName(std::string_view text);

    // Claims the first free placement slot with the default audio fields (GUI thread):
    // its index, or none when all 64 are used.
    std::optional<size_t> addPlacement(uint16_t clip_index, double start_beat, double length_beats);
    void removePlacement(size_t slot);
};

// All zero but for the placements' defaults: what every slot starts as and a removed
// track becomes.
inline constexpr Track default_track{};

extern std::array<Track, track_count> tracks;
// The id the next new track takes (GUI thread).
extern uint32_t next_track_id;

// The used track with this id; none for id 0 or an unknown id. Audio thread safe.
Track* findTrack(uint32_t id);
std::optional<size_t> findSlotById(uint32_t id);

// Overwrites a slot field by field, each field the audio thread reads stored relaxed
// (GUI thread). The whole-track copy of reordering, restoring and removing.
void copyTrack(Track& to, const Track& from);
// A track re-created with a stored id: the counter moves past it.
void noteRestoredId(uint32_t id);
// The id for a new track: the counter's value, or the next one after it that no used
// track has (0 is skipped, the counter wraps); the counter moves past it (GUI thread).
uint32_t takeTrackId();
// Every slot back to the default track and the counter to 1 (engine paused).
void resetTracks();

// --- The project section ----------------------------------------------------------------

struct SavedTrack {
    uint32_t id = 0;
    TrackKind kind = TrackKind::midi;
    std::string name;
    bool bipolar = false;
    std::vector<SerializedPlacement> placements;  // at most 64: the rest are dropped
};

void writeSection(json::Writer& writer);
// Reads the array (the reader stands before it). Every element is checked; only the
// first 32 are kept. Errors: the reader's, MissingField, InvalidEnumTag, InvalidNumber,
// OutOfMemory.
Status readSection(json::Reader& reader, std::vector<SavedTrack>& out);
// Replaces the table with the saved tracks, into slots 0, 1, ... (engine paused). A
// track whose id is 0 or that of an earlier track gets a new id (with a warning); the
// nodes that name the id keep playing the track they played, the first that has it.
void applySaved(std::span<const SavedTrack> saved);

}  // namespace graph::arrangement
