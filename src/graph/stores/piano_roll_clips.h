#pragma once
// The piano-roll clip table: 1,024 note clips that Piano Roll nodes (and, later, MIDI
// tracks and the note looper) play, and the note arena their notes live in.
//
// The GUI thread is the only writer; the audio thread reads without a lock. A slot or a
// note becomes visible by writing its fields first and then storing `used` or
// `note_count` with release ordering; readers load those with acquire ordering before
// they read what they cover. A growing clip copies its notes into a new, larger block and
// publishes the new `notes` pointer before the count that needs it, so a reader that
// sees the new count also sees the new block; the old block stays allocated until the
// arena is reset (new project, project load), which happens with the engine paused.
//
// Slots are claimed first-free and never freed one by one here; a new project or a
// project load empties the table.
//
// Project file section "piano_roll_clips": one object per used clip, in slot order:
//   {"slot": n, "name": text, "notes": [{"start": s, "duration": d, "pitch": p, "velocity": v}...],
//    "length_bars": n, "transpose": t, "loop_start": l}
// "name", "notes" and "length_bars" are required, the rest default to 0; note keys
// default to 0. A clip goes back into its slot, so MIDI placements keep naming it when
// an unused slot lies between used ones; a file without "slot" puts the clip at array
// position n into the first unused slot, which is slot n.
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

namespace allocators {
class MemorySource;
}
namespace json {
class Reader;
class Writer;
}  // namespace json

namespace graph::piano_roll_clips {

inline constexpr size_t clip_count = 1024;
inline constexpr size_t max_notes = 4096;
inline constexpr size_t max_name_length = 32;
inline constexpr uint32_t default_length_bars = 4;
inline constexpr double beats_per_bar = 4;
inline constexpr size_t first_note_capacity = 64;
inline constexpr size_t chunk_notes = 16384;  // notes per arena chunk
inline constexpr size_t max_chunks = 64;
inline constexpr std::string_view section_key = "piano_roll_clips";
inline constexpr std::string_view name_prefix = "Clip ";

struct PianoRollNote {
    float start = 0;     // clip-local beat
    float duration = 0;  // beats
    uint8_t pitch = 0;     // MIDI note number; a file may hold up to 255, bounded where played
    uint8_t velocity = 0;  // 1 and above sounds, at most 127; 0 never plays
};

struct Clip {
    uint64_t name_len = 0;
    PianoRollNote* notes = nullptr;  // note_capacity slots inside the note arena
    uint64_t note_capacity = 0;      // 0, then 64, doubling, at most 4,096
    uint32_t length_bars = default_length_bars;  // bars of 4 beats
    int32_t transpose = 0;           // semitones added to every pitch when played
    float loop_start = 0;            // clip-local beat
    uint16_t note_count = 0;         // published with release ordering
    char name[max_name_length] = {};  // NUL after a shorter text
    uint8_t used = 0;                // published with release ordering

    std::string_view nameView() const;
    // Copies the longest prefix of `text` that fits in 32 bytes and ends on a whole UTF-8
    // character; invalid UTF-8 bytes become '?', so the name always saves as text.
    void setName(std::string_view text);

    // Audio thread readers: the count (acquire, at most 4,096) before the storage it covers.
    bool isUsed() const;
    uint16_t noteCount() const;
    const PianoRollNote* noteStorage() const;

    // Appends a note (main thread): its index, or none when the clip holds 4,096 notes
    // or the arena cannot supply a larger block (the clip is then unchanged).
    std::optional<size_t> addNote(const PianoRollNote& note);
    // Rewrites note `index` (below the count) field by field with relaxed stores, which
    // is how the audio thread may see a note change under it (main thread).
    void writeNote(size_t index, const PianoRollNote& note);
    // Lowers the count to `count` (no effect when it is not lower), released, so a reader
    // never takes a note past the new end. Main thread; the notes below stay as they are.
    void truncate(size_t count);
};

extern std::array<Clip, clip_count> clips;

// One note as the audio thread reads it while the editor may rewrite it (which it does
// field by field with relaxed stores).
inline PianoRollNote readNote(const PianoRollNote& note) {
    return {loadRelaxed(note.start), loadRelaxed(note.duration), loadRelaxed(note.pitch), loadRelaxed(note.velocity)};
}

// --- The note arena ---------------------------------------------------------------------
// Up to 64 chunks of 16,384 notes; blocks are cut from the newest chunk front to back
// and never returned one by one. Main thread.

// Sets the memory the chunks come from (start-up); until then no clip can hold notes.
void initArena(allocators::MemorySource& memory);
// Frees every chunk (exit). Every clip loses its notes, so nothing points into them.
void deinitArena();
// Chunks held now (tests, diagnostics).
size_t arenaChunkCount();

// --- The table --------------------------------------------------------------------------

// Claims the first unused slot as a default clip named "Clip " and the number of clips
// then in use (this one counted). None when all 1,024 are used. Main thread.
std::optional<size_t> createClip();

// The first used slot whose name equals `name` exactly. Any thread.
std::optional<size_t> findClipByName(std::string_view name);

// The (max(k, 0) mod n)-th used slot in table order, n being the clips in use; none
// when no clip is used. Any thread.
std::optional<size_t> nthUsedClip(int64_t k);

// Every slot unused and the note arena back to its first chunk, emptied. Main thread,
// engine paused.
void resetTable();
// A new project: the table reset and slot 0 in use as "Clip 1".
void newProjectStore();

// --- The project section ----------------------------------------------------------------

// One clip as the file holds it.
struct SavedClip {
    std::optional<uint16_t> slot;  // none: the first unused slot
    std::string name;
    uint32_t length_bars = default_length_bars;
    int32_t transpose = 0;
    float loop_start = 0;
    std::vector<PianoRollNote> notes;  // at most 4,096: the rest of the file's are dropped
};

// Writes the section's value (the array) where the writer stands.
void writeSection(json::Writer& writer);
// Reads the section's value (the reader stands before the array). Every element is
// checked (required keys, value ranges, finite numbers), but only the first 1,024 clips
// are kept. Errors: the reader's, MissingField, InvalidNumber for a non-finite number,
// OutOfMemory.
Status readSection(json::Reader& reader, std::vector<SavedClip>& out);
// Replaces the table with the saved clips, each into its slot, or the first unused one
// when it has none or its slot is taken (engine paused). Each clip's notes take one block of exactly their number from the arena; a
// clip whose block cannot be had is kept without notes.
void applySaved(std::span<const SavedClip> saved);

}  // namespace graph::piano_roll_clips
