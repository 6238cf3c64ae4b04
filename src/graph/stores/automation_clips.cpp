/*
 * Keeps a fixed table of automation curves that one thread edits while another reads without a
 * lock, and saves and loads it as a JSON array. Edits that add points store the points first and
 * publish the count after them, so the count a reader loads covers written points. Loading takes
 * two steps: readSection parses clips into records of their own, then applySaved empties the table
 * and copies the records into their slots. A failed parse therefore leaves the table untouched.
 */
#include "graph/stores/automation_clips.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "graph/stores/clip_name.h"
#include "graph/stores/section_io.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::automation_clips {

std::array<AutomationClip, clip_count> clips{};

namespace {

// Pairs with the acquire load in pointCount: what was stored before this call is visible to a
// reader that sees the new count.
void publishCount(AutomationClip& clip, size_t count) {
    std::atomic_ref<uint32_t>(clip.point_count).store(uint32_t(count), std::memory_order_release);
}

void writePoint(AutomationPoint& to, AutomationPoint from) {
    storeRelaxed(to.beat, from.beat);
    storeRelaxed(to.value, from.value);
}

// The flag and the count go to zero before the points are wiped, so a reader that loads the new
// count does not walk them.
void clearSlot(AutomationClip& clip) {
    storeRelaxed(clip.used, 0);
    publishCount(clip, 0);
    for (AutomationPoint& point : clip.points) writePoint(point, {});
    std::memset(clip.name, 0, sizeof clip.name);
    clip.name_len = 0;
}

}  // namespace

uint32_t AutomationClip::pointCount() const {
    // The atomic_ref needs a non-const object, hence the cast; the field is only loaded.
    const uint32_t count = std::atomic_ref<uint32_t>(const_cast<uint32_t&>(point_count)).load(std::memory_order_acquire);
    return std::min<uint32_t>(count, max_points);
}

std::string_view AutomationClip::nameView() const {
    return {name, size_t(std::min<uint64_t>(name_len, max_name_length))};
}

std::optional<size_t> AutomationClip::addPoint(float beat, float value) {
    const size_t count = point_count;
    if (count >= max_points) return std::nullopt;
    size_t at = count;
    // Shifts from the end, so no point is overwritten before it has been copied. Equal beats stop
    // the loop: adding beat 1 to beats 0, 1, 1, 2 moves only the 2 and returns index 3.
    while (at > 0 && points[at - 1].beat > beat) {
        writePoint(points[at], points[at - 1]);
        --at;
    }
    // A NaN value would pass a clamp untouched: it is stored as 0.
    const float kept = value >= 0.0f ? std::min(value, 1.0f) : 0.0f;
    writePoint(points[at], {beat, kept});
    publishCount(*this, count + 1);
    return at;
}

// Neither sorts nor clamps: the caller hands over points already in beat order with values in
// 0..1, as readClip does.
void AutomationClip::setPoints(std::span<const AutomationPoint> from) {
    const size_t count = std::min(from.size(), max_points);
    // Going from 10 points to 4, the count drops to 4 before anything is overwritten. When
    // growing, the old count stands until the new points are written.
    if (count < point_count) publishCount(*this, count);
    for (size_t i = 0; i < count; ++i) writePoint(points[i], from[i]);
    publishCount(*this, count);
}

std::optional<size_t> createClip() {
    for (size_t slot = 0; slot < clip_count; ++slot) {
        AutomationClip& clip = clips[slot];
        if (clip.isUsed()) continue;
        clearSlot(clip);
        const std::string name = fmt::format("{}{}", name_prefix, slot + 1);
        clip.name_len = clip_name::fit(name, clip.name);
        storeRelaxed(clip.used, 1);
        return slot;
    }
    return std::nullopt;
}

void resetTable() {
    for (AutomationClip& clip : clips) clearSlot(clip);
}

// --- The project section ----------------------------------------------------------------

namespace {

constexpr json::FieldDesc point_fields[] = {
    JSON_FIELD(AutomationPoint, beat).mandatory().finite(),
    JSON_FIELD(AutomationPoint, value).mandatory().finite(),
};

struct ClipScalars {
    uint16_t slot = 0;
};
constexpr json::FieldDesc clip_fields[] = {JSON_FIELD(ClipScalars, slot)};

Status readClip(json::Reader& reader, SavedClip& out) {
    ClipScalars scalars;
    // Flags tell a missing key from an empty name, an empty list or slot 0, which are all valid.
    bool has_slot = false, has_name = false, has_points = false;
    Status status = json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "name") {
            has_name = true;
            return section_io::readText(reader, out.name);
        }
        if (key == "points") {
            has_points = true;
            return json::readArray(reader, [&](size_t index) -> Status {
                AutomationPoint point;
                if (auto read = json::readRecord(reader, point_fields, &point); !read) return read;
                // A finite value outside the range is pulled in, so 1.5 loads as 1; one that is
                // not finite has already failed in readRecord.
                point.value = std::clamp(point.value, 0.0f, 1.0f);
                // Points past the limit are still parsed, to bring the reader to the end of the
                // array. The limit applies in file order, before the sort.
                if (index < max_points) out.points.push_back(point);
                return {};
            });
        }
        if (key == "slot") has_slot = true;
        auto known = json::readKnownField(reader, clip_fields, key, &scalars);
        if (!known) return std::unexpected(known.error());
        return *known ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    if (!has_slot || !has_name || !has_points) return std::unexpected(Error::MissingField);
    out.slot = scalars.slot;
    // The players bisect: the points go in beat order, equal beats as the file has them.
    std::stable_sort(out.points.begin(), out.points.end(),
                     [](const AutomationPoint& a, const AutomationPoint& b) { return a.beat < b.beat; });
    return {};
}

}  // namespace

void writeSection(json::Writer& writer) {
    writer.beginArray();
    for (size_t slot = 0; slot < clip_count; ++slot) {
        const AutomationClip& clip = clips[slot];
        if (!clip.isUsed()) continue;
        writer.beginObject();
        writer.key("slot");
        writer.unsignedInteger(slot);
        writer.key("name");
        writer.string(clip.nameView());
        writer.key("points");
        writer.beginArray();
        const uint32_t count = clip.pointCount();
        for (uint32_t i = 0; i < count; ++i) {
            const AutomationPoint point = clip.point(i);
            json::writeRecord(writer, point_fields, &point);
        }
        writer.endArray();
        writer.endObject();
    }
    writer.endArray();
}

Status readSection(json::Reader& reader, std::vector<SavedClip>& out) {
    return section_io::readSlotted<SavedClip>(reader, out, clip_count, readClip);
}

void applySaved(std::span<const SavedClip> saved) {
    resetTable();
    for (const SavedClip& from : saved) {
        if (from.slot >= clip_count) continue;
        AutomationClip& clip = clips[from.slot];
        // When two entries name the same slot, the later one replaces the earlier completely.
        clearSlot(clip);
        clip.name_len = clip_name::fit(from.name, clip.name);
        clip.setPoints(from.points);
        storeRelaxed(clip.used, 1);
    }
}

}  // namespace graph::automation_clips
