#pragma once
// The automation clip table: 64 breakpoint curves of at most 256 points, values 0..1,
// points in ascending beat order (the players bisect).
//
// The GUI thread is the only writer; the AutomationTrack node reads. `point_count` is
// stored with release ordering after the points it covers and loaded with acquire
// ordering; points are written and read as relaxed atomics, so an insertion that shifts
// points in place may show one inconsistent frame, never an index past the count.
//
// Project file section "automation_clips": one object per used clip, in slot order:
//   {"slot": n, "name": text, "points": [{"beat": b, "value": v}...]}, all required.
// Elements whose slot is past the table are ignored; points past 256 are dropped.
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

namespace graph::automation_clips {

inline constexpr size_t clip_count = 64;
inline constexpr size_t max_points = 256;
inline constexpr size_t max_name_length = 32;
inline constexpr std::string_view section_key = "automation_clips";
inline constexpr std::string_view name_prefix = "Auto ";

struct AutomationPoint {
    float beat = 0;   // clip-local
    float value = 0;  // 0..1
    bool operator==(const AutomationPoint&) const = default;
};

struct AutomationClip {
    uint64_t name_len = 0;
    uint32_t point_count = 0;  // published with release ordering
    std::array<AutomationPoint, max_points> points{};
    uint8_t used = 0;
    char name[max_name_length] = {};

    bool isUsed() const { return loadRelaxed(used) != 0; }
    // Acquire, at most 256: the points below it are written.
    uint32_t pointCount() const;
    AutomationPoint point(size_t index) const { return {loadRelaxed(points[index].beat), loadRelaxed(points[index].value)}; }
    std::string_view nameView() const;

    // Inserts after every point whose beat is not greater (main thread), value clamped
    // to 0..1: the new point's index, or none when 256 are in use.
    std::optional<size_t> addPoint(float beat, float value);
    // Replaces the points with the first 256 of `from`, as they stand (main thread).
    void setPoints(std::span<const AutomationPoint> from);
};

extern std::array<AutomationClip, clip_count> clips;

// Claims the first unused slot, named "Auto " and the slot number from 1; none when full.
std::optional<size_t> createClip();
// Every slot unused and empty (new project, load; engine paused).
void resetTable();

// --- The project section ----------------------------------------------------------------

struct SavedClip {
    uint16_t slot = 0;
    std::string name;
    std::vector<AutomationPoint> points;  // at most 256, in beat order
};

void writeSection(json::Writer& writer);
// Reads the array (the reader stands before it). Points are put in beat order, equal
// beats keeping their file order. Errors: the reader's, MissingField, InvalidNumber,
// OutOfMemory.
Status readSection(json::Reader& reader, std::vector<SavedClip>& out);
// Resets the table and fills the slot of every saved clip below 64.
void applySaved(std::span<const SavedClip> saved);

}  // namespace graph::automation_clips
