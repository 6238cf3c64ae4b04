/*
 * Keeps the table of audio clips, ties each loaded clip to one reference in the asset store, and
 * reads and writes the table's project section. fillClip does the central work: it frees what the
 * slot held, records path, name and gain, acquires the sample, computes the overview and publishes
 * the sample pointer last. releaseClip must come before clearSlot, because clearing also wipes the
 * id needed to give the reference back. Loading parses into SavedClip values first; applySaved
 * then empties the table and runs fillClip for each one.
 */
#include "graph/stores/audio_clips.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "assets/asset_manager.h"
#include "graph/stores/clip_name.h"
#include "graph/services/message_log.h"
#include "graph/stores/section_io.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::audio_clips {

namespace log = message_log;

std::array<AudioClip, clip_count> clips{};

std::string_view AudioClip::nameView() const { return {name, size_t(std::min<uint64_t>(name_len, max_name_length))}; }
std::string_view AudioClip::pathView() const { return {path, size_t(std::min<uint64_t>(path_len, path_capacity))}; }

size_t overviewBins(double seconds) {
    const double product = seconds * peaks_per_second;
    // The comparison is false for NaN as well as for zero and negatives, so those give 0 bins
    // before the clamp. Capping the product before the cast keeps huge or infinite durations
    // within what size_t can hold.
    const double bins = product > 0 ? std::trunc(std::min(product, double(max_peaks))) : 0;
    // 0.5 seconds gives 40 and is raised to 64, 3 seconds gives 240, and 30 seconds gives 2,400
    // and is cut to 2,048.
    return std::clamp(size_t(bins), min_peaks, max_peaks);
}

namespace {

void publishSample(AudioClip& clip, assets::Sample* sample) {
    // Pairs with the acquire load in loadSample: fields written before this call are visible to a
    // reader that gets the pointer.
    std::atomic_ref<assets::Sample*>(clip.sample).store(sample, std::memory_order_release);
}

// Hides the clip's sample and gives its store reference back.
void releaseClip(AudioClip& clip) {
    // Hidden before the reference is given back, so a later load does not pick up a pointer the
    // clip no longer holds.
    publishSample(clip, nullptr);
    if (clip.asset_id != 0) assets::asset_manager.release(clip.asset_id);
    // Zero marks that no reference is held, so a second call releases nothing.
    clip.asset_id = 0;
}

// Every field back to the default record, `sample` hidden first.
void clearSlot(AudioClip& clip) {
    publishSample(clip, nullptr);
    storeRelaxed(clip.used, 0);
    storeRelaxed(clip.gain, 1.0f);
    clip.name_len = clip.path_len = 0;
    clip.duration_seconds = 0;
    clip.peak_count = 0;
    // Forgets the id without releasing it. A caller must run releaseClip first or the store
    // reference is lost.
    clip.asset_id = 0;
    std::memset(clip.peaks, 0, sizeof clip.peaks);
    std::memset(clip.name, 0, sizeof clip.name);
    std::memset(clip.path, 0, sizeof clip.path);
}

}  // namespace

Status fillClip(size_t slot, std::string_view path, std::string_view name, float gain) {
    if (slot >= clip_count) return std::unexpected(Error::Overflow);
    // Both checks come before the slot is touched, so a refused call leaves the old clip in place.
    // This one also bounds the memcpy below.
    if (path.size() > path_capacity) {
        log::logf("Sample path too long ({} bytes, at most {})", path.size(), path_capacity);
        return std::unexpected(Error::NameTooLong);
    }
    AudioClip& clip = clips[slot];
    releaseClip(clip);
    clearSlot(clip);
    std::memcpy(clip.path, path.data(), path.size());
    clip.path_len = path.size();
    clip.name_len = clip_name::fit(name, clip.name);
    storeRelaxed(clip.gain, gain);

    const uint32_t id = assets::asset_manager.acquirePathNow(path);
    assets::Sample* sample = assets::asset_manager.getSample(id);
    // A file that gives no sample still counts as success: the clip keeps its path, so it is saved
    // again with the project. asset_id stays 0, and the acquired id is released here.
    if (!sample) {
        assets::asset_manager.release(id);
        storeRelaxed(clip.used, 1);
        return {};
    }
    // From here the clip owns the reference, until releaseClip gives it back.
    clip.asset_id = id;
    // At least 1, so a sample with rate 0 does not divide by zero. For 66,150 frames at 44,100 the
    // duration is 1.5 seconds, which asks for 120 overview bins.
    const uint32_t rate = std::max<uint32_t>(sample->rate(), 1);
    clip.duration_seconds = double(sample->frameCount()) / rate;
    clip.peak_count = assets::computePeaksFromSampleInto(*sample, sample->frameCount(), clip.peaks,
                                                         overviewBins(clip.duration_seconds));
    storeRelaxed(clip.used, 1);
    // Last of all, once duration, peaks and gain are in place.
    publishSample(clip, sample);
    return {};
}

std::optional<size_t> findClipByPath(std::string_view path) {
    for (size_t slot = 0; slot < clip_count; ++slot) {
        // Clips whose file failed to load match too, since only the used flag and the path bytes
        // are compared.
        if (clips[slot].isUsed() && clips[slot].pathView() == path) return slot;
    }
    return std::nullopt;
}

std::optional<size_t> firstFreeSlot() {
    for (size_t slot = 0; slot < clip_count; ++slot) {
        if (!clips[slot].isUsed()) return slot;
    }
    return std::nullopt;
}

std::string_view fileNameOf(std::string_view path) {
    // Both separators count on every platform: "drums/kick.wav" gives "kick.wav". A path ending in
    // a separator gives an empty name.
    const size_t cut = path.find_last_of("/\\");
    return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

void resetTable() {
    for (AudioClip& clip : clips) {
        releaseClip(clip);
        clearSlot(clip);
    }
}

// Calls into the asset store, so it has to run while that store still exists.
void deinit() { resetTable(); }

// --- The project section ----------------------------------------------------------------

namespace {

struct ClipScalars {
    uint16_t slot = 0;
    float gain = 1.0f;
};
constexpr json::FieldDesc clip_fields[] = {
    JSON_FIELD(ClipScalars, slot),
    JSON_FIELD(ClipScalars, gain).finite(),
};

// A text, or (a path that is not UTF-8) an array of byte values.
Status readString(json::Reader& reader, std::string& out) {
    // Only looks at the next token, leaving it for readArray or readText to consume.
    auto peek = reader.peek();
    if (!peek) return std::unexpected(peek.error());
    if (peek->kind == json::TokenKind::ArrayBegin) {
        out.clear();
        return json::readArray(reader, [&]() -> Status {
            auto token = reader.next();
            if (!token) return std::unexpected(token.error());
            if (token->kind != json::TokenKind::Number) return std::unexpected(Error::UnexpectedToken);
            // 255 is the largest value accepted, so the cast below keeps every bit of the byte.
            auto byte = json::parseUnsigned(token->text, 255);
            if (!byte) return std::unexpected(byte.error());
            out.push_back(char(*byte));
            return {};
        });
    }
    return section_io::readText(reader, out);
}

Status readClip(json::Reader& reader, SavedClip& out) {
    ClipScalars scalars;
    // slot, name and path are required. gain has no flag: without it the clip plays at 1.0.
    bool has_slot = false, has_name = false, has_path = false;
    Status status = json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "name") {
            has_name = true;
            return readString(reader, out.name);
        }
        if (key == "path") {
            has_path = true;
            return readString(reader, out.path);
        }
        if (key == "slot") has_slot = true;
        auto known = json::readKnownField(reader, clip_fields, key, &scalars);
        if (!known) return std::unexpected(known.error());
        return *known ? Status{} : reader.skipValue();
    });
    if (!status) return status;
    if (!has_slot || !has_name || !has_path) return std::unexpected(Error::MissingField);
    out.slot = scalars.slot;
    out.gain = scalars.gain;
    return {};
}

}  // namespace

void writeSection(json::Writer& writer) {
    writer.beginArray();
    for (size_t slot = 0; slot < clip_count; ++slot) {
        const AudioClip& clip = clips[slot];
        if (!clip.isUsed()) continue;
        writer.beginObject();
        writer.key("slot");
        // The slot is written out because placements refer to clips by index. Gaps in the table
        // therefore survive a save and load.
        writer.unsignedInteger(slot);
        writer.key("name");
        writer.string(clip.nameView());
        writer.key("path");
        // A JSON string must be valid Unicode, so any other path is written as its byte values,
        // the form readString turns back into the same bytes.
        if (json::isValidUtf8(clip.pathView())) {
            writer.string(clip.pathView());
        } else {
            writer.beginArray();
            for (char byte : clip.pathView()) writer.unsignedInteger(uint8_t(byte));
            writer.endArray();
        }
        // The reader takes a finite gain only.
        writer.key("gain");
        writer.number(std::isfinite(clip.gain) ? clip.gain : 1.0f);
        writer.endObject();
    }
    writer.endArray();
}

Status readSection(json::Reader& reader, std::vector<SavedClip>& out) {
    return section_io::readSlotted<SavedClip>(reader, out, clip_count, readClip);
}

void applySaved(std::span<const SavedClip> saved) {
    resetTable();
    // If two entries name the same slot the later one wins, as fillClip releases and clears what
    // the earlier one put there.
    for (const SavedClip& clip : saved) {
        if (clip.slot >= clip_count) continue;
        // A clip that is refused, for instance for a path over 512 bytes, leaves its slot empty
        // and the loop goes on with the rest.
        if (auto filled = fillClip(clip.slot, clip.path, clip.name, clip.gain); !filled)
            log::warning("Audio clip {} not loaded: error.{}", clip.slot, errorName(filled.error()));
    }
}

}  // namespace graph::audio_clips
