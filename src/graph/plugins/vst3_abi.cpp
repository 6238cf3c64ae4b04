/*
 * Converts VST3 class ids between 16 raw bytes and hexadecimal text, byte by byte in memory order.
 * Writing gives lowercase while reading takes either case, so text read and written again comes
 * out lowercase.
 */
#include "graph/plugins/vst3_abi.h"

namespace graph::vst3_abi {

namespace {
constexpr char digits[] = "0123456789abcdef";

std::optional<uint8_t> nibble(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'a' && c <= 'f') return uint8_t(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return uint8_t(c - 'A' + 10);
    return std::nullopt;
}
}  // namespace

void tuidToHex(std::span<const uint8_t, 16> class_id, std::span<char, id_length> out) {
    for (size_t i = 0; i < class_id.size(); ++i) {
        // Byte 0xa5 at index 1 becomes 'a' at out[2] and '5' at out[3]; no terminating zero is
        // written.
        out[2 * i] = digits[class_id[i] >> 4];
        out[2 * i + 1] = digits[class_id[i] & 0x0f];
    }
}

std::string tuidToHex(std::span<const uint8_t, 16> class_id) {
    std::array<char, id_length> text{};
    tuidToHex(class_id, text);
    return std::string(text.data(), text.size());
}

std::optional<ClassId> hexToTuid(std::string_view text) {
    if (text.size() != id_length) return std::nullopt;
    ClassId id{};
    for (size_t i = 0; i < id.size(); ++i) {
        const auto high = nibble(text[2 * i]);
        const auto low = nibble(text[2 * i + 1]);
        if (!high || !low) return std::nullopt;
        id[i] = uint8_t(*high << 4 | *low);
    }
    return id;
}

}  // namespace graph::vst3_abi
