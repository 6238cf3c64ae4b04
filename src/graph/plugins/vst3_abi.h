#pragma once
// VST3 class ids as text: 16 bytes as 32 lowercase hexadecimal digits, high nibble first.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace graph::vst3_abi {

inline constexpr size_t id_length = 32;
using ClassId = std::array<uint8_t, 16>;

void tuidToHex(std::span<const uint8_t, 16> class_id, std::span<char, id_length> out);
std::string tuidToHex(std::span<const uint8_t, 16> class_id);
// The class id an id text names: exactly 32 characters, each pair a hexadecimal byte
// (either case); none otherwise.
std::optional<ClassId> hexToTuid(std::string_view text);

}  // namespace graph::vst3_abi
