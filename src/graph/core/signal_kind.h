#pragma once
// Signal kinds and the port record every live node carries.
#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace graph {

// Carried in the low four bits of a port's kind byte and of a saved connection.
enum class SignalKind : uint8_t {
    Empty = 0,
    Generic = 1,
    Audio = 2,     // stereo 32-bit float
    Control = 3,   // 32-bit float
    Gate = 4,      // one byte per frame, 0 or 1
    Integer = 5,   // signed 16-bit
    Note = 6,      // NoteBuffer
    AudioList = 7,
    ControlList = 8,
    GateList = 9,
    IntegerList = 10,
    NoteList = 11,
};

inline constexpr uint8_t signal_kind_count = 12;

// Only the low four bits of a kind byte mean anything.
constexpr SignalKind kindFromByte(uint8_t byte) { return static_cast<SignalKind>(byte & 0x0F); }
constexpr uint8_t kindByte(SignalKind kind) { return static_cast<uint8_t>(kind); }

constexpr bool isListKind(SignalKind kind) { return kindByte(kind) >= 7 && kindByte(kind) <= 11; }
constexpr bool isBaseKind(SignalKind kind) { return kindByte(kind) >= 2 && kindByte(kind) <= 6; }

// The list form of a base kind (Audio -> Audio List), none for any other kind.
constexpr std::optional<SignalKind> listForm(SignalKind kind) {
    if (!isBaseKind(kind)) return std::nullopt;
    return static_cast<SignalKind>(kindByte(kind) + 5);
}

// The base form of a list kind (Audio List -> Audio), none for any other kind.
constexpr std::optional<SignalKind> baseForm(SignalKind kind) {
    if (!isListKind(kind)) return std::nullopt;
    return static_cast<SignalKind>(kindByte(kind) - 5);
}

// The name shown in port tooltips ("Audio List"); "Unknown" above 11.
std::string_view signalKindName(SignalKind kind);

// One input or output of a live node.
struct Port {
    uint64_t buffer_index = 0;     // an input holds its source's index; 0 when unconnected
    uint16_t connection_count = 0; // an input has at most one
    uint8_t kind = 0;              // SignalKind in the low four bits
    uint8_t is_output = 0;
    uint8_t generic = 0;           // generic_port or keeps_kind_port, or neither

    // Takes the kind of what it is cabled to and gives it up when its node loses its last
    // cable.
    static constexpr uint8_t generic_port = 1;
    // Takes the kind of what it is cabled to and keeps it for the node's life.
    static constexpr uint8_t keeps_kind_port = 2;

    SignalKind signalKind() const { return kindFromByte(kind); }
    bool isGeneric() const { return (generic & generic_port) != 0; }
    // Either form: a kind passes through this port to the rest of its component.
    bool takesKind() const { return (generic & (generic_port | keeps_kind_port)) != 0; }

    // The kind and the buffer index change whenever the Graph is edited (a cable made or
    // removed, a generic port retyped), possibly on the audio thread, while the GUI reads
    // them every frame: edits of a live node store them, and the GUI loads them, through
    // these (relaxed: each is one value on its own).
    void storeKind(uint8_t k) { std::atomic_ref(kind).store(k, std::memory_order_relaxed); }
    void storeBufferIndex(uint64_t index) { std::atomic_ref(buffer_index).store(index, std::memory_order_relaxed); }
    uint8_t loadKind() const { return std::atomic_ref(const_cast<uint8_t&>(kind)).load(std::memory_order_relaxed); }
    uint64_t loadBufferIndex() const {
        return std::atomic_ref(const_cast<uint64_t&>(buffer_index)).load(std::memory_order_relaxed);
    }
};

}  // namespace graph
