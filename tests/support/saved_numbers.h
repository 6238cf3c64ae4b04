#pragma once
// Where the saved numbers of a node type's record lie, read from its field table alone
// (not from the reader or writer): every parameter's value, every plain number, every
// element of a table, the numbers inside nested records. Tests use it to store values a
// file could hold there (far outside the ranges, or not finite) and to read them back.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "json/fields.h"

namespace test_support {

struct SavedNumber {
    size_t offset = 0;                          // of the saved scalar in the record
    json::FieldKind kind = json::FieldKind::U8;  // its scalar kind (F32 for a ModParam's value)
    uint8_t role = 0;                           // graph::param_role of a parameter, else none
    size_t param_offset = 0;                    // a parameter: where the whole parameter starts
};

// Every saved scalar of the records `fields` describes, in field order. Enums, texts and
// fields read by their own functions are left out.
std::vector<SavedNumber> savedNumbers(std::span<const json::FieldDesc> fields);

inline bool isFloat(const SavedNumber& n) { return n.kind == json::FieldKind::F32 || n.kind == json::FieldKind::F64; }

// The value at `n` in `record` as a double, and a double stored there in its own kind
// (an integer saturated to its type).
double numberAt(const void* record, const SavedNumber& n);
void putNumber(void* record, const SavedNumber& n, double value);

}  // namespace test_support
