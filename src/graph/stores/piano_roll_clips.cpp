/*
 * Keeps a fixed table of note clips, cuts their note storage from a chunked arena, and moves both
 * to and from the project file. One thread edits while others may read without a lock, so a change
 * stores its data first and the count or used flag last. Loading has two stages: readSection
 * parses into plain SavedClip values, then applySaved empties the table and copies them in. Note
 * blocks are not returned singly; space comes back when resetTable or deinitArena drops chunks,
 * after the clips have let go of their pointers. initArena has to run before a clip can take
 * notes.
 */
#include "graph/stores/piano_roll_clips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "base/allocators.h"
#include "graph/stores/clip_name.h"
#include "graph/stores/section_io.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::piano_roll_clips {

namespace {

// A bump allocator: blocks are cut from the last chunk at used_in_newest, and an older chunk's
// unused tail stays unused.
struct NoteArena {
    allocators::MemorySource* memory = nullptr;
    PianoRollNote* chunks[max_chunks] = {};
    size_t chunk_count = 0;
    size_t used_in_newest = 0;  // notes handed out from the newest chunk
};
NoteArena arena;

// A block of `count` notes: from the newest chunk when it has room, else from a new one.
PianoRollNote* takeBlock(size_t count) {
    // A count of 0 also gives null, which is how applySaved leaves a clip without notes without a
    // block.
    if (!arena.memory || count == 0 || count > chunk_notes) return nullptr;
    // A block never spans two chunks. With 16,000 notes used, asking for 512 would reach 16,512,
    // past 16,384, so a new chunk is started and the last 384 notes of the old one are left over.
    if (arena.chunk_count == 0 || arena.used_in_newest + count > chunk_notes) {
        if (arena.chunk_count == max_chunks) return nullptr;
        void* chunk = arena.memory->allocate(chunk_notes * sizeof(PianoRollNote), alignof(PianoRollNote), false);
        if (!chunk) return nullptr;
        arena.chunks[arena.chunk_count++] = static_cast<PianoRollNote*>(chunk);
        arena.used_in_newest = 0;
    }
    PianoRollNote* block = arena.chunks[arena.chunk_count - 1] + arena.used_in_newest;
    arena.used_in_newest += count;
    return block;
}

// Chunks from `keep` on go back to the memory they came from; the newest kept one starts empty.
void freeChunksFrom(size_t keep) {
    for (size_t c = keep; c < arena.chunk_count; ++c) {
        if (arena.memory) arena.memory->free(arena.chunks[c]);
        arena.chunks[c] = nullptr;
    }
    // The min matters when fewer than `keep` chunks exist: resetting an arena that has none must
    // leave the count at 0, not raise it to 1.
    arena.chunk_count = std::min(arena.chunk_count, keep);
    // The kept chunk is handed out again from its start, so no clip may still point into it.
    // resetTable clears the pointers before it calls this.
    arena.used_in_newest = 0;
}

// Pairs with the acquire load in isUsed: a thread that sees 1 also sees the fields written before
// this store.
void publishUsed(Clip& clip, uint8_t used) {
    std::atomic_ref<uint8_t>(clip.used).store(used, std::memory_order_release);
}

// The narrowing to 16 bits loses nothing, because callers pass at most max_notes (4,096).
void publishCount(Clip& clip, size_t count) {
    std::atomic_ref<uint16_t>(clip.note_count).store(uint16_t(count), std::memory_order_release);
}

// A slot back to the default clip; its storage is kept or dropped as `keep_storage` says.
void resetSlot(Clip& clip, bool keep_storage) {
    publishUsed(clip, 0);
    publishCount(clip, 0);
    if (!keep_storage) {
        storeRelaxed(clip.notes, nullptr);
        // Capacity has to fall with the pointer. Left as it was, addNote would take the old room
        // as still there and not ask for a block.
        clip.note_capacity = 0;
    }
    storeRelaxed(clip.length_bars, default_length_bars);
    storeRelaxed(clip.transpose, 0);
    storeRelaxed(clip.loop_start, 0.0f);
}

// "Clip " and `number`; "Clip" alone should the number not fit.
void nameClip(Clip& clip, size_t number) {
    char text[max_name_length];
    // format_to_n reports the untruncated length in `size`, so comparing it with the buffer size
    // detects a cut-off name.
    const auto written = fmt::format_to_n(text, sizeof text, "{}{}", name_prefix, number);
    clip.setName(written.size <= sizeof text ? std::string_view(text, written.size) : name_prefix.substr(0, 4));
}

// Plain writes are enough here, since the table is a local that no other thread can see until it
// is returned.
std::array<Clip, clip_count> initialTable() {
    std::array<Clip, clip_count> table{};
    nameClip(table[0], 1);
    table[0].used = 1;
    return table;
}

// --- Section fields ---------------------------------------------------------------------

struct ClipScalars {
    // The default 0 cannot be told from a saved slot 0, so readClip tracks the key's presence in
    // has_slot.
    uint16_t slot = 0;
    uint32_t length_bars = default_length_bars;
    int32_t transpose = 0;
    float loop_start = 0;
};
// Serves reading alone. writeSection spells its keys out by hand, so a new scalar needs an entry
// here, a copy in readClip and a write there.
constexpr json::FieldDesc clip_fields[] = {
    JSON_FIELD(ClipScalars, slot),
    JSON_FIELD(ClipScalars, length_bars),
    JSON_FIELD(ClipScalars, transpose),
    JSON_FIELD(ClipScalars, loop_start),
};

// Pitches and velocities are kept as saved, up to 255: a pitch above MIDI's 127 may come
// back into range with the clip's transpose, so the players bound them where they play.
// A value beyond a byte (256, -1) is held to 0 .. 255, so one such note does not lose the
// section. Times must be finite numbers (a note at "nan" refuses the whole clip).
constexpr json::FieldDesc note_fields[] = {
    JSON_FIELD(PianoRollNote, start).finite(),
    JSON_FIELD(PianoRollNote, duration).finite(),
    JSON_FIELD(PianoRollNote, pitch).bounded(0, 255),
    JSON_FIELD(PianoRollNote, velocity).bounded(0, 255),
};

// Keys may come in any order: values and presence flags are gathered first and judged once the
// object has ended. On an error `out` may be partly filled, which is harmless to readSection
// because it discards its list.
Status readClip(json::Reader& reader, SavedClip& out) {
    ClipScalars scalars;
    bool has_slot = false, has_name = false, has_notes = false, has_length = false;
    Status status = json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "name") {
            has_name = true;
            return section_io::readText(reader, out.name);
        }
        if (key == "notes") {
            has_notes = true;
            return json::readArray(reader, [&](size_t index) -> Status {
                PianoRollNote note;
                if (auto read = json::readRecord(reader, note_fields, &note); !read) return read;
                if (!std::isfinite(note.start) || !std::isfinite(note.duration))
                    return std::unexpected(Error::InvalidNumber);
                // Notes past the limit are still parsed and checked, so a malformed note at index
                // 5,000 refuses the clip although it would not be kept.
                if (index < max_notes) out.notes.push_back(note);  // the rest is dropped
                return {};
            });
        }
        if (key == "length_bars") has_length = true;
        if (key == "slot") has_slot = true;
        auto known = json::readKnownField(reader, clip_fields, key, &scalars);
        if (!known) return std::unexpected(known.error());
        // False means the key is not in clip_fields and its value is still unread; it must be
        // skipped for the reader to reach the next key.
        return *known ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    if (!has_name || !has_notes || !has_length) return std::unexpected(Error::MissingField);
    // clip_fields puts no finite rule on loop_start, unlike the note times, so it is checked here.
    if (!std::isfinite(scalars.loop_start)) return std::unexpected(Error::InvalidNumber);
    if (has_slot) out.slot = scalars.slot;
    out.length_bars = scalars.length_bars;
    out.transpose = scalars.transpose;
    out.loop_start = scalars.loop_start;
    return {};
}

}  // namespace

std::array<Clip, clip_count> clips = initialTable();

// The stored length is held to the array's 32 bytes, so the view cannot run past `name`.
std::string_view Clip::nameView() const { return {name, size_t(std::min<uint64_t>(name_len, max_name_length))}; }

void Clip::setName(std::string_view text) { name_len = clip_name::fit(text, name); }

// The cast is there because atomic_ref is taken over a non-const type; the method only loads.
bool Clip::isUsed() const {
    return std::atomic_ref<uint8_t>(const_cast<uint8_t&>(used)).load(std::memory_order_acquire) != 0;
}

const PianoRollNote* Clip::noteStorage() const {
    return std::atomic_ref<PianoRollNote*>(const_cast<PianoRollNote*&>(notes)).load(std::memory_order_acquire);
}

uint16_t Clip::noteCount() const {
    const uint16_t count = std::atomic_ref<uint16_t>(const_cast<uint16_t&>(note_count)).load(std::memory_order_acquire);
    return std::min<uint16_t>(count, uint16_t(max_notes));
}

std::optional<size_t> Clip::addNote(const PianoRollNote& note) {
    const size_t count = note_count;
    if (count >= max_notes) return std::nullopt;
    if (count >= note_capacity) {
        // A loaded clip's capacity is its exact note count, so doubling need not land on 4,096:
        // 100 grows to 200, 400 and so on to 3,200, and then the min turns 6,400 into 4,096.
        const size_t capacity = note_capacity == 0 ? first_note_capacity : std::min<size_t>(2 * note_capacity, max_notes);
        PianoRollNote* block = takeBlock(capacity);
        if (!block) return std::nullopt;
        // The first block has nothing to copy, and `notes` may still be null then, which memcpy
        // must not be given.
        if (count > 0) std::memcpy(block, notes, count * sizeof(PianoRollNote));
        // Released: a reader that takes the new block also sees the notes copied into it.
        std::atomic_ref<PianoRollNote*>(notes).store(block, std::memory_order_release);
        note_capacity = capacity;
    }
    // A reader that took a higher count before a deletion may still read this slot.
    writeNote(count, note);
    // Raised after the note is written; in the other order a reader could take a slot that holds
    // no note yet.
    publishCount(*this, count + 1);
    return count;
}

// The index is checked against the capacity, not the count, because addNote writes the slot just
// past the count before publishing it.
void Clip::writeNote(size_t index, const PianoRollNote& note) {
    if (index >= note_capacity || !notes) return;
    PianoRollNote& n = notes[index];
    storeRelaxed(n.start, note.start);
    storeRelaxed(n.duration, note.duration);
    storeRelaxed(n.pitch, note.pitch);
    storeRelaxed(n.velocity, note.velocity);
}

// Capacity and block stay, so the next addNote overwrites the first removed note instead of taking
// arena space.
void Clip::truncate(size_t count) {
    if (count < note_count) publishCount(*this, count);
}

// Chunks must go back to the source that supplied them, so a change of source empties the arena
// first. Passing the same source again keeps chunks and notes.
void initArena(allocators::MemorySource& memory) {
    if (arena.memory && arena.memory != &memory) deinitArena();
    arena.memory = &memory;
}

// The clips drop their pointers before the chunks are freed, and arena.memory is cleared last
// because freeChunksFrom frees through it. Names and used flags stay as they are.
void deinitArena() {
    for (Clip& clip : clips) {
        publishCount(clip, 0);
        storeRelaxed(clip.notes, nullptr);
        clip.note_capacity = 0;
    }
    freeChunksFrom(0);
    arena.memory = nullptr;
}

size_t arenaChunkCount() { return arena.chunk_count; }

std::optional<size_t> createClip() {
    size_t in_use = 0;
    // A plain read will do, as this thread is the one that writes the flag.
    for (const Clip& clip : clips) in_use += clip.used ? 1 : 0;
    for (size_t slot = 0; slot < clip_count; ++slot) {
        Clip& clip = clips[slot];
        if (clip.used) continue;
        resetSlot(clip, true);
        // With three clips in use the new one is "Clip 4". The number is not compared with
        // existing names, so a renamed clip may already carry it.
        nameClip(clip, in_use + 1);
        publishUsed(clip, 1);
        return slot;
    }
    return std::nullopt;
}

// When several clips share a name, the lowest slot is returned.
std::optional<size_t> findClipByName(std::string_view name) {
    for (size_t slot = 0; slot < clip_count; ++slot) {
        const Clip& clip = clips[slot];
        if (clip.isUsed() && clip.nameView() == name) return slot;
    }
    return std::nullopt;
}

// Counts the used slots, then walks to the wanted one. With slots 0, 3 and 7 in use and k = 4,
// wanted is 4 mod 3 = 1; slot 0 lowers it to 0 and slot 3 is returned. A negative k gives the
// first used slot.
std::optional<size_t> nthUsedClip(int64_t k) {
    size_t in_use = 0;
    for (const Clip& clip : clips) in_use += clip.isUsed() ? 1 : 0;
    // Also keeps the modulo below from dividing by zero.
    if (in_use == 0) return std::nullopt;
    size_t wanted = size_t(std::max<int64_t>(k, 0)) % in_use;
    for (size_t slot = 0; slot < clip_count; ++slot) {
        if (!clips[slot].isUsed()) continue;
        if (wanted == 0) return slot;
        --wanted;
    }
    return std::nullopt;  // a slot was given up while counting
}

// resetSlot leaves the name alone, so it is cleared here. Storage is dropped in all slots before
// the chunks are freed or rewound.
void resetTable() {
    for (Clip& clip : clips) {
        resetSlot(clip, false);
        std::memset(clip.name, 0, sizeof clip.name);
        clip.name_len = 0;
    }
    freeChunksFrom(1);
}

void newProjectStore() {
    resetTable();
    nameClip(clips[0], 1);
    publishUsed(clips[0], 1);
}

void writeSection(json::Writer& writer) {
    writer.beginArray();
    for (size_t slot = 0; slot < clip_count; ++slot) {
        const Clip& clip = clips[slot];
        if (!clip.used) continue;
        writer.beginObject();
        writer.key("slot");
        writer.unsignedInteger(slot);
        writer.key("name");
        writer.string(clip.nameView());
        writer.key("notes");
        writer.beginArray();
        // A clip without storage is written with an empty "notes" array, which keeps the required
        // key present.
        const size_t count = std::min<size_t>(clip.note_count, clip.notes ? max_notes : 0);
        for (size_t i = 0; i < count; ++i) json::writeRecord(writer, note_fields, &clip.notes[i]);
        writer.endArray();
        writer.key("length_bars");
        writer.unsignedInteger(clip.length_bars);
        writer.key("transpose");
        writer.integer(clip.transpose);
        writer.key("loop_start");
        writer.number(clip.loop_start);
        writer.endObject();
    }
    writer.endArray();
}

Status readSection(json::Reader& reader, std::vector<SavedClip>& out) {
    return section_io::readGuarded([&]() -> Status {
        std::vector<SavedClip> loaded;
        SavedClip scratch;
        Status status = json::readArray(reader, [&](size_t index) -> Status {
            // Elements past the table's size are read into `scratch`, so an error in one still
            // fails the section. The reference into `loaded` stays valid because the vector does
            // not grow until the next element.
            SavedClip& clip = index < clip_count ? loaded.emplace_back() : scratch;
            // readClip appends to `notes` and leaves absent optional keys untouched, so the
            // previous element's data must be cleared.
            if (&clip == &scratch) scratch = {};
            return readClip(reader, clip);
        });
        // `out` is replaced on success alone; after an error it holds what it held before.
        if (status) out = std::move(loaded);
        return status;
    });
}

void applySaved(std::span<const SavedClip> saved) {
    resetTable();
    for (size_t index = 0; index < saved.size() && index < clip_count; ++index) {
        const SavedClip& from = saved[index];
        size_t slot = from.slot.value_or(clip_count);
        // A missing slot arrives as clip_count and takes the same path as one out of range or
        // taken. Clips are placed in list order, so a moved clip can displace a later one: for
        // saved slots 5, 5, 0 the second clip goes to 0 and the third to 1.
        if (slot >= clip_count || clips[slot].used) {
            slot = 0;
            while (slot < clip_count && clips[slot].used) ++slot;
            if (slot == clip_count) break;
        }
        Clip& clip = clips[slot];
        clip.setName(from.name);
        clip.length_bars = from.length_bars;
        clip.transpose = from.transpose;
        clip.loop_start = from.loop_start;
        // The span may come from another caller than readSection, so the limit is applied again;
        // it also keeps the block within one chunk.
        const size_t count = std::min(from.notes.size(), max_notes);
        if (PianoRollNote* block = takeBlock(count)) {
            std::memcpy(block, from.notes.data(), count * sizeof(PianoRollNote));
            // Plain stores suffice while the slot is still unused and the engine is paused.
            clip.notes = block;
            clip.note_capacity = count;
            publishCount(clip, count);
        }
        publishUsed(clip, 1);
    }
}

}  // namespace graph::piano_roll_clips
