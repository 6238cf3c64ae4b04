// What every node of the comb, allpass, crossover, equaliser, delay, widener, chorus
// and flanger family shares: bounded output on full-scale noise over its whole range
// at several engine rates, silence with the state kept while unplugged, modulation
// inputs that work without a window, recovery from a non-finite sample, and the keys
// of its saved record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/audio_effects_general/chorus.h"
#include "graph/nodes/audio_effects_general/delay_synced.h"
#include "graph/nodes/audio_effects_general/flanger.h"
#include "graph/nodes/audio_effects_general/stereo_widener.h"
#include "graph/nodes/filters/filter_rig.h"
#include "graph/nodes/saved_param.h"
#include "support/audio_node_harness.h"

namespace graph::nodes {
namespace {

using filters::test::Noise;
using filters::test::ScopedSampleRate;
using filters::test::SineSource;
using test_support::AudioNodeHarness;

// The shared tests loop over this list, so a type added here also needs its rows in sweep, and a
// case in stateBytes if its state holds more than the saved record.
constexpr NodeType family[] = {
    NodeType::CombFilter, NodeType::AllpassFilter, NodeType::Crossover3,    NodeType::EQ3,    NodeType::EQ8,
    NodeType::Delay,      NodeType::DelaySynced,   NodeType::StereoWidener, NodeType::Chorus, NodeType::Flanger,
};

// The bytes of a node's state that process may touch (besides its long buffers).
size_t stateBytes(NodeType type) {
    using namespace audio_effects_general;
    // The result is both the length of the snapshot and the length of the comparison in the
    // unplugged test. The four types named here wrap their record in a larger State, so the
    // record's size alone would leave the rest of that state unchecked.
    switch (type) {
        case NodeType::DelaySynced: return sizeof(delay_synced::State);
        case NodeType::StereoWidener: return sizeof(stereo_widener::State);
        case NodeType::Chorus: return sizeof(chorus::State);
        case NodeType::Flanger: return sizeof(flanger::State);
        default: return nodeDataDesc(type).size;  // the record is the whole state
    }
}

// One node under test with a source on its input 0. The order of the members matters: h must exist
// before src and node are made from it, and both ids must be set before the constructor body
// connects them.
struct Rig {
    AudioNodeHarness h;
    uint16_t src = h.source();
    uint16_t node;
    explicit Rig(NodeType type) : node(h.addReal(type)) { h.connect(src, 0, node, 0); }
    Node& live() { return h.node(node); }
    // The largest magnitude on any output over `blocks` blocks of `fill`; NaN and Inf count as infinite.
    float run(int blocks, const std::function<void(AudioBuffer)>& fill) {
        // An infinite peak sticks, because std::max of infinity and a later finite sample is still
        // infinity. One bad sample anywhere in the run therefore fails an upper bound checked at
        // the end.
        float peak = 0;
        for (int b = 0; b < blocks; ++b) {
            // The input goes straight into the source's output buffer, and has to be there before
            // process runs the node that reads it.
            fill(h.audioOut(src));
            h.process(node);
            for (size_t p = 0; p < live().outputs.size(); ++p) {
                const AudioBuffer out = h.audioOut(node, uint8_t(p));
                for (uint64_t f = 0; f < blockLength(); ++f) {
                    for (float v : {out.left[f], out.right[f]}) peak = std::isfinite(v) ? std::max(peak, std::abs(v)) : INFINITY;
                }
            }
        }
        return peak;
    }
};

// Settings swept by the noise test: each row sets (key, value) pairs.
using Setting = std::vector<std::pair<std::string_view, float>>;

// Each row is played in turn on the same node, so a row must name every key it depends on: a key
// left out keeps the value of the row before, or the node's default. The nested loops give the
// full product of their values, for example 4 delays by 3 feedbacks, 12 rows, for the comb.
std::vector<Setting> sweep(NodeType type) {
    std::vector<Setting> rows;
    switch (type) {
        case NodeType::CombFilter:
            for (float d : {0.1f, 1.0f, 6.0f, 12.0f})
                for (float g : {0.0f, 0.5f, 0.99f}) rows.push_back({{"delay_ms", d}, {"feedback", g}});
            break;
        case NodeType::AllpassFilter:
            for (float d : {0.1f, 1.0f, 6.0f, 12.0f})
                for (float g : {-0.99f, 0.0f, 0.99f}) rows.push_back({{"delay_ms", d}, {"gain", g}});
            break;
        case NodeType::Crossover3:
        case NodeType::EQ3:
            // The nine pairs include 1000 Hz for both corners, where the middle band has no width.
            for (float f1 : {80.0f, 250.0f, 1000.0f})
                for (float f2 : {1000.0f, 4000.0f, 10000.0f}) {
                    Setting s = {{"low_mid_crossover", f1}, {"mid_high_crossover", f2}};
                    if (type == NodeType::EQ3) s.insert(s.end(), {{"low_gain", 4}, {"mid_gain", 4}, {"high_gain", 4}});
                    rows.push_back(s);
                }
            break;
        case NodeType::Delay:
            for (float t : {0.01f, 0.3f, 5.0f})
                for (float g : {0.0f, 0.99f}) rows.push_back({{"delay_time", t}, {"feedback", g}, {"mix", 1}});
            break;
        case NodeType::DelaySynced:
            for (float g : {0.0f, 0.99f}) rows.push_back({{"feedback", g}, {"mix", 1}});
            break;
        case NodeType::StereoWidener:
            for (float d : {1.0f, 30.0f})
                for (float w : {0.0f, 1.0f}) rows.push_back({{"delay", d}, {"width", w}});
            break;
        case NodeType::Chorus:
            for (float d : {1.0f, 30.0f})
                for (float g : {0.0f, 0.8f})
                    rows.push_back({{"delay", d}, {"feedback", g}, {"depth", 1}, {"rate", 5}, {"mix", 1}});
            break;
        case NodeType::Flanger:
            // The type travels as a float like the other values, since a Setting holds only
            // floats; the noise test turns it back into the enum. This loop variable hides the
            // function's own type parameter.
            for (float type : {0.0f, 1.0f, 2.0f})
                for (float o : {0.1f, 10.0f})
                    for (float g : {-0.95f, 0.95f})
                        rows.push_back({{"flanger_type", type}, {"delay_offset", o}, {"feedback", g}, {"depth", 1},
                                        {"rate", 10}, {"mix", 1}});
            break;
        // The single empty row changes no parameter but still makes the noise test run once for
        // this node.
        default: rows.push_back({}); break;  // EQ8: gains set below
    }
    return rows;
}

TEST(EqDelayEffects, FullScaleNoiseStaysBoundedOverTheRangeAtEveryRate) {
    // 16 kHz puts the highest corners above half the rate.
    for (float fs : {16000.0f, 22050.0f, 44100.0f, 96000.0f}) {
        ScopedSampleRate rate(fs);
        // The division by two is on whole blocks, so the time is rounded down: with 256-frame
        // blocks, 44100 Hz gives 172 / 2 = 86 blocks, or 22016 frames.
        const int blocks = int(fs / float(blockLength())) / 2;  // half a second per setting
        for (NodeType type : family) {
            // The rig is shared by all the rows of one type and is not reset between them. Each
            // setting therefore starts on the ringing and the smoothed values left by the last,
            // which also covers jumps of a parameter while sound is running.
            Rig rig(type);  // made at this rate
            if (type == NodeType::EQ8) {
                // band_gains is one key for an array of eight parameters, so the pointer to the
                // first reaches them all.
                ModParam* gains = test_support::savedParam(rig.live(), "band_gains");
                for (int k = 0; k < 8; ++k) gains[k].value = 2;
            }
            Noise noise;
            float worst = 0;
            for (const Setting& setting : sweep(type)) {
                for (auto [key, value] : setting) {
                    // flanger_type is a plain enum in the record and not a ModParam, so it is
                    // written to the state directly and cannot go through savedParam.
                    if (key == "flanger_type") {
                        rig.live().data<audio_effects_general::flanger::State>().data.flanger_type =
                            audio_effects_general::flanger::FlangerType(value);
                    } else {
                        test_support::savedParam(rig.live(), key)->value = value;
                    }
                }
                const float peak = rig.run(blocks, [&](AudioBuffer in) {
                    for (uint64_t f = 0; f < blockLength(); ++f) {
                        in.left[f] = noise.next();
                        in.right[f] = noise.next();
                    }
                });
                // For scale, comb echoes that decay by 0.99 add up to at most 1 / (1 - 0.99) = 100
                // times a unit input, and noise stays well under that because its echoes do not
                // line up. A NaN or infinity arrives here as an infinite peak and fails too.
                EXPECT_LT(peak, 100.0f) << getNodeDisplayName(type) << " at " << fs << " Hz";
                worst = std::max(worst, peak);
            }
            std::printf("%s at %g Hz: peak %.2f\n", std::string(getNodeDisplayName(type)).c_str(), fs, worst);
        }
    }
}

TEST(EqDelayEffects, UnpluggedInputGivesSilenceAndKeepsTheState) {
    for (NodeType type : family) {
        SCOPED_TRACE(getNodeDisplayName(type));
        Rig rig(type);
        SineSource sine{300};
        // Three blocks of sine fill the histories first, so that a node which cleared its state on
        // losing its input would differ from the snapshot.
        rig.run(3, [&](AudioBuffer in) { sine.fill(in.left, in.right); });
        const size_t size = stateBytes(type);
        std::vector<std::byte> before(size);
        std::memcpy(before.data(), rig.live().state, size);

        ASSERT_TRUE(rig.h.graph.disconnectPorts(rig.src, 0, rig.node, 0).has_value());
        // The outputs are filled with 9 beforehand, so the zeros expected below can only come from
        // the node writing them and not from a buffer that was silent already.
        for (size_t p = 0; p < rig.live().outputs.size(); ++p) rig.h.fill(rig.h.audioOut(rig.node, uint8_t(p)), 9, 9);
        rig.h.process(rig.node);
        for (size_t p = 0; p < rig.live().outputs.size(); ++p) {
            EXPECT_TRUE(test_support::blockIs(rig.h.audioOut(rig.node, uint8_t(p)), 0, 0)) << "output " << p;
        }
        // The comparison is byte by byte, so even one smoothing step or a moved write position
        // during the unplugged block would show.
        EXPECT_EQ(std::memcmp(before.data(), rig.live().state, size), 0);
    }
}

TEST(EqDelayEffects, ModulationInputsWorkWithoutAWindow) {
    // No GUI set-up runs here: each Mod input must still move its parameter, which then
    // shows the value of frame 0.
    for (NodeType type : family) {
        const NodeDef def = getNodeDef(type);
        // Modulation inputs are numbered after the declared inputs, in the order of the parameters
        // that have one. With one declared input, the first such parameter is on port 1 and the
        // next on port 2. Parameters without a modulation input are skipped before the increment,
        // so they use up no number.
        size_t input = 0;
        for (const PortDef& port : def.ports) input += !port.isOutput();
        for (const ParamDef& param : def.params) {
            if (!param.mod_input) continue;
            SCOPED_TRACE(testing::Message() << getNodeDisplayName(type) << " " << param.label);
            // A new rig for each parameter keeps the earlier modulation cables out of the result;
            // only the port number carries on from one to the next.
            Rig rig(type);
            const uint16_t mod = rig.h.source(SignalKind::Control);
            rig.h.connect(mod, 0, rig.node, uint8_t(input++));
            rig.h.fill(rig.h.controlOut(mod), 0.25f);
            ModParam* p = test_support::savedParam(rig.live(), param.key);
            ASSERT_NE(p, nullptr);
            rig.run(1, [](AudioBuffer in) { in.left[0] = in.right[0] = 1.0f; });
            EXPECT_EQ(p->modulated, 1);
            // The expected value comes from the parameter's own effective(), so the test holds for
            // any range or default.
            EXPECT_FLOAT_EQ(p->display, p->effective(0.25f));
        }
    }
}

TEST(EqDelayEffects, ANonFiniteSampleDoesNotStay) {
    // Once the longest pure delay has passed (the widener hands a sample on unchanged),
    // every output is finite and the node still sounds.
    for (float bad : {NAN, INFINITY, -INFINITY}) {
        for (NodeType type : family) {
            SCOPED_TRACE(testing::Message() << getNodeDisplayName(type) << " fed " << bad);
            Rig rig(type);
            SineSource sine{440};
            int block = 0;
            // The bad sample falls in the third block, at frame 7 on the left and frame 9 on the
            // right, which leaves 17 more blocks for it to pass through. The peak of this run is
            // ignored, since the node may hand the sample on.
            rig.run(20, [&](AudioBuffer in) {
                sine.fill(in.left, in.right);
                if (block++ == 2) in.left[7] = in.right[9] = bad;
            });
            // The same sine object carries on, so the signal does not restart. The upper bound
            // catches a non-finite value that stayed in the state, and the lower one a node that
            // recovered only by falling silent.
            const float later = rig.run(4, [&](AudioBuffer in) { sine.fill(in.left, in.right); });
            EXPECT_LT(later, 10.0f);
            EXPECT_GT(later, 0.05f) << "still sounding";
        }
    }
}

TEST(EqDelayEffects, ANewNodeSavesItsKeysInOrder) {
    const std::pair<NodeType, std::vector<std::string>> cases[] = {
        {NodeType::CombFilter, {"delay_ms", "feedback"}},
        {NodeType::AllpassFilter, {"delay_ms", "gain"}},
        {NodeType::Crossover3, {"low_mid_crossover", "mid_high_crossover"}},
        {NodeType::EQ3, {"low_gain", "mid_gain", "high_gain", "low_mid_crossover", "mid_high_crossover"}},
        {NodeType::EQ8, {"band_gains"}},
        {NodeType::Delay, {"delay_time", "feedback", "mix", "sync", "division", "smoothing_factor"}},
        {NodeType::DelaySynced, {"division", "feedback", "mix", "smoothing_factor"}},
        {NodeType::StereoWidener, {"delay", "width"}},
        {NodeType::Chorus, {"rate", "depth", "delay", "feedback", "mix", "stereo_width"}},
        {NodeType::Flanger, {"rate", "depth", "feedback", "delay_offset", "stereo_width", "mix", "flanger_type"}},
    };
    for (const auto& [type, keys] : cases) {
        AudioNodeHarness h;
        const std::string saved = test_support::savedJson(h.node(h.addReal(type)));
        SCOPED_TRACE(saved);
        EXPECT_EQ(saved.find("{\"" + std::string(nodeTypeTagName(type)) + "\":{"), 0u);
        size_t at = 0;
        for (const std::string& key : keys) {
            // Each search starts where the last key was found, so a key that is present but out of
            // order is not found and fails the test.
            const size_t found = saved.find("\"" + key + "\":", at);
            ASSERT_NE(found, std::string::npos) << key;
            at = found;
        }
        // Each key brings one colon and the type's tag one more: the comb's two keys make three.
        // This also requires the eight values of band_gains to be written without colons of their
        // own.
        EXPECT_EQ(std::count(saved.begin(), saved.end(), ':'), std::ptrdiff_t(keys.size() + 1)) << "no other keys";
    }
    // Note values and flanger types are saved by name, the Delay's division as an index.
    AudioNodeHarness h;
    EXPECT_NE(test_support::savedJson(h.node(h.addReal(NodeType::DelaySynced))).find(R"("division":"Quarter")"),
              std::string::npos);
    EXPECT_NE(test_support::savedJson(h.node(h.addReal(NodeType::Flanger))).find(R"("flanger_type":"Classic")"),
              std::string::npos);
    const std::string delay = test_support::savedJson(h.node(h.addReal(NodeType::Delay)));
    // The comma after the 8 is part of the match, so that a longer number beginning with 8 would
    // not pass.
    EXPECT_NE(delay.find(R"("sync":false,"division":8,)"), std::string::npos) << delay;
}

// Division is loaded from its name and flanger_type from a number, each from a record holding just
// that one key. A name that is not known makes the whole restore report failure.
TEST(EqDelayEffects, SavedNamesAndOutOfRangeNumbersLoadIntoTheRecord) {
    AudioNodeHarness h;
    const uint16_t synced = h.addReal(NodeType::DelaySynced);
    ASSERT_TRUE(test_support::restoreJson(h.node(synced), R"({"DelaySynced":{"division":"EighthTriplet"}})"));
    EXPECT_EQ(h.node(synced).data<audio_effects_general::delay_synced::State>().data.division,
              audio_effects_general::delay_synced::Division::EighthTriplet);
    const uint16_t flanger = h.addReal(NodeType::Flanger);
    ASSERT_TRUE(test_support::restoreJson(h.node(flanger), R"({"Flanger":{"flanger_type":2}})"));
    EXPECT_EQ(h.node(flanger).data<audio_effects_general::flanger::State>().data.flanger_type,
              audio_effects_general::flanger::FlangerType::Through_Zero);
    EXPECT_FALSE(test_support::restoreJson(h.node(flanger), R"({"Flanger":{"flanger_type":"Sideways"}})"));
}

}  // namespace
}  // namespace graph::nodes
