/*
 * Holds the vectorised block routines to the results of plain scalar code. The scale, offset-level
 * and mix tests compute the expected block with a simple loop, run each listed variant on the same
 * input and compare sample by sample, by bits. The input comes from one table of awkward values,
 * rotated so that different values meet in the same frame. The check for a constant block has a
 * table of cases instead, because its answer is a bool. The tests share only constant data, so
 * they can run in any order.
 */
#include "graph/core/block_math.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace graph::block_math {
namespace {

constexpr float inf = std::numeric_limits<float>::infinity();
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float denormal = std::numeric_limits<float>::denorm_min();
// For floats min() is the smallest positive normal value, not the most negative one; 1.0e-38f in
// the table below lies just under it and is therefore a denormal.
constexpr float smallest_normal = std::numeric_limits<float>::min();

// Samples that exercise every special case, repeated to fill any length; the length and
// start offsets below put each of them in vector lanes and in the scalar tail.
const std::vector<float> specials = {
    0.5f,  -0.25f, 0.0f,   -0.0f, 1.0f, -1.0f,           inf,  -inf,  nan,      denormal, -denormal,
    3e38f, -3e38f, 1e-30f, 0.75f, 2.0f, smallest_normal, 0.1f, -0.7f, 1.0e-38f, 123.0f,
};

std::vector<float> signal(size_t length, size_t rotate) {
    std::vector<float> out(length);
    // The table wraps round: with rotate 3 the block starts at -0.0 (entry 3), and frame 18 is
    // back at 0.5 (entry 0 of 21).
    for (size_t i = 0; i < length; ++i) out[i] = specials[(i + rotate) % specials.size()];
    return out;
}

// Equal bits, or both NaN: which NaN comes out of an operation on two NaNs is not part
// of the behaviour.
bool sameSample(float a, float b) {
    // Bits are compared because == would accept 0.0 for -0.0, which hides a lost sign. The NaN
    // test is needed since two NaNs may differ in their bits.
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b);
}

::testing::AssertionResult sameBlock(const std::vector<float>& expected, const float* actual) {
    // The caller must pass at least expected.size() readable samples; an empty block passes
    // without touching the pointer.
    for (size_t i = 0; i < expected.size(); ++i) {
        if (!sameSample(expected[i], actual[i])) {
            return ::testing::AssertionFailure()
                   << "frame " << i << ": expected " << expected[i] << ", got " << actual[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// Block lengths around the 4-, 8- and 16-lane widths, and start offsets that leave the
// arrays unaligned.
constexpr size_t lengths[] = {0, 1, 3, 7, 8, 15, 16, 17, 31, 33, 64, 255, 256, 257, 1000};
constexpr size_t offsets[] = {0, 1, 3};

TEST(BlockMath, TheVariantInUseIsTheWidestTheProcessorRuns) {
    const auto variants = availableVariants();
    // This has to stop the test, since front() and back() are undefined on an empty vector.
    ASSERT_FALSE(variants.empty());
    EXPECT_EQ(std::string(variants.back().name), "baseline");
    std::vector<float> src = signal(40, 0), via_entry(40), via_first(40);
    scale(src.data(), via_entry.data(), 0.3f, 40);
    variants.front().scale(src.data(), via_first.data(), 0.3f, 40);
    EXPECT_TRUE(sameBlock(via_first, via_entry.data()));
}

TEST(BlockMath, ScaleEqualsThePerSampleProductInEveryVariant) {
    const float gains[] = {0.0f, -0.0f, 1.0f, 0.5f, 1.5f, -2.0f, inf, nan, denormal, 1e-20f};
    for (const Variant& v : availableVariants()) {
        for (size_t length : lengths) {
            for (size_t offset : offsets) {
                for (float gain : gains) {
                    SCOPED_TRACE(std::string(v.name) + " length " + std::to_string(length) + " offset " +
                                 std::to_string(offset) + " gain " + std::to_string(gain));
                    // Rotating by the block length gives each length a different special value in
                    // its first lane and in its tail.
                    std::vector<float> src = signal(length + offset, length);
                    // 7.0 marks untouched frames: those before the offset must still hold it after
                    // the call.
                    std::vector<float> dst(length + offset, 7.0f);
                    std::vector<float> expected(length);
                    // Worked out before any call, because the in-place run further down overwrites
                    // src.
                    for (size_t i = 0; i < length; ++i) expected[i] = gain * src[offset + i];
                    v.scale(src.data() + offset, dst.data() + offset, gain, length);
                    EXPECT_TRUE(sameBlock(expected, dst.data() + offset));
                    for (size_t i = 0; i < offset; ++i) EXPECT_EQ(dst[i], 7.0f) << "wrote before the block";
                    // In place.
                    v.scale(src.data() + offset, src.data() + offset, gain, length);
                    EXPECT_TRUE(sameBlock(expected, src.data() + offset));
                }
            }
        }
    }
}

// The control moves the base position, the sum is clamped to 0..1, and that position picks a level
// from low to low + range. With base 0.5, low 0 and range 1.5, a control of 0 gives 0.75 and a
// control of 2 clamps to 1.5.
TEST(BlockMath, OffsetLevelEqualsThePerSampleFormulaInEveryVariant) {
    struct Level {
        float base, low, range;
    };
    const Level levels[] = {
        {0.5f, 0.0f, 1.5f},   // a Gain knob halfway
        {0.0f, -1.0f, 2.0f},  // bipolar range from its bottom
        {1.0f, 0.25f, 0.0f},  // empty range
        {0.3f, 0.0f, 3e38f},  // products near overflow
        {0.7f, -3e38f, 3e38f},
    };
    for (const Variant& v : availableVariants()) {
        for (size_t length : lengths) {
            for (size_t offset : offsets) {
                for (const Level& l : levels) {
                    SCOPED_TRACE(std::string(v.name) + " length " + std::to_string(length) + " offset " +
                                 std::to_string(offset) + " base " + std::to_string(l.base));
                    std::vector<float> src = signal(length + offset, 3);
                    // Controls: the special samples, and a ramp across both clamp edges.
                    std::vector<float> control = signal(length + offset, length + 5);
                    // Every third control is replaced by the ramp, which climbs from -1.5 at index
                    // 0 to about 1.5 at index 999. Only the 1000-frame blocks are long enough for
                    // it to reach the upper clamp edge.
                    for (size_t i = 0; i < control.size(); i += 3) control[i] = -1.5f + 3.0f * float(i) / 1000.0f;
                    std::vector<float> dst(length + offset, 7.0f);
                    std::vector<float> expected(length);
                    for (size_t i = 0; i < length; ++i) {
                        // A NaN control counts as no offset, leaving the base position. std::clamp
                        // would pass the NaN through, as both its comparisons are false. Infinite
                        // controls need no such case: they clamp to 0 or 1.
                        const float c = std::isnan(control[offset + i]) ? 0.0f : control[offset + i];
                        const float e = std::clamp(l.base + c, 0.0f, 1.0f);
                        // The level is rounded before it meets the sample, and a variant must
                        // round alike. The large ranges must overflow alike too: 3e38 * 0.3 is
                        // finite, but times the sample 123 it is infinite.
                        expected[i] = (l.low + l.range * e) * src[offset + i];
                    }
                    v.scale_by_offset_level(src.data() + offset, control.data() + offset, dst.data() + offset, l.base,
                                            l.low, l.range, length);
                    EXPECT_TRUE(sameBlock(expected, dst.data() + offset));
                    v.scale_by_offset_level(src.data() + offset, control.data() + offset, src.data() + offset, l.base,
                                            l.low, l.range, length);
                    EXPECT_TRUE(sameBlock(expected, src.data() + offset));
                }
            }
        }
    }
}

TEST(BlockMath, MixSumsTheSourcesInOrderInEveryVariant) {
    const float gains[] = {0.125f, -0.0f, 1.0f, nan,   3e38f,  -2.0f, denormal, 0.5f,
                           inf,    0.3f,  0.0f, -1.0f, 1e-20f, 7.0f,  -0.7f,    2.0f};
    const float masters[] = {1.0f, 0.5f, -0.0f, inf, nan};
    for (const Variant& v : availableVariants()) {
        for (size_t length : lengths) {
            for (uint32_t count : {0u, 1u, 2u, 5u, 8u, 16u}) {
                for (float master : masters) {
                    SCOPED_TRACE(std::string(v.name) + " length " + std::to_string(length) + " sources " +
                                 std::to_string(count) + " master " + std::to_string(master));
                    std::vector<std::vector<float>> sources;
                    std::vector<const float*> pointers;
                    // The step of 5 starts each source at a different table entry. The spare
                    // sample leaves room for the odd sources, which are read from one sample in.
                    for (uint32_t c = 0; c < count; ++c) sources.push_back(signal(length + 1, 5 * c + 1));
                    for (uint32_t c = 0; c < count; ++c)
                        pointers.push_back(sources[c].data() + c % 2);  // unaligned too
                    std::vector<float> expected(length);
                    for (size_t i = 0; i < length; ++i) {
                        float sum = 0.0f;
                        // Order matters: 3e38 + 3e38 - 3e38 is infinite from left to right but
                        // finite if the last two are added first. Starting from 0.0 also turns a
                        // lone -0.0 product into 0.0.
                        for (uint32_t c = 0; c < count; ++c) sum += gains[c] * pointers[c][i];
                        // The master applies even with no sources, so a plain zero fill is not
                        // enough: 0.0 times -0.0 is -0.0, and 0.0 times infinity is NaN.
                        expected[i] = sum * master;
                    }
                    std::vector<float> dst(length + 1, 7.0f);
                    v.mix(pointers.data(), gains, count, master, dst.data(), length);
                    EXPECT_TRUE(sameBlock(expected, dst.data()));
                    EXPECT_EQ(dst[length], 7.0f) << "wrote past the block";
                }
            }
        }
    }
}

TEST(BlockMath, HoldsOneValueComparesBitsInEveryVariant) {
    struct Case {
        const char* what;
        float first, other;
        bool holds;
    };
    // Comparing with == would fail two of these: it calls 0.0 and -0.0 equal, and a NaN different
    // from itself. The last case fails if denormals are treated as zero.
    const Case cases[] = {
        {"equal values", 0.25f, 0.25f, true},
        {"one value differs", 0.25f, 0.2500001f, false},
        {"zero and minus zero", 0.0f, -0.0f, false},
        {"the same NaN", nan, nan, true},
        {"infinity", inf, inf, true},
        {"a denormal", denormal, 0.0f, false},
    };
    for (const Variant& v : availableVariants()) {
        for (size_t length : lengths) {
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(v.name) + " length " + std::to_string(length) + " " + c.what);
                std::vector<float> samples(length, c.first);
                // Blocks of no frames and of one frame count as holding one value.
                EXPECT_TRUE(v.holds_one_value(samples.data(), length));
                // Shorter blocks have no second sample to change, and length - 1 would wrap round
                // at length 0.
                if (length < 2) continue;
                // The odd sample at the end, in the middle, and right after the first.
                for (size_t at : {length - 1, length / 2, size_t(1)}) {
                    std::vector<float> changed = samples;
                    changed[at] = c.other;
                    EXPECT_EQ(v.holds_one_value(changed.data(), length), c.holds) << "at " << at;
                }
            }
        }
    }
}

}  // namespace
}  // namespace graph::block_math
