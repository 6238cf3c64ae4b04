#pragma once
// The WAV files of one folder, as the folder players list them: directory entries that
// are regular files (or links to one), named "*.wav" in any case, sorted by their bytes.
#include <dirent.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace assets {

// Whether a directory entry of `dir` is a regular file. `follow_links`: a symbolic link
// counts when its target is a regular file (a link to a FIFO, a device or a folder never
// does, so nothing that would block a reader is handed on).
bool isRegularFile(DIR* dir, const dirent& entry, bool follow_links = false);

inline constexpr size_t wav_name_capacity = 96;  // bytes of a listed name
inline constexpr size_t wav_names_listed = 256;  // names collected at most

struct WavNames {
    std::array<std::array<char, wav_name_capacity>, wav_names_listed> names{};
    std::array<uint8_t, wav_names_listed> lengths{};
    size_t count = 0;

    std::string_view name(size_t i) const { return {names[i].data(), lengths[i]}; }
};

// Lists `folder` (opened read-only as a directory) into `out`: at most 256 names of 4 to
// 96 bytes ending in ".wav" compared case-insensitively, in ascending unsigned byte
// order. None when the folder cannot be opened as a directory. Main thread (it reads the
// file system).
std::optional<size_t> listWavFiles(const char* folder, WavNames& out);

}  // namespace assets
