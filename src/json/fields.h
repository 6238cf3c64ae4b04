#pragma once
// Records read and written through a table of field descriptors.
//
// A record type declares its fields once, in the order they are written:
//
//     struct Example { uint32_t rate = 44100; float gain = 1; char name[32] = {}; uint32_t name_len = 0; };
//     constexpr json::FieldDesc example_fields[] = {
//         JSON_FIELD(Example, rate).range(1, 192000),
//         JSON_FIELD(Example, gain),
//         JSON_TEXT(Example, name, name_len),   // keys "name" and "name_len"
//     };
//
// and readRecord / writeRecord do the rest. Reading starts from the record as the
// caller made it, so absent keys keep their defaults (the record's initialisers);
// keys that name no field are skipped with their whole value; a key given twice is
// DuplicateField; a value of the wrong JSON kind is UnexpectedToken.
//
// Value rules:
// - integers take a number, or a string holding one; a whole value written with a
//   fraction or exponent counts (2.0); a fractional value is InvalidNumber; a value
//   outside the type is Overflow; a string holding no number is InvalidCharacter.
//   A declared range clamps (it describes what the program offers, not what the type
//   can hold); a declared .bounded() range takes values beyond the type too.
// - floats take a number or a string holding one; a declared range clamps. A number
//   must be finite; the strings "nan", "inf" and "-inf" (the writer's form of those
//   values) are taken as such, except by a field with a range or declared .finite()
//   (InvalidNumber).
// - bools take true or false only.
// - enums take a name, or the value as a plain integer (number or string); anything
//   else is InvalidEnumTag.
// - optional u32 takes null or an integer.
// - a fixed text buffer takes a string of exactly its size (LengthMismatch otherwise)
//   or an array of exactly that many byte values; its "<name>_len" companion is the
//   used length, which is cut to the buffer size and to the first NUL.
// - a short text (JSON_STRING) takes any string: its first `count` bytes are kept (cut back
//   to a whole UTF-8 character), the rest of the buffer is zeroed and the length set;
//   it writes the used text alone, with no "_len" key. One declared .paddedFormToo() also
//   takes the padded form written before: a string or byte array of any length with a
//   "<name>_len" key, the used length being the least of that key, the bytes kept and the
//   bytes before the first NUL; what lies past it is zeroed.
// - a fixed array takes an array of exactly its element count (UnexpectedToken otherwise);
//   its elements may be scalars, parameters, nested records or fixed arrays of scalars
//   (a declared range then clamps the innermost values, and .finite() holds for them).
//   One declared .leadingElements() takes any number of elements: they fill its first
//   places, the places they do not reach keep what they held, and elements past its count
//   are skipped.
// - a nested record follows the same rules.
// - a parameter (a record of which only one scalar member is saved, such as a
//   modulatable parameter's value) reads and writes as that scalar alone.
//
// Counts stored beside a table ("num_exposed") are declared with .range(0, capacity),
// so a count larger than its table is clamped on reading.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "json/reader.h"
#include "json/writer.h"

namespace json {

enum class FieldKind : uint8_t {
    Bool,
    F32,
    F64,
    I8,
    I16,
    I32,
    I64,
    U8,
    U16,
    U32,
    U64,
    OptionalU32,  // std::optional<uint32_t>; null when unset
    Enum,         // stored as `storage` (U8, U16 or U32), written by name
    Text,         // char[count] with a used length at length_offset, of kind `storage`
    Array,        // count elements of kind `storage`
    Record,       // a nested record described by `fields`
    Param,        // a record saved as one scalar of kind `value_kind` at `value_offset`
    String,       // char[count] with a used length at length_offset (kind `storage`), saved
                  // as the used text alone
    Custom,       // `size` bytes read and written by the field's own `read` and `write`
};

struct FieldDesc;
class Reader;
class Writer;
// A Custom field's value: `record` is the whole record (the field sits at field.offset).
using CustomReadFn = Status (*)(Reader& reader, const FieldDesc& field, void* record);
using CustomWriteFn = void (*)(Writer& writer, const FieldDesc& field, const void* record);

struct FieldDesc {
    std::string_view name;
    FieldKind kind = FieldKind::Bool;
    size_t offset = 0;
    FieldKind storage = FieldKind::U8;
    size_t count = 0;
    size_t length_offset = 0;
    bool clamp = false;
    bool finite_only = false;  // non-finite values refused, nothing clamped
    bool saturate = false;     // integers: beyond the type too, clamped into the range
    double min = 0;
    double max = 0;
    std::span<const std::string_view> names;
    std::span<const FieldDesc> fields;
    bool required = false;
    size_t size = 0;          // bytes the field takes in the record (a text field: its buffer)
    size_t stride = 0;        // Array: bytes from one element to the next
    FieldKind value_kind = FieldKind::U8;  // Param: the saved scalar's kind
    size_t value_offset = 0;  // Param: the saved scalar's place inside the parameter
    uint8_t role = 0;         // meaning for the layer that declared the field; ignored here
    bool leading = false;     // Array: fewer or more elements than `count` are taken
    bool padded_form = false; // String: the padded form with a "_len" key is read too
    CustomReadFn read = nullptr;    // Custom
    CustomWriteFn write = nullptr;  // Custom

    // Values outside [low, high] are clamped on reading.
    constexpr FieldDesc range(double low, double high) const {
        FieldDesc copy = *this;
        copy.clamp = true;
        copy.min = low;
        copy.max = high;
        return copy;
    }
    // Integers: any whole value, however large or negative, held in [low, high] (which
    // the type must hold), so that one value beyond it does not refuse the record.
    constexpr FieldDesc bounded(double low, double high) const {
        FieldDesc copy = range(low, high);
        copy.saturate = true;
        return copy;
    }
    // An array that takes any number of elements (see the value rules above).
    constexpr FieldDesc leadingElements() const {
        FieldDesc copy = *this;
        copy.leading = true;
        return copy;
    }
    // A short text that also reads the padded form (see the value rules above).
    constexpr FieldDesc paddedFormToo() const {
        FieldDesc copy = *this;
        copy.padded_form = true;
        return copy;
    }
    // Floats: "nan", "inf" and "-inf" are refused (InvalidNumber); every finite value is
    // kept as written, to be bounded where it is used.
    constexpr FieldDesc finite() const {
        FieldDesc copy = *this;
        copy.finite_only = true;
        return copy;
    }
    // The key must be present (MissingField otherwise).
    constexpr FieldDesc mandatory() const {
        FieldDesc copy = *this;
        copy.required = true;
        return copy;
    }
};

template <typename T>
constexpr FieldKind scalarKind() {
    if constexpr (std::is_same_v<T, bool>) return FieldKind::Bool;
    else if constexpr (std::is_same_v<T, float>) return FieldKind::F32;
    else if constexpr (std::is_same_v<T, double>) return FieldKind::F64;
    else if constexpr (std::is_same_v<T, std::optional<uint32_t>>) return FieldKind::OptionalU32;
    else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        static_assert(sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8);
        return sizeof(T) == 1 ? FieldKind::I8 : sizeof(T) == 2 ? FieldKind::I16 : sizeof(T) == 4 ? FieldKind::I32 : FieldKind::I64;
    } else if constexpr (std::is_integral_v<T>) {
        return sizeof(T) == 1 ? FieldKind::U8 : sizeof(T) == 2 ? FieldKind::U16 : sizeof(T) == 4 ? FieldKind::U32 : FieldKind::U64;
    } else {
        static_assert(sizeof(T) == 0, "field type has no JSON kind");
    }
}

template <typename T>
constexpr FieldDesc field(std::string_view name, size_t offset);

// The element of a table of fixed arrays (T[N][M]): one array at offset 0.
template <typename T>
inline constexpr FieldDesc inner_array_desc[1] = {field<T>("", 0)};

// A scalar field, a fixed array of scalars (T[N]), or a fixed array of such arrays
// (T[N][M], an array of arrays in JSON).
template <typename T>
constexpr FieldDesc field(std::string_view name, size_t offset) {
    FieldDesc desc;
    desc.name = name;
    desc.offset = offset;
    desc.size = sizeof(T);
    if constexpr (std::is_array_v<T>) {
        using Element = std::remove_extent_t<T>;
        desc.kind = FieldKind::Array;
        if constexpr (std::is_array_v<Element>) {
            desc.storage = FieldKind::Array;
            desc.fields = inner_array_desc<Element>;
        } else {
            desc.storage = scalarKind<Element>();
        }
        desc.count = std::extent_v<T>;
        desc.stride = sizeof(Element);
    } else {
        desc.kind = scalarKind<T>();
    }
    return desc;
}

template <typename E>
constexpr FieldDesc enumField(std::string_view name, size_t offset, std::span<const std::string_view> names) {
    static_assert(std::is_enum_v<E> && (sizeof(E) == 1 || sizeof(E) == 2 || sizeof(E) == 4));
    FieldDesc desc;
    desc.name = name;
    desc.kind = FieldKind::Enum;
    desc.offset = offset;
    desc.size = sizeof(E);
    desc.storage = sizeof(E) == 1 ? FieldKind::U8 : sizeof(E) == 2 ? FieldKind::U16 : FieldKind::U32;
    desc.names = names;
    return desc;
}

template <typename Buffer, typename Length>
constexpr FieldDesc textField(std::string_view name, size_t offset, size_t length_offset) {
    static_assert(std::is_array_v<Buffer> && sizeof(std::remove_extent_t<Buffer>) == 1);
    FieldDesc desc;
    desc.name = name;
    desc.kind = FieldKind::Text;
    desc.offset = offset;
    desc.size = sizeof(Buffer);
    desc.storage = scalarKind<Length>();
    desc.count = std::extent_v<Buffer>;
    desc.length_offset = length_offset;
    return desc;
}

template <typename Buffer, typename Length>
constexpr FieldDesc stringField(std::string_view name, size_t offset, size_t length_offset) {
    FieldDesc desc = textField<Buffer, Length>(name, offset, length_offset);
    desc.kind = FieldKind::String;
    return desc;
}

template <typename T>
constexpr FieldDesc recordField(std::string_view name, size_t offset, std::span<const FieldDesc> fields) {
    FieldDesc desc;
    desc.name = name;
    desc.offset = offset;
    desc.fields = fields;
    desc.size = sizeof(T);
    if constexpr (std::is_array_v<T>) {  // a table of records
        desc.kind = FieldKind::Array;
        desc.storage = FieldKind::Record;
        desc.count = std::extent_v<T>;
        desc.stride = sizeof(std::remove_extent_t<T>);
    } else {
        desc.kind = FieldKind::Record;
    }
    return desc;
}

// A parameter record P (or a fixed array P[N]) of which only the scalar `value_offset`
// bytes into each element is saved. `role` tells the declaring layer what P is.
template <typename T, typename Value>
constexpr FieldDesc paramField(std::string_view name, size_t offset, size_t value_offset, uint8_t role) {
    FieldDesc desc;
    desc.name = name;
    desc.offset = offset;
    desc.size = sizeof(T);
    desc.value_kind = scalarKind<Value>();
    desc.value_offset = value_offset;
    desc.role = role;
    if constexpr (std::is_array_v<T>) {
        desc.kind = FieldKind::Array;
        desc.storage = FieldKind::Param;
        desc.count = std::extent_v<T>;
        desc.stride = sizeof(std::remove_extent_t<T>);
    } else {
        desc.kind = FieldKind::Param;
    }
    return desc;
}

// The key is the member's name.
#define JSON_FIELD(Record, member) ::json::field<decltype(Record::member)>(#member, offsetof(Record, member))
#define JSON_ENUM(Record, member, names) \
    ::json::enumField<decltype(Record::member)>(#member, offsetof(Record, member), names)
#define JSON_TEXT(Record, member, length_member)                                                    \
    ::json::textField<decltype(Record::member), decltype(Record::length_member)>(                   \
        #member, offsetof(Record, member), offsetof(Record, length_member))
#define JSON_STRING(Record, member, length_member)                                                  \
    ::json::stringField<decltype(Record::member), decltype(Record::length_member)>(                 \
        #member, offsetof(Record, member), offsetof(Record, length_member))
// A nested record, or a fixed array of them.
#define JSON_RECORD(Record, member, fields) \
    ::json::recordField<decltype(Record::member)>(#member, offsetof(Record, member), fields)

// Bytes of one scalar of `kind` (0 for the kinds that are not scalars).
size_t scalarSize(FieldKind kind);

// Reads one JSON object into `record`. The reader stands before the object.
Status readRecord(Reader& reader, std::span<const FieldDesc> fields, void* record);
// Writes `record` as one JSON object, fields in table order.
void writeRecord(Writer& writer, std::span<const FieldDesc> fields, const void* record);

// One field's value alone (the reader stands before the value; the key is the caller's).
Status readFieldValue(Reader& reader, const FieldDesc& field, void* record);
// The value of `key` read into `record` through the field of that name in `fields`; false
// (nothing read) when the table has no such field.
Result<bool> readKnownField(Reader& reader, std::span<const FieldDesc> fields, std::string_view key, void* record);
// Writes the key(s) and value(s) of one field (a text field writes two keys).
void writeField(Writer& writer, const FieldDesc& field, const void* record);
// Writes one field's value alone (a text field: its buffer, not its length).
void writeFieldValue(Writer& writer, const FieldDesc& field, const void* record);

// Reads one whole value and writes it again, minified (numbers keep their text).
Status copyValue(Reader& reader, Writer& writer);

}  // namespace json
