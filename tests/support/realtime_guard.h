#pragma once
// Counts what the audio thread must never do, made by the calling thread while a
// RealtimeGuard is alive: heap allocations and frees, mutex locks, condition-variable
// waits, sleeps, file and console output, and memory mappings.
//
// Linking this file replaces, for the whole test executable, the global operator new
// and delete, the malloc family, pthread_mutex_lock, the condition-variable waits, the
// sleeps, the write calls and the stdio output functions, open, mmap and munmap with
// counting forwarders to the C library. Under AddressSanitizer and ThreadSanitizer the
// sanitizer owns the malloc family and intercepts the rest itself, so only operator new
// and delete are counted there; `realtimeGuardCountsMalloc()` and
// `realtimeGuardCountsLocks()` say what this build sees (the second covers every
// counter but allocations and frees).
#include <cstdint>

namespace test_support {

struct RealtimeCounts {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t locks = 0;
    uint64_t waits = 0;   // condition-variable waits
    uint64_t sleeps = 0;
    uint64_t output = 0;  // writes to files or the console, files opened
    uint64_t maps = 0;    // mmap and munmap

    // Anything beyond allocations, frees and locks: a wait, a sleep, output or a mapping.
    uint64_t blocking() const { return waits + sleeps + output + maps; }
    bool clean() const { return allocations == 0 && frees == 0 && locks == 0 && blocking() == 0; }
    RealtimeCounts& operator+=(const RealtimeCounts& other) {
        allocations += other.allocations;
        frees += other.frees;
        locks += other.locks;
        waits += other.waits;
        sleeps += other.sleeps;
        output += other.output;
        maps += other.maps;
        return *this;
    }
};

// Counting starts at construction and stops at destruction (or at stop()). Guards do
// not nest; other threads are never counted.
class RealtimeGuard {
public:
    RealtimeGuard();
    ~RealtimeGuard();
    RealtimeGuard(const RealtimeGuard&) = delete;
    RealtimeGuard& operator=(const RealtimeGuard&) = delete;

    // Stops counting and returns what was counted.
    RealtimeCounts stop();
    RealtimeCounts counts() const;

private:
    bool active_ = true;
};

bool realtimeGuardCountsMalloc();
bool realtimeGuardCountsLocks();

}  // namespace test_support
