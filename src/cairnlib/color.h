#pragma once
// The colour every drawing operation takes.
#include <cstdint>

namespace cairnlib {

struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;
    friend constexpr bool operator==(const Color&, const Color&) = default;
};

}  // namespace cairnlib
