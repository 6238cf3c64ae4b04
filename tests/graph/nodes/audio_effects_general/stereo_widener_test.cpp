// The Stereo Widener: the right channel delayed by delay x width, the left untouched.
#include "graph/nodes/audio_effects_general/stereo_widener.h"

#include <gtest/gtest.h>

#include <vector>

#include "graph/nodes/filters/filter_rig.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::audio_effects_general::stereo_widener {
namespace {

using filters::test::Noise;
using filters::test::ScopedSampleRate;
using test_support::AudioNodeHarness;

TEST(StereoWidener, TheRightChannelIsDelayedByDelayTimesWidthAndTheLeftIsUntouched) {
    struct Case {
        float rate, delay_ms, width;
        uint64_t frames;
    };
    const Case cases[] = {
        {48000, 8, 0.7f, 268},     // the defaults: 48000 x 0.0056, truncated
        {44100, 30, 1, 1323},
        {44100, 8, 0, 0},          // width 0 passes both channels unchanged
        {44100, 200, 1, 1323},     // a saved delay beyond the range plays as 30 ms
        {44100, 8, -1, 0},         // a saved negative width as 0
        {384000, 30, 1, 5760},     // beyond the ring at this rate: held at its end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.delay_ms << " ms x " << c.width);
        ScopedSampleRate rate{c.rate};
        AudioNodeHarness h;
        const uint16_t src = h.source();
        const uint16_t node = h.addReal(NodeType::StereoWidener);
        h.connect(src, 0, node, input_in);
        Data& data = h.node(node).data<State>().data;
        data.delay.value = c.delay_ms;
        data.width.value = c.width;
        Noise noise;
        std::vector<float> left, right, out_left, out_right;
        for (int b = 0; b < 30; ++b) {
            const AudioBuffer in = h.audioOut(src);
            for (uint64_t f = 0; f < blockLength(); ++f) {
                left.push_back(in.left[f] = noise.next());
                right.push_back(in.right[f] = noise.next());
            }
            h.process(node);
            const AudioBuffer out = h.audioOut(node);
            out_left.insert(out_left.end(), out.left, out.left + blockLength());
            out_right.insert(out_right.end(), out.right, out.right + blockLength());
        }
        EXPECT_EQ(out_left, left) << "bit for bit";
        for (size_t n = 0; n < right.size(); ++n) {
            ASSERT_EQ(out_right[n], n >= c.frames ? right[n - c.frames] : 0.0f) << "frame " << n;
        }
    }
}

}  // namespace
}  // namespace graph::nodes::audio_effects_general::stereo_widener
