/*
 * Copies text into a fixed buffer one UTF-8 character at a time, replacing bytes that form none.
 */
#include "graph/stores/clip_name.h"

#include <cstdint>
#include <cstring>

#include "json/reader.h"

namespace graph::clip_name {

size_t fit(std::string_view text, std::span<char> out) {
    std::memset(out.data(), 0, out.size());
    size_t used = 0;
    for (size_t at = 0; at < text.size();) {
        size_t length = 1;
        const auto lead = uint8_t(text[at]);
        if (lead >= 0xC0) length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        const bool whole = at + length <= text.size() && json::isValidUtf8(text.substr(at, length));
        // A broken sequence gives up one byte only, so a good character right after it is still
        // found.
        if (!whole) length = 1;
        // With 31 of 32 bytes used, a two-byte character ends the copy.
        if (used + length > out.size()) break;
        if (whole) std::memcpy(out.data() + used, text.data() + at, length);
        else out[used] = '?';
        used += length;
        at += length;
    }
    return used;
}

}  // namespace graph::clip_name
