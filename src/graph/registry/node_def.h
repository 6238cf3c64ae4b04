#pragma once
// The constant descriptor of a node type: names, flags, static ports and parameters,
// default size. Descriptors live next to their node family and are registered into
// the per-type tables (graph/node_tables.h).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "graph/core/signal_kind.h"

namespace graph {

// Category and property flags (bits 0 to 39 of NodeDef::flags).
namespace node_flags {
inline constexpr uint64_t Audio = 1ull << 0;
inline constexpr uint64_t Control = 1ull << 1;
inline constexpr uint64_t Gate = 1ull << 2;
inline constexpr uint64_t Integer = 1ull << 3;
inline constexpr uint64_t Note = 1ull << 4;
inline constexpr uint64_t List = 1ull << 5;
inline constexpr uint64_t Pitch = 1ull << 6;
inline constexpr uint64_t Harmony = 1ull << 7;
inline constexpr uint64_t Random = 1ull << 8;
inline constexpr uint64_t Logic = 1ull << 9;
inline constexpr uint64_t Math = 1ull << 10;
inline constexpr uint64_t MIDI = 1ull << 11;
inline constexpr uint64_t OSC = 1ull << 12;
inline constexpr uint64_t Utility = 1ull << 13;
inline constexpr uint64_t UserControl = 1ull << 14;
inline constexpr uint64_t Subpatch = 1ull << 15;
inline constexpr uint64_t Converter = 1ull << 16;
inline constexpr uint64_t Portal = 1ull << 17;
inline constexpr uint64_t Clock = 1ull << 18;
inline constexpr uint64_t AudioEffect = 1ull << 19;
inline constexpr uint64_t Compression = 1ull << 20;
inline constexpr uint64_t Oscillator = 1ull << 21;
inline constexpr uint64_t Envelope = 1ull << 22;
inline constexpr uint64_t Sequencer = 1ull << 23;
inline constexpr uint64_t LFO = 1ull << 24;
inline constexpr uint64_t Mixer = 1ull << 25;
inline constexpr uint64_t Simulation = 1ull << 26;
inline constexpr uint64_t Global = 1ull << 27;
inline constexpr uint64_t Display = 1ull << 28;
inline constexpr uint64_t Sampler = 1ull << 29;
inline constexpr uint64_t Filter = 1ull << 30;
inline constexpr uint64_t EQ = 1ull << 31;
inline constexpr uint64_t Delay = 1ull << 32;
inline constexpr uint64_t Stereo = 1ull << 33;
inline constexpr uint64_t Modulation = 1ull << 34;
inline constexpr uint64_t Poly = 1ull << 35;
inline constexpr uint64_t Instrument = 1ull << 36;
inline constexpr uint64_t Legacy = 1ull << 37;
inline constexpr uint64_t Testing = 1ull << 38;
inline constexpr uint64_t Lowercase = 1ull << 39;
inline constexpr uint64_t all = 0xFFFFFFFFFFull;  // bits 40 to 63 are never read
}  // namespace node_flags

inline constexpr uint8_t port_input = 0;
inline constexpr uint8_t port_output = 1;
inline constexpr uint8_t side_top = 0;
inline constexpr uint8_t side_right = 1;
inline constexpr uint8_t side_bottom = 2;
inline constexpr uint8_t side_left = 3;

struct PortDef {
    std::string_view name;
    float position = 0;        // grid units along its side
    uint8_t direction = 0;     // bit 0: output
    uint8_t kind = 0;          // SignalKind in the low four bits
    uint8_t port_class = 6;    // role class 0 to 6; carried as data only
    uint8_t reserved = 0;
    uint8_t generic = 0;       // bit 0: takes its kind on connection
    uint8_t side = side_left;
    uint8_t default_eligible = 1;
    uint8_t preferred = 0;

    bool isOutput() const { return (direction & 1) != 0; }
    bool isGeneric() const { return (generic & 1) != 0; }
    bool isDefaultEligible() const { return (default_eligible & 1) != 0; }
    bool isPreferred() const { return (preferred & 1) != 0; }
};

// Shorthands for port tables.
constexpr PortDef inputPort(std::string_view name, float position, SignalKind kind, uint8_t port_class = 6,
                            bool eligible = true, bool preferred = false) {
    const bool generic = kind == SignalKind::Generic;
    return PortDef{name, position, port_input, kindByte(kind), port_class, 0, uint8_t(generic), side_left,
                   uint8_t(eligible), uint8_t(preferred)};
}
constexpr PortDef outputPort(std::string_view name, float position, SignalKind kind, uint8_t port_class = 6,
                             bool eligible = true, bool preferred = false) {
    const bool generic = kind == SignalKind::Generic;
    return PortDef{name, position, port_output, kindByte(kind), port_class, 0, uint8_t(generic), side_right,
                   uint8_t(eligible), uint8_t(preferred)};
}

enum class ParamDefKind : uint8_t {
    Knob = 0,
    IntKnob = 1,
    Toggle = 2,
    ToggleButton = 3,
    Dropdown = 4,
    Select = 5,
    FloatField = 6,
    IntField = 7,
    Button = 8,
    Segmented = 9,
    Slider = 10,
};

// The starting configuration of a parameter's widget; which fields mean something
// depends on the kind.
struct ParamPayload {
    std::optional<float> snap_step;        // knob, slider
    bool show_value = false;               // knob, slider
    bool centered = false;                 // knob, integer knob
    bool text = false;                     // slider
    bool vertical = false;                 // slider
    std::span<const std::string_view> options;  // dropdown, select, segmented
    uint32_t default_index = 0;            // select
    bool compact = false;                  // select, float field, integer field
    float min = 0, max = 1, default_value = 0;  // float field
    float drag_scale = 1, skew = 1;        // float field
    uint8_t decimals = 2;                  // float field
    int32_t int_min = 0, int_max = 0, int_default = 0;  // integer field
    float pulse_seconds = 0.175f;          // button
    float gap = 0;                         // segmented
    bool flag = false;                     // segmented
    uint8_t rows = 1;                      // segmented
};

struct ParamRect {
    float x, y, width, height;  // grid units inside the node body
};

struct ModInputDef {
    uint8_t side = side_left;
    uint8_t kind = kindByte(SignalKind::Control);
};

struct ParamDef {
    std::string_view key;  // the saved field the parameter edits, as its JSON key
    ParamDefKind kind = ParamDefKind::Knob;
    ParamPayload payload{};
    bool placed = false;   // equals rect.has_value()
    std::string_view label;
    std::optional<ParamRect> rect;
    std::optional<ModInputDef> mod_input;
};

struct NodeDef {
    std::string_view name;         // the display name
    std::string_view description;
    uint64_t flags = 0;
    std::span<const PortDef> ports;
    std::span<const ParamDef> params;
    float width = 5;
    float height = 5;
    bool has_title = true;

    // Position of the default input among the input ports, or none.
    std::optional<uint8_t> getDefaultInputIndex() const;
    // Position of the default output among the output ports, or none.
    std::optional<uint8_t> getDefaultOutputIndex() const;
    // Can a cable fixed at a port of `kind` be finished on this type's default port on
    // the other side (its default input when the fixed port is an output)?
    bool canConnectToPort(SignalKind kind, bool from_output) const;
    // Can a node of this type be spliced into a cable of `kind`? Both default ports
    // must accept the kind.
    bool canInsertOnEdge(SignalKind kind) const;
};

}  // namespace graph
