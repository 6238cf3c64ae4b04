// Properties every envelope type shares: bounded output under random gates and extreme
// settings, and the saved records.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "graph/saved/node_data.h"
#include "graph/registry/node_registry.h"
#include "graph/nodes/envelopes/ad.h"
#include "graph/nodes/envelopes/ad2.h"
#include "graph/nodes/envelopes/adsr.h"
#include "graph/nodes/envelopes/adsr2.h"
#include "graph/nodes/envelopes/ar.h"
#include "graph/nodes/envelopes/vca_adsr.h"
#include "graph/nodes/envelopes/vca_adsr_poly.h"
#include "support/audio_node_harness.h"

namespace graph::nodes::envelopes {
namespace {

using test_support::AudioNodeHarness;
using K = SignalKind;

// Runs the envelope nodes through a test harness and checks what they put out and what they save.
// Most tests follow one path: add a node, set its data directly or through a JSON record, cable
// sources to its inputs, write the source buffers by hand, process a block and read the output
// buffers. Source buffers have to be written before process, and outputs read before the next
// block. The types listed here share the random test; the poly type works on lists of buffers and
// has a test of its own.
constexpr NodeType mono_types[] = {NodeType::ADSR, NodeType::AD, NodeType::ADSR2,
                                   NodeType::AD2,  NodeType::AR, NodeType::VCAADSR};

// Sets every saved parameter of the node to an extreme: either end of its range, 0
// (below the range, as a stray edit could leave it) or a curve just off straight.
void setExtremes(Node& node, std::mt19937& rng) {
    const auto fields = nodeDataFields(node.nodeType());
    // Field offsets count from the saved record, which itself starts record_offset bytes into the
    // node's state.
    std::byte* record = static_cast<std::byte*>(node.state) + nodeDataDesc(node.nodeType()).record_offset;
    for (const json::FieldDesc& f : fields) {
        if (f.kind == json::FieldKind::Param) {
            ModParam& p = *reinterpret_cast<ModParam*>(record + f.offset);
            const float choices[] = {p.min, p.max, 0.0f, 0.005f, p.min + (p.max - p.min) * 0.5f};
            p.value = choices[rng() % 5];
        } else if (f.name == "interpolation_time") {
            // This field is a plain float without a min and max to draw from, so its extremes are
            // spelled out: zero, almost zero and very long.
            const float choices[] = {0.0f, 1e-7f, 10.0f, 0.05f};
            *reinterpret_cast<float*>(record + f.offset) = choices[rng() % 4];
        } else if (f.name == "trigger_mode") {
            *reinterpret_cast<uint32_t*>(record + f.offset) = rng() % 2;
        }
    }
}

TEST(Envelopes, OutputStaysFiniteAndWithinZeroToOneUnderRandomGatesAndExtremes) {
    // The fixed seed makes a failing trial repeatable. One generator serves all types and trials,
    // so adding a type or a draw shifts the values of everything after it.
    std::mt19937 rng(1234);
    std::uniform_real_distribution<float> wild(-3.0f, 3.0f);
    for (NodeType type : mono_types) {
        SCOPED_TRACE(getNodeDisplayName(type));
        for (int trial = 0; trial < 8; ++trial) {
            // A new harness for each trial, so no envelope state carries over from the settings
            // before.
            AudioNodeHarness h;
            const uint16_t id = h.addReal(type);
            setExtremes(h.node(id), rng);
            // A source on every input: gates random, controls wild (Vel included), audio 1.
            std::vector<std::pair<uint16_t, K>> sources;
            for (uint8_t i = 0; i < h.node(id).inputs.size(); ++i) {
                const K kind = h.node(id).inputs[i].signalKind();
                const uint16_t src = h.source(kind);
                h.connect(src, 0, id, i);
                // With a constant input of 1, the audio output of a VCA type equals its gain, so
                // the 0 to 1 bound below holds for audio as well as for control outputs. The
                // buffer is filled once and kept for all 60 blocks.
                if (kind == K::Audio) h.fill(h.audioOut(src), 1.0f, 1.0f);
                sources.push_back({src, kind});
            }
            // Lives outside the block loop so a gate can stay high across blocks. Gate inputs
            // share it: the next one carries on from the level where the last one ended.
            bool gate = false;
            for (int block = 0; block < 60; ++block) {
                for (auto [src, kind] : sources) {
                    const uint64_t buffer = h.node(src).outputs[0].buffer_index;
                    for (uint64_t f = 0; f < blockLength(); ++f) {
                        if (kind == K::Gate) {
                            // One chance in 40 per frame, so a level lasts about 40 frames on
                            // average and edges fall anywhere in a block.
                            if (rng() % 40 == 0) gate = !gate;
                            h.graph.pool().gate(buffer)[f] = gate;
                        } else if (kind == K::Control) {
                            // About one frame in eight is scaled by 127, which takes the value as
                            // far as 381 either way.
                            h.graph.pool().control(buffer)[f] = rng() % 8 == 0 ? 127.0f * wild(rng) : wild(rng);
                        }
                    }
                }
                h.process(id);
                const Node& node = h.node(id);
                for (const Port& out : node.outputs) {
                    const float* v = out.signalKind() == K::Control ? h.graph.pool().control(out.buffer_index)
                                     : out.signalKind() == K::Audio ? h.graph.pool().audio(out.buffer_index).left
                                                                    : nullptr;
                    // Outputs that are neither control nor audio have no float samples to check.
                    if (!v) continue;
                    for (uint64_t f = 0; f < blockLength(); ++f) {
                        ASSERT_TRUE(std::isfinite(v[f]) && v[f] >= 0.0f && v[f] <= 1.0f)
                            << "trial " << trial << " block " << block << " frame " << f << ": " << v[f];
                    }
                }
            }
        }
    }
}

// Feeds one voice by hand-made lists, with attack, decay and release all at zero, and reads that
// voice's own buffer.
TEST(Envelopes, PolyVoicesStayFiniteWithZeroLengthStages) {
    AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::VcaAdsrPoly);
    vca_adsr_poly::Data& data = h.node(id).data<vca_adsr_poly::Data>();
    data.attack_time.value = 0;
    data.decay_time.value = 0;
    data.release_time.value = 0;
    const uint16_t in = h.source(K::AudioList);
    const uint16_t gates = h.source(K::GateList);
    const uint64_t audio = *h.graph.pool().allocateBuffer(K::Audio);
    const uint64_t gate = *h.graph.pool().allocateBuffer(K::Gate);
    h.fill(h.graph.pool().audio(audio), 1.0f, 1.0f);
    ListBuffer& in_list = h.graph.pool().list(h.node(in).outputs[0].buffer_index);
    // Reset first, so that the one element written below is the whole content of the list.
    in_list.reset();
    // A list holds pool indices rather than samples, stored in 16 bits.
    in_list.rows[0].elements[0] = uint16_t(audio);
    in_list.element_count = 1;
    ListBuffer& gate_list = h.graph.pool().list(h.node(gates).outputs[0].buffer_index);
    gate_list.reset();
    gate_list.rows[0].elements[0] = uint16_t(gate);
    gate_list.element_count = 1;
    h.connect(in, 0, id, vca_adsr_poly::input_in);
    h.connect(gates, 0, id, vca_adsr_poly::input_gate);
    // Low for frames 0 to 2, high for 3 to 5, low again from 6: an edge every three frames, so the
    // stages restart many times within the block.
    for (uint64_t f = 0; f < blockLength(); ++f) h.graph.pool().gate(gate)[f] = (f / 3) % 2;
    h.process(id);
    const float* out = h.graph.pool().audio(data.voice_buffers[0]).left;
    // A NaN fails both comparisons, so the range check also catches it.
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_TRUE(out[f] >= 0.0f && out[f] <= 1.0f) << f << ": " << out[f];
}

// The keys of a saved record in written order, after the type's tag.
std::vector<std::string> savedKeys(const std::string& json) {
    std::vector<std::string> keys;
    // Only lowercase letters and underscores match, so a type tag such as "ADSR" is passed over.
    // The colon after the closing quote keeps string values out. A key with a digit or capital
    // would be missed.
    static const std::regex key(R"re("([a-z_]+)":)re");
    for (auto it = std::sregex_iterator(json.begin(), json.end(), key); it != std::sregex_iterator(); ++it) {
        keys.push_back((*it)[1]);
    }
    return keys;
}

TEST(Envelopes, SavedRecordsWriteTheirKeysInOrderWithTheModeAsANumber) {
    using Keys = std::vector<std::string>;
    const Keys adsr_keys = {"attack_time", "decay_time", "sustain_level", "release_time"};
    const Keys curved_keys = {"attack_time",  "decay_time",  "sustain_level", "release_time",      "attack_curve",
                              "decay_curve", "release_curve", "interpolation_time", "trigger_mode"};
    struct Case {
        NodeType type;
        Keys keys;
        const char* mode;  // the mode as written, or nothing
    };
    const Case cases[] = {
        {NodeType::ADSR, {"attack_time", "decay_time", "sustain_level", "release_time", "interpolation_time"}, nullptr},
        {NodeType::AD, {"attack_time", "decay_time"}, nullptr},
        {NodeType::ADSR2, curved_keys, R"("trigger_mode":0)"},
        {NodeType::AD2, {"attack_time", "decay_time", "attack_curve", "decay_curve", "trigger_mode"},
         R"("trigger_mode":1)"},
        {NodeType::AR, {"attack_time", "release_time", "attack_curve", "release_curve", "trigger_mode"},
         R"("trigger_mode":0)"},
        {NodeType::VCAADSR, curved_keys, R"("trigger_mode":0)"},
        {NodeType::VcaAdsrPoly, adsr_keys, nullptr},
    };
    AudioNodeHarness h;
    for (const Case& c : cases) {
        SCOPED_TRACE(getNodeDisplayName(c.type));
        // The node is freshly added, so the record shows its defaults, among them mode 1 for AD2
        // and 0 for the other types with a mode.
        const std::string json = test_support::savedJson(h.node(h.addReal(c.type)));
        // Comparing whole vectors catches a missing or extra key as well as a changed order.
        EXPECT_EQ(savedKeys(json), c.keys) << json;
        if (c.mode) {
            EXPECT_NE(json.find(c.mode), std::string::npos) << json;
        }
    }
}

TEST(Envelopes, RestoredDurationsStayAsSavedAndNothingBecomesNaN) {
    AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::ADSR);
    // Restoring must accept durations of zero and below without clamping them; the blocks played
    // afterwards show that process copes with them.
    ASSERT_TRUE(test_support::restoreJson(
                    h.node(id),
                    R"({"ADSR":{"attack_time":0,"decay_time":0,"release_time":-4,"interpolation_time":-1}})")
                    .has_value());
    const adsr::Data& data = h.node(id).data<adsr::Data>();
    EXPECT_EQ(data.attack_time.value, 0.0f);
    EXPECT_EQ(data.decay_time.value, 0.0f);
    EXPECT_EQ(data.release_time.value, -4.0f);
    EXPECT_EQ(data.interpolation_time, -1.0f);  // kept as saved; a blend below 0 jumps at once
    const uint16_t gate = h.source(K::Gate);
    h.connect(gate, 0, id, adsr::input_gate);
    uint8_t* level = h.graph.pool().gate(h.node(gate).outputs[0].buffer_index);
    for (int block = 0; block < 4; ++block) {
        for (uint64_t f = 0; f < blockLength(); ++f) level[f] = block < 2 ? 1 : 0;  // held, then released
        h.process(id);
        const float* env = h.controlOut(id);
        for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_TRUE(std::isfinite(env[f])) << block << ":" << f;
    }

    const uint16_t vca = h.addReal(NodeType::VCAADSR);
    ASSERT_TRUE(test_support::restoreJson(h.node(vca), R"({"VCAADSR":{"trigger_mode":7,"attack_curve":-9}})").has_value());
    // The stored number stays 7. Bringing it to a playable mode happens while playing, which the
    // next test covers.
    EXPECT_EQ(h.node(vca).data<vca_adsr::Data>().trigger_mode, 7);
    EXPECT_EQ(h.node(vca).data<vca_adsr::Data>().attack_curve.value, -9.0f);
}

TEST(Envelopes, AStoredTriggerModePastTrigPlaysTrigAndBelowGatePlaysGate) {
    // A gate held for one block, shorter than every attack: GATE releases when it falls,
    // TRIG runs its stages regardless; a stored mode outside the two plays as the nearer
    // one.
    struct Case {
        NodeType type;
        int64_t stored, plays_as;
    };
    const Case cases[] = {{NodeType::AR, 7, trigger_mode::trig},      {NodeType::ADSR2, 7, trigger_mode::trig},
                          {NodeType::AD2, 9, trigger_mode::trig},     {NodeType::VCAADSR, 7, trigger_mode::trig},
                          {NodeType::VCAADSR, -3, trigger_mode::gate}};
    auto render = [](NodeType type, int64_t mode) {
        AudioNodeHarness h;
        const uint16_t id = h.addReal(type);
        // Goes through the saved form, as a loaded file would, for example
        // {"VCAADSR":{"trigger_mode":-3}}.
        const std::string record = "{\"" + std::string(nodeTypeTagName(type)) + "\":{\"trigger_mode\":" +
                                   std::to_string(mode) + "}}";
        EXPECT_TRUE(test_support::restoreJson(h.node(id), record).has_value()) << record;
        const bool vca = type == NodeType::VCAADSR;
        const uint16_t gate = h.source(K::Gate);
        // The VCA type takes audio as well, so its gate has a named input; the others take the
        // gate at input 0.
        h.connect(gate, 0, id, vca ? vca_adsr::input_gate : 0);
        if (vca) {
            const uint16_t audio = h.source(K::Audio);
            h.fill(h.audioOut(audio), 1.0f, 1.0f);
            h.connect(audio, 0, id, vca_adsr::input_in);
        }
        const uint8_t env_port = vca ? vca_adsr::output_env : 0;
        // Gives the envelope output a listener, so the port is cabled when process runs.
        h.connect(id, env_port, h.add({K::Control}, {}), 0);
        uint8_t* level = h.graph.pool().gate(h.node(gate).outputs[0].buffer_index);
        std::vector<float> out;
        for (int block = 0; block < 40; ++block) {
            for (uint64_t f = 0; f < blockLength(); ++f) level[f] = block < 1 ? 1 : 0;
            h.process(id);
            const float* v = h.controlOut(id, env_port);
            // Copied out because the next block reuses the buffer and the harness ends with this
            // call.
            out.insert(out.end(), v, v + blockLength());
        }
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << nodeTypeTagName(c.type) << " stored " << c.stored);
        // Exact equality is meant: both renders start from a new node and get the same gate, so
        // the same mode must give the same floats.
        EXPECT_EQ(render(c.type, c.stored), render(c.type, c.plays_as));
        // The opposite mode must sound different, or the equality above would prove nothing. A
        // stored 7 is compared with mode 0, and a stored -3 with mode 1.
        EXPECT_NE(render(c.type, c.stored), render(c.type, c.plays_as == 0 ? 1 : 0));
    }
}

TEST(Envelopes, ZeroLengthStagesNeverProduceNaN) {
    // Values below the range reach process only through a stray edit; a stage of
    // length 0 ends on its first frame and the next one starts from its end.
    AudioNodeHarness h;
    const uint16_t id = h.addReal(NodeType::ADSR);
    adsr::Data& data = h.node(id).data<adsr::Data>();
    data.attack_time.value = 0;
    data.decay_time.value = 0;
    // With no blend time either, the last frame can be compared exactly with the sustain level.
    data.interpolation_time = 0;
    const uint16_t gate = h.source(K::Gate);
    h.connect(gate, 0, id, adsr::input_gate);
    // The gate stays high for the whole block, so the release never starts and the envelope ends
    // in sustain.
    for (uint64_t f = 0; f < blockLength(); ++f) h.graph.pool().gate(h.node(gate).outputs[0].buffer_index)[f] = 1;
    h.process(id);
    const float* env = h.controlOut(id);
    for (uint64_t f = 0; f < blockLength(); ++f) ASSERT_FALSE(std::isnan(env[f])) << f;
    EXPECT_EQ(env[blockLength() - 1], data.sustain_level.value);
}

}  // namespace
}  // namespace graph::nodes::envelopes
