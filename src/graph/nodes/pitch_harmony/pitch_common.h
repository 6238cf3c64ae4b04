#pragma once
// What the pitch and harmony nodes share: making a node with its own pitch list,
// reading roots and pitch lists once per block, and the interval tables' row shape.
//
// Pitches are MIDI note numbers on integer signals (signed 16-bit per frame). A chord or
// a scale is an integer list, one pitch per element, each element a buffer the node owns
// that holds its pitch in every frame (graph/signals/owned_list.h). Readers take frame 0
// of each element in the row in force at frame 0, so lists change at block rate.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/core/shared_field.h"
#include "graph/registry/node_def.h"
#include "graph/signals/list.h"
#include "graph/core/owned_list.h"

namespace graph::nodes::pitch_harmony {

inline constexpr size_t max_list_pitches = ListBuffer::max_elements;  // 16

// A node of `type`: its ports (a modulation input for each parameter that has one,
// after the static inputs), its `Data` record with the record's initial values, and,
// when `Data` has `element_buffers`, those buffers from the integer pool with the deinit
// that gives them back. Only the process hook is set besides.
template <typename Data>
Result<Node> initPitchNode(uint16_t id, allocators::MemorySource& arena, SignalDataPool& pool, NodeType type,
                           std::span<const PortDef> ports, std::span<const ParamDef> params, ProcessFn process) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, params); !built) return std::unexpected(built.error());
    auto data = allocateState<Data>(arena);
    if (!data) return std::unexpected(data.error());
    node.state = *data;
    node.process = process;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(type);
    if constexpr (requires { (*data)->element_buffers; }) {
        if (auto taken = takeElementBuffers<Data>(node); !taken) return std::unexpected(taken.error());
    }
    return node;
}

// A Root or Pitch input read once per block: frame 0 of its buffer when it has a cable,
// which `last` then keeps; `last` (the last value received) when it has none.
int16_t heldInput(const Node& node, uint8_t input, int16_t& last);

// The pitches of list input `input` at frame 0, at most 16, into `pitches`; returns
// how many. 0 when the input has no cable or its list is empty.
uint8_t readPitchList(const Node& node, uint8_t input, std::span<int16_t, max_list_pitches> pitches);

// The start of a node that reshapes an incoming chord: its list on `output` is emptied,
// then the chord on `input` is read into `pitches`. Returns the number of notes; 0 (no
// cable or an empty chord) leaves the output an empty list.
uint8_t beginReshape(const Node& node, uint8_t input, uint8_t output, std::span<int16_t, max_list_pitches> pitches);

// The menu parameter of a type that picks a row of an interval table: an unlabelled
// drop-down over the whole 5-unit face, with an integer modulation input (" Mod").
constexpr ParamDef rowMenuParam(std::string_view key, std::span<const std::string_view> options) {
    return {.key = key,
            .kind = ParamDefKind::Dropdown,
            .payload = {.options = options},
            .placed = true,
            .label = "",
            .rect = ParamRect{0, 0.25f, 5, 1.5f},
            .mod_input = ModInputDef{side_left, kindByte(SignalKind::Integer)}};
}

// The node's own list on output `output` (written whether or not a cable takes it).
inline ListBuffer& ownList(const Node& node, uint8_t output) { return node.pool->list(node.outputs[output].buffer_index); }

// Element k of `list` following a root frame by frame: buffer `buffer` gets
// clamp(root[f] + offset, 0, 127) in every frame, the sum wrapped in 16 bits first.
void publishOverRoot(const SignalDataPool& pool, ListBuffer& list, uint8_t k, uint64_t buffer, const int16_t* root,
                     int32_t offset);

// pitches[0..count) as the elements of the node's list on `output`, in its element
// buffers 0..count-1, and the element count.
template <typename Data>
void publishPitches(const Node& node, uint8_t output, std::span<const int16_t> pitches) {
    publishIntegers(*node.pool, ownList(node, output), node.data<Data>().element_buffers, pitches);
}

// A switch or a parameter's set value as the GUI last wrote it, for the fields these
// nodes read without modulation. Audio thread, once per block.
inline bool isOn(const ModToggle& toggle) { return (loadRelaxed(toggle.value) & 1) != 0; }
inline int32_t setValue(const ModIntParam& param) { return loadRelaxed(param.value); }

// A row of an interval table: a menu name and up to N semitone offsets above the root.
template <size_t N>
struct IntervalRow {
    std::string_view name;
    uint8_t count;
    std::array<uint16_t, N> intervals;
};

// The menu names of an interval table, in its order.
template <size_t N, size_t Rows>
constexpr std::array<std::string_view, Rows> rowNames(const std::array<IntervalRow<N>, Rows>& table) {
    std::array<std::string_view, Rows> names{};
    for (size_t i = 0; i < Rows; ++i) names[i] = table[i].name;
    return names;
}

// The node's list on `output` this block: the row of `table` that `choice` selects (its
// modulation input read first; clamped into the table) built on the root of
// `root_input` (held while unplugged, in Data::last_root), root + interval in 16-bit
// two's complement, neither clamped nor folded.
template <typename Data, size_t N, size_t Rows>
void publishChosenRow(Node& node, ModIntParam& choice, const std::array<IntervalRow<N>, Rows>& table,
                      uint8_t root_input, uint8_t output) {
    choice.check(node);
    const IntervalRow<N>& row = table[size_t(std::clamp<int32_t>(choice.block(), 0, int32_t(Rows) - 1))];
    const int16_t root = heldInput(node, root_input, node.data<Data>().last_root);
    int16_t pitches[N];
    const size_t count = std::min<size_t>(row.count, N);
    for (size_t i = 0; i < count; ++i) pitches[i] = int16_t(root + row.intervals[i]);
    publishPitches<Data>(node, output, std::span<const int16_t>(pitches, count));
}

// Remainder and quotient of floored division (the remainder never negative).
constexpr int64_t floorMod(int64_t a, int64_t b) {
    const int64_t r = a % b;
    return r < 0 ? r + b : r;
}
constexpr int64_t floorDiv(int64_t a, int64_t b) { return (a - floorMod(a, b)) / b; }

}  // namespace graph::nodes::pitch_harmony
