#include "support/realtime_guard.h"

#include <pthread.h>

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define BRAIDWELL_GUARD_MALLOC 0
#else
#define BRAIDWELL_GUARD_MALLOC 1
#endif
// The sanitizers interpose the lock themselves; there the guard leaves it alone.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define BRAIDWELL_GUARD_LOCKS 0
#else
#define BRAIDWELL_GUARD_LOCKS 1
#endif

// The C library's own entry points, which the forwarders below call.
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
// The library's lock under its internal name, bound to its version explicitly (the
// name is exported for compatibility only).
int braidwell_real_mutex_lock(pthread_mutex_t* mutex);
__asm__(".symver braidwell_real_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
}

namespace {

// Plain thread-locals in the executable: reading them never allocates.
thread_local bool counting = false;
thread_local test_support::RealtimeCounts thread_counts;

inline void countAllocation() {
    if (counting) ++thread_counts.allocations;
}
inline void countFree(void* pointer) {
    if (counting && pointer) ++thread_counts.frees;
}

void* rawAllocate(size_t size) {
#if BRAIDWELL_GUARD_MALLOC
    return __libc_malloc(size);
#else
    return std::malloc(size);
#endif
}
void* rawAllocateAligned(size_t alignment, size_t size) {
#if BRAIDWELL_GUARD_MALLOC
    return __libc_memalign(alignment, size);
#else
    return std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment);
#endif
}
void rawFree(void* pointer) {
#if BRAIDWELL_GUARD_MALLOC
    __libc_free(pointer);
#else
    std::free(pointer);
#endif
}

void* newOrThrow(size_t size) {
    countAllocation();
    void* pointer = rawAllocate(size ? size : 1);
    if (!pointer) throw std::bad_alloc();
    return pointer;
}
void* newAlignedOrThrow(size_t size, std::align_val_t alignment) {
    countAllocation();
    void* pointer = rawAllocateAligned(size_t(alignment), size ? size : 1);
    if (!pointer) throw std::bad_alloc();
    return pointer;
}
void deleteAny(void* pointer) {
    countFree(pointer);
    rawFree(pointer);
}

}  // namespace

void* operator new(size_t size) { return newOrThrow(size); }
void* operator new[](size_t size) { return newOrThrow(size); }
void* operator new(size_t size, std::align_val_t alignment) { return newAlignedOrThrow(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return newAlignedOrThrow(size, alignment); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return rawAllocate(size ? size : 1);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    countAllocation();
    return rawAllocate(size ? size : 1);
}
void operator delete(void* pointer) noexcept { deleteAny(pointer); }
void operator delete[](void* pointer) noexcept { deleteAny(pointer); }
void operator delete(void* pointer, size_t) noexcept { deleteAny(pointer); }
void operator delete[](void* pointer, size_t) noexcept { deleteAny(pointer); }
void operator delete(void* pointer, std::align_val_t) noexcept { deleteAny(pointer); }
void operator delete[](void* pointer, std::align_val_t) noexcept { deleteAny(pointer); }
void operator delete(void* pointer, size_t, std::align_val_t) noexcept { deleteAny(pointer); }
void operator delete[](void* pointer, size_t, std::align_val_t) noexcept { deleteAny(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { deleteAny(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { deleteAny(pointer); }

#if BRAIDWELL_GUARD_MALLOC
extern "C" {
void* malloc(size_t size) {
    countAllocation();
    return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
    countAllocation();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
    countAllocation();
    return __libc_realloc(pointer, size);
}
void free(void* pointer) {
    countFree(pointer);
    __libc_free(pointer);
}
void* memalign(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    countAllocation();
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return 12;  // ENOMEM
    *out = pointer;
    return 0;
}
}
#endif

#if BRAIDWELL_GUARD_LOCKS
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (counting) ++thread_counts.locks;
    return braidwell_real_mutex_lock(mutex);
}
#endif

namespace test_support {

RealtimeGuard::RealtimeGuard() {
    thread_counts = {};
    counting = true;
}

RealtimeGuard::~RealtimeGuard() {
    if (active_) stop();
}

RealtimeCounts RealtimeGuard::stop() {
    counting = false;
    active_ = false;
    return thread_counts;
}

RealtimeCounts RealtimeGuard::counts() const { return thread_counts; }

bool realtimeGuardCountsMalloc() { return BRAIDWELL_GUARD_MALLOC != 0; }
bool realtimeGuardCountsLocks() { return BRAIDWELL_GUARD_LOCKS != 0; }

}  // namespace test_support
