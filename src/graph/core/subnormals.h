#pragma once
// Subnormal numbers while blocks render: every thread that runs node processing (the
// audio callback, and whatever renders blocks in tests and benchmarks) does so with
// results flushed to zero and subnormal operands read as zero. Decaying feedback (a comb's
// ring, a delay's repeats, a filter's state) then reaches 0 instead of lingering in the
// subnormal range, where each operation costs many times its usual price, and no node
// hands a subnormal on to the next.
//
// The scope sets the mode and puts the thread's previous mode back when it ends, so
// nesting is harmless and the rest of a thread (a test's own arithmetic) keeps the
// default. Entering and leaving costs a few processor cycles: once per block.
#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace graph {

class FlushSubnormals {
public:
    FlushSubnormals() : saved_(read()) { write(saved_ | flush_bits); }
    ~FlushSubnormals() { write(saved_); }
    FlushSubnormals(const FlushSubnormals&) = delete;
    FlushSubnormals& operator=(const FlushSubnormals&) = delete;

    // Whether the calling thread runs with subnormals flushed now.
    static bool active() { return flush_bits != 0 && (read() & flush_bits) == flush_bits; }

private:
#if defined(__x86_64__) || defined(__i386__)
    // MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    static constexpr uint64_t flush_bits = 0x8040;
    static uint64_t read() { return _mm_getcsr(); }
    static void write(uint64_t mode) { _mm_setcsr(unsigned(mode)); }
#elif defined(__aarch64__)
    // FPCR: flush-to-zero (bit 24), which on this architecture covers operands as well.
    static constexpr uint64_t flush_bits = uint64_t(1) << 24;
    static uint64_t read() {
        uint64_t fpcr;
        asm volatile("mrs %0, fpcr" : "=r"(fpcr));
        return fpcr;
    }
    static void write(uint64_t mode) { asm volatile("msr fpcr, %0" : : "r"(mode)); }
#else
    static constexpr uint64_t flush_bits = 0;
    static uint64_t read() { return 0; }
    static void write(uint64_t) {}
#endif
    uint64_t saved_;
};

}  // namespace graph
