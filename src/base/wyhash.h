#pragma once
// 64-bit Wyhash, final version 4 with its default secret. The canvas layout's group
// hashes and the autosave's dedupe use it, so its results must never change: the test
// pins the algorithm's published vectors. Any thread.
#include <cstddef>
#include <cstdint>

namespace wyhash {

uint64_t hash(const void* bytes, size_t length, uint64_t seed = 0);

}  // namespace wyhash
