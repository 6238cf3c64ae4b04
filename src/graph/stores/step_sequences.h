#pragma once
// The step-sequence store: 32 named drum-machine patterns of up to 16 rows, each row up
// to 64 steps sounding one fixed note at a stored velocity. The inspector edits the
// table in place on the main thread and Step Sequencer nodes read it on the audio
// thread without a lock (a block may see a pattern in the middle of an edit); project
// load, new project and reset run with the engine paused.
//
// Project file section "step_sequences_data": one object per active slot, in slot order:
//   {"name": text, "channels": [channel...], "num_channels": n, "group_size": g,
//    "time_division": t}
// where t is the division's number (0 whole notes ... 5 thirty-second notes); on reading
// it may also be its name ("Whole", "Half", "Quarter", "Eighth", "Sixteenth",
// "ThirtySecond"), and "Quarter" stands for a missing one.
// channel: {"steps": [{"step": index, "velocity": v}...], "length": l, "note": p,
//           "mute": bool, "solo": bool, "velocity_rand": r, "timing_rand": q}
// where "steps" lists only the non-zero steps among the first `length`.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "graph/core/shared_field.h"

namespace json {
class Reader;
class Writer;
}  // namespace json

namespace graph::step_sequences {

inline constexpr size_t sequence_count = 32;
inline constexpr size_t max_channels = 16;
inline constexpr size_t max_steps = 64;
inline constexpr size_t max_name_length = 32;
inline constexpr int32_t time_division_count = 6;
inline constexpr int32_t default_time_division = 4;
inline constexpr int32_t quarter_division = 2;  // one step a beat
inline constexpr std::string_view section_key = "step_sequences_data";
inline constexpr std::string_view first_pattern_name = "Seq 1";

// Beats per step by time division.
inline constexpr double step_beats[time_division_count] = {4, 2, 1, 0.5, 0.25, 0.125};

struct SequenceChannel {
    uint8_t steps[max_steps] = {};  // velocity of each step; 0 = off
    uint8_t length = 16;            // steps in this row's loop, 1 to 64
    uint8_t note = 60;
    bool mute = false;
    bool solo = false;
    uint8_t velocity_rand = 0;
    uint8_t timing_rand = 0;
};

struct Sequence {
    uint64_t name_len = 0;
    int32_t time_division = default_time_division;
    char name[max_name_length + 1] = {};
    SequenceChannel channels[max_channels];
    uint8_t num_channels = 8;
    uint8_t group_size = 4;  // steps per visual group, for the editor only
    bool active = false;

    std::string_view nameView() const {
        return {name, name_len < max_name_length ? size_t(name_len) : max_name_length};
    }
    // Values the editor keeps in range, bounded where they index or divide (a block may
    // read a slot while it is being edited).
    // The editor writes these fields with relaxed stores while blocks read them.
    uint8_t channelCount() const {
        const uint8_t n = loadRelaxed(num_channels);
        return n < 1 ? 1 : n > max_channels ? max_channels : n;
    }
    double stepBeats() const {
        const int32_t t = loadRelaxed(time_division);
        const int32_t d = t < 0 ? 0 : t >= time_division_count ? time_division_count - 1 : t;
        return step_beats[d];
    }
    static uint8_t rowLength(const SequenceChannel& channel) {
        const uint8_t n = loadRelaxed(channel.length);
        return n < 1 ? 1 : n > max_steps ? uint8_t(max_steps) : n;
    }
    // `active` with acquire ordering: a slot found active is seen whole.
    bool isActive() const;
    // Copies at most 32 bytes of `text`, cut back to a whole UTF-8 character, NUL after it.
    void setName(std::string_view text);
};

// An inactive slot with the template pattern: 8 rows of 16 steps, row k playing note
// 60 + k, quarter-beat steps, groups of 4.
Sequence templateSequence();

extern std::array<Sequence, sequence_count> sequences;

// The first active slot, in slot order, whose name equals `name` exactly.
std::optional<size_t> findByName(std::string_view name);

// Fills inactive slot `slot` with `sequence` and then makes it active with a release
// store, so a block that finds it sees it whole (main thread). False when the slot is
// out of range or already active.
bool activate(size_t slot, const Sequence& sequence);

// Every slot back to the inactive template (main thread, engine paused).
void resetStore();
// A new project: the store reset and slot 0 an active template named "Seq 1".
void newProjectStore();

// Writes the section's value (the array) where the writer stands.
void writeSection(json::Writer& writer);
// Reads the section's value (the reader stands before the array) and replaces the whole
// store with it: every slot reset, then each saved sequence into the first free slot;
// sequences beyond 32 are dropped. Counts and lengths are kept within their tables
// (rows 1 to 16, steps 1 to 64, time division 0 to 5, group size 2 to 8); steps at
// index 64 and above are ignored. On an error the store is left as it was.
Status readSection(json::Reader& reader);
// Reads one saved sequence (the reader stands before its object) as an active slot,
// kept within its tables as readSection does; "name" and "channels" must be present
// (MissingField).
Status readSavedSequence(json::Reader& reader, Sequence& sequence);

}  // namespace graph::step_sequences
