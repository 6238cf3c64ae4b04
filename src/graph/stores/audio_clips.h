#pragma once
// The audio clip table: 256 clips that audio track placements play, each backed by one
// sample of the asset store (one reference held through `asset_id`), with a waveform
// overview for the timeline.
//
// The GUI thread is the only writer; the AudioTrack node and the render cache read. A
// clip's fields are written first and `sample` is stored last with release ordering;
// readers load it with acquire ordering. Clips are not freed one by one (the recorder
// may return a discarded take's slot); a new project or a project load empties the table.
//
// Project file section "audio_clips": one object per used clip, in slot order:
//   {"slot": n, "name": text, "path": text, "gain": g}; "gain" defaults to 1.
// Elements whose slot is past the table are ignored.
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

namespace assets {
struct Sample;
}
namespace json {
class Reader;
class Writer;
}  // namespace json

namespace graph::audio_clips {

inline constexpr size_t clip_count = 256;
inline constexpr size_t max_peaks = 2048;
inline constexpr size_t min_peaks = 64;
inline constexpr double peaks_per_second = 80;
inline constexpr size_t max_name_length = 32;
// What a sample drag and the asset store's copyPath carry: a longer path is refused,
// never cut.
inline constexpr size_t path_capacity = 512;
inline constexpr std::string_view section_key = "audio_clips";

struct AudioClip {
    uint64_t name_len = 0;
    uint64_t path_len = 0;
    assets::Sample* sample = nullptr;  // published last (release); none when loading failed
    double duration_seconds = 0;
    uint64_t peak_count = 0;  // valid entries of `peaks`
    float gain = 1.0f;        // linear
    uint32_t asset_id = 0;    // holds one store reference; 0 none
    float peaks[max_peaks] = {};  // 0..1
    uint8_t used = 0;
    char name[max_name_length] = {};  // the file name; NUL after a shorter text
    char path[path_capacity] = {};

    bool isUsed() const { return loadRelaxed(used) != 0; }
    // Acquire: a reader that takes the sample sees the clip's fields written before it.
    assets::Sample* loadSample() const {
        return std::atomic_ref<assets::Sample*>(const_cast<assets::Sample*&>(sample)).load(std::memory_order_acquire);
    }
    float loadGain() const { return loadRelaxed(gain); }
    std::string_view nameView() const;
    std::string_view pathView() const;
};

extern std::array<AudioClip, clip_count> clips;

// The overview's bin count for a clip of `seconds`: clamp(trunc(seconds x 80), 64, 2,048).
size_t overviewBins(double seconds);

// Fills `slot` from the WAV at `path` (main thread), sharing the store's entry for the
// same path or decoding the file now. A clip whose file cannot be decoded is kept in use
// with its name and path and no sample. NameTooLong (nothing changed) for a path longer
// than 512 bytes; Overflow for a slot past the table.
Status fillClip(size_t slot, std::string_view path, std::string_view name, float gain);
// The used clip whose path is byte-equal to `path`, or none (a sample drop reuses it).
std::optional<size_t> findClipByPath(std::string_view path);
// The first unused slot, or none.
std::optional<size_t> firstFreeSlot();
// The text after the last '/' or '\'.
std::string_view fileNameOf(std::string_view path);

// Every clip's sample hidden and its store reference given back; the table back to
// defaults (new project, load, exit; engine paused).
void resetTable();
void deinit();

// --- The project section ----------------------------------------------------------------

struct SavedClip {
    uint16_t slot = 0;
    std::string name;
    std::string path;
    float gain = 1.0f;
};

void writeSection(json::Writer& writer);
// Reads the array (the reader stands before it). Errors: the reader's, MissingField,
// Overflow for a slot past u16, InvalidNumber, OutOfMemory.
Status readSection(json::Reader& reader, std::vector<SavedClip>& out);
// Resets the table and fills the slot of every saved clip below 256, decoding the files.
void applySaved(std::span<const SavedClip> saved);

}  // namespace graph::audio_clips
