// One engine block, the command drain and the probe.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

#include "graph/core/engine_globals.h"
#include "graph/services/global_context.h"
#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"
#include "graph/services/message_log.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/stores/orca_store.h"
#include "graph/core/shared_field.h"
#include "graph/core/subnormals.h"

namespace graph {

namespace gc = global_context;

namespace {
constexpr uint64_t signature_seed = 0x14650fb0739d0383ull;

// The views read the probe's rings while blocks are written into them: every sample is
// one relaxed atomic store, so a view sees each sample old or new and never a torn one.
void storeProbeSample(Probe& p, uint64_t w, float value) {
    storeRelaxed(p.left[w], value);
    storeRelaxed(p.right[w], value);
}

// Whether the `n` bytes hold only zeros, eight at a time.
bool isAllZero(const uint8_t* bytes, uint64_t n) {
    uint64_t any = 0;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, sizeof word);
        any |= word;
    }
    for (; i < n; ++i) any |= bytes[i];
    return any == 0;
}
constexpr uint64_t fnv_prime = 0x100000001b3ull;

// A processor's cycle counter: the time stamp counter, which costs a few tens of cycles
// and does not wait for earlier instructions (the node costs are a guide, not a
// measurement to the cycle).
inline uint64_t cycleCount() {
#if defined(__x86_64__) || defined(__i386__)
    return __rdtsc();
#elif defined(__aarch64__)
    uint64_t ticks;
    asm volatile("mrs %0, cntvct_el0" : "=r"(ticks));
    return ticks;
#else
    return 0;
#endif
}

// The global clock's interval in beats.
double clockDivisionBeats() {
    const int32_t division =
        std::clamp(gc::global_clock_division.load(std::memory_order_relaxed), 0, gc::clock_division_count - 1);
    return gc::clock_division_table[division];
}

bool loopCounts(double& start, double& end) {
    if (!gc::timeline_loop.enabled.load(std::memory_order_relaxed)) return false;
    start = gc::timeline_loop.start.load(std::memory_order_relaxed);
    end = gc::timeline_loop.end.load(std::memory_order_relaxed);
    return start < end;
}
}  // namespace

bool Graph::postResponse(const GraphResponse& response) { return responses_ && responses_->push(response); }

void Graph::acknowledgePause() {
    if (paused_seen.load(std::memory_order_acquire) == 1) return;
    for (uint32_t id = 0; id < config_.max_nodes; ++id) {
        Node& node = slots_[id];
        if (node.onPause) node.onPause(node);
    }
    paused_seen.store(1, std::memory_order_release);
}

void Graph::process() {
    const FlushSubnormals flush_subnormals;
    drainCommandQueue();

    const uint8_t is_paused = paused.load(std::memory_order_acquire);
    const uint8_t seen = paused_seen.load(std::memory_order_acquire);
    if (is_paused && !seen) {
        for (uint32_t id = 0; id < config_.max_nodes; ++id) {
            if (slots_[id].onPause) slots_[id].onPause(slots_[id]);
        }
    } else if (!is_paused && seen) {
        transport_.reset_debounce = 0;
        double loop_start, loop_end;
        if (loopCounts(loop_start, loop_end)) {
            gc::transport_jump_count.fetch_add(1, std::memory_order_relaxed);
            transport_.position = loop_start;
        }
        for (uint32_t id = 0; id < config_.max_nodes; ++id) {
            if (slots_[id].onPlay) slots_[id].onPlay(slots_[id]);
        }
    }
    paused_seen.store(is_paused, std::memory_order_release);
    if (is_paused) return;

    processing.store(1, std::memory_order_release);
    const uint8_t now = gc::transport_state.load(std::memory_order_acquire);
    bool reset_pulse = false;
    runTransport(now, reset_pulse);
    fillGlobalBuffers(now, reset_pulse);
    if (now == gc::transport_stop) {
        processing.store(0, std::memory_order_release);
        return;
    }
    runOrca();
    routeBuses();

    if (!order_valid_) calculateProcessOrder();
    const bool probing = probe_->enabled.load(std::memory_order_acquire) != 0;
    const uint16_t probed = probe_->node.load(std::memory_order_acquire);
    // The pass is written once and made twice: with the node costs counted (the audio
    // callback's blocks) and without, where it reads no counter at all.
    if (cost_timing_) runPlan<true>(probing, probed);
    else runPlan<false>(probing, probed);
    frames_processed += pool_.blockLength();
    processing.store(0, std::memory_order_release);
}

template <bool timed>
void Graph::runPlan(bool probing, uint16_t probed) {
    // Nodes never edit the Graph, so the plan holds for the whole pass. It ends in two
    // zero entries, so looking ahead needs no bounds check (slot 0 is never live).
    // Without runs the plan is the order node by node, and the loop does no more.
    const uint16_t* plan = plan_;
    const uint16_t count = order_count_;
    Node* const slots = slots_;
    // One counter read per node: each node's count runs from the end of the one before.
    [[maybe_unused]] uint64_t mark = timed ? cycleCount() : 0;
    auto processOne = [&](uint16_t i) {
        // Each node's record, ports and state lie apart in memory; asking for them a node
        // or two early hides the wait behind the current node's work.
        const char* record = reinterpret_cast<const char*>(&slots[plan[i + 2]]);
        __builtin_prefetch(record);
        __builtin_prefetch(record + sizeof(Node) - 1);
        const Node& next = slots[plan[i + 1]];
        __builtin_prefetch(next.inputs.data());
        __builtin_prefetch(next.state);
        // A small state may straddle two lines. (Integer arithmetic: the state may be null.)
        __builtin_prefetch(reinterpret_cast<const void*>(reinterpret_cast<uintptr_t>(next.state) + 64));
        Node& node = slots[plan[i]];
        node.process(node);
        if constexpr (timed) {
            const uint64_t now = cycleCount();
            addCost(node.id, now - mark);
            mark = now;
        }
        if (probing && node.id == probed) writeProbe(node);
    };
    if (!plan_has_runs_) {
        for (uint16_t i = 0; i < count; ++i) processOne(i);
    } else {
        const uint8_t* runs = plan_runs_;
        for (uint16_t i = 0; i < count;) {
            const uint16_t run = runs[i];
            if (run <= 1) {
                processOne(i++);
                continue;
            }
            Node* nodes[max_process_batch];
            for (uint16_t k = 0; k < run; ++k) nodes[k] = &slots[plan[i + k]];
            nodeTables().process_batch[nodes[0]->type](nodes, run);
            if constexpr (timed) {
                const uint64_t now = cycleCount();
                const uint64_t share = (now - mark) / run;
                for (uint16_t k = 0; k < run; ++k) addCost(nodes[k]->id, share);
                mark = now;
            }
            if (probing) {
                for (uint16_t k = 0; k < run; ++k) {
                    if (nodes[k]->id == probed) writeProbe(*nodes[k]);
                }
            }
            i += run;
        }
    }
}

void Graph::heaviestNodes(std::span<HeavyNode, 3> out) const {
    for (HeavyNode& entry : out) entry = {};
    const uint32_t end = std::min<uint32_t>(nextNodeId(), uint32_t(config_.max_nodes));
    for (uint32_t id = 1; id < end; ++id) {
        const NodeCost& cost = node_costs_[id];
        if (cost.window != cost_window_ || cost.cycles == 0 || slots_[id].id == 0) continue;
        size_t place = out.size();
        while (place > 0 && cost.cycles > out[place - 1].cycles) --place;
        if (place == out.size()) continue;
        for (size_t k = out.size() - 1; k > place; --k) out[k] = out[k - 1];
        out[place] = {uint16_t(id), slots_[id].type, cost.cycles};
    }
}

void Graph::runTransport(uint8_t now, bool& reset_pulse) {
    TransportState& t = transport_;
    const bool started = t.previous_state != gc::transport_play && now == gc::transport_play;
    const bool stopped = t.previous_state == gc::transport_play && now != gc::transport_play;
    t.previous_state = now;

    const uint8_t request = gc::transport_reset_request.load(std::memory_order_acquire);
    reset_pulse = request && !t.reset_debounce;
    if (reset_pulse) {
        t.position = 0;
        gc::transport_jump_count.fetch_add(1, std::memory_order_relaxed);
    }
    t.reset_debounce = request;
    if (request) gc::transport_reset_request.store(0, std::memory_order_release);

    double loop_start = 0, loop_end = 0;
    const bool loop = loopCounts(loop_start, loop_end);
    if (started) {
        t.reset_debounce = 0;
        t.position = loop ? loop_start : 0.0;
        gc::transport_jump_count.fetch_add(1, std::memory_order_relaxed);
        reset_pulse = true;
    }
    if (stopped) gc::transport_stop_count.fetch_add(1, std::memory_order_relaxed);
    if (gc::timeline_seek_request.load(std::memory_order_acquire)) {
        gc::timeline_seek_request.store(0, std::memory_order_relaxed);
        const double target = gc::timeline_seek_target.load(std::memory_order_relaxed);
        t.position = std::isfinite(target) && target > 0 ? target : 0.0;
        gc::transport_jump_count.fetch_add(1, std::memory_order_relaxed);
    }
    if (loop && t.position >= loop_end) {
        t.position = loop_start;
        gc::transport_jump_count.fetch_add(1, std::memory_order_relaxed);
    }
    const double bpm = std::clamp<double>(gc::global_bpm.load(std::memory_order_relaxed), 1.0, 400.0);
    gc::beat_position.store(t.position, std::memory_order_relaxed);
    gc::beats_per_frame.store(bpm / (double(sampleRate()) * 60.0), std::memory_order_relaxed);
    gc::beat_position_display.store(t.position, std::memory_order_relaxed);
}

void Graph::fillGlobalBuffers(uint8_t now, bool reset_pulse) {
    const uint64_t n = pool_.blockLength();
    const double position = transport_.position;
    const double bpf = gc::beats_per_frame.load(std::memory_order_relaxed);
    if (gc::global_pitch_buffer) {
        const int16_t pitch = gc::global_root_pitch.load(std::memory_order_relaxed) & 0x7F;
        std::fill_n(gc::global_pitch_buffer, n, pitch);
    }
    if (gc::global_reset_buffer) std::memset(gc::global_reset_buffer, reset_pulse ? 1 : 0, n);
    if (gc::global_clock_buffer) {
        uint8_t* clock = gc::global_clock_buffer;
        if (now != gc::transport_play) {
            std::memset(clock, 0, n);
        } else {
            const double d = clockDivisionBeats();
            const double swing = std::clamp<double>(gc::global_swing.load(std::memory_order_relaxed), 0.0, 0.5);
            const double width = bpf * double(sampleRate()) / 1000.0;  // one millisecond in beats
            const bool swung = swing > 0;
            const double period = swung ? 2 * d : d;
            const double second = d * (1 + swing);
            // The exact remainder (fmod) is only needed near the pulse edges: elsewhere a
            // cheap estimate, off by a few units in the last place at most, already
            // decides the gate.
            const double margin = 1e-9 * (1.0 + std::fabs(position) + double(n) * bpf);
            auto near = [margin](double a, double edge) { return std::fabs(a - edge) <= margin; };
            auto uncertain = [&](double phase) {
                return near(phase, 0) || near(phase, period) || near(phase, width) ||
                       (swung && (near(phase, second) || near(phase, second + width)));
            };
            // The first edge above `phase`: the gate can only change there.
            auto nextEdge = [&](double phase) {
                double edge = std::numeric_limits<double>::infinity();
                for (const double e : {0.0, period, width}) {
                    if (e > phase) edge = std::min(edge, e);
                }
                if (swung) {
                    for (const double e : {second, second + width}) {
                        if (e > phase) edge = std::min(edge, e);
                    }
                }
                return edge;
            };
            double cycles = std::floor(position / period);  // whole periods before the frame
            for (uint64_t i = 0; i < n; ++i) {
                const double t = position + double(i) * bpf;
                double phase = t - cycles * period;
                if (phase >= period) {
                    cycles += 1;
                    phase = t - cycles * period;
                }
                if (uncertain(phase)) {
                    double exact = std::fmod(t, period);
                    if (exact < 0) exact += period;
                    clock[i] = exact < width || (swung && exact >= second && exact < second + width);
                    continue;
                }
                const uint8_t gate = phase < width || (swung && phase >= second && phase < second + width);
                clock[i] = gate;
                // The estimate grows with the frame, so when a later frame's estimate is
                // still certain, short of the next edge and of the wrap, every frame in
                // between has the same gate: fill them at once.
                const double edge = nextEdge(phase);
                const double room = (edge - margin - phase) / bpf;
                if (!(edge <= period) || !(room >= 1.0)) continue;
                const uint64_t last = room >= double(n - 1 - i) ? n - 1 : i + uint64_t(room);
                const double last_phase = (position + double(last) * bpf) - cycles * period;
                if (last <= i || !(last_phase < edge) || uncertain(last_phase)) continue;
                std::memset(clock + i + 1, gate, last - i);
                i = last;
            }
        }
    }
    if (now == gc::transport_play) transport_.position += double(n) * bpf;
}

void Graph::runOrca() {
    TransportState& t = transport_;
    const uint64_t n = pool_.blockLength();
    const uint32_t jumps = gc::transport_jump_count.load(std::memory_order_relaxed);
    const uint32_t stops = gc::transport_stop_count.load(std::memory_order_relaxed);
    const bool reset = jumps != t.seen_jump_count;
    const bool stop = stops != t.seen_stop_count;
    t.seen_jump_count = jumps;
    t.seen_stop_count = stops;
    // A period is measured between two ticks of one run of the transport: a reset or a
    // stop forgets the count and the period (a pause or a jump is no clock period), and
    // takes the gate before the block as low, so a pulse at the new start is a tick.
    // A count of 0 means no tick since then.
    if (reset || stop) {
        t.samples_since_tick = 0;
        t.tick_interval = 0;
        t.previous_clock_gate = 0;
    }
    uint64_t samples_per_frame = t.tick_interval;
    size_t tick_count = 0;
    bool first_tick = true;
    uint8_t previous = t.previous_clock_gate;
    const uint8_t* clock = gc::global_clock_buffer;
    auto countOn = [&t](uint64_t samples) {
        if (t.samples_since_tick != 0) {
            t.samples_since_tick = UINT64_MAX - t.samples_since_tick < samples ? UINT64_MAX : t.samples_since_tick + samples;
        }
    };
    // Most blocks hold no pulse: after a low frame, a clock low throughout only counts on.
    if (clock && previous == 0 && isAllZero(clock, n)) {
        countOn(n);
        clock = nullptr;
    }
    for (uint64_t f = 0; clock && f < n; ++f) {
        const uint8_t gate = clock[f];
        if (gate && !previous) {
            if (t.samples_since_tick != 0) {
                t.tick_interval = t.samples_since_tick;
                if (first_tick) samples_per_frame = t.tick_interval;
            }
            first_tick = false;
            if (tick_count < orca_store::max_ticks_per_block) ticks_[tick_count++] = uint16_t(f);
            t.samples_since_tick = 1;
        } else {
            countOn(1);
        }
        previous = gate;
    }
    t.previous_clock_gate = previous;
    // Until a period is measured, a frame lasts one global clock interval at the tempo.
    if (samples_per_frame == 0) {
        const double beats_per_frame = gc::beats_per_frame.load(std::memory_order_relaxed);
        const double interval = clockDivisionBeats() / beats_per_frame;
        samples_per_frame = interval >= 1 ? uint64_t(std::llround(interval)) : 1;
    }

    for (orca_store::Patch& patch : orca_store::patches) {
        if (tick_count > 0 || reset) {
            patch.processBlock(ticks_, tick_count, samples_per_frame, reset, stop);
        } else if (patch.note_count != 0) {
            patch.processBlock(ticks_, 0, samples_per_frame, false, stop);
        } else {
            patch.event_count = 0;
        }
    }
}

void Graph::routeBuses() {
    MixerBusTables& b = buses_;
    std::memset(b.sender_count, 0, sizeof b.sender_count);
    std::memset(b.reader_count, 0, sizeof b.reader_count);
    std::memset(b.in_use, 0, sizeof b.in_use);
    uint64_t signature = signature_seed;
    const NodeTables& tables = nodeTables();
    refreshNodeLists();
    for (uint16_t k = 0; k < bus_endpoint_count_; ++k) {
        const uint16_t n = bus_endpoint_ids_[k];
        Node& node = slots_[n];
        const BusEndpoint e = tables.bus_endpoint[node.type](node);
        if (e.role == BusEndpoint::Role::sender) {
            if (e.bus_buffers) std::copy_n(b.buffers, bus_count, e.bus_buffers);
            if (node.inputs.empty() || node.inputs[0].connection_count == 0 || !e.send_levels) continue;
            for (size_t j = 0; j < bus_count; ++j) {
                if (!(e.send_levels[j] > 0.0f)) continue;
                ++b.sender_count[j];
                b.in_use[j] = 1;
                signature = (signature ^ (uint64_t(n) * 512 + 1 + 4 * j)) * fnv_prime;
            }
        } else if (e.role == BusEndpoint::Role::reader) {
            const size_t bus = size_t(std::clamp<int32_t>(e.bus_id, 0, int32_t(bus_count) - 1));
            if (e.bus_buffers) *e.bus_buffers = b.buffers[bus];
            if (b.reader_count[bus] < max_bus_readers) b.readers[bus][b.reader_count[bus]++] = n;
            b.in_use[bus] = 1;
            signature = (signature ^ (uint64_t(n) * 512 + 2 + 4 * bus)) * fnv_prime;
        }
    }
    if (signature != b.signature) invalidateProcessOrder();
    b.signature = signature;
    const uint64_t frames = pool_.blockLength();
    for (size_t j = 0; j < bus_count; ++j) {
        if (!b.in_use[j]) continue;
        const AudioBuffer buffer = pool_.audio(b.buffers[j]);
        std::memset(buffer.left, 0, frames * sizeof(float));
        std::memset(buffer.right, 0, frames * sizeof(float));
    }
}

void Graph::writeProbe(const Node& node) {
    Probe& p = *probe_;
    const uint8_t port = p.port.load(std::memory_order_acquire);
    const bool output = p.is_output.load(std::memory_order_acquire) != 0;
    const SignalKind kind = kindFromByte(p.kind.load(std::memory_order_acquire));
    const std::span<Port> ports = output ? node.outputs : node.inputs;
    if (port >= ports.size()) return;
    // The GUI sets the probe's fields one by one; a kind that no longer matches the port's
    // (a generic port retyped, or a probe being moved) would read the buffer as another
    // kind, past its end for a narrower one.
    if (kindFromByte(ports[port].loadKind()) != kind) return;
    const uint64_t index = ports[port].buffer_index;
    const uint64_t n = pool_.blockLength();
    uint64_t w = p.write_index.load(std::memory_order_relaxed);
    constexpr uint64_t mask = probe_ring_size - 1;
    switch (kind) {
        case SignalKind::Audio: {
            const AudioBuffer buffer = pool_.audio(index);
            for (uint64_t f = 0; f < n; ++f, w = (w + 1) & mask) {
                storeRelaxed(p.left[w], buffer.left[f]);
                storeRelaxed(p.right[w], buffer.right[f]);
            }
            break;
        }
        case SignalKind::Control: {
            const float* samples = pool_.control(index);
            for (uint64_t f = 0; f < n; ++f, w = (w + 1) & mask) storeProbeSample(p, w, samples[f]);
            break;
        }
        case SignalKind::Gate: {
            const uint8_t* samples = pool_.gate(index);
            for (uint64_t f = 0; f < n; ++f, w = (w + 1) & mask) storeProbeSample(p, w, samples[f] ? 0.8f : -0.8f);
            break;
        }
        case SignalKind::Integer: {
            const int16_t* samples = pool_.integer(index);
            for (uint64_t f = 0; f < n; ++f, w = (w + 1) & mask) storeProbeSample(p, w, float(samples[f]));
            break;
        }
        default: return;
    }
    p.write_index.store(w, std::memory_order_release);
}

// --- Commands --------------------------------------------------------------------------

void Graph::addConverter(const GraphCommand& command, uint16_t& converter, Error& error) {
    converter = 0;
    error = Error::IncompatiblePortTypes;
    const Node* source = findNode(command.a());
    const Node* target = findNode(command.b());
    if (!source || !target) return;
    const uint16_t type = converterFor(source->outputs[command.portA()].kind, target->inputs[command.portB()].kind);
    if (type == 0) return;

    const uint16_t id = takeId(arenaNeed(type));
    if (id == 0) {
        error = Error::TooManyNodes;
        return;
    }
    if (!createNode(id, NodeType(type))) return;
    message_log::audioLog(id, type);

    if (auto r = connectPortsImpl(command.a(), command.portA(), id, 0, false); !r) {
        removeNode(id);
        error = r.error();
        return;
    }
    if (auto r = connectPortsImpl(id, 0, command.b(), command.portB(), false); !r) {
        removeNode(id);
        error = r.error();
        return;
    }
    converter = id;
}

void Graph::drainCommandQueue() {
    if (!commands_) return;
    // Inits and deinits run here on the audio thread: the pool hands out only reserved
    // long buffers and defers every release.
    pool_.setOnAudioThread(true);
    GraphCommand command;
    while (commands_->pop(command)) {
        switch (command.kind()) {
            case uint8_t(CommandKind::add_node): {
                const uint16_t type = command.a();
                const uint16_t id = command.b();
                bool ok = false;
                // A user plugin's, CLAP or VST3 plugin's node is made on the main thread only (see below).
                const bool main_thread_only = NodeType(type) == NodeType::PluginNode ||
                                              NodeType(type) == NodeType::CLAPNode || NodeType(type) == NodeType::VST3Node;
                if (type < node_type_count && !main_thread_only && createNode(id, NodeType(type))) {
                    message_log::audioLog(id, type);
                    ok = true;
                }
                postResponse(GraphResponse::nodeAdded(id, ok));
                break;
            }
            case uint8_t(CommandKind::add_plugin_node):
            case uint8_t(CommandKind::add_plugin_node_alt):
                // A user plugin's node allocates and runs the plugin's own set-up: it is
                // made on the main thread (addUserPluginNodeMainThread), never here.
                message_log::audioWarning("a user-plugin node can only be added on the main thread");
                postResponse(GraphResponse::nodeAdded(command.a(), false));
                break;
            case uint8_t(CommandKind::remove_node):
                removeNode(command.a());
                postResponse(GraphResponse::nodeRemoved(command.a()));
                break;
            case uint8_t(CommandKind::connect): {
                auto result = connectPortsImpl(command.a(), command.portA(), command.b(), command.portB(), false);
                uint16_t converter = 0;
                Error final_error{};
                bool ok = result.has_value();
                if (!ok) {
                    final_error = result.error();
                    if (final_error == Error::IncompatiblePortTypes) {
                        addConverter(command, converter, final_error);
                        ok = converter != 0;
                    }
                }
                postResponse(GraphResponse::connected(command.a(), command.b(), converter, command.portA(),
                                                      command.portB(), ok, !ok && final_error == Error::WouldCreateCycle));
                break;
            }
            default:  // disconnect
                (void)disconnectPorts(command.a(), command.portA(), command.b(), command.portB());
                postResponse(GraphResponse::disconnected(command.a(), command.b(), command.portA(), command.portB()));
                break;
        }
    }
    pool_.setOnAudioThread(false);
}

Status Graph::addUserPluginNodeMainThread(uint16_t index, uint16_t id) {
    beginGraphEdit(*this);
    pending_plugin_index.store(index, std::memory_order_relaxed);
    Status made = createNode(id, NodeType::PluginNode);
    if (made) message_log::audioLog(id, toIndex(NodeType::PluginNode));
    invalidateProcessOrder();
    postResponse(GraphResponse::nodeAdded(id, made.has_value()));
    endGraphEdit(*this);
    return made;
}

Status Graph::addVst3NodeMainThread(uint16_t index, uint16_t id) {
    beginGraphEdit(*this);
    pending_vst3_index.store(index, std::memory_order_relaxed);
    Status made = createNode(id, NodeType::VST3Node);
    if (made) message_log::audioLog(id, toIndex(NodeType::VST3Node));
    invalidateProcessOrder();
    postResponse(GraphResponse::nodeAdded(id, made.has_value()));
    endGraphEdit(*this);
    return made;
}

}  // namespace graph
