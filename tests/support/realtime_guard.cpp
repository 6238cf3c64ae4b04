/*
 * Counts the calls a real-time thread should avoid by defining the C and C++ library functions
 * themselves in the test program. Each replacement adds to a thread-local tally while a guard is
 * active on that thread, then does the work through a route that doesn't lead back to a replaced
 * name: an internal glibc symbol, a versioned lookup or a bare system call. RealtimeGuard clears
 * the tally and turns counting on, and stop turns it off and returns the result. Under the address
 * or thread sanitizer only new and delete are counted.
 */
#include "support/realtime_guard.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizers supply their own malloc family, so these builds leave it alone.
#define BRAIDWELL_GUARD_MALLOC 0
#else
#define BRAIDWELL_GUARD_MALLOC 1
#endif
// The sanitizers interpose the lock themselves; there the guard leaves it alone.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define BRAIDWELL_GUARD_LOCKS 0
#else
// This switch covers more than the mutex: the condition waits, sleeps, output and mapping
// replacements are compiled under it too.
#define BRAIDWELL_GUARD_LOCKS 1
#endif

// The C library's own entry points, which the forwarders below call.
extern "C" {
// Calling plain malloc or free from the replacements would come straight back to them and recurse
// without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* pointer);
// The library's lock under its internal name, bound to its version explicitly (the
// name is exported for compatibility only).
int braidwell_real_mutex_lock(pthread_mutex_t* mutex);
// GLIBC_2.2.5 is the base symbol version on x86-64, so this binding ties the build to that
// platform.
__asm__(".symver braidwell_real_mutex_lock, __pthread_mutex_lock@GLIBC_2.2.5");
}

namespace {

// Plain thread-locals in the executable: reading them never allocates.
thread_local bool counting = false;
// One tally per thread means work on other threads goes uncounted. Guards on the same thread share
// it: an inner guard would clear the outer one's counts and end its counting.
thread_local test_support::RealtimeCounts thread_counts;

inline void countWait() {
    if (counting) ++thread_counts.waits;
}
inline void countSleep() {
    if (counting) ++thread_counts.sleeps;
}
inline void countOutput() {
    if (counting) ++thread_counts.output;
}
inline void countMap() {
    if (counting) ++thread_counts.maps;
}

inline void countAllocation() {
    if (counting) ++thread_counts.allocations;
}
// Freeing null does nothing, so it isn't counted.
inline void countFree(void* pointer) {
    if (counting && pointer) ++thread_counts.frees;
}

// Goes past the replaced malloc, so that one new counts as one allocation and not two.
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
    // C11 asked for a size that is a multiple of the alignment, so it is rounded up: 100 bytes at
    // alignment 64 become 128.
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

// A zero-size new must still return a non-null pointer, while malloc(0) may return null and would
// look like a failure here; hence at least one byte. The attempt is counted before it is made, so
// a failing one counts too.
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
// One path serves plain and aligned blocks alike, because memory from memalign and aligned_alloc
// is released by the ordinary free.
void deleteAny(void* pointer) {
    countFree(pointer);
    rawFree(pointer);
}

}  // namespace

// The forms of new and delete are replaced as a set, so a block from any of these goes back to the
// allocator it came from.
void* operator new(size_t size) { return newOrThrow(size); }
void* operator new[](size_t size) { return newOrThrow(size); }
void* operator new(size_t size, std::align_val_t alignment) { return newAlignedOrThrow(size, alignment); }
void* operator new[](size_t size, std::align_val_t alignment) { return newAlignedOrThrow(size, alignment); }
// The nothrow forms hand a failed allocation back as null.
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
// Counts as one allocation whatever it does, even when the block shrinks or stays in place, and
// never as a free.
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
// Uses memalign as well, so the size needn't be a multiple of the alignment.
void* aligned_alloc(size_t alignment, size_t size) {
    countAllocation();
    return __libc_memalign(alignment, size);
}
int posix_memalign(void** out, size_t alignment, size_t size) {
    countAllocation();
    // A power of two shares no bits with the number below it: 16 & 15 is 0, but 48 & 47 is 32, so
    // 48 is refused. Errors come back as the result, and the caller's pointer is left untouched.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return 22;  // EINVAL
    void* pointer = __libc_memalign(alignment, size);
    if (!pointer) return 12;  // ENOMEM
    *out = pointer;
    return 0;
}
}
#endif

#if BRAIDWELL_GUARD_LOCKS
// Counted before the lock is tried, so an uncontended lock counts the same as one that blocks.
extern "C" int pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (counting) ++thread_counts.locks;
    return braidwell_real_mutex_lock(mutex);
}

// The library's own functions behind the forwarders below: system calls where one call
// does the work, the stdio functions under their internal exported names, and the
// condition-variable waits looked up by version (their names are the ones replaced).
extern "C" {
size_t _IO_fwrite(const void* data, size_t size, size_t count, FILE* stream);
int _IO_fputs(const char* text, FILE* stream);
int _IO_puts(const char* text);
int _IO_putc(int c, FILE* stream);
int _IO_fflush(FILE* stream);
// Takes a va_list, so one function can serve all the printf forms below. A flag above 0 turns on
// the C library's extra format checks.
int __vfprintf_chk(FILE* stream, int flag, const char* format, va_list arguments);
}

namespace {
// Finds the definition that comes after this program's own in the search order and keeps it for
// later calls. The version must be one the running library exports; it is named because glibc has
// kept an older pthread_cond_wait with a different condition layout under the same name.
template <typename F>
F realFunction(F& cached, const char* name, const char* version) {
    if (!cached) cached = reinterpret_cast<F>(dlvsym(RTLD_NEXT, name, version));
    return cached;
}
using CondWait = int (*)(pthread_cond_t*, pthread_mutex_t*);
using CondTimedWait = int (*)(pthread_cond_t*, pthread_mutex_t*, const timespec*);
using CondClockWait = int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const timespec*);
CondWait real_cond_wait = nullptr;
CondTimedWait real_cond_timedwait = nullptr;
CondClockWait real_cond_clockwait = nullptr;
}  // namespace

extern "C" {
// The caller holds the mutex as usual; the wait is counted before it blocks, so one that wakes at
// once still counts.
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
    countWait();
    return realFunction(real_cond_wait, "pthread_cond_wait", "GLIBC_2.3.2")(condition, mutex);
}
int pthread_cond_timedwait(pthread_cond_t* condition, pthread_mutex_t* mutex, const timespec* until) {
    countWait();
    return realFunction(real_cond_timedwait, "pthread_cond_timedwait", "GLIBC_2.3.2")(condition, mutex, until);
}
int pthread_cond_clockwait(pthread_cond_t* condition, pthread_mutex_t* mutex, clockid_t clock,
                           const timespec* until) {
    countWait();
    return realFunction(real_cond_clockwait, "pthread_cond_clockwait", "GLIBC_2.34")(condition, mutex, clock, until);
}

// The raw call returns -1 and sets errno on failure, just as nanosleep's callers expect.
int nanosleep(const timespec* request, timespec* remaining) {
    countSleep();
    return int(syscall(SYS_nanosleep, request, remaining));
}
int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remaining) {
    countSleep();
    // This one reports its error as the result, not through errno.
    return syscall(SYS_clock_nanosleep, clock, flags, request, remaining) == 0 ? 0 : errno;
}
int usleep(useconds_t microseconds) {
    countSleep();
    // Nanoseconds must stay below a billion, so whole seconds are split off: 1,500,000
    // microseconds become 1 s and 500,000,000 ns.
    const timespec request{time_t(microseconds / 1000000), long(microseconds % 1000000) * 1000};
    return int(syscall(SYS_nanosleep, &request, nullptr));
}
unsigned int sleep(unsigned int seconds) {
    countSleep();
    timespec request{time_t(seconds), 0};
    timespec remaining{};
    if (syscall(SYS_nanosleep, &request, &remaining) == 0) return 0;
    // When a signal cuts the sleep short, the whole seconds left are returned: 3.5 s remaining
    // gives 3.
    return unsigned(remaining.tv_sec);
}

// Output made through the bare system call skips stdio, so it needs its own count.
ssize_t write(int fd, const void* data, size_t size) {
    countOutput();
    return syscall(SYS_write, fd, data, size);
}
ssize_t writev(int fd, const iovec* parts, int count) {
    countOutput();
    return syscall(SYS_writev, fd, parts, count);
}
ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    countOutput();
    return syscall(SYS_pwrite64, fd, data, size, offset);
}
ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
    countOutput();
    return syscall(SYS_pwrite64, fd, data, size, offset);
}
// Opening a file counts as output whatever the access mode, reading included.
int open(const char* path, int flags, ...) {
    countOutput();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    // AT_FDCWD makes openat resolve a relative path from the current directory, as open does.
    return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
int open64(const char* path, int flags, ...) {
    countOutput();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    return int(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}
// Differs from open in passing on the caller's directory, from which relative paths are resolved.
int openat(int directory, const char* path, int flags, ...) {
    countOutput();
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = mode_t(va_arg(arguments, int));
        va_end(arguments);
    }
    return int(syscall(SYS_openat, directory, path, flags, mode));
}

// Counts one per call, whether the data reaches the file or only the stream's buffer.
size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
    countOutput();
    return _IO_fwrite(data, size, count, stream);
}
int fputs(const char* text, FILE* stream) {
    countOutput();
    return _IO_fputs(text, stream);
}
int puts(const char* text) {
    countOutput();
    return _IO_puts(text);
}
int fputc(int c, FILE* stream) {
    countOutput();
    return _IO_putc(c, stream);
}
int putc(int c, FILE* stream) {
    countOutput();
    return _IO_putc(c, stream);
}
// The C library's header may define putchar and vprintf inline; these take their place
// under the symbols' own names.
int guardedPutchar(int c) __asm__("putchar");
int guardedVprintf(const char* format, va_list arguments) __asm__("vprintf");
int guardedPutchar(int c) {
    countOutput();
    return _IO_putc(c, stdout);
}
int fflush(FILE* stream) {
    if (stream) countOutput();  // fflush(nullptr) at exit flushes every stream
    return _IO_fflush(stream);
}
int vfprintf(FILE* stream, const char* format, va_list arguments) {
    countOutput();
    return __vfprintf_chk(stream, 1, format, arguments);
}
int guardedVprintf(const char* format, va_list arguments) {
    countOutput();
    return __vfprintf_chk(stdout, 1, format, arguments);
}
int fprintf(FILE* stream, const char* format, ...) {
    countOutput();
    // Variable arguments can't be passed on as they are, so they are gathered into a va_list
    // first.
    va_list arguments;
    va_start(arguments, format);
    const int result = __vfprintf_chk(stream, 1, format, arguments);
    va_end(arguments);
    return result;
}
int printf(const char* format, ...) {
    countOutput();
    va_list arguments;
    va_start(arguments, format);
    const int result = __vfprintf_chk(stdout, 1, format, arguments);
    va_end(arguments);
    return result;
}

void* mmap(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    countMap();
    // A failed call returns -1, which as a pointer is MAP_FAILED, the value callers test for.
    return reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}
void* mmap64(void* address, size_t length, int protection, int flags, int fd, off_t offset) {
    countMap();
    return reinterpret_cast<void*>(syscall(SYS_mmap, address, length, protection, flags, fd, offset));
}
// Unmapping adds to the same tally as mapping, so a map and unmap pair counts 2.
int munmap(void* address, size_t length) {
    countMap();
    return int(syscall(SYS_munmap, address, length));
}
}
#endif

namespace test_support {

RealtimeGuard::RealtimeGuard() {
    // Cleared before counting starts, so nothing from an earlier guard on this thread carries
    // over.
    thread_counts = {};
    counting = true;
}

RealtimeGuard::~RealtimeGuard() {
    // A guard already stopped does nothing here, so it can't switch off counting that a later
    // guard has started.
    if (active_) stop();
}

// Must run on the thread that made the guard, since both the flag and the tally belong to the
// calling thread. The counts stay readable until another guard starts there.
RealtimeCounts RealtimeGuard::stop() {
    counting = false;
    active_ = false;
    return thread_counts;
}

// Gives the tally so far without ending the count.
RealtimeCounts RealtimeGuard::counts() const { return thread_counts; }

// Lets a test tell a true zero from a build in which direct malloc calls aren't counted.
bool realtimeGuardCountsMalloc() { return BRAIDWELL_GUARD_MALLOC != 0; }
// Answers for waits, sleeps, output and mappings too, as they share the switch.
bool realtimeGuardCountsLocks() { return BRAIDWELL_GUARD_LOCKS != 0; }

}  // namespace test_support
