#pragma once
// The folder of WAV files the two folder players load: the folder path kept in their saved
// record, one sample slot per file in byte order of the names, the scan that fills the
// slots and the refresh that follows the loads. The main thread loads and polls; the
// audio thread takes each slot's sample at the start of a block.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "assets/sample.h"
#include "assets/sample_slot.h"
#include "assets/wav_folder.h"

namespace graph::nodes::lowercase::folder_slots {

inline constexpr size_t folder_capacity = 512;      // bytes of the saved folder path
inline constexpr uint64_t unreadable_length = 1024;  // a stored length from here on names no folder
inline constexpr size_t path_limit = 610;            // folder, "/" and a name
inline constexpr size_t name_capacity = assets::wav_name_capacity;
inline constexpr size_t status_capacity = 128;

// The folder text of a record: its first min(length, 512) bytes; none for a length of
// 1,024 or more.
std::optional<std::string_view> folderText(const char* folder, uint64_t length);
// The last component of the folder (the bytes after its last "/", or all of it).
std::string_view folderName(std::string_view folder);

// The folder a dropped path names: the path itself without trailing "/" when it is shorter
// than 1,024 bytes and opens as a directory, else the part before its last "/"; none for a
// path without "/".
std::optional<std::string> droppedFolder(std::string_view path);
// Stores `folder` (cut to 512 bytes) and its length in a record the audio thread may read.
void storeFolder(char* buffer, uint64_t& length, std::string_view folder);
// Stores the folder a dropped path names; false (nothing stored) when it names none.
bool storeDroppedFolder(char* buffer, uint64_t& length, std::string_view path);

// A status text built in a 128-byte buffer with its terminating zero; a text that does not
// fit leaves the status empty.
struct Status {
    char text[status_capacity + 1] = {};
    uint64_t length = 0;

    void set(std::string_view parts[], size_t count);
    void set(std::string_view text) { set(&text, 1); }
    std::string_view view() const { return {text, length}; }
};

template <size_t N>
struct Files {
    assets::SampleSlot slots[N];
    std::atomic<uint64_t> file_count{0};  // main thread writes (release), audio reads (acquire)
    char names[N][name_capacity] = {};    // main thread only, as the rest below
    uint8_t name_lens[N] = {};
    bool loaded[N] = {};

    static constexpr size_t capacity = N;
    std::string_view name(size_t i) const { return {names[i], name_lens[i]}; }
    uint64_t count() const { return file_count.load(std::memory_order_acquire); }
};

// What one scan found.
struct Scan {
    bool opened = false;  // the folder opened as a directory
    size_t listed = 0;    // WAV names collected
    size_t used = 0;      // files now in the slots
};

namespace detail {
Scan load(assets::SampleSlot* slots, std::atomic<uint64_t>& file_count, char (*names)[name_capacity],
          uint8_t* name_lens, bool* loaded, size_t capacity, const char* folder, uint64_t folder_len);
}

// Rescans the folder of the record (folder, folder_len): the first N names in byte order
// load into slots 0 to n - 1, and the slots from n up to the previous count are cleared.
// An unreadable folder clears every used slot. Main thread.
template <size_t N>
Scan load(Files<N>& files, const char* folder, uint64_t folder_len) {
    return detail::load(files.slots, files.file_count, files.names, files.name_lens, files.loaded, N, folder,
                        folder_len);
}

// Polls every slot once; `published(i, sample)` hears of each sample newly published to a
// slot below the file count (whose loaded flag is then set). Returns the loaded files
// among the first file_count. Main thread.
template <size_t N, typename Published>
size_t poll(Files<N>& files, Published published) {
    const uint64_t count = files.file_count.load(std::memory_order_relaxed);
    size_t k = 0;
    for (size_t i = 0; i < N; ++i) {
        if (assets::Sample* sample = files.slots[i].poll(); sample && i < count) {
            files.loaded[i] = true;
            published(i, sample);
        }
        if (i < count && files.loaded[i]) ++k;
    }
    return k;
}

// Whether file i has stopped loading without a sample (the store could not decode it, or
// its path did not fit). Main thread, after poll.
template <size_t N>
bool failed(const Files<N>& files, size_t i) {
    return !files.loaded[i] && files.slots[i].pending_id == 0;
}

// The hand-off of every slot at the start of a block. Audio thread.
template <size_t N>
void take(Files<N>& files) {
    for (assets::SampleSlot& slot : files.slots) slot.take();
}

// The current sample of slot `k`, or null. Audio thread.
template <size_t N>
const assets::Sample* current(const Files<N>& files, int64_t k) {
    return k >= 0 && size_t(k) < N ? files.slots[k].current : nullptr;
}

// Releases every slot (queued for the main thread when called on the audio thread).
template <size_t N>
void release(Files<N>& files, bool on_audio_thread) {
    for (assets::SampleSlot& slot : files.slots) slot.deinit(on_audio_thread);
}

}  // namespace graph::nodes::lowercase::folder_slots
