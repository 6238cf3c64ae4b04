// Every node type of the ambient family runs three minutes of audio at each of seven
// settings: every knob at its low end and at its high end, every saved number stored far
// outside its range (+-1e30, integers at their type's ends) and as NaN, with full-scale
// noise on the signal inputs; and with bursts of NaN, infinities and +-1e30 (a tenth of
// every second) on the signal inputs, and on every input, Mod inputs included, at the
// defaults and with the knobs at their high ends. Every output stays finite, an instrument's audio within
// [-1, 1] and any other output far from running away; the real-time guard sees no allocation, free,
// lock, wait, sleep, output or mapping in any block; and the record the node saves
// afterwards holds only finite numbers. Each type at each setting is a test of its own,
// so the runner spreads them over its jobs.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fmt/core.h>

#include "assets/asset_manager.h"
#include "graph/core/mod_param.h"
#include "graph/core/pools.h"
#include "graph/core/sample_drop.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "gui/nodes/gui_node.h"
#include "support/node_bench.h"
#include "support/realtime_guard.h"
#include "support/sanitizer.h"
#include "support/saved_numbers.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"

namespace {

using graph::Node;
using graph::NodeType;
using graph::SignalKind;
using test_support::NodeBench;
using test_support::SavedNumber;

// Three minutes in the plain build; the sanitizer builds, which look for memory and
// thread faults that the first seconds of each setting reach, run ten seconds.
constexpr double seconds = test_support::renderSeconds(180);

enum class Knobs { defaults, low, high, plus_huge, minus_huge, not_a_number };
enum class Feed { noise, bursts };

struct Setting {
    const char* name;
    Knobs knobs;
    Feed feed;
    bool modulated;  // the Mod inputs cabled and fed too (a stored value then reaches no knob)
};

constexpr Setting settings[] = {
    {"Low", Knobs::low, Feed::noise, false},
    {"High", Knobs::high, Feed::noise, false},
    {"Plus1e30", Knobs::plus_huge, Feed::noise, false},
    {"Minus1e30Bursts", Knobs::minus_huge, Feed::bursts, false},
    {"NaN", Knobs::not_a_number, Feed::noise, false},
    {"Bursts", Knobs::defaults, Feed::bursts, true},
    {"HighBursts", Knobs::high, Feed::bursts, true},
};

// A processor's input is held to +-64 (lc_dsp::largest_input); the most any of them gives
// it is the Compander's 40 dB lift, caught before its detector follows a jump out of
// silence, with 18 dB of output gain: under 1e5. A value beyond runs away.
constexpr float processor_bound = 1e5f;

// The instruments end in the family's soft clip: their audio never leaves [-1, 1].
constexpr NodeType instruments[] = {
    NodeType::VinylSurface, NodeType::HarmonicShimmer,  NodeType::Tectonic,  NodeType::NoiseDesigner,
    NodeType::Birdy,        NodeType::ResonantObjects,  NodeType::RainyDay,  NodeType::CricketField,
    NodeType::FormsOfPaper, NodeType::SleepPad,         NodeType::SamplerReservoir, NodeType::Corpora,
    NodeType::Whisper,      NodeType::HerbarioBells,    NodeType::Tavrin,
};

bool isInstrument(NodeType type) {
    for (const NodeType t : instruments) {
        if (t == type) return true;
    }
    return false;
}

struct Case {
    NodeType type;
    Setting setting;
};

void PrintTo(const Case& c, std::ostream* out) { *out << graph::nodeTypeTagName(c.type) << " " << c.setting.name; }

std::vector<Case> cases() {
    std::vector<Case> out;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!graph::isNodeTypeDefined(type) || (graph::getNodeDef(type).flags & graph::node_flags::Lowercase) == 0) continue;
        for (const Setting& s : settings) out.push_back({type, s});
    }
    return out;
}

// The number of inputs that carry signals; the Mod inputs follow them.
size_t signalInputs(NodeType type) {
    size_t n = 0;
    for (const graph::PortDef& p : graph::getNodeDef(type).ports) n += !p.isOutput();
    return n;
}

char* recordOf(Node& node) {
    return static_cast<char*>(node.state) + graph::nodeDataDesc(node.nodeType()).record_offset;
}

// Every knob of the live record at one end of its range, every switch off or on.
void knobsAtEnd(Node& node, bool high) {
    char* record = recordOf(node);
    for (const SavedNumber& n : test_support::savedNumbers(graph::nodeDataFields(node.nodeType()))) {
        char* p = record + n.param_offset;
        switch (n.role) {
            case graph::param_role::float_param: {
                auto& m = *reinterpret_cast<graph::ModParam*>(p);
                m.value = high ? m.max : m.min;
                break;
            }
            case graph::param_role::int_param: {
                auto& m = *reinterpret_cast<graph::ModIntParam*>(p);
                m.value = high ? m.max : m.min;
                break;
            }
            case graph::param_role::toggle: reinterpret_cast<graph::ModToggle*>(p)->value = high; break;
            default: break;
        }
    }
}

// Every saved number of the node's record stored as `value` through the saved-data path,
// as a file holding it would restore it (integers at their type's ends for +-1e30).
void storeEverywhere(Node& node, double value) {
    graph::NodeData data = graph::nodeDataToUnion(node);
    for (const SavedNumber& n : test_support::savedNumbers(graph::nodeDataFields(node.nodeType()))) {
        test_support::putNumber(data.payload.data(), n, value);
    }
    ASSERT_TRUE(graph::applyNodeData(node, data).has_value());
}

// A folder of two short WAV files dropped on a folder player and loaded (Corpora cuts
// and measures it), so its voices have something to play.
void loadFolder(Node& node, const std::filesystem::path& dir) {
    std::vector<float> samples(22050);
    uint32_t noise = 99;
    for (size_t i = 0; i < samples.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        samples[i] = 0.4f * std::sin(float(i) * 0.05f) + 0.1f * (float(int32_t(noise)) / 2147483648.0f);
    }
    test_support::writeWavFloat(dir / "a.wav", 1, 44100, samples);
    test_support::writeWavFloat(dir / "b.wav", 2, 44100, std::vector<float>(samples.begin(), samples.end()));
    node.onSampleDrop(node, (dir / "a.wav").string(), graph::SampleDropInfo{});
    gui::GUINode gui_node;
    for (int i = 0; i < 200; ++i) {
        assets::asset_manager.waitIdle();
        if (node.refreshGUI) node.refreshGUI(gui_node, node);
    }
}

// One block of a burst: each float input sample in turn NaN, +Inf, -Inf, +1e30, -1e30 or
// left as noise; integers at their ends; gate bytes of every bit pattern.
void fillBurst(graph::SignalDataPool& pool, SignalKind kind, uint64_t index, uint64_t block) {
    static constexpr float values[] = {NAN, INFINITY, -INFINITY, 1e30f, -1e30f};
    for (uint64_t f = 0; f < NodeBench::block; ++f) {
        const uint64_t k = (block * 7 + f) % 6;
        switch (kind) {
            case SignalKind::Audio: {
                const graph::AudioBuffer a = pool.audio(index);
                if (k < 5) a.left[f] = values[k];
                if (k < 5) a.right[f] = values[(k + 2) % 5];
                break;
            }
            case SignalKind::Control:
                if (k < 5) pool.control(index)[f] = values[k];
                break;
            case SignalKind::Integer: pool.integer(index)[f] = k % 2 ? INT16_MAX : INT16_MIN; break;
            case SignalKind::Gate: pool.gate(index)[f] = uint8_t(block * 37 + f * 11); break;
            default: break;
        }
    }
}

// What the blocks did that they must not, found without allocating (the guard is on).
struct Finding {
    bool found = false;
    uint64_t block = 0;
    int output = 0;
    float value = 0;
};

void check(Finding& finding, uint64_t block, int output, const float* samples, float bound) {
    if (finding.found) return;
    for (uint64_t f = 0; f < NodeBench::block; ++f) {
        const float v = samples[f];
        if (!(std::fabs(v) <= bound)) {
            finding = {true, block, output, v};
            return;
        }
    }
}

class AmbientLongRun : public ::testing::TestWithParam<Case> {};

TEST_P(AmbientLongRun, ThreeMinutesStayFiniteAndBoundedWithoutHeapOrLocks) {
    const Case c = GetParam();
    const bool folder_player = c.type == NodeType::SamplerReservoir || c.type == NodeType::Corpora;
    test_support::TempDir dir;
    if (folder_player) {
        ASSERT_TRUE(assets::asset_manager.init().has_value());
    }
    {
        NodeBench bench(NodeBench::rate, 0xa4b1e7u);
        Node node = bench.make(c.type);
        if (folder_player) loadFolder(node, dir.path());
        switch (c.setting.knobs) {
            case Knobs::defaults: break;
            case Knobs::low: knobsAtEnd(node, false); break;
            case Knobs::high: knobsAtEnd(node, true); break;
            case Knobs::plus_huge: storeEverywhere(node, 1e30); break;
            case Knobs::minus_huge: storeEverywhere(node, -1e30); break;
            case Knobs::not_a_number: storeEverywhere(node, NAN); break;
        }
        const size_t cabled = c.setting.modulated ? node.inputs.size() : signalInputs(c.type);
        std::vector<std::pair<SignalKind, uint64_t>> inputs;
        for (uint8_t i = 0; i < cabled && i < node.inputs.size(); ++i) {
            inputs.emplace_back(node.inputs[i].signalKind(), bench.cable(node, i));
        }
        inputs.shrink_to_fit();
        const float audio_bound = isInstrument(c.type) ? 1.0f : processor_bound;
        const uint64_t blocks = uint64_t(seconds * NodeBench::rate) / NodeBench::block;
        const uint64_t second = uint64_t(NodeBench::rate) / NodeBench::block;
        uint32_t noise = 0x2545f491u;
        Finding finding;
        float loudest = 0;  // over the left channels of the audio outputs
        node.process(node);  // the first block lays out what the node sets up once
        test_support::RealtimeGuard guard;
        for (uint64_t b = 0; b < blocks; ++b) {
            const bool burst = c.setting.feed == Feed::bursts && b % second < second / 10;
            for (const auto& [kind, index] : inputs) {
                test_support::fillNoise(bench.pool(), kind, index, noise);
                if (burst) fillBurst(bench.pool(), kind, index, b);
            }
            node.process(node);
            for (size_t o = 0; o < node.outputs.size(); ++o) {
                const graph::Port& port = node.outputs[o];
                if (port.signalKind() == SignalKind::Audio) {
                    const graph::AudioBuffer a = bench.pool().audio(port.buffer_index);
                    check(finding, b, int(o), a.left, audio_bound);
                    check(finding, b, int(o), a.right, audio_bound);
                    for (uint64_t f = 0; f < NodeBench::block; ++f) loudest = std::fmax(loudest, std::fabs(a.left[f]));
                } else if (port.signalKind() == SignalKind::Control) {
                    check(finding, b, int(o), bench.pool().control(port.buffer_index), processor_bound);
                } else if (port.signalKind() == SignalKind::Note) {
                    const uint16_t count = bench.pool().note(port.buffer_index).count;
                    if (count > graph::NoteBuffer::capacity && !finding.found) finding = {true, b, int(o), float(count)};
                }
            }
        }
        const test_support::RealtimeCounts counts = guard.stop();
        EXPECT_FALSE(finding.found) << "output " << finding.output << " reads " << finding.value << " in block "
                                    << finding.block << " (" << double(finding.block) / double(second) << " s)";
        EXPECT_EQ(counts.allocations, 0u);
        EXPECT_EQ(counts.frees, 0u);
        EXPECT_EQ(counts.locks, 0u);
        EXPECT_EQ(counts.blocking(), 0u) << "waits, sleeps, output or mappings";

        const graph::NodeData saved = graph::nodeDataToUnion(node);
        for (const SavedNumber& n : test_support::savedNumbers(graph::nodeDataFields(c.type))) {
            EXPECT_TRUE(std::isfinite(test_support::numberAt(saved.payload.data(), n)))
                << "the record saves a number that is not finite at byte " << n.offset;
        }
        fmt::print("{} {}: loudest {:.3f} over {} s\n", graph::nodeTypeTagName(c.type), c.setting.name, loudest, seconds);
    }
    if (folder_player) {
        assets::asset_manager.waitIdle();
        assets::asset_manager.collectDeferredReleases();
        assets::asset_manager.deinit();
    }
}

INSTANTIATE_TEST_SUITE_P(Types, AmbientLongRun, ::testing::ValuesIn(cases()), [](const auto& info) {
    return fmt::format("{}_{}", graph::nodeTypeTagName(info.param.type), info.param.setting.name);
});

}  // namespace
