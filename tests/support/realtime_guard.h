#pragma once
// Counts heap allocations, frees and mutex locks made by the calling thread while a
// RealtimeGuard is alive: what the audio thread must never do.
//
// Linking this file replaces, for the whole test executable, the global operator new
// and delete, the malloc family and pthread_mutex_lock with counting forwarders to
// the C library. Under AddressSanitizer and ThreadSanitizer the sanitizer owns the
// malloc family (and, under ThreadSanitizer, the mutex functions), so only operator
// new and delete are counted there; `realtimeGuardCountsMalloc()` and
// `realtimeGuardCountsLocks()` say what this build sees.
#include <cstdint>

namespace test_support {

struct RealtimeCounts {
    uint64_t allocations = 0;
    uint64_t frees = 0;
    uint64_t locks = 0;

    bool clean() const { return allocations == 0 && frees == 0 && locks == 0; }
    RealtimeCounts& operator+=(const RealtimeCounts& other) {
        allocations += other.allocations;
        frees += other.frees;
        locks += other.locks;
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
