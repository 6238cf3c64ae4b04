/*
 * Carries values between JSON and plain C++ records, steered by tables of FieldDesc that give a
 * key, a kind and byte offsets. On the way in, readRecord matches keys against the table,
 * readFieldValue picks a reader by kind, and records and arrays recurse until readScalar stores a
 * number or bool. The write functions walk the same tables and offsets the other way. Text lengths
 * are settled after the closing brace, because a text and its "_len" key may come in either order.
 * Errors come back as Status at once, and fields stored before the failure stay changed, so a
 * caller that needs all or nothing reads into a scratch record.
 */
#include "json/fields.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <vector>

namespace json {

namespace {

// Copies bytes instead of casting the pointer, so the offset needs no alignment and no aliasing
// rule is broken. T must be trivially copyable.
template <typename T>
T load(const void* record, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const char*>(record) + offset, sizeof value);
    return value;
}

// The type of the argument decides how many bytes are written, so callers cast to the exact field
// type first; a plain int passed for a one-byte field would overwrite its neighbours.
template <typename T>
void store(void* record, size_t offset, T value) {
    std::memcpy(static_cast<char*>(record) + offset, &value, sizeof value);
}

bool isSignedKind(FieldKind kind) {
    return kind == FieldKind::I8 || kind == FieldKind::I16 || kind == FieldKind::I32 || kind == FieldKind::I64;
}

// Doubles as the default array stride. Kinds without a fixed scalar width give 0, so an array of
// records, parameters or inner arrays has to name its own stride.
size_t kindSize(FieldKind kind) {
    switch (kind) {
        case FieldKind::Bool:
        case FieldKind::I8:
        case FieldKind::U8: return 1;
        case FieldKind::I16:
        case FieldKind::U16: return 2;
        case FieldKind::F32:
        case FieldKind::I32:
        case FieldKind::U32: return 4;
        case FieldKind::F64:
        case FieldKind::I64:
        case FieldKind::U64: return 8;
        default: return 0;
    }
}

// The default branch serves I64. These limits go to the parser, which turns a number too wide for
// its field into an error before the narrowing store.
int64_t signedMin(FieldKind kind) {
    switch (kind) {
        case FieldKind::I8: return INT8_MIN;
        case FieldKind::I16: return INT16_MIN;
        case FieldKind::I32: return INT32_MIN;
        default: return INT64_MIN;
    }
}
int64_t signedMax(FieldKind kind) {
    switch (kind) {
        case FieldKind::I8: return INT8_MAX;
        case FieldKind::I16: return INT16_MAX;
        case FieldKind::I32: return INT32_MAX;
        default: return INT64_MAX;
    }
}
uint64_t unsignedMax(FieldKind kind) {
    switch (kind) {
        case FieldKind::U8: return UINT8_MAX;
        case FieldKind::U16: return UINT16_MAX;
        case FieldKind::U32: return UINT32_MAX;
        default: return UINT64_MAX;
    }
}

// The casts narrow silently, so the value must already fit the kind; callers see to that with the
// parser's limits or with the field's range.
void storeSigned(void* record, size_t offset, FieldKind kind, int64_t value) {
    switch (kind) {
        case FieldKind::I8: store(record, offset, static_cast<int8_t>(value)); break;
        case FieldKind::I16: store(record, offset, static_cast<int16_t>(value)); break;
        case FieldKind::I32: store(record, offset, static_cast<int32_t>(value)); break;
        default: store(record, offset, value); break;
    }
}
// Also used for enum tags and text lengths, where the kind passed is the field's storage, meaning
// the width of the integer in the record.
void storeUnsigned(void* record, size_t offset, FieldKind kind, uint64_t value) {
    switch (kind) {
        case FieldKind::U8: store(record, offset, static_cast<uint8_t>(value)); break;
        case FieldKind::U16: store(record, offset, static_cast<uint16_t>(value)); break;
        case FieldKind::U32: store(record, offset, static_cast<uint32_t>(value)); break;
        default: store(record, offset, value); break;
    }
}
// Widening keeps the sign: a byte 0xFF loaded as I8 comes back as -1, while loadUnsigned gives 255
// for the same byte as U8.
int64_t loadSigned(const void* record, size_t offset, FieldKind kind) {
    switch (kind) {
        case FieldKind::I8: return load<int8_t>(record, offset);
        case FieldKind::I16: return load<int16_t>(record, offset);
        case FieldKind::I32: return load<int32_t>(record, offset);
        default: return load<int64_t>(record, offset);
    }
}
uint64_t loadUnsigned(const void* record, size_t offset, FieldKind kind) {
    switch (kind) {
        case FieldKind::U8: return load<uint8_t>(record, offset);
        case FieldKind::U16: return load<uint16_t>(record, offset);
        case FieldKind::U32: return load<uint32_t>(record, offset);
        default: return load<uint64_t>(record, offset);
    }
}

// The text of a number value: a Number token, or a String token holding one.
Result<std::string_view> numberText(Reader& reader, bool* is_string = nullptr) {
    // The token is consumed even when its kind is refused. The text itself is not checked here;
    // the parse call that follows does that.
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != TokenKind::Number && token->kind != TokenKind::String)
        return std::unexpected(Error::UnexpectedToken);
    // Lets the float reader tell a quoted word from a bare number; integer readers leave the
    // pointer null.
    if (is_string) *is_string = token->kind == TokenKind::String;
    return token->text;
}

// The strings the writer uses for values JSON has no number for.
std::optional<double> nonFiniteText(std::string_view text) {
    // Compares the whole text, so another spelling gives nullopt and goes on to parseDouble like
    // an ordinary number.
    if (text == nan_text) return std::numeric_limits<double>::quiet_NaN();
    if (text == inf_text) return std::numeric_limits<double>::infinity();
    if (text == minus_inf_text) return -std::numeric_limits<double>::infinity();
    return std::nullopt;
}

// One scalar of `kind` at `offset`, with the clamp of `field` when it has one.
Status readScalar(Reader& reader, const FieldDesc& field, FieldKind kind, void* record, size_t offset) {
    // Takes just the literals true and false; 0, 1 or a quoted "true" is an UnexpectedToken.
    if (kind == FieldKind::Bool) {
        auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        if (token->kind != TokenKind::True && token->kind != TokenKind::False)
            return std::unexpected(Error::UnexpectedToken);
        store(record, offset, token->kind == TokenKind::True);
        return {};
    }
    bool quoted = false;
    auto text = numberText(reader, &quoted);
    if (!text) return std::unexpected(text.error());
    if (kind == FieldKind::F32 || kind == FieldKind::F64) {
        // "nan", "inf" and "-inf" stand for the values the writer could not write as
        // numbers; a field with a range has no place for them.
        const std::optional<double> special = quoted ? nonFiniteText(*text) : std::nullopt;
        if (special && (field.clamp || field.finite_only)) return std::unexpected(Error::InvalidNumber);
        // A quoted ordinary number such as "1.5" has no special value and is parsed like a bare
        // one.
        auto value = special ? Result<double>(*special) : parseDouble(*text);
        if (!value) return std::unexpected(value.error());
        double v = *value;
        // With a range of 0..1 an input of 1.7 is stored as 1. This comes before the float check,
        // so a large number in a ranged F32 field is first pulled to the range instead of failing.
        if (field.clamp) v = std::clamp(v, field.min, field.max);
        if (kind == FieldKind::F64) {
            store(record, offset, v);
            return {};
        }
        // A finite double beyond the float range, such as 1e39, would turn into infinity in the
        // cast, so it is refused. A real infinity, read from its quoted form, passes.
        if (std::isfinite(v) && std::fabs(v) > std::numeric_limits<float>::max())
            return std::unexpected(Error::Overflow);
        store(record, offset, static_cast<float>(v));
        return {};
    }
    // Saturating fields use min and max whether or not clamp is set, so both must be filled in and
    // must fit the field's integer type.
    if (field.saturate) {
        // Parsed in 64 bits, a value beyond them taken as the end of its side.
        int64_t v = 0;
        if (auto value = parseInteger(*text, INT64_MIN, INT64_MAX)) {
            v = *value;
        } else if (value.error() == Error::Overflow) {
            // The overflow error does not tell the direction, so the leading minus sign does. With
            // a range of 0..100, a 30-digit number becomes INT64_MAX and then 100; the same with a
            // minus becomes INT64_MIN and then 0.
            v = text->starts_with('-') ? INT64_MIN : INT64_MAX;
        } else {
            return std::unexpected(value.error());
        }
        v = std::clamp(v, static_cast<int64_t>(field.min), static_cast<int64_t>(field.max));
        if (isSignedKind(kind)) storeSigned(record, offset, kind, v);
        else storeUnsigned(record, offset, kind, static_cast<uint64_t>(v));
        return {};
    }
    // Without saturate, the type's limits are checked before the range. In an I8 field with range
    // 0..100, 120 is stored as 100 but 200 is an error.
    if (isSignedKind(kind)) {
        auto value = parseInteger(*text, signedMin(kind), signedMax(kind));
        if (!value) return std::unexpected(value.error());
        int64_t v = *value;
        // The comparison is made in double, yet v is replaced only when it lies outside the range,
        // so a large 64-bit value inside it keeps all its digits.
        if (field.clamp) {
            if (static_cast<double>(v) < field.min) v = static_cast<int64_t>(field.min);
            if (static_cast<double>(v) > field.max) v = static_cast<int64_t>(field.max);
        }
        storeSigned(record, offset, kind, v);
        return {};
    }
    // Whatever is not bool, float or signed ends here, so kinds with their own layout must be
    // sorted out by the caller beforehand.
    auto value = parseUnsigned(*text, unsignedMax(kind));
    if (!value) return std::unexpected(value.error());
    uint64_t v = *value;
    if (field.clamp) {
        if (static_cast<double>(v) < field.min) v = static_cast<uint64_t>(field.min);
        if (static_cast<double>(v) > field.max) v = static_cast<uint64_t>(field.max);
    }
    storeUnsigned(record, offset, kind, v);
    return {};
}

// The tag is an index into field.names. A string is looked up as a name first; a number, or a
// string that matches no name, is then tried as the index itself, so "2" and 2 both mean tag 2.
Status readEnum(Reader& reader, const FieldDesc& field, void* record) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != TokenKind::Number && token->kind != TokenKind::String)
        return std::unexpected(Error::UnexpectedToken);
    std::optional<uint64_t> value;
    if (token->kind == TokenKind::String) {
        // Empty entries are holes in the numbering and match no text. The loop runs to the end, so
        // of two equal names the later index wins.
        for (size_t i = 0; i < field.names.size(); ++i)
            if (!field.names[i].empty() && field.names[i] == token->text) value = i;
    }
    if (!value) {
        // A plain integer only: digits, no sign, fraction or exponent.
        const std::string_view text = token->text;
        // Ten digits are enough for UINT32_MAX. A longer text, or ten digits above that limit,
        // leaves value empty and ends as InvalidEnumTag, not as an overflow.
        const bool plain = !text.empty() && text.size() <= 10 &&
                           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
        if (plain) {
            auto number = parseUnsigned(text, UINT32_MAX);
            if (number) value = *number;
        }
    }
    // Only the count is checked, so the index of a hole is accepted. The writer puts such a tag
    // out as a number, and it reads back here.
    if (!value || *value >= field.names.size()) return std::unexpected(Error::InvalidEnumTag);
    storeUnsigned(record, field.offset, field.storage, *value);
    return {};
}

// Fills a fixed buffer of exactly count bytes, given as one string or as an array of byte values.
// The length field is not touched here; readRecord settles it once the object has ended.
Status readText(Reader& reader, const FieldDesc& field, void* record) {
    char* buffer = static_cast<char*>(record) + field.offset;
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::String) {
        // The size is in bytes and includes the NULs after the used text: an 8-byte buffer holding
        // "abc" needs three letters and five NULs.
        if (token->text.size() != field.count) return std::unexpected(Error::LengthMismatch);
        std::memcpy(buffer, token->text.data(), field.count);
        return {};
    }
    if (token->kind != TokenKind::ArrayBegin) return std::unexpected(Error::UnexpectedToken);
    // Bytes are read into a copy so that a short array leaves the buffer untouched.
    std::vector<char> bytes;
    bytes.reserve(field.count);
    while (true) {
        // Peeking leaves the token in place, so a closing bracket can end the loop and anything
        // else is still there for numberText.
        auto next = reader.peek();
        if (!next) return std::unexpected(next.error());
        if (next->kind == TokenKind::ArrayEnd) {
            (void)reader.next();
            break;
        }
        // Refuses a surplus element before reading it, which also keeps the copy from growing past
        // count.
        if (bytes.size() == field.count) return std::unexpected(Error::UnexpectedToken);
        auto text = numberText(reader);
        if (!text) return std::unexpected(text.error());
        auto value = parseUnsigned(*text, 255);
        if (!value) return std::unexpected(value.error());
        bytes.push_back(static_cast<char>(*value));
    }
    if (bytes.size() != field.count) return std::unexpected(Error::UnexpectedToken);
    std::memcpy(buffer, bytes.data(), field.count);
    return {};
}

// The padded form's byte array: any number of byte values, the first `count` kept.
Status readPaddedBytes(Reader& reader, const FieldDesc& field, void* record) {
    // Entered after readString has consumed the opening bracket. The bytes gather in a local copy,
    // so a bad element leaves the record as it was; at most 256 are kept, even for a larger
    // buffer.
    char bytes[256] = {};
    const size_t room = std::min(field.count, sizeof bytes);
    size_t kept = 0;
    while (true) {
        auto next = reader.peek();
        if (!next) return std::unexpected(next.error());
        if (next->kind == TokenKind::ArrayEnd) {
            (void)reader.next();
            break;
        }
        auto text = numberText(reader);
        if (!text) return std::unexpected(text.error());
        auto value = parseUnsigned(*text, 255);
        if (!value) return std::unexpected(value.error());
        // Bytes past the room are still parsed and must be valid byte values; they are just not
        // stored.
        if (kept < room) bytes[kept++] = static_cast<char>(*value);
    }
    char* buffer = static_cast<char*>(record) + field.offset;
    std::memset(buffer, 0, field.count);
    std::memcpy(buffer, bytes, kept);
    // The length counts the padding NULs too: eight elements for "Hi" and six zeros give 8. A
    // "_len" key of 2 brings it down to 2 in settlePaddedLength; without that key it stays 8.
    storeUnsigned(record, field.length_offset, field.storage, kept);
    return {};
}

// A short text: the string's first bytes, up to the buffer, ending on a whole character.
Status readString(Reader& reader, const FieldDesc& field, void* record) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind == TokenKind::ArrayBegin && field.padded_form) return readPaddedBytes(reader, field, record);
    if (token->kind != TokenKind::String) return std::unexpected(Error::UnexpectedToken);
    // A long text is cut, not refused. With a 4-byte buffer and "abcé", which is 5 bytes, used
    // starts at 4; the byte at index 4 is the second half of é, so used drops to 3 and "abc" is
    // stored.
    size_t used = std::min(token->text.size(), field.count);
    // A cut inside a multi-byte character drops the whole character.
    while (used > 0 && used < token->text.size() && (uint8_t(token->text[used]) & 0xC0) == 0x80) --used;
    char* buffer = static_cast<char*>(record) + field.offset;
    // Clears the whole buffer first, so no tail of a longer earlier text stays behind the new one.
    std::memset(buffer, 0, field.count);
    std::memcpy(buffer, token->text.data(), used);
    storeUnsigned(record, field.length_offset, field.storage, used);
    return {};
}

// A padded text's "_len" key: the used length is at most that, and ends at the first NUL;
// the bytes past it are zeroed.
void settlePaddedLength(const FieldDesc& field, void* record, uint64_t length_key) {
    char* buffer = static_cast<char*>(record) + field.offset;
    const uint64_t kept = loadUnsigned(record, field.length_offset, field.storage);
    // The smallest of three limits wins: a key of 5, 8 bytes kept and a NUL at index 3 give 3.
    // strnlen stops at count, so a full buffer needs no terminator, and used cannot exceed count
    // in the memset below.
    const uint64_t used = std::min({length_key, kept, uint64_t(::strnlen(buffer, field.count))});
    std::memset(buffer + used, 0, field.count - size_t(used));
    storeUnsigned(record, field.length_offset, field.storage, used);
}

// Declared ahead because readElement and readArray call each other for nested arrays.
Status readArray(Reader& reader, const FieldDesc& field, void* record);

// One array element at `element` (a scalar, a parameter's saved scalar, a record or an
// inner array).
Status readElement(Reader& reader, const FieldDesc& field, void* element) {
    // In an array field, storage names the kind of the elements, while kind says that the field is
    // an array.
    switch (field.storage) {
        case FieldKind::Record: return readRecord(reader, field.fields, element);
        case FieldKind::Param: return readScalar(reader, field, field.value_kind, element, field.value_offset);
        case FieldKind::Array: {
            // Works on a copy of the inner descriptor, so the outer array's range and finite rule
            // can be laid over it without changing the table. An outer range replaces one the
            // inner array had.
            FieldDesc inner = field.fields[0];
            if (field.clamp) inner = inner.range(field.min, field.max);
            if (field.finite_only) inner = inner.finite();
            return readArray(reader, inner, element);
        }
        default: return readScalar(reader, field, field.storage, element, 0);
    }
}

Status readArray(Reader& reader, const FieldDesc& field, void* record) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != TokenKind::ArrayBegin) return std::unexpected(Error::UnexpectedToken);
    // writeFieldValue works out the stride by the same rule; the two must agree or values would be
    // read into other places than they are written from.
    const size_t stride = field.stride != 0 ? field.stride : kindSize(field.storage);
    // Elements go into a copy first: a wrong count changes nothing.
    std::vector<char> copy(static_cast<const char*>(record) + field.offset,
                           static_cast<const char*>(record) + field.offset + stride * field.count);
    size_t index = 0;
    while (true) {
        auto next = reader.peek();
        if (!next) return std::unexpected(next.error());
        if (next->kind == TokenKind::ArrayEnd) {
            (void)reader.next();
            break;
        }
        // The buffer is full. A leading array skips the surplus values whole, nested ones
        // included; otherwise one element too many is an error.
        if (index == field.count) {
            if (!field.leading) return std::unexpected(Error::UnexpectedToken);
            if (auto skipped = reader.skipValue(); !skipped) return skipped;
            continue;
        }
        // Elements are built inside the copy, so a Custom reader in a record element is handed a
        // temporary address that it must not keep.
        if (auto status = readElement(reader, field, copy.data() + index * stride); !status) return status;
        ++index;
    }
    // A short leading array keeps the old tail, since the copy began as the current contents: {1,
    // 2, 3, 4} read from [9, 8] becomes {9, 8, 3, 4}.
    if (index != field.count && !field.leading) return std::unexpected(Error::UnexpectedToken);
    std::memcpy(static_cast<char*>(record) + field.offset, copy.data(), copy.size());
    return {};
}

// The used length of a text field, cut to the buffer and to the first NUL.
void settleTextLength(const FieldDesc& field, void* record) {
    // A stored length of 10 over an 8-byte buffer holding "abc" becomes 3, and a full buffer
    // without a NUL gives at most 8.
    const char* buffer = static_cast<const char*>(record) + field.offset;
    const uint64_t stored = loadUnsigned(record, field.length_offset, field.storage);
    const uint64_t terminated = ::strnlen(buffer, field.count);
    storeUnsigned(record, field.length_offset, field.storage, std::min(stored, terminated));
}

// A float as the field's reader takes it back: a field that refuses non-finite values
// (a range or .finite()) gets the nearest finite value in their place (NaN as 0, or the
// low end of a range that excludes 0), the others the value itself.
double writableNumber(const FieldDesc& field, double value) {
    // A finite value goes out as it is even when it lies outside the range; the reader clamps it
    // on the way back.
    if (std::isfinite(value) || (!field.clamp && !field.finite_only)) return value;
    const double low = field.clamp ? field.min : -std::numeric_limits<double>::max();
    const double high = field.clamp ? field.max : std::numeric_limits<double>::max();
    // NaN becomes 0 for a range of -1..1, but 20 for a range of 20..20000.
    if (std::isnan(value)) return std::clamp(0.0, low, high);
    return value > 0 ? high : low;
}

// The counterpart of readScalar. Floats pass through writableNumber, so that a field with a range
// or finite rule does not get a "nan" or "inf" that its own reader would refuse.
void writeScalar(Writer& writer, const FieldDesc& field, FieldKind kind, const void* record, size_t offset) {
    switch (kind) {
        case FieldKind::Bool: writer.boolean(load<bool>(record, offset)); return;
        case FieldKind::F32: {
            const double value = writableNumber(field, load<float>(record, offset));
            // Within a float's range, so the value reads back as the float it stands for.
            writer.number(std::isfinite(value) ? std::clamp(value, -double(std::numeric_limits<float>::max()),
                                                            double(std::numeric_limits<float>::max()))
                                               : value);
            return;
        }
        case FieldKind::F64: writer.number(writableNumber(field, load<double>(record, offset))); return;
        default:
            if (isSignedKind(kind)) writer.integer(loadSigned(record, offset, kind));
            else writer.unsignedInteger(loadUnsigned(record, offset, kind));
    }
}

}  // namespace

size_t scalarSize(FieldKind kind) { return kindSize(kind); }

// The record pointer is the base of the enclosing record. Scalars, texts and arrays add
// field.offset themselves, nested records get a base already moved, and Custom readers get the
// base and the descriptor and find their own place.
Status readFieldValue(Reader& reader, const FieldDesc& field, void* record) {
    switch (field.kind) {
        case FieldKind::OptionalU32: {
            // Peeks because only null is consumed here; a number has to stay in place for
            // readScalar.
            auto token = reader.peek();
            if (!token) return std::unexpected(token.error());
            if (token->kind == TokenKind::Null) {
                (void)reader.next();
                store(record, field.offset, std::optional<uint32_t>());
                return {};
            }
            // Read into a local first, so a bad number leaves the stored optional as it was.
            uint32_t value = 0;
            if (auto status = readScalar(reader, field, FieldKind::U32, &value, 0); !status) return status;
            store(record, field.offset, std::optional<uint32_t>(value));
            return {};
        }
        case FieldKind::Enum: return readEnum(reader, field, record);
        case FieldKind::Text: return readText(reader, field, record);
        case FieldKind::String: return readString(reader, field, record);
        // A Custom field without a reader skips its value, but readRecord still counts the key as
        // seen.
        case FieldKind::Custom: return field.read ? field.read(reader, field, record) : reader.skipValue();
        case FieldKind::Array: return readArray(reader, field, record);
        case FieldKind::Record: return readRecord(reader, field.fields, static_cast<char*>(record) + field.offset);
        case FieldKind::Param:
            return readScalar(reader, field, field.value_kind, record, field.offset + field.value_offset);
        default: return readScalar(reader, field, field.kind, record, field.offset);
    }
}

// For callers that walk an object themselves and have just taken the key. True means the value has
// been consumed; false means it is still waiting and the caller must read or skip it. "_len" keys,
// duplicates, required fields and the settling of lengths are left to the caller.
Result<bool> readKnownField(Reader& reader, std::span<const FieldDesc> fields, std::string_view key, void* record) {
    for (const FieldDesc& field : fields) {
        if (field.name != key) continue;
        if (auto status = readFieldValue(reader, field, record); !status) return std::unexpected(status.error());
        return true;
    }
    return false;
}

namespace {
// Whether the field reads a "<name>_len" key beside its own.
bool hasLengthKey(const FieldDesc& field) {
    // A Text field has the key in all cases, a String only in its padded form, where the byte
    // array does not show the used length.
    return field.kind == FieldKind::Text || (field.kind == FieldKind::String && field.padded_form);
}
}  // namespace

Status readRecord(Reader& reader, std::span<const FieldDesc> fields, void* record) {
    auto begin = reader.next();
    if (!begin) return std::unexpected(begin.error());
    if (begin->kind != TokenKind::ObjectBegin) return std::unexpected(Error::UnexpectedToken);
    // Two marks per field: its key, and a text field's "_len" key.
    std::vector<bool> seen(fields.size() * 2, false);
    // A padded short text's "_len" value waits for its text, which may come after it.
    std::vector<uint64_t> length_keys;
    while (true) {
        auto key = reader.next();
        if (!key) return std::unexpected(key.error());
        if (key->kind == TokenKind::ObjectEnd) break;
        if (key->kind != TokenKind::String) return std::unexpected(Error::UnexpectedToken);
        const std::string_view name = key->text;
        size_t mark = SIZE_MAX;
        const FieldDesc* match = nullptr;
        // The first match in table order wins: with a Text field "a" listed before a field named
        // "a_len", the key "a_len" goes to the length of "a".
        for (size_t i = 0; i < fields.size() && !match; ++i) {
            if (name == fields[i].name) {
                match = &fields[i];
                mark = i * 2;
            } else if (hasLengthKey(fields[i]) && name.size() == fields[i].name.size() + 4 &&
                       name.starts_with(fields[i].name) && name.ends_with("_len")) {
                match = &fields[i];
                mark = i * 2 + 1;
            }
        }
        // Unknown keys are passed over with their whole value, and repeats of them go unnoticed.
        if (!match) {
            if (auto status = reader.skipValue(); !status) return status;
            continue;
        }
        // A key and its "_len" have separate marks, so each may appear once: field 3 uses marks 6
        // and 7.
        if (seen[mark]) return std::unexpected(Error::DuplicateField);
        seen[mark] = true;
        Status status;
        if (mark % 2 == 0) {
            status = readFieldValue(reader, *match, record);
        } else if (match->kind == FieldKind::Text) {
            // The empty descriptor keeps the text field's own range and flags from being applied
            // to the length. A number too wide for the storage type is an error here.
            status = readScalar(reader, FieldDesc{}, match->storage, record, match->length_offset);
        } else {
            // Sized when the first such key appears, so most records need no allocation. Reading
            // as U64 lets a length beyond the buffer through, to be cut later.
            if (length_keys.empty()) length_keys.resize(fields.size());
            status = readScalar(reader, FieldDesc{}, FieldKind::U64, &length_keys[mark / 2], 0);
        }
        if (!status) return status;
    }
    // Runs after the closing brace, when texts and lengths have both arrived in whatever order. A
    // "_len" key alone does not satisfy a required field.
    for (size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].required && !seen[i * 2]) return std::unexpected(Error::MissingField);
        if (fields[i].kind == FieldKind::Text) settleTextLength(fields[i], record);
        // The mark is set in the same pass that sizes length_keys, so the index is valid whenever
        // this test succeeds. Without the text's own key, the text already in the record is
        // shortened.
        if (fields[i].kind == FieldKind::String && seen[i * 2 + 1]) settlePaddedLength(fields[i], record, length_keys[i]);
    }
    return {};
}

void writeFieldValue(Writer& writer, const FieldDesc& field, const void* record) {
    switch (field.kind) {
        case FieldKind::OptionalU32: {
            const auto value = load<std::optional<uint32_t>>(record, field.offset);
            if (value) writer.unsignedInteger(*value);
            else writer.null();
            return;
        }
        case FieldKind::Enum: {
            const uint64_t value = loadUnsigned(record, field.offset, field.storage);
            // A tag with no name goes out as its number, so the value is not lost from the output.
            if (value < field.names.size() && !field.names[value].empty()) writer.string(field.names[value]);
            else writer.unsignedInteger(value);
            return;
        }
        case FieldKind::Text: {
            // The whole buffer, NULs included: as a string when it is UTF-8, else as bytes.
            const std::string_view bytes(static_cast<const char*>(record) + field.offset, field.count);
            if (isValidUtf8(bytes)) {
                writer.string(bytes);
            } else {
                writer.beginArray();
                // The cast keeps bytes above 127 positive: 0xE9 is written as 233, which readText
                // accepts, where a signed char would give -23.
                for (const char c : bytes) writer.unsignedInteger(static_cast<uint8_t>(c));
                writer.endArray();
            }
            return;
        }
        case FieldKind::String: {
            // The used text; bytes that are not UTF-8 end it, so the file stays readable.
            const uint64_t stored = loadUnsigned(record, field.length_offset, field.storage);
            // The stored length may exceed the buffer, so it is cut to count before the view is
            // made.
            std::string_view text(static_cast<const char*>(record) + field.offset,
                                  size_t(std::min<uint64_t>(stored, field.count)));
            // After the cut at the first NUL, bytes are dropped from the end until the rest is
            // valid: "ab", a stray 0xFF and "cd" lose three bytes and leave "ab".
            text = text.substr(0, ::strnlen(text.data(), text.size()));
            while (!text.empty() && !isValidUtf8(text)) text.remove_suffix(1);
            writer.string(text);
            return;
        }
        case FieldKind::Array: {
            writer.beginArray();
            const size_t stride = field.stride != 0 ? field.stride : kindSize(field.storage);
            // The full count is written, also for a leading array, whose reader would accept
            // fewer.
            for (size_t i = 0; i < field.count; ++i) {
                const size_t at = field.offset + i * stride;
                if (field.storage == FieldKind::Record)
                    writeRecord(writer, field.fields, static_cast<const char*>(record) + at);
                else if (field.storage == FieldKind::Param)
                    writeScalar(writer, field, field.value_kind, record, at + field.value_offset);
                else if (field.storage == FieldKind::Array)
                    writeFieldValue(writer, field.fields[0], static_cast<const char*>(record) + at);
                else
                    writeScalar(writer, field, field.storage, record, at);
            }
            writer.endArray();
            return;
        }
        case FieldKind::Record:
            writeRecord(writer, field.fields, static_cast<const char*>(record) + field.offset);
            return;
        case FieldKind::Param:
            writeScalar(writer, field, field.value_kind, record, field.offset + field.value_offset);
            return;
        case FieldKind::Custom:
            if (field.write) field.write(writer, field, record);
            else writer.null();  // a read-only field reached as a value of its own
            return;
        default:
            writeScalar(writer, field, field.kind, record, field.offset);
    }
}

void writeField(Writer& writer, const FieldDesc& field, const void* record) {
    // A Custom field without a writer is only read: another field's writer writes its key
    // when it has a value (a key that is left out rather than written empty).
    if (field.kind == FieldKind::Custom && !field.write) return;
    writer.key(field.name);
    writeFieldValue(writer, field, record);
    // A Text value includes its padding, so the used length needs a key of its own. A padded
    // String gets none, because it is written as a plain string of just the used bytes.
    if (field.kind == FieldKind::Text) {
        char length_key[256];
        // Four bytes are held back for the suffix, so names of up to 252 bytes fit whole, and
        // readRecord recognises the key by that full name.
        const size_t n = std::min(field.name.size(), sizeof length_key - 4);
        std::memcpy(length_key, field.name.data(), n);
        std::memcpy(length_key + n, "_len", 4);
        writer.key(std::string_view(length_key, n + 4));
        writeScalar(writer, FieldDesc{}, field.storage, record, field.length_offset);
    }
}

// Keys come out in table order, so reordering a table changes the output but not what can be read.
void writeRecord(Writer& writer, std::span<const FieldDesc> fields, const void* record) {
    writer.beginObject();
    for (const FieldDesc& field : fields) writeField(writer, field, record);
    writer.endObject();
}

// Copies exactly one value, scalar or container, from where the reader stands. If it fails, the
// writer is left partway through the value.
Status copyValue(Reader& reader, Writer& writer) {
    // A scalar leaves the depth unchanged, so the loop ends after one token. For [1, [2]] met at
    // depth 3 the depth runs 4, 4, 5, 5, 4, 3, and the last bracket ends it.
    const size_t start_depth = reader.depth();
    do {
        auto token = reader.next();
        if (!token) return std::unexpected(token.error());
        switch (token->kind) {
            case TokenKind::ObjectBegin: writer.beginObject(); break;
            case TokenKind::ArrayBegin: writer.beginArray(); break;
            case TokenKind::ObjectEnd:
            case TokenKind::ArrayEnd:
                // A closing bracket that falls below the start belongs to the enclosing container,
                // which means there was no value to copy.
                if (reader.depth() < start_depth) return std::unexpected(Error::UnexpectedToken);
                if (token->kind == TokenKind::ObjectEnd) writer.endObject();
                else writer.endArray();
                break;
            case TokenKind::String:
                if (token->key) writer.key(token->text);
                else writer.string(token->text);
                break;
            // Number text is passed on unparsed, so long integers and decimals are not rounded on
            // the way.
            case TokenKind::Number: writer.rawValue(token->text); break;
            case TokenKind::True: writer.boolean(true); break;
            case TokenKind::False: writer.boolean(false); break;
            case TokenKind::Null: writer.null(); break;
            case TokenKind::End: return std::unexpected(Error::UnexpectedToken);
        }
    } while (reader.depth() > start_depth);
    // The writer calls above are not checked one by one, so its state is asked for once here.
    return writer.status();
}

}  // namespace json
