#pragma once
// A minified JSON writer into a growing text buffer.
//
// Floating-point values are written as the shortest decimal text that reads back to
// the same double; a float is widened first, so 0.8f is written "0.800000011920929"
// and reads back to exactly 0.8f. Plain notation is used for magnitudes from 1e-6 to
// below 1e21 (1.0 is written "1"), exponent notation outside that.
//
// A failure to grow the buffer is remembered and reported by status(); the writer
// then ignores further calls.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error.h"

namespace json {

class Writer {
public:
    void beginObject();
    void endObject();
    void beginArray();
    void endArray();
    void key(std::string_view name);

    void string(std::string_view text);  // text must be valid UTF-8
    void number(double value);           // a non-finite value is written as null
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

// The shortest round-trip text of a finite double, in the form the writer uses.
// Returns the number of characters written into `out` (at most 32).
size_t formatNumber(double value, char (&out)[32]);

}  // namespace json
