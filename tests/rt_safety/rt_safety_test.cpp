// Every creatable node type, run block by block through the audio callback while the
// real-time guard watches the audio thread: no heap allocation, no free, no mutex lock,
// no NaN or Inf on any output, no audio beyond +-64. Types become covered as soon as
// their family is registered; nothing here names them one by one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <atomic>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include <fmt/core.h>
#include <fmt/ranges.h>

#include "graph/engine_globals.h"
#include "graph/mod_param.h"
#include "graph/node_data.h"
#include "graph/node_def.h"
#include "graph/node_registry.h"
#include "graph/node_tables.h"
#include "graph/randomize.h"
#include "json/fields.h"
#include "support/realtime_guard.h"
#include "support/render.h"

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
    {NodeType::PluginNode, true, false, "a user plugin created through the command ring is built on the audio thread"},
    {NodeType::AudioLooper, false, true, "a save request takes the asset store's short lock"},
};

const DeclaredException* exceptionFor(NodeType type) {
    for (const DeclaredException& e : declared_exceptions) {
        if (e.type == type) return &e;
    }
    return nullptr;
}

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

struct SourceState {
    SignalKind kind = SignalKind::Audio;
    uint64_t elements[source_list_elements] = {};
    uint64_t block = 0;
};

void fillBase(graph::pools::SignalDataPool& pool, SignalKind kind, uint64_t index, uint64_t block, size_t voice) {
    const uint64_t n = pool.blockLength();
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
            fillBase(pool, *base, state.elements[k], state.block, k);
        }
    } else {
        fillBase(pool, state.kind, out, state.block, 0);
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

// Feeds every input of `id` from a source of the input's kind (a generic input takes
// the first kind it accepts). Returns the inputs left without a cable.
std::vector<std::string> connectSources(PatchRenderer& renderer, uint16_t id) {
    std::vector<std::string> unconnected;
    const size_t inputs = renderer.node(id).inputs.size();
    for (size_t port = 0; port < inputs; ++port) {
        const SignalKind own = renderer.node(id).inputs[port].signalKind();
        std::vector<SignalKind> kinds;
        if (graph::isBaseKind(own) || graph::isListKind(own)) kinds.push_back(own);
        for (uint8_t k = 2; k < graph::signal_kind_count; ++k) {
            if (SignalKind(k) != own) kinds.push_back(SignalKind(k));
        }
        bool connected = false;
        for (SignalKind kind : kinds) {
            const uint16_t source = addSource(renderer, kind);
            if (source == 0) break;
            if (renderer.connect(source, 0, id, uint8_t(port))) {
                connected = true;
                break;
            }
            renderer.graph().removeNode(source);
        }
        if (!connected) unconnected.push_back(fmt::format("input {} ({})", port, graph::signalKindName(own)));
    }
    return unconnected;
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
};

// Feeds the node, runs it `default_blocks` with its defaults, then `varied_blocks` while
// its parameters move between drawn and extreme values. Only the callback itself runs
// under the guard; settings change between blocks, as the GUI would change them.
NodeRunReport exerciseNode(PatchRenderer& renderer, uint16_t id, uint64_t seed) {
    NodeRunReport report;
    report.unconnected = connectSources(renderer, id);
    std::vector<float> device(renderer.blockLength() * 2);
    graph::RandomizePrng prng;
    prng.seed(seed);
    renderer.renderBlock(device.data());  // the process order is built here, outside the guard
    for (int block = 0; block < default_blocks + varied_blocks; ++block) {
        if (block >= default_blocks && (block - default_blocks) % blocks_per_setting == 0) {
            applySetting(renderer.node(id), (block - default_blocks) / blocks_per_setting, prng);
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

std::string describe(NodeType type, const NodeRunReport& r) {
    return fmt::format("{}: {} allocations, {} frees, {} locks, {} non-finite, {} beyond +-64{}{}",
                       graph::nodeTypeTagName(type), r.counts.allocations, r.counts.frees, r.counts.locks,
                       r.faults.non_finite, r.faults.too_loud, r.faults.first.empty() ? "" : "; first: ",
                       r.faults.first);
}

bool violates(NodeType type, const NodeRunReport& r) {
    const DeclaredException* allowed = exceptionFor(type);
    const bool may_allocate = allowed && allowed->may_allocate;
    const bool may_lock = allowed && allowed->may_lock;
    return (!may_allocate && (r.counts.allocations > 0 || r.counts.frees > 0)) || (!may_lock && r.counts.locks > 0) ||
           r.faults.non_finite > 0 || r.faults.too_loud > 0;
}

TEST(RealtimeSafety, EveryCreatableNodeTypeRunsWithoutHeapLocksOrBadOutput) {
    fmt::print("guard counts operator new/delete{}{}\n", test_support::realtimeGuardCountsMalloc() ? ", malloc family" : "",
               test_support::realtimeGuardCountsLocks() ? ", mutex locks" : "");
    uint32_t covered = 0;
    std::vector<std::string> refused;
    for (uint16_t t = 0; t < graph::node_type_count; ++t) {
        const NodeType type = NodeType(t);
        if (!graph::isNodeTypeDefined(type)) continue;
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
        EXPECT_FALSE(violates(type, report)) << describe(type, report);
        for (const std::string& input : report.unconnected) {
            fmt::print("note: {} {} takes none of the test sources\n", graph::nodeTypeTagName(type), input);
        }
    }
    fmt::print("covered: {} node types\n", covered);
    if (!refused.empty()) fmt::print("registered but refused here: {}\n", fmt::join(refused, ", "));
    EXPECT_GT(covered, 0u);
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

// --- The guard itself -----------------------------------------------------------------

// A deliberately broken node: its process does what the audio thread must never do.
enum class Misdeed { allocate_with_new, allocate_with_malloc, lock_mutex, write_nan, write_loud };
Misdeed pending_misdeed = Misdeed::allocate_with_new;
std::mutex broken_node_mutex;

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
        if (c.counter) {
            EXPECT_EQ(report.counts.*c.counter, uint64_t(default_blocks + varied_blocks));
        } else {
            EXPECT_EQ(report.faults.non_finite + report.faults.too_loud, uint64_t(default_blocks + varied_blocks));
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
