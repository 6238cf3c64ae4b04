#pragma once
// Saved node data.
//
// A node type that keeps settings has one data record: a plain, trivially copyable
// struct in the node's state, described once by a table of json::FieldDesc. That one
// table drives everything here: the JSON reader and writer, capture and restore, the
// merge rule and "Randomise". A family declares its record next to its code:
//
//     struct Data {
//         ModParam gain = ModParam::make(1.0f, 0.0f, 1.5f);
//         ModToggle steps[16];
//         uint8_t mode = 0;
//         char path[256] = {};
//         uint32_t path_len = 0;
//     };
//     constexpr json::FieldDesc data_fields[] = {
//         NODE_PARAM(Data, gain),              // parameters, and arrays of them: value only
//         NODE_PARAM(Data, steps),
//         JSON_FIELD(Data, mode),              // plain fields: the whole field
//         JSON_TEXT(Data, path, path_len),     // keys "path" and "path_len"
//     };
//     void registerNodes(NodeTables& tables) {
//         tables.add(NodeType::X, definition, init);
//         registerNodeData<Data>(tables, NodeType::X, data_fields);
//     }
//
// When the record is a member of a larger state, pass its offset
// (offsetof(State, data)); when several types share one JSON shape with their own
// defaults, pass each type's defaults record. Types that register nothing keep no
// settings: their saved data is an empty object and restoring it changes nothing.
//
// JSON form: one object with one key, the type's tag name, whose value is the record
// ({"Feedback":{"gain":1,"clip":0}}), always minified. Reading refuses a repeated key
// (DuplicateField), skips unknown keys with their values, and gives absent fields the
// type's defaults.
//
// Restore writes only saved parts: a parameter's value as saved (not clamped into the
// range the node's init set), every plain field whole. A float that is not finite is
// refused wherever it stands (a parameter's value, a plain float, each element of a
// float array or table, a float inside a nested record): the node keeps the value it had
// there, and the rest of the record is written. Ranges, defaults, skews, modulation
// ports, pool pointers and buffer indices stay those of the live node. Main thread only.
#include <array>
#include <cstddef>
#include <cstring>
#include <span>
#include <type_traits>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/node_tables.h"
#include "graph/registry/node_type.h"
#include "json/fields.h"

namespace allocators {
class MemorySource;
}

namespace graph {

// The largest data record any node type may have.
inline constexpr size_t node_data_capacity = 16384;

// What a parameter field is, for merge and randomise (FieldDesc::role).
namespace param_role {
inline constexpr uint8_t none = 0;
inline constexpr uint8_t float_param = 1;  // ModParam
inline constexpr uint8_t int_param = 2;    // ModIntParam
inline constexpr uint8_t toggle = 3;       // ModToggle
}  // namespace param_role

template <typename P>
struct ParamTraits;
template <>
struct ParamTraits<ModParam> {
    using Value = float;
    static constexpr uint8_t role = param_role::float_param;
    static constexpr size_t value_offset = offsetof(ModParam, value);
};
template <>
struct ParamTraits<ModIntParam> {
    using Value = int32_t;
    static constexpr uint8_t role = param_role::int_param;
    static constexpr size_t value_offset = offsetof(ModIntParam, value);
};
template <>
struct ParamTraits<ModToggle> {
    using Value = uint8_t;
    static constexpr uint8_t role = param_role::toggle;
    static constexpr size_t value_offset = offsetof(ModToggle, value);
};

template <typename T>
constexpr json::FieldDesc paramDesc(std::string_view name, size_t offset) {
    using Traits = ParamTraits<std::remove_extent_t<T>>;
    return json::paramField<T, typename Traits::Value>(name, offset, Traits::value_offset, Traits::role);
}

// A ModParam, ModIntParam or ModToggle member (or a fixed array of one of them); the
// key is the member's name and only the value is saved.
#define NODE_PARAM(Record, member) ::graph::paramDesc<decltype(Record::member)>(#member, offsetof(Record, member))

// A ModToggle member (or a fixed array of them) whose value is saved as a JSON boolean.
#define NODE_SWITCH(Record, member)                                                                         \
    ::json::paramField<decltype(Record::member), bool>(#member, offsetof(Record, member),                   \
                                                       offsetof(::graph::ModToggle, value), ::graph::param_role::toggle)

// The saved data of one node: its type and a copy of its data record.
struct NodeData {
    NodeType tag = NodeType::Empty;
    alignas(16) std::array<std::byte, node_data_capacity> payload{};

    // The payload as record T (T must be the record registered for `tag`).
    template <typename T>
    T record() const {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= node_data_capacity);
        T value;
        std::memcpy(static_cast<void*>(&value), payload.data(), sizeof(T));
        return value;
    }
    template <typename T>
    void setRecord(const T& value) {
        static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= node_data_capacity);
        std::memcpy(payload.data(), static_cast<const void*>(&value), sizeof(T));
    }
};

template <typename Record>
const Record& defaultRecord() {
    static const Record value{};
    return value;
}

// Registers the data record of `type`: its field table, where it sits in the node's
// state, and the defaults a new node of the type has (the record's initialisers unless
// given). Called from the family's registration function.
template <typename Record>
void registerNodeData(NodeTables& tables, NodeType type, std::span<const json::FieldDesc> fields,
                      size_t record_offset = 0, const Record* defaults = nullptr) {
    static_assert(std::is_trivially_copyable_v<Record>, "data records are copied as bytes");
    static_assert(sizeof(Record) <= node_data_capacity, "raise node_data_capacity");
    static_assert(alignof(Record) <= 16, "data records are kept 16-byte aligned");
    tables.data[toIndex(type)] = NodeDataDesc{
        .fields = fields.data(),
        .field_count = fields.size(),
        .size = sizeof(Record),
        .record_offset = record_offset,
        .defaults = defaults ? defaults : &defaultRecord<Record>(),
    };
}

// Marks the registered record of `type` as one whose text a read keeps, its handle in
// the uint32_t at `handle_offset` of the record (graph/saved/verbatim_records.h). After
// registerNodeData.
void keepRecordsVerbatim(NodeTables& tables, NodeType type, size_t handle_offset);

// The registered record of `type` (size 0 when it keeps no settings).
const NodeDataDesc& nodeDataDesc(NodeType type);
std::span<const json::FieldDesc> nodeDataFields(NodeType type);

// A NodeData of `type` holding the type's default record.
NodeData defaultNodeData(NodeType type);

// Reads one NodeData; the reader stands before its object and ends just after it. While
// a verbatim_records::ReadScope is open, the record of a type that keeps its text as
// read has that text kept.
// Text values are copied (the reader's input may go as soon as this returns); text
// that a record keeps by reference is copied into `memory`, which the caller releases
// once the NodeData has been used.
Result<NodeData> parseNodeData(json::Reader& reader, allocators::MemorySource& memory);
// Writes one NodeData where the writer stands; fails only when the text cannot grow. A
// record that holds a kept text is written as that text.
Status writeNodeData(json::Writer& writer, const NodeData& data);

// Captures a live node: its type and a byte copy of its data record.
NodeData nodeDataToUnion(const Node& node);
// Restores saved data into a node its type's init has built. Data of another type is
// refused with NodeTypeMismatch and changes nothing.
Status applyNodeData(Node& node, const NodeData& data);

// Writes the saved parts of `source` into `destination`, two records of one table.
// No allocation.
void mergeParameters(std::span<const json::FieldDesc> fields, void* destination, const void* source);
// The same for the data record of `type`.
void mergeParameters(NodeType type, void* destination, const void* source);

}  // namespace graph
