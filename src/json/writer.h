#pragma once
// A minified JSON writer into a growing text buffer.
//
// Floating-point values are written as the shortest decimal text that reads back to
// the same double; a float is widened first, so 0.8f is written "0.800000011920929"
// and reads back to exactly 0.8f. The text is always positional, never with an
// exponent: 1.0 is "1", 1e-7 is "0.0000001". JSON has no form for non-finite values,
// so they are written as the strings "nan", "inf" and "-inf", which the field reader
// accepts where a number stands.
//
// A failure to grow the buffer is remembered and reported by status(); the writer
// then ignores further calls.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace json {

class Writer {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void string(std::string_view text);  // text must be valid UTF-8
    void number(double value);           // a non-finite value as "nan", "inf" or "-inf"
    void number(float value) { number(static_cast<double>(value)); }
    void integer(int64_t value);
    void unsignedInteger(uint64_t value);
    void boolean(bool value);
    void null();
    // A value already in minified JSON form (the raw text of a Number token, or a copied value).
    void rawValue(std::string_view text);

    Status status() const;
    const std::string& text() const { return out_; }
    std::string take() { return std::move(out_); }

private:
    void beforeValue();
    void append(std::string_view text);
    void appendChar(char c);
    void writeString(std::string_view text);

    std::string out_;
    std::vector<bool> first_in_container_;
    bool after_key_ = false;
    bool failed_ = false;
};

inline constexpr std::string_view nan_text = "nan";
inline constexpr std::string_view inf_text = "inf";
inline constexpr std::string_view minus_inf_text = "-inf";

// Room for the positional text of any finite double: the smallest subnormal has 323
// zeros after the point before its digits, the largest value 309 digits.
inline constexpr size_t number_text_capacity = 352;

// The shortest round-trip text of a finite double, in the form the writer uses.
// Returns the number of characters written into `out`.
size_t formatNumber(double value, char (&out)[number_text_capacity]);

}  // namespace json
