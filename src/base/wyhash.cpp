#include "base/wyhash.h"

#include <cstring>

namespace wyhash {

namespace {

constexpr uint64_t secret[4] = {0xa0761d6478bd642full, 0xe7037ed1a0b428dbull, 0x8ebc6af09c88c6e3ull,
                                0x589965cc75374cc3ull};

// The 128-bit product of a and b: low half into a, high half into b.
inline void multiply(uint64_t& a, uint64_t& b) {
    const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
    a = static_cast<uint64_t>(product);
    b = static_cast<uint64_t>(product >> 64);
}

inline uint64_t mix(uint64_t a, uint64_t b) {
    multiply(a, b);
    return a ^ b;
}

// Little-endian reads; the program only runs on little-endian machines.
inline uint64_t read8(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}
inline uint64_t read4(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
// One to three bytes: the first, the middle and the last.
inline uint64_t read3(const uint8_t* p, size_t k) {
    return (uint64_t(p[0]) << 16) | (uint64_t(p[k >> 1]) << 8) | p[k - 1];
}

}  // namespace

uint64_t hash(const void* bytes, size_t length, uint64_t seed) {
    static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    const uint8_t* p = static_cast<const uint8_t*>(bytes);
    seed ^= mix(seed ^ secret[0], secret[1]);
    uint64_t a = 0, b = 0;
    if (length <= 16) {
        if (length >= 4) {
            const size_t shift = (length >> 3) << 2;
            a = (read4(p) << 32) | read4(p + shift);
            b = (read4(p + length - 4) << 32) | read4(p + length - 4 - shift);
        } else if (length > 0) {
            a = read3(p, length);
        }
    } else {
        size_t left = length;
        if (left > 48) {
            uint64_t seed1 = seed, seed2 = seed;
            do {
                seed = mix(read8(p) ^ secret[1], read8(p + 8) ^ seed);
                seed1 = mix(read8(p + 16) ^ secret[2], read8(p + 24) ^ seed1);
                seed2 = mix(read8(p + 32) ^ secret[3], read8(p + 40) ^ seed2);
                p += 48;
                left -= 48;
            } while (left > 48);
            seed ^= seed1 ^ seed2;
        }
        while (left > 16) {
            seed = mix(read8(p) ^ secret[1], read8(p + 8) ^ seed);
            left -= 16;
            p += 16;
        }
        // The last 16 bytes of the input, reaching back into bytes already mixed.
        a = read8(p + left - 16);
        b = read8(p + left - 8);
    }
    a ^= secret[1];
    b ^= seed;
    multiply(a, b);
    return mix(a ^ secret[0] ^ length, b ^ secret[1]);
}

}  // namespace wyhash
