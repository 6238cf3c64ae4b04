// Every synthesizer and every filter with each of its modulation inputs driven at audio
// rate (full-scale noise, then a full-scale 3 kHz sine) while it plays: the output stays
// finite and bounded, and once the cable is gone the node plays a new note (a filter its
// input) again. A filter designed frame by frame from a wildly moving cutoff must stay
// stable; a non-finite state must not stay for good.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_tables.h"
#include "graph/signals/note.h"
#include "support/audio_node_harness.h"

namespace {

using graph::NodeType;
using graph::SignalKind;

// A node of `type` with a source cabled into every input; the test writes the sources.
struct ModulatedNode {
    test_support::AudioNodeHarness h{64, 200};
    uint16_t id = 0;
    struct Feed {
        uint8_t input;
        uint16_t source;
        SignalKind kind;
    };
    std::vector<Feed> feeds;

    explicit ModulatedNode(NodeType type) {
        id = h.addReal(type);
        if (id == 0) return;
        const graph::Node& n = h.node(id);
        for (uint8_t i = 0; i < n.inputs.size(); ++i) {
            const SignalKind kind = n.inputs[i].signalKind();
            switch (kind) {
                case SignalKind::Note:
                case SignalKind::Audio:
                case SignalKind::Control:
                case SignalKind::Integer:
                case SignalKind::Gate: break;
                default: continue;  // list inputs: not a modulation input of these types
            }
            const uint16_t src = h.source(kind);
            h.connect(src, 0, id, i);
            feeds.push_back({i, src, kind});
        }
    }
    const Feed* feed(SignalKind kind) const {
        for (const Feed& f : feeds)
            if (f.kind == kind) return &f;
        return nullptr;
    }
    graph::pools::SignalDataPool& pool() { return h.graph.pool(); }
    uint64_t bufferOf(uint16_t source) { return h.node(source).outputs[0].buffer_index; }
    void clearNotes() {
        if (const Feed* f = feed(SignalKind::Note)) pool().note(bufferOf(f->source)).count = 0;
    }
    void note(uint8_t kind, uint8_t pitch) {
        if (const Feed* f = feed(SignalKind::Note))
            pool().note(bufferOf(f->source)).push({.frame = 0, .kind = kind, .pitch = pitch, .velocity = 110});
    }
    void disconnect(const Feed& f) { ASSERT_TRUE(h.graph.disconnectPorts(f.source, 0, id, f.input).has_value()); }
};

enum class Drive { noise, sine };

struct Level {
    bool finite = true;
    float peak = 0;
    double sum_squares = 0;
    uint64_t count = 0;
    double rms() const { return count ? std::sqrt(sum_squares / double(count)) : 0.0; }
};

class Driver {
public:
    explicit Driver(ModulatedNode& m) : m_(m) {}

    // One block: every modulated input of `driven` (all of them when empty) takes the
    // drive, the others 0; audio inputs carry a steady tone. Returns the output level.
    Level block(Drive drive, const std::vector<uint8_t>& driven) {
        const uint64_t frames = graph::blockLength();
        const float rate = graph::sampleRate();
        for (const ModulatedNode::Feed& f : m_.feeds) {
            if (f.kind == SignalKind::Note) continue;
            const uint64_t b = m_.bufferOf(f.source);
            const bool on = f.kind != SignalKind::Audio &&
                            (driven.empty() || std::find(driven.begin(), driven.end(), f.input) != driven.end());
            for (uint64_t i = 0; i < frames; ++i) {
                const double t = double(frame_ + i) / rate;
                float v = 0;
                if (f.kind == SignalKind::Audio) {
                    v = 0.5f * float(std::sin(2 * M_PI * 220.0 * t)) + 0.2f * noise_(rng_);
                } else if (on) {
                    v = drive == Drive::noise ? noise_(rng_) : float(std::sin(2 * M_PI * 3000.0 * t));
                }
                switch (f.kind) {
                    case SignalKind::Audio: {
                        const graph::AudioBuffer a = m_.pool().audio(b);
                        a.left[i] = v;
                        a.right[i] = v;
                        break;
                    }
                    case SignalKind::Control: m_.pool().control(b)[i] = v; break;
                    case SignalKind::Integer: m_.pool().integer(b)[i] = int16_t(std::lround(v)); break;
                    case SignalKind::Gate: m_.pool().gate(b)[i] = v > 0 ? 1 : 0; break;
                    default: break;
                }
            }
        }
        m_.h.process(m_.id);
        m_.clearNotes();
        frame_ += frames;
        Level level;
        const graph::Node& n = m_.h.node(m_.id);
        for (const graph::Port& out : n.outputs) {
            if (out.signalKind() != SignalKind::Audio) continue;
            const graph::AudioBuffer a = m_.pool().audio(out.buffer_index);
            for (uint64_t i = 0; i < frames; ++i) {
                for (float x : {a.left[i], a.right[i]}) {
                    if (!std::isfinite(x)) level.finite = false;
                    level.peak = std::max(level.peak, std::abs(x));
                    level.sum_squares += double(x) * double(x);
                    ++level.count;
                }
            }
        }
        return level;
    }

private:
    ModulatedNode& m_;
    std::mt19937 rng_{12345};
    std::uniform_real_distribution<float> noise_{-1.0f, 1.0f};
    uint64_t frame_ = 0;
};

// Types under test: the instruments and the filters.
std::vector<NodeType> typesUnderTest() {
    std::vector<NodeType> types;
    const graph::NodeTables& tables = graph::nodeTables();
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        if (!tables.defined[t]) continue;
        const uint64_t flags = tables.defs[t].flags;
        if ((flags & (graph::node_flags::Instrument | graph::node_flags::Filter)) != 0) types.push_back(NodeType(t));
    }
    return types;
}

// Far above anything a patch at these settings plays, far below a blown-up filter.
constexpr float output_bound = 64.0f;
constexpr int drive_blocks = 24;

TEST(ModulationStability, EveryModulationInputAtAudioRateGivesABoundedOutputAndTheNodePlaysOnAfterwards) {
    graph::engine_sample_rate.store(44100.0f);
    graph::engine_block_length.store(256);
    const std::vector<NodeType> types = typesUnderTest();
    ASSERT_GE(types.size(), 10u);
    for (const NodeType type : types) {
        const std::string name(graph::nodeTables().defs[graph::toIndex(type)].name);
        ModulatedNode m(type);
        ASSERT_NE(m.id, 0) << name;
        std::vector<uint8_t> mod_inputs;
        for (const ModulatedNode::Feed& f : m.feeds)
            if (f.kind != SignalKind::Note && f.kind != SignalKind::Audio) mod_inputs.push_back(f.input);
        if (mod_inputs.empty()) continue;
        Driver driver(m);
        const bool has_notes = m.feed(SignalKind::Note) != nullptr;
        // What the node plays unmodulated; some (an empty sample player) play nothing.
        const auto play = [&] {
            if (has_notes) m.note(graph::note_on, 69);
            Level level;
            for (int b = 0; b < 16; ++b) {
                const Level l = driver.block(Drive::noise, {255});
                level.finite = level.finite && l.finite;
                level.sum_squares += l.sum_squares;
                level.count += l.count;
            }
            if (has_notes) m.note(graph::note_off, 69);
            for (int b = 0; b < 8; ++b) driver.block(Drive::noise, {255});
            return level;
        };
        const double reference = play().rms();
        float worst = 0;

        // Each input alone, then all of them together.
        std::vector<std::vector<uint8_t>> cases;
        for (uint8_t input : mod_inputs) cases.push_back({input});
        cases.push_back({});
        for (const std::vector<uint8_t>& driven : cases) {
            const std::string which = driven.empty() ? "every input" : "input " + std::to_string(driven[0]);
            for (const Drive drive : {Drive::noise, Drive::sine}) {
                for (uint8_t pitch : {36, 60, 84}) m.note(graph::note_on, pitch);
                float peak = 0;
                bool finite = true;
                for (int b = 0; b < drive_blocks; ++b) {
                    const Level l = driver.block(drive, driven);
                    finite = finite && l.finite;
                    peak = std::max(peak, l.peak);
                }
                const char* drive_name = drive == Drive::noise ? "noise" : "a 3 kHz sine";
                EXPECT_TRUE(finite) << name << ", " << which << " fed " << drive_name;
                EXPECT_LT(peak, output_bound) << name << ", " << which << " fed " << drive_name;
                worst = std::max(worst, peak);
                for (uint8_t pitch : {36, 60, 84}) m.note(graph::note_off, pitch);
                for (int b = 0; b < 8; ++b) driver.block(Drive::noise, {255});  // the notes end; inputs at 0
            }
        }

        // The cables go; a new note (for a filter: its input) sounds and stays finite.
        for (const ModulatedNode::Feed& f : m.feeds)
            if (f.kind != SignalKind::Note && f.kind != SignalKind::Audio) m.disconnect(f);
        const Level after = play();
        std::printf("%-18s peak %.3g under modulation, rms %.3g before and %.3g after\n", name.c_str(), worst,
                    reference, after.rms());
        EXPECT_TRUE(after.finite) << name << " after its modulation cables went";
        if (reference > 1e-4) { EXPECT_GT(after.rms(), 0.5 * reference) << name << " after its modulation cables went"; }
    }
}

}  // namespace
