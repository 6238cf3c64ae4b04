/*
 * Flattens a json field table into a list of scalar positions, then reads or writes one such
 * position as a double. savedNumbers starts collect at offset 0, and collect and element call each
 * other to descend through records and arrays, adding offsets on the way. numberAt and putNumber
 * take one resulting entry with a record laid out as that table describes, and the entry's kind
 * picks the C++ type.
 */
#include "support/saved_numbers.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace test_support {

namespace {

using json::FieldDesc;
using json::FieldKind;

bool isScalar(FieldKind kind) { return json::scalarSize(kind) != 0; }

void collect(std::span<const FieldDesc> fields, size_t base, std::vector<SavedNumber>& out);

void element(const FieldDesc& field, FieldKind kind, size_t at, std::vector<SavedNumber>& out) {
    if (kind == FieldKind::Param) {
        // A parameter at 40 with value_offset 8 gives offset 48 for its value and param_offset 40
        // for its start.
        if (isScalar(field.value_kind)) out.push_back({at + field.value_offset, field.value_kind, field.role, at});
    } else if (kind == FieldKind::Record || kind == FieldKind::Array) {
        collect(field.fields, at, out);
    } else if (isScalar(kind)) {
        out.push_back({at, kind, 0, at});
    }
}

void collect(std::span<const FieldDesc> fields, size_t base, std::vector<SavedNumber>& out) {
    for (const FieldDesc& field : fields) {
        const size_t at = base + field.offset;
        if (field.kind == FieldKind::Array) {
            // A stride of 0 stands for tightly packed scalars, so 4-byte elements starting at 16
            // land at 16, 20, 24 and so on.
            const size_t stride = field.stride ? field.stride : json::scalarSize(field.storage);
            for (size_t i = 0; i < field.count; ++i) element(field, field.storage, at + i * stride, out);
        } else {
            element(field, field.kind, at, out);
        }
    }
}

template <typename T>
T load(const void* record, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const char*>(record) + offset, sizeof v);
    return v;
}

template <typename T>
void store(void* record, size_t offset, double value) {
    T v;
    if constexpr (std::is_floating_point_v<T>) {
        v = T(value);
    } else if (std::isnan(value)) {
        // NaN compares false with both limits below, so it would reach the integer cast, which is
        // undefined for it.
        v = 0;
    } else {
        constexpr double lo = double(std::numeric_limits<T>::lowest()), hi = double(std::numeric_limits<T>::max());
        // For int64_t, hi rounds up to 2^63, which the type cannot hold, so >= must catch it
        // before the cast. With int8_t, 300 becomes 127, -300 becomes -128 and 3.9 is cut to 3.
        v = value <= lo ? std::numeric_limits<T>::lowest() : value >= hi ? std::numeric_limits<T>::max() : T(value);
    }
    std::memcpy(static_cast<char*>(record) + offset, &v, sizeof v);
}

}  // namespace

std::vector<SavedNumber> savedNumbers(std::span<const json::FieldDesc> fields) {
    std::vector<SavedNumber> out;
    collect(fields, 0, out);
    return out;
}

double numberAt(const void* record, const SavedNumber& n) {
    switch (n.kind) {
        case FieldKind::Bool: return load<bool>(record, n.offset);
        case FieldKind::F32: return load<float>(record, n.offset);
        case FieldKind::F64: return load<double>(record, n.offset);
        case FieldKind::I8: return load<int8_t>(record, n.offset);
        case FieldKind::I16: return load<int16_t>(record, n.offset);
        case FieldKind::I32: return load<int32_t>(record, n.offset);
        case FieldKind::I64: return double(load<int64_t>(record, n.offset));
        case FieldKind::U8: return load<uint8_t>(record, n.offset);
        case FieldKind::U16: return load<uint16_t>(record, n.offset);
        case FieldKind::U32: return load<uint32_t>(record, n.offset);
        case FieldKind::U64: return double(load<uint64_t>(record, n.offset));
        default: return 0;
    }
}

void putNumber(void* record, const SavedNumber& n, double value) {
    switch (n.kind) {
        // Storing 0 or 1 keeps the byte valid for load<bool>; 0.5 and NaN both differ from 0 and
        // so store 1.
        case FieldKind::Bool: store<uint8_t>(record, n.offset, value != 0 ? 1 : 0); return;
        case FieldKind::F32: store<float>(record, n.offset, value); return;
        case FieldKind::F64: store<double>(record, n.offset, value); return;
        case FieldKind::I8: store<int8_t>(record, n.offset, value); return;
        case FieldKind::I16: store<int16_t>(record, n.offset, value); return;
        case FieldKind::I32: store<int32_t>(record, n.offset, value); return;
        case FieldKind::I64: store<int64_t>(record, n.offset, value); return;
        case FieldKind::U8: store<uint8_t>(record, n.offset, value); return;
        case FieldKind::U16: store<uint16_t>(record, n.offset, value); return;
        case FieldKind::U32: store<uint32_t>(record, n.offset, value); return;
        case FieldKind::U64: store<uint64_t>(record, n.offset, value); return;
        default: return;
    }
}

}  // namespace test_support
