// Every creatable node type, run block by block through the audio callback while the
// real-time guard watches the audio thread: no heap allocation, no free, no mutex lock,
// no wait, sleep, output or memory mapping, no NaN or Inf on any output (NaN and
// infinities on its modulation inputs included), no audio beyond +-64. Every type is
// also made, cabled and removed through the command ring under the guard, and fed noise
// and then a minute of silence, after which none may hand on a subnormal number. Types
// become covered as soon as their family is registered; nothing here names them one by
// one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "assets/asset_manager.h"
#include "graph/core/commands.h"
#include "graph/core/engine_globals.h"
#include "graph/core/mod_param.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_def.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/randomize.h"
#include "graph/nodes/samplers/soundfont_player.h"
#include "graph/nodes/plugin/vst3_node.h"
#include "graph/plugins/vst3_registry.h"
#include "json/fields.h"
#include "json/reader.h"
#include "json/writer.h"
#include "plugins/test_vst3_log.h"
#include "gui/nodes/gui_node.h"
#include "support/realtime_guard.h"
#include "support/render.h"
#include "support/sanitizer.h"
#include "support/sf2_writer.h"
#include "support/temp_dir.h"
#include "graph/services/message_log.h"
#include "support/clap_plugins.h"
#include "support/far_values.h"
#include "support/catalogue_plugins.h"
#include "support/user_plugins.h"
#include "support/wav_fixture.h"

namespace {

using graph::Node;
using graph::NodeType;
using graph::SignalKind;
using test_support::PatchRenderer;
using test_support::RealtimeCounts;
using test_support::RealtimeGuard;

// Types allowed to do on the audio thread what the rest may not, and why.
struct DeclaredException {
    NodeType type;
    bool may_allocate;
    bool may_lock;
    const char* reason;
};
constexpr DeclaredException declared_exceptions[] = {
    // Not an exception to the rules: made only on the main thread (the command ring refuses
    // it), so the ring's sweep leaves it out; its blocks are held to every rule.
    {NodeType::PluginNode, false, false, "a user-plugin node is made only on the main thread"},
    {NodeType::CLAPNode, false, false, "a CLAP node is made only on the main thread"},
    {NodeType::VST3Node, false, false, "a VST3 node is made only on the main thread"},
};

const DeclaredException* exceptionFor(NodeType type) {
    for (const DeclaredException& e : declared_exceptions) {
        if (e.type == type) return &e;
    }
    return nullptr;
}

// A Plugin node runs the test plugin Test Gain, a CLAP node the CLAP Test Gain, a VST3
// node the test module's Gain: loaded into their catalogues for the node about to be made
// (on the main thread, as the program makes them).
struct HostedTestPlugin {
    std::unique_ptr<test_support::TestGainLoaded> user;
    std::unique_ptr<test_support::ClapPluginLoaded> clap;
    std::unique_ptr<test_support::CatalogueFolder> vst3;
};
HostedTestPlugin withTestPlugin(NodeType type, std::string_view clap_variant = "test_clap") {
    HostedTestPlugin plugin;
    if (type == NodeType::PluginNode) {
        plugin.user = std::make_unique<test_support::TestGainLoaded>();
        graph::pending_plugin_index.store(0);
    } else if (type == NodeType::CLAPNode) {
        plugin.clap = std::make_unique<test_support::ClapPluginLoaded>(clap_variant);  // sets the pending index
    } else if (type == NodeType::VST3Node) {
        plugin.vst3 = std::make_unique<test_support::CatalogueFolder>();
        graph::vst3_registry::tryLoadBundle(test_support::cataloguePlugin("test_vst3").string());
        graph::pending_vst3_index.store(
            graph::vst3_registry::findById("a0a1a2a3a4a5a6a7a8a9aaabacadaeaf").value_or(graph::nodes::vst3_node::no_entry));
    }
    return plugin;
}

// The sweeps over every type are split into shards, each its own test (and so its own
// CTest entry with its own time limit): shard k takes every `sweep_shards`-th defined
// type from the k-th on, so families registered side by side spread over all shards and
// no shard grows much faster than another as types are added.
constexpr int sweep_shards = 8;

std::vector<NodeType> typesOfShard(int shard) {
    std::vector<NodeType> types;
    int position = 0;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        if (!graph::isNodeTypeDefined(NodeType(t))) continue;
        if (position++ % sweep_shards == shard) types.push_back(NodeType(t));
    }
    return types;
}

class RealtimeSafetySweep : public ::testing::TestWithParam<int> {};

constexpr int default_blocks = 200;
constexpr int varied_blocks = 200;
constexpr int blocks_per_setting = 20;  // the varied run changes the parameters this often
constexpr float audio_limit = 64.0f;
constexpr size_t source_list_elements = 4;

// --- Test sources --------------------------------------------------------------------
// A source has one output of its kind and writes a moving, in-range signal every block:
// audio a full-scale sine with a DC step, control a sweep over [-1, 1], gates on and off
// within the block, integers over two octaves, notes on and off, lists of four elements
// of those. List element buffers are taken from the pool when the source is made.

// While `special` is set, a control source writes what no control signal should carry
// but a cable can: block after block all NaN, all +Inf, all -Inf, then a block holding
// a stretch of each beside ordinary values.
constexpr float special_values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                    -std::numeric_limits<float>::infinity()};
constexpr uint64_t special_patterns = std::size(special_values) + 1;

// What a source writes: its moving signal, full-scale white noise (audio and control;
// other kinds their moving signal), or silence (zeros, low gates, no notes).
enum class SourceMode : uint8_t { moving, noise, silence };

struct SourceState {
    SignalKind kind = SignalKind::Audio;
    uint64_t elements[source_list_elements] = {};
    uint64_t block = 0;
    bool special = false;
    SourceMode mode = SourceMode::moving;
    uint32_t noise_state = 0x9E3779B9u;
};

// -1 .. 1, uniform (xorshift32).
float nextNoise(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state) / 2147483648.0f - 1.0f;
}

// Writes the mode's signal when it is noise or silence; false for the moving signal.
bool fillQuietOrNoise(graph::pools::SignalDataPool& pool, SignalKind kind, uint64_t index, SourceState& state) {
    if (state.mode == SourceMode::moving) return false;
    const uint64_t n = pool.blockLength();
    const bool noise = state.mode == SourceMode::noise;
    switch (kind) {
        case SignalKind::Audio: {
            const graph::AudioBuffer out = pool.audio(index);
            for (uint64_t f = 0; f < n; ++f) {
                out.left[f] = noise ? nextNoise(state.noise_state) : 0.0f;
                out.right[f] = noise ? nextNoise(state.noise_state) : 0.0f;
            }
            return true;
        }
        case SignalKind::Control: {
            float* out = pool.control(index);
            for (uint64_t f = 0; f < n; ++f) out[f] = noise ? nextNoise(state.noise_state) : 0.0f;
            return true;
        }
        case SignalKind::Gate: std::memset(pool.gate(index), 0, n); return !noise;
        case SignalKind::Integer: std::fill_n(pool.integer(index), n, int16_t(0)); return !noise;
        case SignalKind::Note: pool.note(index).count = 0; return !noise;
        default: return false;
    }
}

void fillSpecial(float* out, uint64_t n, uint64_t block) {
    const uint64_t pattern = block % special_patterns;
    for (uint64_t f = 0; f < n; ++f) {
        const uint64_t stretch = pattern < std::size(special_values) ? pattern : f * special_patterns / n;
        out[f] = stretch < std::size(special_values) ? special_values[stretch] : 0.25f;
    }
}

void fillBase(graph::pools::SignalDataPool& pool, SignalKind kind, uint64_t index, uint64_t block, size_t voice,
              bool special = false) {
    const uint64_t n = pool.blockLength();
    if (special && kind == SignalKind::Control) {
        fillSpecial(pool.control(index), n, block);
        return;
    }
    switch (kind) {
        case SignalKind::Audio: {
            const graph::AudioBuffer out = pool.audio(index);
            for (uint64_t f = 0; f < n; ++f) {
                const double t = double(block * n + f) * (1.0 + double(voice)) * 0.013;
                out.left[f] = float(std::sin(t));
                out.right[f] = float(std::sin(1.3 * t)) * (block % 2 ? 1.0f : -1.0f);
            }
            break;
        }
        case SignalKind::Control: {
            float* out = pool.control(index);
            for (uint64_t f = 0; f < n; ++f) out[f] = float(std::sin(double(block * n + f) * 0.002 * (1.0 + double(voice))));
            break;
        }
        case SignalKind::Gate: {
            uint8_t* out = pool.gate(index);
            for (uint64_t f = 0; f < n; ++f) out[f] = ((f + voice * 16) / 64) % 2;
            break;
        }
        case SignalKind::Integer: {
            int16_t* out = pool.integer(index);
            for (uint64_t f = 0; f < n; ++f) out[f] = int16_t(48 + (block + voice + f / 64) % 24);
            break;
        }
        case SignalKind::Note: {
            graph::NoteBuffer& out = pool.note(index);
            out.count = 0;
            out.dropped = 0;
            const uint8_t pitch = uint8_t(48 + (block + voice) % 24);
            out.push({.frame = 0, .kind = graph::note_on, .pitch = pitch, .velocity = 100, .channel = 0});
            out.push({.frame = uint16_t(n / 2), .kind = graph::note_off, .pitch = pitch, .velocity = 0, .channel = 0});
            break;
        }
        default: break;
    }
}

void sourceProcess(Node& node) {
    SourceState& state = node.data<SourceState>();
    graph::pools::SignalDataPool& pool = *node.pool;
    const uint64_t out = node.outputs[0].buffer_index;
    if (auto base = graph::baseForm(state.kind)) {
        graph::ListBuffer& list = pool.list(out);
        list.reset();
        list.element_count = uint8_t(source_list_elements);
        for (size_t k = 0; k < source_list_elements; ++k) {
            list.rows[0].elements[k] = uint16_t(state.elements[k]);
            if (!fillQuietOrNoise(pool, *base, state.elements[k], state)) {
                fillBase(pool, *base, state.elements[k], state.block, k);
            }
        }
    } else if (!fillQuietOrNoise(pool, state.kind, out, state)) {
        fillBase(pool, state.kind, out, state.block, 0, state.special);
    }
    ++state.block;
}

SignalKind pending_source_kind = SignalKind::Audio;

Result<Node> sourceInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    Node node;
    auto outputs = graph::allocatePorts(arena, 1);
    if (!outputs) return std::unexpected(outputs.error());
    (*outputs)[0].kind = graph::kindByte(pending_source_kind);
    (*outputs)[0].is_output = 1;
    auto state = graph::allocateState<SourceState>(arena);
    if (!state) return std::unexpected(state.error());
    (*state)->kind = pending_source_kind;
    if (auto base = graph::baseForm(pending_source_kind)) {
        for (uint64_t& element : (*state)->elements) {
            auto taken = pool.allocateBuffer(*base);
            if (!taken) return std::unexpected(taken.error());
            element = *taken;
        }
    }
    node.outputs = *outputs;
    node.state = *state;
    node.process = sourceProcess;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(NodeType::Empty);
    return node;
}

uint16_t addSource(PatchRenderer& renderer, SignalKind kind) {
    pending_source_kind = kind;
    return renderer.addWith(NodeType::Empty, sourceInit);
}

struct Feeds {
    std::vector<std::string> unconnected;  // inputs left without a cable
    std::vector<uint16_t> sources;         // the source of each input, 0 when none
};

// Feeds every input of `id` from a source of the input's kind (a generic input takes
// the first kind it accepts).
Feeds connectSources(PatchRenderer& renderer, uint16_t id) {
    Feeds feeds;
    std::vector<std::string>& unconnected = feeds.unconnected;
    const size_t inputs = renderer.node(id).inputs.size();
    for (size_t port = 0; port < inputs; ++port) {
        const SignalKind own = renderer.node(id).inputs[port].signalKind();
        std::vector<SignalKind> kinds;
        if (graph::isBaseKind(own) || graph::isListKind(own)) kinds.push_back(own);
        for (uint8_t k = 2; k < graph::signal_kind_count; ++k) {
            if (SignalKind(k) != own) kinds.push_back(SignalKind(k));
        }
        uint16_t connected = 0;
        for (SignalKind kind : kinds) {
            const uint16_t source = addSource(renderer, kind);
            if (source == 0) break;
            if (renderer.connect(source, 0, id, uint8_t(port))) {
                connected = source;
                break;
            }
            renderer.graph().removeNode(source);
        }
        if (!connected) unconnected.push_back(fmt::format("input {} ({})", port, graph::signalKindName(own)));
        feeds.sources.push_back(connected);
    }
    return feeds;
}

// The inputs that move a float parameter: the modulation inputs of the ModParams of the
// node's data record (arrays and nested records included).
void collectModulationInputs(std::span<const json::FieldDesc> fields, const char* record, std::vector<uint8_t>& out) {
    for (const json::FieldDesc& field : fields) {
        const char* at = record + field.offset;
        const size_t count = field.kind == json::FieldKind::Array ? field.count : 1;
        const json::FieldKind kind = field.kind == json::FieldKind::Array ? field.storage : field.kind;
        for (size_t i = 0; i < count; ++i) {
            const char* element = at + i * field.stride;
            if (kind == json::FieldKind::Record) {
                collectModulationInputs(field.fields, element, out);
            } else if (kind == json::FieldKind::Param && field.role == graph::param_role::float_param) {
                const auto& p = *reinterpret_cast<const graph::ModParam*>(element);
                if (p.has_mod_port) out.push_back(p.mod_port);
            }
        }
    }
}

std::vector<uint8_t> modulationInputs(const Node& node) {
    std::vector<uint8_t> inputs;
    const graph::NodeDataDesc& desc = graph::nodeDataDesc(node.nodeType());
    if (desc.size != 0 && node.state) {
        collectModulationInputs({desc.fields, desc.field_count},
                                static_cast<const char*>(node.state) + desc.record_offset, inputs);
    }
    return inputs;
}

// --- Parameter settings ----------------------------------------------------------------

// Every float and integer parameter to its minimum (`high` false) or maximum, and every
// enumerated setting to a drawn option: the corners the randomiser rarely reaches.
void setExtremes(std::span<const json::FieldDesc> fields, char* record, bool high, graph::RandomizePrng& prng) {
    for (const json::FieldDesc& field : fields) {
        char* at = record + field.offset;
        const size_t count = field.kind == json::FieldKind::Array ? field.count : 1;
        const json::FieldKind kind = field.kind == json::FieldKind::Array ? field.storage : field.kind;
        for (size_t i = 0; i < count; ++i) {
            char* element = at + i * field.stride;
            if (kind == json::FieldKind::Record) {
                setExtremes(field.fields, element, high, prng);
            } else if (kind == json::FieldKind::Param && field.role == graph::param_role::float_param) {
                auto& p = *reinterpret_cast<graph::ModParam*>(element);
                p.value = high ? p.max : p.min;
            } else if (kind == json::FieldKind::Param && field.role == graph::param_role::int_param) {
                auto& p = *reinterpret_cast<graph::ModIntParam*>(element);
                p.value = high ? p.max : p.min;
            } else if (field.kind == json::FieldKind::Enum && !field.names.empty()) {
                const uint32_t option = uint32_t(prng.next64() % field.names.size());
                if (field.storage == json::FieldKind::U8) *reinterpret_cast<uint8_t*>(element) = uint8_t(option);
                else if (field.storage == json::FieldKind::U16) *reinterpret_cast<uint16_t*>(element) = uint16_t(option);
                else *reinterpret_cast<uint32_t*>(element) = option;
            }
        }
    }
}

// Setting s of the varied run: randomised, lowest, randomised, highest, ...
void applySetting(Node& node, int setting, graph::RandomizePrng& prng) {
    const graph::NodeDataDesc& desc = graph::nodeDataDesc(node.nodeType());
    if (desc.size == 0 || !node.state) return;
    if (setting % 2 == 0) {
        graph::randomizeParameters(node, prng);
        return;
    }
    setExtremes({desc.fields, desc.field_count}, static_cast<char*>(node.state) + desc.record_offset, setting % 4 == 3,
                prng);
}

// --- Output checks -----------------------------------------------------------------------

struct OutputFaults {
    uint64_t non_finite = 0;
    uint64_t too_loud = 0;
    std::string first;

    void note(const std::string& where, float value, bool audio) {
        const bool finite = std::isfinite(value);
        const bool loud = audio && finite && std::abs(value) > audio_limit;
        if (finite && !loud) return;
        (finite ? too_loud : non_finite) += 1;
        if (first.empty()) first = fmt::format("{}: {}", where, value);
    }
};

void checkBuffer(const graph::pools::SignalDataPool& pool, SignalKind kind, uint64_t index, const std::string& where,
                 OutputFaults& faults) {
    const uint64_t n = pool.blockLength();
    if (kind == SignalKind::Audio) {
        const graph::AudioBuffer b = pool.audio(index);
        for (uint64_t f = 0; f < n; ++f) {
            faults.note(where + " left", b.left[f], true);
            faults.note(where + " right", b.right[f], true);
        }
    } else if (kind == SignalKind::Control) {
        const float* b = pool.control(index);
        for (uint64_t f = 0; f < n; ++f) faults.note(where, b[f], false);
    }
}

void checkOutputs(const Node& node, int block, OutputFaults& faults) {
    const graph::pools::SignalDataPool& pool = *node.pool;
    for (size_t p = 0; p < node.outputs.size(); ++p) {
        const graph::Port& port = node.outputs[p];
        const SignalKind kind = port.signalKind();
        const std::string where = fmt::format("block {} output {}", block, p);
        if (auto base = graph::baseForm(kind)) {
            const graph::ListBuffer& list = pool.list(port.buffer_index);
            const uint8_t rows = std::clamp<uint8_t>(list.rows_in_use, 1, graph::ListBuffer::max_rows);
            for (uint8_t r = 0; r < rows; ++r) {
                for (uint8_t e = 0; e < std::min(list.element_count, graph::ListBuffer::max_elements); ++e) {
                    checkBuffer(pool, *base, list.rows[r].elements[e], fmt::format("{} element {}", where, e), faults);
                }
            }
        } else {
            checkBuffer(pool, kind, port.buffer_index, where, faults);
        }
    }
}

// --- One node under test -----------------------------------------------------------------

struct NodeRunReport {
    RealtimeCounts counts;
    OutputFaults faults;
    std::vector<std::string> unconnected;
    size_t modulation_inputs = 0;  // fed NaN and infinities in the last stretch
};

constexpr int special_blocks = 12 * int(special_patterns);

// Feeds the node, runs it `default_blocks` with its defaults, then `varied_blocks` while
// its parameters move between drawn and extreme values, then `special_blocks` with its
// defaults while NaN and infinities arrive on its modulation inputs. Only the callback
// itself runs under the guard; settings change between blocks, as the GUI would change
// them.
NodeRunReport exerciseNode(PatchRenderer& renderer, uint16_t id, uint64_t seed) {
    NodeRunReport report;
    const Feeds feeds = connectSources(renderer, id);
    report.unconnected = feeds.unconnected;
    std::vector<float> device(renderer.blockLength() * 2);
    graph::RandomizePrng prng;
    prng.seed(seed);
    renderer.renderBlock(device.data());  // the process order is built here, outside the guard
    for (int block = 0; block < default_blocks + varied_blocks + special_blocks; ++block) {
        if (block >= default_blocks && block < default_blocks + varied_blocks &&
            (block - default_blocks) % blocks_per_setting == 0) {
            applySetting(renderer.node(id), (block - default_blocks) / blocks_per_setting, prng);
        }
        if (block == default_blocks + varied_blocks) {
            Node& node = renderer.node(id);
            EXPECT_TRUE(graph::applyNodeData(node, graph::defaultNodeData(node.nodeType())).has_value());
            for (uint8_t input : modulationInputs(node)) {
                if (input >= feeds.sources.size() || feeds.sources[input] == 0) continue;
                if (node.inputs[input].signalKind() != SignalKind::Control) continue;
                renderer.node(feeds.sources[input]).data<SourceState>().special = true;
                ++report.modulation_inputs;
            }
        }
        {
            RealtimeGuard guard;
            renderer.renderBlock(device.data());
            report.counts += guard.stop();
        }
        checkOutputs(renderer.node(id), block, report.faults);
    }
    return report;
}

test_support::RenderSettings smallGraph() {
    test_support::RenderSettings settings;
    settings.config.max_nodes = 128;
    settings.config.max_audio_buffers = settings.config.max_control_buffers = 600;
    settings.config.max_gate_buffers = settings.config.max_integer_buffers = 600;
    settings.config.max_note_buffers = settings.config.max_list_buffers = 200;
    return settings;
}

std::string describeCounts(const RealtimeCounts& c) {
    return fmt::format("{} allocations, {} frees, {} locks, {} waits, {} sleeps, {} outputs, {} mappings",
                       c.allocations, c.frees, c.locks, c.waits, c.sleeps, c.output, c.maps);
}

std::string describe(NodeType type, const NodeRunReport& r) {
    return fmt::format("{}: {}, {} non-finite, {} beyond +-64{}{}", graph::nodeTypeTagName(type),
                       describeCounts(r.counts), r.faults.non_finite, r.faults.too_loud,
                       r.faults.first.empty() ? "" : "; first: ", r.faults.first);
}

bool countsViolate(NodeType type, const RealtimeCounts& counts) {
    const DeclaredException* allowed = exceptionFor(type);
    const bool may_allocate = allowed && allowed->may_allocate;
    const bool may_lock = allowed && allowed->may_lock;
    return (!may_allocate && (counts.allocations > 0 || counts.frees > 0)) || (!may_lock && counts.locks > 0) ||
           counts.blocking() > 0;
}

bool violates(NodeType type, const NodeRunReport& r) {
    return countsViolate(type, r.counts) || r.faults.non_finite > 0 || r.faults.too_loud > 0;
}

TEST_P(RealtimeSafetySweep, EveryCreatableNodeTypeRunsWithoutHeapLocksOrBadOutput) {
    fmt::print("guard counts operator new/delete{}{}\n", test_support::realtimeGuardCountsMalloc() ? ", malloc family" : "",
               test_support::realtimeGuardCountsLocks() ? ", mutex locks" : "");
    uint32_t covered = 0;
    size_t modulation_inputs = 0;
    std::vector<std::string> refused;
    for (const NodeType type : typesOfShard(GetParam())) {
        const auto t = graph::toIndex(type);
        const auto plugin = withTestPlugin(type);
        PatchRenderer renderer(smallGraph());
        ASSERT_TRUE(renderer.ready());
        const uint16_t id = renderer.graph().reserveNodeId(type);
        ASSERT_NE(id, 0);
        if (auto made = renderer.graph().createNode(id, type); !made) {
            // A registered type may refuse to be made here only because what it needs
            // does not exist yet (plugin hosting); any other refusal is a fault.
            EXPECT_EQ(made.error(), Error::UnsupportedType) << graph::nodeTypeTagName(type);
            refused.push_back(std::string(graph::nodeTypeTagName(type)));
            continue;
        }
        ++covered;
        const NodeRunReport report = exerciseNode(renderer, id, 0x5eed0000u + t);
        modulation_inputs += report.modulation_inputs;
        EXPECT_FALSE(violates(type, report)) << describe(type, report);
        for (const std::string& input : report.unconnected) {
            fmt::print("note: {} {} takes none of the test sources\n", graph::nodeTypeTagName(type), input);
        }
    }
    fmt::print("covered: {} node types, {} modulation inputs fed NaN and infinities\n", covered, modulation_inputs);
    if (!refused.empty()) fmt::print("registered but refused here: {}\n", fmt::join(refused, ", "));
    EXPECT_GT(covered, 0u);
    EXPECT_GT(modulation_inputs, 0u);
}

// A CLAP plugin that logs at every severity from each process call: its lines go through
// the lock-free ring, never the console, from the audio thread.
TEST(RealtimeSafety, ALoggingClapPluginRunsWithoutHeapLocksOrOutput) {
    const auto plugin = withTestPlugin(NodeType::CLAPNode, "tc_log_all");
    PatchRenderer renderer(smallGraph());
    ASSERT_TRUE(renderer.ready());
    const uint16_t id = renderer.graph().reserveNodeId(NodeType::CLAPNode);
    ASSERT_TRUE(renderer.graph().createNode(id, NodeType::CLAPNode));
    const NodeRunReport report = exerciseNode(renderer, id, 0x5eedc1a9u);
    EXPECT_FALSE(violates(NodeType::CLAPNode, report)) << describe(NodeType::CLAPNode, report);
    EXPECT_GT(plugin.clap->global<uint32_t>("test_clap_process_calls"), 0u);
    EXPECT_GT(graph::message_log::drainRing(), 0u);
}

// The sweep's VST3 node is not inert: its blocks reach the test module's processor, held
// to the same rules.
TEST(RealtimeSafety, AVst3NodeRunsItsPluginWithoutHeapLocksOrBadOutput) {
    const auto plugin = withTestPlugin(NodeType::VST3Node);
    void* module = ::dlopen(test_support::cataloguePlugin("test_vst3").c_str(), RTLD_LAZY);  // the one loaded
    ASSERT_NE(module, nullptr);
    const TvLog& log = *static_cast<const TvLog*>(::dlsym(module, "test_vst3_log"));
    const uint32_t blocks_before = log.blocks;
    PatchRenderer renderer(smallGraph());
    ASSERT_TRUE(renderer.ready());
    const uint16_t id = renderer.graph().reserveNodeId(NodeType::VST3Node);
    ASSERT_TRUE(renderer.graph().createNode(id, NodeType::VST3Node));
    const NodeRunReport report = exerciseNode(renderer, id, 0x5eedf3u);
    EXPECT_FALSE(violates(NodeType::VST3Node, report)) << describe(NodeType::VST3Node, report);
    EXPECT_GE(log.blocks - blocks_before, uint32_t(default_blocks));
    ::dlclose(module);
}

// Types that offer a batch process run several nodes in one call; each such type is run
// as a group of nodes, with the varied settings of the single-node test.
TEST(RealtimeSafety, NodesRunTogetherInBatchesWithoutHeapLocksOrBadOutput) {
    uint32_t covered = 0;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!graph::isNodeTypeDefined(type) || !graph::nodeTables().process_batch[t]) continue;
        PatchRenderer renderer(smallGraph());
        ASSERT_TRUE(renderer.ready());
        std::vector<uint16_t> ids;
        for (int k = 0; k < 11; ++k) {
            const uint16_t id = renderer.graph().reserveNodeId(type);
            ASSERT_NE(id, 0);
            ASSERT_TRUE(renderer.graph().createNode(id, type).has_value()) << graph::nodeTypeTagName(type);
            ids.push_back(id);
        }
        std::vector<float> device(renderer.blockLength() * 2);
        graph::RandomizePrng prng;
        prng.seed(0xba7c0000u + t);
        renderer.renderBlock(device.data());  // the plan is built here, outside the guard
        RealtimeCounts counts;
        OutputFaults faults;
        for (int block = 0; block < 100; ++block) {
            if (block % 10 == 9) {
                for (uint16_t id : ids) applySetting(renderer.node(id), block / 10, prng);
            }
            {
                RealtimeGuard guard;
                renderer.renderBlock(device.data());
                counts += guard.stop();
            }
            for (uint16_t id : ids) checkOutputs(renderer.node(id), block, faults);
        }
        ++covered;
        NodeRunReport report;
        report.counts = counts;
        report.faults = faults;
        EXPECT_FALSE(violates(type, report)) << describe(type, report);
    }
    fmt::print("covered: {} node types with a batch process\n", covered);
    EXPECT_GT(covered, 0u);
}

// --- The command drain -----------------------------------------------------------------

// The kind of source whose cable into an input of `kind` makes the drain insert a
// converter, where one exists; otherwise the input's own kind (Audio for generic inputs).
SignalKind sourceKindFor(SignalKind kind) {
    switch (kind) {
        case SignalKind::Control: return SignalKind::Audio;    // Audio to Control
        case SignalKind::Audio: return SignalKind::Control;    // Control to Audio
        case SignalKind::Gate: return SignalKind::Control;     // Control to Gate
        case SignalKind::Integer: return SignalKind::Control;  // Control to Integer
        case SignalKind::Generic: return SignalKind::Audio;
        default: return kind;
    }
}

// Minor page faults taken by the calling thread so far.
long pageFaults() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
}

struct DrainRun {
    RealtimeCounts create, connect, run, remove;
    long run_faults = 0;
    bool takes_sample = false;
    bool sample_loaded = false;
    std::string failure;
};

// One type through the command ring, as the GUI drives it: created, cabled from test
// sources (converters inserted where the kinds differ), run, given a sample when it
// takes one, then removed. Every block runs under the guard; what the main thread does
// (reserving ids, making the test sources, polling samples, draining the responses and
// the deferred frees) runs outside it.
DrainRun exerciseDrain(NodeType type, const std::string& sample_path, const std::string& font_path) {
    DrainRun result;
    graph::CommandRing commands;
    graph::ResponseRing responses;
    test_support::RenderSettings settings = smallGraph();
    settings.commands = &commands;
    settings.responses = &responses;
    PatchRenderer renderer(settings);
    if (!renderer.ready()) {
        result.failure = "the Graph could not be built";
        return result;
    }
    graph::Graph& g = renderer.graph();
    std::vector<float> device(renderer.blockLength() * 2);
    auto guarded = [&](RealtimeCounts& counts, int blocks) {
        for (int b = 0; b < blocks; ++b) {
            RealtimeGuard guard;
            renderer.renderBlock(device.data());
            counts += guard.stop();
        }
    };
    auto drainResponses = [&](graph::ResponseTag tag, uint16_t node, bool& ok) {
        graph::GraphResponse r;
        while (responses.pop(r)) {
            if (r.tag == tag && r.node == node) ok = r.ok != 0;
        }
    };
    for (int b = 0; b < 2; ++b) renderer.renderBlock(device.data());  // the start-up block of silence

    const uint16_t id = g.reserveNodeId(type);
    if (id == 0 || !graph::postGraphCommand(commands, graph::GraphCommand::addNode(graph::toIndex(type), id))) {
        result.failure = "no id or no room in the ring";
        return result;
    }
    guarded(result.create, 1);
    bool added = false;
    drainResponses(graph::ResponseTag::node_added, id, added);
    if (!added) {
        result.failure = "not created";
        return result;
    }

    const size_t inputs = renderer.node(id).inputs.size();
    for (size_t port = 0; port < inputs; ++port) {
        const uint16_t source = addSource(renderer, sourceKindFor(renderer.node(id).inputs[port].signalKind()));
        if (source == 0) break;
        graph::postGraphCommand(commands, graph::GraphCommand::connect(source, 0, id, uint8_t(port)));
    }
    guarded(result.connect, 1);
    bool ignored = false;
    drainResponses(graph::ResponseTag::connected, 0, ignored);

    Node& node = renderer.node(id);
    result.takes_sample = node.onSampleDrop != nullptr;
    const bool takes_font = type == NodeType::SoundFontPlayer;
    if (node.onSampleDrop && !sample_path.empty()) {
        alignas(64) static const std::byte no_drop_details[256] = {};
        node.onSampleDrop(node, takes_font ? font_path : sample_path,
                          *reinterpret_cast<const graph::SampleDropInfo*>(no_drop_details));
        assets::asset_manager.waitIdle();
        gui::GUINode gui_node;
        if (node.refreshGUI) node.refreshGUI(gui_node, node);
        result.sample_loaded =
            takes_font ? !graph::nodes::samplers::soundfont_player::presetOptions(
                             node.data<graph::nodes::samplers::soundfont_player::State>())
                             .empty()
                       : assets::asset_manager.entryCount() > 0;
    }
    guarded(result.run, 4);  // takes the sample, settles the buffers it touches first
    const long faults_before = pageFaults();
    guarded(result.run, 100);
    result.run_faults = pageFaults() - faults_before;

    graph::postGraphCommand(commands, graph::GraphCommand::removeNode(id));
    guarded(result.remove, 1);
    bool removed = false;
    graph::GraphResponse r;
    while (responses.pop(r)) removed |= r.tag == graph::ResponseTag::node_removed && r.node == id;
    if (!removed) result.failure = "no removal answered";
    g.pool().drainLongBufferFrees();
    assets::asset_manager.collectDeferredReleases();
    graph::nodes::samplers::soundfont_synth::collectDeferred();
    return result;
}

TEST_P(RealtimeSafetySweep, CommandRingCreatesCablesAndRemovesEveryTypeWithoutHeapLocksOrWaits) {
    test_support::TempDir dir;
    ASSERT_TRUE(assets::asset_manager.init().has_value());
    std::vector<float> samples(3000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(float(i) * 0.07f);
    test_support::writeWavFloat(dir / "pluck.wav", 1, 44100, samples);
    const std::string sample_path = (dir / "pluck.wav").string();
    const std::string font_path = (dir / "sine.sf2").string();
    test_support::writeSoundFont(font_path, test_support::threePresets());

    uint32_t covered = 0, with_samples = 0;
    for (const NodeType type : typesOfShard(GetParam())) {
        if (exceptionFor(type)) continue;
        const DrainRun run = exerciseDrain(type, sample_path, font_path);
        SCOPED_TRACE(graph::nodeTypeTagName(type));
        if (run.failure == "not created") {
            // Refused here as on the main thread (plugin hosting) is fine; a type made on the
            // main thread must be made through the ring too: whatever its init takes must
            // have been reserved with its id (src/graph/long_buffer_sizes.cpp).
            PatchRenderer main_thread(smallGraph());
            const uint16_t id = main_thread.graph().reserveNodeId(type);
            EXPECT_FALSE(main_thread.graph().createNode(id, type).has_value())
                << "made on the main thread but refused through the command ring";
            continue;
        }
        EXPECT_EQ(run.failure, "");
        ++covered;
        with_samples += run.sample_loaded;
        EXPECT_EQ(run.sample_loaded, run.takes_sample) << "a type that takes a sample did not load the one dropped";
        EXPECT_FALSE(countsViolate(type, run.create)) << "creation: " << describeCounts(run.create);
        EXPECT_FALSE(countsViolate(type, run.connect)) << "cables: " << describeCounts(run.connect);
        EXPECT_FALSE(countsViolate(type, run.run)) << "blocks: " << describeCounts(run.run);
        EXPECT_FALSE(countsViolate(type, run.remove)) << "removal: " << describeCounts(run.remove);
        // Long buffers and arenas are touched when the id is reserved: walking through
        // them takes no page faults on the audio thread. (The sanitizers' shadow memory
        // faults on its own.)
        if (test_support::realtimeGuardCountsLocks()) {
            EXPECT_LT(run.run_faults, 8) << "page faults over 100 blocks";
        }
        assets::asset_manager.waitIdle();
        EXPECT_EQ(assets::asset_manager.entryCount(), 0u) << "the sample outlived its node";
    }
    fmt::print("covered through the command ring: {} node types, {} with a loaded sample\n", covered, with_samples);
    EXPECT_GT(covered, 0u);
    assets::asset_manager.deinit();
}

// The sample players with a file of another rate than the engine's, so that the paths
// that convert between the rates run under the guard too.
TEST(RealtimeSafety, SamplePlayersPlayAFileOfAnotherRateWithoutHeapLocksOrWaits) {
    test_support::TempDir dir;
    ASSERT_TRUE(assets::asset_manager.init().has_value());
    std::vector<float> samples(6000);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * std::sin(float(i) * 0.07f);
    test_support::writeWavFloat(dir / "pluck48.wav", 1, 48000, samples);
    const std::string sample_path = (dir / "pluck48.wav").string();
    for (const NodeType type : {NodeType::Sampler, NodeType::PolySampler, NodeType::DrumRack, NodeType::Granular,
                                NodeType::SpectralFreeze}) {
        SCOPED_TRACE(graph::nodeTypeTagName(type));
        const DrainRun run = exerciseDrain(type, sample_path, "");
        EXPECT_EQ(run.failure, "");
        EXPECT_TRUE(run.sample_loaded);
        EXPECT_FALSE(countsViolate(type, run.run)) << "blocks: " << describeCounts(run.run);
        assets::asset_manager.waitIdle();
    }
    assets::asset_manager.deinit();
}

// --- Subnormal numbers ------------------------------------------------------------------

// Where a subnormal value was seen: block, output port, list element (-1 for a single
// output), channel.
struct SubnormalCount {
    uint64_t found = 0;
    std::string first;
    void check(const float* samples, uint64_t n, int block, size_t port, int element, const char* channel) {
        for (uint64_t f = 0; f < n; ++f) {
            if (std::fpclassify(samples[f]) != FP_SUBNORMAL) continue;
            if (found++ == 0) {
                first = fmt::format("block {} output {} element {} {} frame {}: {}", block, port, element, channel, f,
                                    samples[f]);
            }
        }
    }
};

void countSubnormals(const graph::pools::SignalDataPool& pool, SignalKind kind, uint64_t index, int block,
                     size_t port, int element, SubnormalCount& count) {
    const uint64_t n = pool.blockLength();
    if (kind == SignalKind::Audio) {
        count.check(pool.audio(index).left, n, block, port, element, "left");
        count.check(pool.audio(index).right, n, block, port, element, "right");
    } else if (kind == SignalKind::Control) {
        count.check(pool.control(index), n, block, port, element, "");
    }
}

// Every type that keeps state: its inputs fed 0.5 s of full-scale noise, then 60 s of
// silence (ten under the sanitizers, which look for what the silence's code does, not
// for how long a decay takes), through the audio callback. Decaying state multiplied by
// a factor above one half would stay subnormal for ever without the flush the blocks run
// with; no output may hold a subnormal number at any point of the silence.
TEST_P(RealtimeSafetySweep, NoTypeHandsOnASubnormalNumberInTheMinuteOfSilenceAfterNoise) {
    uint32_t covered = 0;
    for (const NodeType type : typesOfShard(GetParam())) {
        const auto plugin = withTestPlugin(type);
        PatchRenderer renderer(smallGraph());
        ASSERT_TRUE(renderer.ready());
        const uint16_t id = renderer.graph().reserveNodeId(type);
        ASSERT_NE(id, 0);
        if (!renderer.graph().createNode(id, type) || renderer.node(id).state == nullptr) continue;
        ++covered;
        const Feeds feeds = connectSources(renderer, id);
        auto setMode = [&](SourceMode mode) {
            for (uint16_t source : feeds.sources) {
                if (source != 0) renderer.node(source).data<SourceState>().mode = mode;
            }
        };
        const auto blocks = [&](double seconds) { return int(seconds * 44100.0 / double(renderer.blockLength())); };
        std::vector<float> device(renderer.blockLength() * 2);
        setMode(SourceMode::noise);
        for (int b = 0; b < blocks(0.5); ++b) renderer.renderBlock(device.data());
        setMode(SourceMode::silence);
        SubnormalCount count;
        const Node& node = renderer.node(id);
        for (int b = 0; b < blocks(test_support::renderSeconds(60.0)); ++b) {
            renderer.renderBlock(device.data());
            for (size_t p = 0; p < node.outputs.size(); ++p) {
                const graph::Port& port = node.outputs[p];
                const graph::pools::SignalDataPool& pool = renderer.graph().pool();
                if (auto base = graph::baseForm(port.signalKind())) {
                    const graph::ListBuffer& list = pool.list(port.buffer_index);
                    for (uint8_t e = 0; e < std::min(list.element_count, graph::ListBuffer::max_elements); ++e) {
                        countSubnormals(pool, *base, list.lastRow().elements[e], b, p, e, count);
                    }
                } else {
                    countSubnormals(pool, port.signalKind(), port.buffer_index, b, p, -1, count);
                }
            }
        }
        EXPECT_EQ(count.found, 0u) << graph::nodeTypeTagName(type) << ": first " << count.first;
    }
    fmt::print("covered: {} node types that keep state\n", covered);
    EXPECT_GT(covered, 0u);
}

// --- Far values through saved records ----------------------------------------------------
// A record, a preset or a project may hold a float setting far outside its knob's range
// (the reader takes any finite number as it stands): each node type bounds what it uses,
// so its outputs stay finite, alone or fed.

constexpr int far_value_blocks = 24;


// A node of `type`, alone or fed by the test sources, restored from the record `text` as
// a project or a preset restores it (read, written into the live node, then its
// deserialize hook): the first non-finite output in the blocks after, or empty.
std::string playRecord(NodeType type, std::string_view text, bool fed) {
    PatchRenderer renderer(smallGraph());
    if (!renderer.ready()) return "no graph";
    const uint16_t id = renderer.graph().reserveNodeId(type);
    if (!renderer.graph().createNode(id, type)) return "not made";
    if (fed) (void)connectSources(renderer, id);
    Node& node = renderer.node(id);
    json::Reader reader(text);
    auto read = graph::parseNodeData(reader, allocators::general_memory_source);
    if (!read) return fmt::format("refused: error.{} in {}", errorName(read.error()), text.substr(0, 200));
    if (!graph::applyNodeData(node, *read)) return "not restored";
    if (node.onDeserialize) node.onDeserialize(node);
    std::vector<float> device(renderer.blockLength() * 2);
    for (int block = 0; block < far_value_blocks; ++block) {
        renderer.renderBlock(device.data());
        if (std::string fault = test_support::firstNonFiniteOutput(renderer.node(id)); !fault.empty())
            return fmt::format("block {} {}", block, fault);
    }
    return {};
}

// The node's own record with `setting` at `value`, as text.
std::string recordWith(NodeType type, const test_support::FloatSetting& setting, float value) {
    PatchRenderer renderer(smallGraph());
    const uint16_t id = renderer.graph().reserveNodeId(type);
    if (!renderer.ready() || !renderer.graph().createNode(id, type)) return {};
    graph::NodeData data = graph::nodeDataToUnion(renderer.node(id));
    test_support::setFloatSetting(data, setting, value);
    json::Writer writer;
    if (!graph::writeNodeData(writer, data)) return {};
    return std::string(writer.text());
}

TEST(FarValues, RecordsWithSettingsPastTheirKnobsPlayFinite) {
    const struct {
        NodeType type;
        const char* record;
    } cases[] = {
        {NodeType::WavetableOsc, R"({"WavetableOsc":{"smoothing":6}})"},
        {NodeType::WavetableOsc, R"({"WavetableOsc":{"smoothing":1}})"},
        {NodeType::WavetableMorphOsc, R"({"WavetableMorphOsc":{"smoothing":6}})"},
        {NodeType::SyncOsc, R"({"SyncOsc":{"depth":1e20}})"},
        {NodeType::SyncOsc, R"({"SyncOsc":{"sync":1e20,"window":1e20,"spread":1e20,"depth":1e20,"reset_phase":1e20}})"},
    };
    for (const auto& c : cases) {
        for (const bool fed : {false, true}) EXPECT_EQ(playRecord(c.type, c.record, fed), "") << c.record;
    }
}

class FarValueSweep : public ::testing::TestWithParam<int> {};

TEST_P(FarValueSweep, EveryFloatSettingFarOutsideItsRangeKeepsEveryOutputFinite) {
    size_t settings = 0, cases = 0;
    std::vector<std::string> faults;
    for (const NodeType type : typesOfShard(GetParam())) {
        const auto plugin = withTestPlugin(type);
        std::vector<test_support::FloatSetting> found;
        {
            PatchRenderer renderer(smallGraph());
            ASSERT_TRUE(renderer.ready());
            const uint16_t id = renderer.graph().reserveNodeId(type);
            if (!renderer.graph().createNode(id, type)) continue;
            found = test_support::floatSettings(renderer.node(id));
        }
        for (const test_support::FloatSetting& setting : found) {
            ++settings;
            const bool known = test_support::farValuePending(type, setting.name);
            bool clean = true;
            for (const float value : test_support::farValues(setting)) {
                ++cases;
                const std::string record = recordWith(type, setting, value);
                for (const bool fed : {false, true}) {
                    const std::string fault = record.empty() ? "not written" : playRecord(type, record, fed);
                    if (fault.empty()) continue;
                    clean = false;
                    const std::string line = fmt::format("{} {} = {:g}{}: {}", graph::nodeTypeTagName(type),
                                                         setting.name, value, fed ? ", fed" : ", alone", fault);
                    if (known) fmt::print("pending: {}\n", line);  // bounded in the voice code's own change
                    else faults.push_back(line);
                }
            }
            if (known && clean)
                fmt::print("{} {} now stays finite: take it out of the pending list\n", graph::nodeTypeTagName(type), setting.name);
        }
    }
    fmt::print("{} float settings, {} far values, each alone and fed\n", settings, cases);
    EXPECT_GT(cases, 0u);
    EXPECT_TRUE(faults.empty()) << fmt::format("{}", fmt::join(faults, "\n"));
}

INSTANTIATE_TEST_SUITE_P(Shards, FarValueSweep, ::testing::Range(0, sweep_shards),
                         [](const ::testing::TestParamInfo<int>& info) { return fmt::format("Shard{}", info.param); });

INSTANTIATE_TEST_SUITE_P(Shards, RealtimeSafetySweep, ::testing::Range(0, sweep_shards),
                         [](const ::testing::TestParamInfo<int>& info) { return fmt::format("Shard{}", info.param); });

// --- The guard itself -----------------------------------------------------------------

// A deliberately broken node: its process does what the audio thread must never do.
enum class Misdeed {
    allocate_with_new,
    allocate_with_malloc,
    lock_mutex,
    wait_on_condition,
    sleep,
    write_console,
    map_memory,
    write_nan,
    write_loud
};
Misdeed pending_misdeed = Misdeed::allocate_with_new;
std::mutex broken_node_mutex;
std::condition_variable broken_node_condition;
std::atomic<uint64_t> broken_node_sink{0};

struct BrokenState {
    Misdeed misdeed;
};

void brokenProcess(Node& node) {
    const graph::AudioBuffer out = node.pool->audio(node.outputs[0].buffer_index);
    const uint64_t n = node.pool->blockLength();
    for (uint64_t f = 0; f < n; ++f) out.left[f] = out.right[f] = 0.0f;
    switch (node.data<BrokenState>().misdeed) {
        case Misdeed::allocate_with_new: {
            float* scratch = new float[n]();
            out.left[0] = scratch[0];
            delete[] scratch;
            break;
        }
        case Misdeed::allocate_with_malloc: {
            void* volatile scratch = std::malloc(64);
            std::free(scratch);
            break;
        }
        case Misdeed::lock_mutex: {
            std::lock_guard lock(broken_node_mutex);
            out.left[0] = 0.0f;
            break;
        }
        case Misdeed::wait_on_condition: {
            std::unique_lock lock(broken_node_mutex);
            broken_node_condition.wait_for(lock, std::chrono::microseconds(1));
            break;
        }
        case Misdeed::sleep: std::this_thread::sleep_for(std::chrono::microseconds(1)); break;
        case Misdeed::write_console: std::fwrite("", 1, 0, stderr); break;
        case Misdeed::map_memory: {
            void* page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (page != MAP_FAILED) munmap(page, 4096);
            break;
        }
        case Misdeed::write_nan: out.right[n - 1] = std::nanf(""); break;
        case Misdeed::write_loud: out.left[n / 2] = 65.0f; break;
    }
}

Result<Node> brokenInit(uint16_t id, allocators::MemorySource& arena, graph::pools::SignalDataPool& pool) {
    Node node;
    auto inputs = graph::allocatePorts(arena, 1);
    auto outputs = graph::allocatePorts(arena, 1);
    auto state = graph::allocateState<BrokenState>(arena);
    if (!inputs || !outputs || !state) return std::unexpected(Error::OutOfMemory);
    (*inputs)[0].kind = graph::kindByte(SignalKind::Audio);
    (*outputs)[0].kind = graph::kindByte(SignalKind::Audio);
    (*outputs)[0].is_output = 1;
    (*state)->misdeed = pending_misdeed;
    node.inputs = *inputs;
    node.outputs = *outputs;
    node.state = *state;
    node.process = brokenProcess;
    node.id = id;
    node.pool = &pool;
    node.type = graph::toIndex(NodeType::Empty);
    return node;
}

TEST(RealtimeSafety, GuardCatchesANodeThatAllocatesLocksOrWritesBadSamples) {
    struct Case {
        Misdeed misdeed;
        bool counted_in_this_build;
        uint64_t RealtimeCounts::*counter;  // null: an output fault
    };
    const Case cases[] = {
        {Misdeed::allocate_with_new, true, &RealtimeCounts::allocations},
        {Misdeed::allocate_with_new, true, &RealtimeCounts::frees},
        {Misdeed::allocate_with_malloc, test_support::realtimeGuardCountsMalloc(), &RealtimeCounts::allocations},
        {Misdeed::lock_mutex, test_support::realtimeGuardCountsLocks(), &RealtimeCounts::locks},
        {Misdeed::wait_on_condition, test_support::realtimeGuardCountsLocks(), &RealtimeCounts::waits},
        {Misdeed::sleep, test_support::realtimeGuardCountsLocks(), &RealtimeCounts::sleeps},
        {Misdeed::write_console, test_support::realtimeGuardCountsLocks(), &RealtimeCounts::output},
        {Misdeed::map_memory, test_support::realtimeGuardCountsLocks(), &RealtimeCounts::maps},
        {Misdeed::write_nan, true, nullptr},
        {Misdeed::write_loud, true, nullptr},
    };
    for (const Case& c : cases) {
        if (!c.counted_in_this_build) continue;
        PatchRenderer renderer(smallGraph());
        ASSERT_TRUE(renderer.ready());
        pending_misdeed = c.misdeed;
        const uint16_t id = renderer.addWith(NodeType::Empty, brokenInit);
        ASSERT_NE(id, 0);
        const NodeRunReport report = exerciseNode(renderer, id, 1);
        SCOPED_TRACE(describe(NodeType::Empty, report));
        EXPECT_TRUE(violates(NodeType::Empty, report));
        const uint64_t blocks = uint64_t(default_blocks + varied_blocks + special_blocks);
        if (c.counter == &RealtimeCounts::maps) {
            EXPECT_EQ(report.counts.*c.counter, 2 * blocks);  // mmap and munmap
        } else if (c.counter) {
            EXPECT_EQ(report.counts.*c.counter, blocks);
        } else {
            EXPECT_EQ(report.faults.non_finite + report.faults.too_loud, blocks);
        }
    }
}

TEST(RealtimeSafety, GuardCountsOnlyItsOwnThreadAndOnlyWhileActive) {
    std::atomic<int> step{0};
    std::thread other([&] {
        while (step.load() != 1) std::this_thread::yield();
        for (int i = 0; i < 100; ++i) delete new int(i);  // another thread: never counted
        step.store(2);
    });
    void* before = std::malloc(16);  // before the guard
    RealtimeCounts counts;
    {
        RealtimeGuard guard;
        step.store(1);
        while (step.load() != 2) std::this_thread::yield();
        counts = guard.stop();
        std::free(before);  // after stop
    }
    other.join();
    EXPECT_TRUE(counts.clean()) << counts.allocations << " allocations, " << counts.frees << " frees";
}

}  // namespace
