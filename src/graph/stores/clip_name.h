#pragma once
// Display names of clips and tracks: fixed 32-byte buffers that always hold valid UTF-8.
#include <cstddef>
#include <span>
#include <string_view>

namespace graph::clip_name {

// Copies the longest prefix of `text` that fits `out` and ends on a whole UTF-8
// character; an invalid byte becomes '?'. The rest of `out` is zeroed. Returns the length.
size_t fit(std::string_view text, std::span<char> out);

}  // namespace graph::clip_name
