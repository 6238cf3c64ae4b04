/*
 * Checks the eight-channel mixer and the four-channel mini mixer against sums worked out by hand
 * or recomputed in the test. A rig gives each channel its own power of two, so a wrong total shows
 * which channel was lost, added or scaled. One test goes further and compares bits, which fixes
 * the order of the arithmetic inside the mixer. The remaining tests cover fresh values, saving and
 * restoring, and the release of pool memory.
 */
#include "graph/nodes/mixers/mixer.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "support/audio_node_harness.h"

namespace graph::nodes::mixers::mixer {
namespace {

using test_support::AudioNodeHarness;
using test_support::blockIs;

// Channel i (0-based) carries left = 2^i and right = -2^i, so a sum names the channels
// that reached it.
struct MixerRig {
    AudioNodeHarness h;
    uint16_t mixer = 0;

    // Bit i of the mask connects channel i, and a channel left out gets no source at all, which is
    // different from a source playing silence.
    MixerRig(NodeType type, size_t channels, uint32_t connected_mask) {
        mixer = h.addReal(type);
        for (size_t i = 0; i < channels; ++i) {
            if (!(connected_mask & (1u << i))) continue;
            const uint16_t src = h.source();
            // The right side is the negative of the left, so swapped or mixed-up sides change the
            // sign of the result.
            h.fill(h.audioOut(src), float(1u << i), -float(1u << i));
            h.connect(src, 0, mixer, uint8_t(i));
        }
    }
};

TEST(Mixer, MuteSoloBalanceAndMasterLaws) {
    // left = master x sum over playing channels of (b > 0 ? 1 - b : 1) x v x 2^i,
    // right likewise with (b < 0 ? 1 + b : 1); a channel plays when it is connected,
    // not muted, and either nothing is soloed or it is.
    struct Case {
        const char* name;
        // The defaults describe a mixer at unity with all channels connected, so a row names just
        // what differs. Mutes and solos are bit masks with channel 1 in the lowest bit.
        uint32_t connected = 0xFF;
        uint32_t mutes = 0, solos = 0;
        std::array<float, 8> volumes{1, 1, 1, 1, 1, 1, 1, 1};
        std::array<float, 8> pans{};
        float master = 1.0f;
        float left, right;
    };
    // Solos 0b10100 select the channels carrying 4 and 16, hence 20. With all soloed, mutes
    // 0b1000010 remove 2 and 64 from 255, hence 189. Pan +0.5 on channel 2 takes half of its 2
    // from the left, hence 254, while the right keeps its full -255.
    const Case cases[] = {
        {.name = "all channels at unity", .left = 255, .right = -255},
        {.name = "solo on channel 3 silences the rest", .solos = 0b100, .left = 4, .right = -4},
        {.name = "soloed and muted stays silent", .mutes = 0b100, .solos = 0b100, .left = 0, .right = 0},
        {.name = "two solos", .solos = 0b10100, .left = 20, .right = -20},
        {.name = "all soloed: mutes alone decide", .mutes = 0b1000010, .solos = 0xFF, .left = 189, .right = -189},
        {.name = "mute channel 1", .mutes = 0b1, .left = 254, .right = -254},
        {.name = "pan -1 removes the right side only",
         .pans = {-1, 0, 0, 0, 0, 0, 0, 0}, .left = 255, .right = -254},
        {.name = "pan +0.5 halves the left side only",
         .pans = {0, 0.5f, 0, 0, 0, 0, 0, 0}, .left = 254, .right = -255},
        {.name = "volume 0.5 on channel 8",
         .volumes = {1, 1, 1, 1, 1, 1, 1, 0.5f}, .left = 191, .right = -191},
        {.name = "master 0.5", .master = 0.5f, .left = 127.5f, .right = -127.5f},
        {.name = "volume and master at 1.2", .connected = 0b1,
         .volumes = {1.2f, 1, 1, 1, 1, 1, 1, 1}, .master = 1.2f, .left = 1.44f, .right = -1.44f},
        {.name = "unconnected channels are skipped", .connected = 0b11110111, .left = 247, .right = -247},
        {.name = "nothing connected", .connected = 0, .left = 0, .right = 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerRig rig(NodeType::Mixer, mixer_channels, c.connected);
        Data& data = rig.h.node(rig.mixer).data<Data>();
        for (size_t i = 0; i < mixer_channels; ++i) {
            data.volumes[i].value = c.volumes[i];
            data.pans[i].value = c.pans[i];
            data.mutes[i].value = (c.mutes >> i) & 1;
            data.solos[i].value = (c.solos >> i) & 1;
        }
        data.master_volume.value = c.master;
        // The output starts with 7s, so a mixer that added to the block without clearing it, or
        // wrote nothing when no channel plays, would fail.
        rig.h.fill(rig.h.audioOut(rig.mixer), 7.0f, 7.0f);  // stale block
        rig.h.process(rig.mixer);
        EXPECT_TRUE(blockIs(rig.h.audioOut(rig.mixer), c.left, c.right, 1e-4f));
    }
}

TEST(Mixer, SumsInChannelOrderBitForBitWithSpecialValues) {
    // Each frame must be (0 + g0 s0 + g1 s1 + ...) x master in channel order, as clearing
    // the output, adding each channel and scaling would give, down to signed zeros,
    // infinities and NaNs.
    const float inf = std::numeric_limits<float>::infinity();
    // The set holds both signed zeros, values too small for a normal float, infinities of both
    // signs and values so large that small ones vanish beside them. Together they expose a changed
    // order of additions.
    const float specials[] = {-0.0f, 0.0f, 1e-40f, -1e-40f, 3.5f, -2.25f, inf, -inf, 1e30f, -1e30f, 0.1f};
    for (uint32_t connected : {0b11011111u, 0b1u}) {  // all but channel 6; channel 1 alone
        SCOPED_TRACE(connected);
        MixerRig rig(NodeType::Mixer, mixer_channels, connected);
        Data& data = rig.h.node(rig.mixer).data<Data>();
        // Channel 4 has volume 0 but still takes part in the sum, where 0 times infinity gives
        // NaN. Treating zero volume as silence would change the result.
        const float volumes[] = {1.0f, 0.5f, 2.0f, 0.0f, 1.25f, 0.3f, 1.0f, 0.75f};
        const float pans[] = {0.0f, -0.5f, 0.25f, 1.0f, -1.0f, 0.1f, 0.0f, -0.2f};
        for (size_t i = 0; i < mixer_channels; ++i) {
            data.volumes[i].value = volumes[i];
            data.pans[i].value = pans[i];
        }
        // A muted channel must be skipped, not multiplied by 0, because an infinite sample times 0
        // would put NaN into the sum.
        data.mutes[4].value = 1;
        data.master_volume.value = 0.7f;
        Node& mixer = rig.h.node(rig.mixer);
        const uint64_t frames = rig.h.graph.pool().blockLength();
        uint64_t pick = 1;
        for (size_t i = 0; i < mixer_channels; ++i) {
            if (mixer.inputs[i].connection_count == 0) continue;
            // The buffer is reached through the mixer's own input, so the special values replace
            // the constants that the rig filled in.
            const AudioBuffer src = rig.h.graph.pool().audio(mixer.inputs[i].buffer_index);
            for (uint64_t f = 0; f < frames; ++f) {
                // The multiplication wraps in 64 bits, which is well defined for unsigned values,
                // so the sequence is the same on every run. The indices come from high bits, since
                // the low bits of such a generator repeat quickly.
                pick = pick * 6364136223846793005ull + 1442695040888963407ull;
                src.left[f] = specials[(pick >> 33) % std::size(specials)];
                src.right[f] = -specials[(pick >> 40) % std::size(specials)];
            }
        }
        rig.h.process(rig.mixer);
        const AudioBuffer out = rig.h.audioOut(rig.mixer);
        // The guard lasts to the end of this pass of the loop, so the reference sums below run
        // under the same rounding of tiny values as the mixer. Without it, 1e-40 could survive
        // here and not there.
        const FlushSubnormals as_blocks_run;  // the subnormal inputs count as zeros there
        for (uint64_t f = 0; f < frames; ++f) {
            // Starting from +0 matters: +0 plus -0 is +0, so a lone channel playing -0 gives +0.
            // Copying the first channel instead of adding it would leave -0.
            float left = 0.0f, right = 0.0f;
            for (size_t i = 0; i < mixer_channels; ++i) {
                if (mixer.inputs[i].connection_count == 0 || i == 4) continue;
                const AudioBuffer src = rig.h.graph.pool().audio(mixer.inputs[i].buffer_index);
                const float b = pans[i];
                // Pan and volume are multiplied together before the sample. Grouping them
                // otherwise can round differently and change the last bit.
                left += ((b > 0 ? 1.0f - b : 1.0f) * volumes[i]) * src.left[f];
                right += ((b < 0 ? 1.0f + b : 1.0f) * volumes[i]) * src.right[f];
            }
            // The master is applied once to the finished sum, since scaling the channels
            // separately would round at other places.
            left *= 0.7f;
            right *= 0.7f;
            // Bits are compared because == treats +0 and -0 as equal and NaN as different from
            // itself.
            ASSERT_EQ(std::bit_cast<uint32_t>(out.left[f]), std::bit_cast<uint32_t>(left)) << "frame " << f;
            ASSERT_EQ(std::bit_cast<uint32_t>(out.right[f]), std::bit_cast<uint32_t>(right)) << "frame " << f;
        }
    }
}

TEST(MiniMixer, VolumesAndMasterLaws) {
    struct Case {
        const char* name;
        uint32_t connected = 0xF;
        std::array<float, 4> volumes{1, 1, 1, 1};
        float master = 1.0f;
        float left, right;
    };
    // The channels carry 1, 2, 4 and 8, which makes 15 at unity. Input 4 alone at volume 0.8 and
    // master 1.2 gives 8 x 0.8 x 1.2 = 7.68, and leaving out input 3 gives 15 - 4 = 11.
    const Case cases[] = {
        {.name = "fresh node sums at unity", .left = 15, .right = -15},
        {.name = "volume 2 at half", .volumes = {1, 0.5f, 1, 1}, .left = 14, .right = -14},
        {.name = "master 0.5", .master = 0.5f, .left = 7.5f, .right = -7.5f},
        {.name = "master 1.2 with volume 0.8", .connected = 0b1000, .volumes = {1, 1, 1, 0.8f}, .master = 1.2f,
         .left = 7.68f, .right = -7.68f},
        {.name = "unconnected input 3 is skipped", .connected = 0b1011, .left = 11, .right = -11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MixerRig rig(NodeType::MiniMixer, mini_mixer_channels, c.connected);
        MiniData& data = rig.h.node(rig.mixer).data<MiniData>();
        for (size_t i = 0; i < mini_mixer_channels; ++i) {
            // Volumes of 1 are not written, so the unity cases depend on what a fresh node holds
            // and would fail if it started at its reset value.
            if (c.volumes[i] != 1.0f) data.volumes[i].value = c.volumes[i];
        }
        data.master_volume.value = c.master;
        rig.h.process(rig.mixer);
        EXPECT_TRUE(blockIs(rig.h.audioOut(rig.mixer), c.left, c.right, 1e-4f));
    }
}

TEST(MiniMixer, FreshVolumesAreUnityWhileTheirResetValueIs0_8) {
    AudioNodeHarness h;
    const MiniData& data = h.node(h.addReal(NodeType::MiniMixer)).data<MiniData>();
    for (const ModParam& volume : data.volumes) {
        EXPECT_EQ(volume.value, 1.0f);
        // The starting value and the reset value differ on purpose in this check, so setting one
        // from the other would fail it.
        EXPECT_EQ(volume.default_value, 0.8f);
        EXPECT_EQ(volume.max, 1.0f);
    }
    EXPECT_EQ(data.master_volume.value, 1.0f);
    EXPECT_EQ(data.master_volume.max, 1.2f);
}

TEST(Mixer, SavedRecordHoldsSetValuesWithMutesAndSolosAsBooleans) {
    AudioNodeHarness h;
    Node& mixer = h.node(h.addReal(NodeType::Mixer));
    Data& data = mixer.data<Data>();
    data.volumes[1].value = 0.5f;
    data.pans[7].value = -1.0f;
    data.mutes[2].value = 1;
    data.solos[0].value = 1;
    data.master_volume.value = 0.25f;
    const std::string saved = test_support::savedJson(mixer);
    // The whole text is compared, so the order of the fields, the plain 0 and 1 for whole numbers
    // and the true or false for the switches are all part of the format.
    EXPECT_EQ(saved,
              R"({"Mixer":{"volumes":[1,0.5,1,1,1,1,1,1],"pans":[0,0,0,0,0,0,0,-1],)"
              R"("mutes":[false,false,true,false,false,false,false,false],)"
              R"("solos":[true,false,false,false,false,false,false,false],"master_volume":0.25}})");

    Node& fresh = h.node(h.addReal(NodeType::Mixer));
    ASSERT_TRUE(test_support::restoreJson(fresh, saved).has_value());
    // Saving the restored node again compares all fields at once, including those the checks below
    // do not name.
    EXPECT_EQ(test_support::savedJson(fresh), saved);
    const Data& restored = fresh.data<Data>();
    EXPECT_EQ(restored.mutes[2].value, 1);
    // The record carries values without ranges, so the limit has to come from the node that is
    // being restored.
    EXPECT_EQ(restored.volumes[1].max, 1.2f);  // ranges stay the node's own
}

TEST(MiniMixer, SavedRecordHoldsVolumesAndMaster) {
    AudioNodeHarness h;
    Node& mini = h.node(h.addReal(NodeType::MiniMixer));
    EXPECT_EQ(test_support::savedJson(mini), R"({"MiniMixer":{"volumes":[1,1,1,1],"master_volume":1}})");
    // The 4 lies beyond the channel maximum of 1 and must come back unclamped, and a master of 0
    // must be taken as a value and not as missing.
    ASSERT_TRUE(test_support::restoreJson(mini, R"({"MiniMixer":{"volumes":[0.5,1,1,4],"master_volume":0}})"));
    EXPECT_EQ(mini.data<MiniData>().volumes[0].value, 0.5f);
    EXPECT_EQ(mini.data<MiniData>().volumes[3].value, 4.0f);  // kept as saved, beyond its knob
    EXPECT_EQ(mini.data<MiniData>().master_volume.value, 0.0f);
}

TEST(Mixers, AddingAndRemovingLeavesThePoolUnchanged) {
    for (NodeType type : {NodeType::Mixer, NodeType::MiniMixer}) {
        SCOPED_TRACE(int(type));
        test_support::expectAddRemoveLeavesPoolUnchanged(type);
    }
}

}  // namespace
}  // namespace graph::nodes::mixers::mixer
