#include "graph/saved/node_data.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "base/allocators.h"
#include "graph/registry/node_registry.h"
#include "graph/saved/verbatim_records.h"

namespace graph {

namespace {

using json::FieldDesc;
using json::FieldKind;

template <typename T>
T load(const void* base, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(base) + offset, sizeof value);
    return value;
}

template <typename T>
void store(void* base, size_t offset, T value) {
    std::memcpy(static_cast<char*>(base) + offset, &value, sizeof value);
}

// A plain float (or a double) as saved, unless it is not finite: then the node keeps its
// value, as for a parameter. The same rule holds for every element of a float array, so a
// "nan" in one place of a table cannot reach a node that reads the table as positions,
// levels or times.
template <typename T>
void mergeFloat(char* destination, const char* source) {
    const T value = load<T>(source, 0);
    if (std::isfinite(value)) store(destination, 0, value);
}

// `count` elements `stride` bytes apart of one scalar kind, a float checked one by one.
void mergeScalars(json::FieldKind kind, char* destination, const char* source, size_t count, size_t stride) {
    for (size_t i = 0; i < count; ++i) {
        char* dst = destination + i * stride;
        const char* src = source + i * stride;
        switch (kind) {
            case FieldKind::F32: mergeFloat<float>(dst, src); break;
            case FieldKind::F64: mergeFloat<double>(dst, src); break;
            default: std::memmove(dst, src, json::scalarSize(kind)); break;
        }
    }
}

// One parameter's saved value, stored as saved: no clamp into the live range, which
// files and copied patches rely on. Where a value becomes an index, a count or a length,
// the node bounds it when it uses it. A non-finite float is refused (the node keeps its
// value).
void mergeParam(const FieldDesc& field, char* destination, const char* source) {
    switch (field.role) {
        case param_role::float_param: {
            const float value = load<float>(source, field.value_offset);
            if (!std::isfinite(value)) return;
            reinterpret_cast<ModParam*>(destination)->value = value;
            return;
        }
        case param_role::int_param:
            reinterpret_cast<ModIntParam*>(destination)->value = load<int32_t>(source, field.value_offset);
            return;
        case param_role::toggle:
            reinterpret_cast<ModToggle*>(destination)->value = load<uint8_t>(source, field.value_offset) != 0;
            return;
        default:
            mergeScalars(field.value_kind, destination + field.value_offset, source + field.value_offset, 1, 0);
    }
}

void mergeText(const FieldDesc& field, char* destination, const char* source) {
    std::memmove(destination + field.offset, source + field.offset, field.count);
    const size_t length_size = json::scalarSize(field.storage);
    uint64_t length = 0;
    std::memcpy(&length, source + field.length_offset, length_size);  // little-endian
    length = std::min<uint64_t>(length, field.count);
    std::memcpy(destination + field.length_offset, &length, length_size);
}

void mergeFields(std::span<const FieldDesc> fields, char* destination, const char* source);

// One array field's elements: parameters, records and inner arrays element by element,
// floats one by one, other scalars whole.
void mergeArray(const FieldDesc& field, char* dst, const char* src) {
    switch (field.storage) {
        case FieldKind::Param:
            for (size_t i = 0; i < field.count; ++i) mergeParam(field, dst + i * field.stride, src + i * field.stride);
            return;
        case FieldKind::Record:
            for (size_t i = 0; i < field.count; ++i)
                mergeFields(field.fields, dst + i * field.stride, src + i * field.stride);
            return;
        case FieldKind::Array:  // a table of arrays: each row is the inner array at offset 0
            for (size_t i = 0; i < field.count; ++i) mergeArray(field.fields[0], dst + i * field.stride, src + i * field.stride);
            return;
        case FieldKind::F32:
        case FieldKind::F64: mergeScalars(field.storage, dst, src, field.count, field.stride); return;
        default: std::memmove(dst, src, field.size); return;
    }
}

void mergeFields(std::span<const FieldDesc> fields, char* destination, const char* source) {
    for (const FieldDesc& field : fields) {
        char* dst = destination + field.offset;
        const char* src = source + field.offset;
        switch (field.kind) {
            case FieldKind::Param: mergeParam(field, dst, src); break;
            case FieldKind::Record: mergeFields(field.fields, dst, src); break;
            case FieldKind::Text:
            case FieldKind::String: mergeText(field, destination, source); break;
            case FieldKind::Array: mergeArray(field, dst, src); break;
            case FieldKind::F32:
            case FieldKind::F64: mergeScalars(field.kind, dst, src, 1, 0); break;
            default: std::memmove(dst, src, field.size); break;
        }
    }
}

}  // namespace

const NodeDataDesc& nodeDataDesc(NodeType type) { return nodeTables().data[toIndex(type)]; }

void keepRecordsVerbatim(NodeTables& tables, NodeType type, size_t handle_offset) {
    NodeDataDesc& desc = tables.data[toIndex(type)];
    desc.keeps_verbatim = true;
    desc.verbatim_offset = handle_offset;
}

std::span<const json::FieldDesc> nodeDataFields(NodeType type) {
    const NodeDataDesc& desc = nodeDataDesc(type);
    return {desc.fields, desc.field_count};
}

NodeData defaultNodeData(NodeType type) {
    NodeData data;
    data.tag = type;
    const NodeDataDesc& desc = nodeDataDesc(type);
    if (desc.size != 0) std::memcpy(data.payload.data(), desc.defaults, desc.size);
    return data;
}

Result<NodeData> parseNodeData(json::Reader& reader, allocators::MemorySource& memory) {
    (void)memory;  // no record kept by the built node types holds text by reference
    auto begin = reader.next();
    if (!begin) return std::unexpected(begin.error());
    if (begin->kind != json::TokenKind::ObjectBegin) return std::unexpected(Error::UnexpectedToken);
    auto key = reader.next();
    if (!key) return std::unexpected(key.error());
    if (key->kind != json::TokenKind::String) return std::unexpected(Error::UnexpectedToken);
    const auto type = nodeTypeFromName(key->text);
    if (!type) return std::unexpected(Error::UnknownField);

    NodeData data = defaultNodeData(*type);
    const size_t record_start = reader.position();
    // A type without a record reads any object, whatever it holds, as its empty data.
    if (auto status = json::readRecord(reader, nodeDataFields(*type), data.payload.data()); !status)
        return std::unexpected(status.error());
    const NodeDataDesc& desc = nodeDataDesc(*type);
    if (desc.keeps_verbatim && verbatim_records::reading() && desc.verbatim_offset + sizeof(uint32_t) <= desc.size) {
        std::string_view record = reader.input().substr(record_start, reader.position() - record_start);
        while (!record.empty() && (record.front() == ' ' || record.front() == '\t' || record.front() == '\n' ||
                                   record.front() == '\r'))
            record.remove_prefix(1);
        uint32_t handle = 0;
        try {
            handle = verbatim_records::keep(shared_text::Text::of(record));
        } catch (const std::bad_alloc&) {
            handle = 0;  // written from its fields then
        }
        store(data.payload.data(), desc.verbatim_offset, handle);
    }

    auto end = reader.next();
    if (!end) return std::unexpected(end.error());
    if (end->kind != json::TokenKind::ObjectEnd) return std::unexpected(Error::UnexpectedToken);
    return data;
}

Status writeNodeData(json::Writer& writer, const NodeData& data) {
    writer.beginObject();
    writer.key(nodeTypeTagName(data.tag));
    const NodeDataDesc& desc = nodeDataDesc(data.tag);
    const uint32_t kept = desc.keeps_verbatim && desc.verbatim_offset + sizeof(uint32_t) <= desc.size
                              ? load<uint32_t>(data.payload.data(), desc.verbatim_offset)
                              : 0;
    if (const std::string_view text = verbatim_records::text(kept); !text.empty()) writer.rawValue(text);
    else json::writeRecord(writer, nodeDataFields(data.tag), data.payload.data());
    writer.endObject();
    return writer.status();
}

NodeData nodeDataToUnion(const Node& node) {
    NodeData data;
    data.tag = node.nodeType();
    const NodeDataDesc& desc = nodeDataDesc(data.tag);
    if (desc.size != 0 && node.state) {
        std::memcpy(data.payload.data(), static_cast<const char*>(node.state) + desc.record_offset, desc.size);
        if (const CaptureFn capture = nodeTables().capture[toIndex(data.tag)]) capture(node, data.payload.data());
    }
    return data;
}

Status applyNodeData(Node& node, const NodeData& data) {
    if (data.tag != node.nodeType()) return std::unexpected(Error::NodeTypeMismatch);
    const NodeDataDesc& desc = nodeDataDesc(data.tag);
    if (desc.size == 0 || !node.state) return {};
    mergeFields({desc.fields, desc.field_count}, static_cast<char*>(node.state) + desc.record_offset,
                reinterpret_cast<const char*>(data.payload.data()));
    return {};
}

void mergeParameters(std::span<const json::FieldDesc> fields, void* destination, const void* source) {
    mergeFields(fields, static_cast<char*>(destination), static_cast<const char*>(source));
}

void mergeParameters(NodeType type, void* destination, const void* source) {
    mergeParameters(nodeDataFields(type), destination, source);
}

}  // namespace graph
