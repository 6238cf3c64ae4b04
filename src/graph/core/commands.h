#pragma once
// Single edits travel from the main thread to the audio thread as 64-bit command
// words through the command ring; each outcome comes back through the response ring.
// Both rings are single-producer single-consumer and never block: a full ring refuses.
#include <array>
#include <atomic>
#include <cstdint>

namespace graph {

enum class CommandKind : uint8_t {
    add_node = 0,
    add_plugin_node = 1,
    add_plugin_node_alt = 2,
    remove_node = 3,
    connect = 4,
    disconnect = 5,
};

struct GraphCommand {
    uint64_t word = 0;

    static constexpr GraphCommand make(CommandKind kind, uint16_t a, uint16_t b, uint8_t port_a = 0,
                                       uint8_t port_b = 0) {
        return {uint64_t(a) | uint64_t(b) << 16 | uint64_t(port_a) << 32 | uint64_t(port_b) << 40 |
                uint64_t(uint8_t(kind) & 7) << 48};
    }
    static constexpr GraphCommand addNode(uint16_t type, uint16_t id) { return make(CommandKind::add_node, type, id); }
    static constexpr GraphCommand removeNode(uint16_t id) { return make(CommandKind::remove_node, id, 0); }
    static constexpr GraphCommand connect(uint16_t source, uint8_t source_port, uint16_t target, uint8_t target_port) {
        return make(CommandKind::connect, source, target, source_port, target_port);
    }
    static constexpr GraphCommand disconnect(uint16_t source, uint8_t source_port, uint16_t target,
                                             uint8_t target_port) {
        return make(CommandKind::disconnect, source, target, source_port, target_port);
    }

    constexpr uint16_t a() const { return uint16_t(word); }
    constexpr uint16_t b() const { return uint16_t(word >> 16); }
    constexpr uint8_t portA() const { return uint8_t(word >> 32); }
    constexpr uint8_t portB() const { return uint8_t(word >> 40); }
    constexpr uint8_t kind() const { return uint8_t((word >> 48) & 7); }
};
static_assert(sizeof(GraphCommand) == 8);

enum class ResponseTag : uint8_t { node_added = 0, node_removed = 1, connected = 2, disconnected = 3 };

struct GraphResponse {
    ResponseTag tag = ResponseTag::node_added;
    uint8_t source_port = 0;
    uint8_t target_port = 0;
    uint8_t ok = 0;
    uint8_t would_cycle = 0;
    uint16_t node = 0;       // node_added, node_removed: the node; connected, disconnected: the source
    uint16_t target = 0;     // connected, disconnected
    uint16_t converter = 0;  // connected: the inserted converter, 0 when none

    static GraphResponse nodeAdded(uint16_t id, bool ok) {
        return {.tag = ResponseTag::node_added, .ok = uint8_t(ok), .node = id};
    }
    static GraphResponse nodeRemoved(uint16_t id) { return {.tag = ResponseTag::node_removed, .node = id}; }
    static GraphResponse connected(uint16_t source, uint16_t target, uint16_t converter, uint8_t source_port,
                                   uint8_t target_port, bool ok, bool would_cycle) {
        return {ResponseTag::connected, source_port, target_port, uint8_t(ok), uint8_t(would_cycle), source, target,
                converter};
    }
    static GraphResponse disconnected(uint16_t source, uint16_t target, uint8_t source_port, uint8_t target_port) {
        return {ResponseTag::disconnected, source_port, target_port, 0, 0, source, target, 0};
    }
};
static_assert(sizeof(GraphResponse) == 12);

// A 256-slot ring; holds at most 255 entries.
template <typename T>
class SpscRing {
public:
    static constexpr uint64_t size = 256;

    // Producer. False when the ring is full (the entry is dropped).
    bool push(const T& entry) {
        const uint64_t w = write_.load(std::memory_order_relaxed);
        const uint64_t next = (w + 1) & (size - 1);
        if (next == read_.load(std::memory_order_acquire)) return false;
        slots_[w] = entry;
        write_.store(next, std::memory_order_release);
        return true;
    }
    // Consumer. False when the ring is empty.
    bool pop(T& entry) {
        const uint64_t r = read_.load(std::memory_order_relaxed);
        if (r == write_.load(std::memory_order_acquire)) return false;
        entry = slots_[r];
        read_.store((r + 1) & (size - 1), std::memory_order_release);
        return true;
    }
    // Entries waiting (an estimate when the other side is active).
    uint64_t pending() const {
        return (write_.load(std::memory_order_acquire) - read_.load(std::memory_order_acquire)) & (size - 1);
    }
    uint64_t freeSlots() const { return size - 1 - pending(); }

private:
    std::array<T, size> slots_{};
    alignas(64) std::atomic<uint64_t> write_{0};
    alignas(64) std::atomic<uint64_t> read_{0};
};

class CommandRing : public SpscRing<GraphCommand> {};
class ResponseRing : public SpscRing<GraphResponse> {};

// Posts one command (main thread). False when the ring was full and the command was
// dropped: the caller reverts its own view of the edit.
bool postGraphCommand(CommandRing& ring, GraphCommand command);

// The converter inserted between two kinds that do not fit, or Empty when none.
uint16_t converterFor(uint8_t source_kind, uint8_t target_kind);

}  // namespace graph
