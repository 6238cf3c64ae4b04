/*
 * Turns a sequence of calls into JSON text and places the commas itself. Value calls pass through
 * beforeValue(), which decides on a comma from after_key_ and a stack holding one flag per open
 * container. The text then goes through append(), where a failed allocation sets failed_ for good.
 * Callers must pair begin and end calls and follow a key with one value, as nesting is not
 * checked.
 */
#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <new>
#include <stdexcept>

namespace json {

size_t formatNumber(double value, char (&out)[number_text_capacity]) {
    // No terminator is written, so only the returned length tells where the text ends.
    const auto result = std::to_chars(out, out + sizeof out, value, std::chars_format::fixed);
    return static_cast<size_t>(result.ptr - out);
}

void Writer::append(std::string_view text) {
    if (failed_) return;
    try {
        out_.append(text);
    } catch (const std::bad_alloc&) {
        failed_ = true;
    } catch (const std::length_error&) {
        failed_ = true;
    }
}

void Writer::appendChar(char c) { append(std::string_view(&c, 1)); }

Status Writer::status() const {
    if (failed_) return std::unexpected(Error::OutOfMemory);
    return {};
}

// The top flag is true until its container gets a first entry. For [1,2], the 1 finds true and
// clears it; the 2 finds false and writes the comma first. After a key the comma is already
// settled.
void Writer::beforeValue() {
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (!first_in_container_.empty()) {
        if (!first_in_container_.back()) appendChar(',');
        first_in_container_.back() = false;
    }
}

void Writer::beginObject() {
    // Must precede the push: the comma belongs to the enclosing container, whose flag is still on
    // top.
    beforeValue();
    appendChar('{');
    try {
        first_in_container_.push_back(true);
    } catch (const std::bad_alloc&) {
        failed_ = true;
    }
}

void Writer::endObject() {
    appendChar('}');
    if (!first_in_container_.empty()) first_in_container_.pop_back();
}

void Writer::beginArray() {
    beforeValue();
    appendChar('[');
    try {
        first_in_container_.push_back(true);
    } catch (const std::bad_alloc&) {
        failed_ = true;
    }
}

void Writer::endArray() {
    appendChar(']');
    if (!first_in_container_.empty()) first_in_container_.pop_back();
}

void Writer::key(std::string_view name) {
    beforeValue();
    writeString(name);
    appendChar(':');
    after_key_ = true;
}

void Writer::string(std::string_view text) {
    beforeValue();
    writeString(text);
}

void Writer::writeString(std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    appendChar('"');
    size_t run_start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<uint8_t>(text[i]);
        // Bytes from 0x80 up pass unchanged, which keeps multi-byte UTF-8 intact.
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        append(text.substr(run_start, i - run_start));
        run_start = i + 1;
        switch (c) {
            case '"': append("\\\""); break;
            case '\\': append("\\\\"); break;
            case '\b': append("\\b"); break;
            case '\f': append("\\f"); break;
            case '\n': append("\\n"); break;
            case '\r': append("\\r"); break;
            case '\t': append("\\t"); break;
            default: {
                const char escape[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
                append(std::string_view(escape, 6));
            }
        }
    }
    append(text.substr(run_start));
    appendChar('"');
}

void Writer::number(double value) {
    if (std::isnan(value)) {
        // string() calls beforeValue() itself; a call here too would add a stray comma.
        string(nan_text);
        return;
    }
    if (std::isinf(value)) {
        string(value > 0 ? inf_text : minus_inf_text);
        return;
    }
    beforeValue();
    char text[number_text_capacity];
    append(std::string_view(text, formatNumber(value, text)));
}

void Writer::integer(int64_t value) {
    beforeValue();
    // The longest value, -9223372036854775808, takes 20 characters.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    append(std::string_view(text, result.ptr - text));
}

void Writer::unsignedInteger(uint64_t value) {
    beforeValue();
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    append(std::string_view(text, result.ptr - text));
}

void Writer::boolean(bool value) {
    beforeValue();
    append(value ? "true" : "false");
}

void Writer::null() {
    beforeValue();
    append("null");
}

void Writer::rawValue(std::string_view text) {
    beforeValue();
    // Copied without escaping, so a string must arrive already quoted.
    append(text);
}

}  // namespace json
