#pragma once
// A strict pull tokenizer over JSON text held in memory.
//
// The reader checks the whole grammar as it goes (commas, colons, nesting, a single
// root value with nothing after it), so a caller that walks tokens never sees a
// malformed document, only an error. Nesting is limited to max_depth levels.
//
// Errors: SyntaxError (structure: a missing comma or colon, a mismatched bracket,
// content after the root, nesting too deep), UnexpectedEndOfInput (the text ends
// inside a value), InvalidCharacter (a byte that cannot stand where it is: an unknown
// escape, a raw control character or invalid UTF-8 inside a string, a stray byte).
// The first error sticks: every later call returns it again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"

namespace json {

inline constexpr size_t max_depth = 256;

enum class TokenKind : uint8_t {
    ObjectBegin,
    ObjectEnd,
    ArrayBegin,
    ArrayEnd,
    String,  // a value or an object key (keys are always followed by their value)
    Number,
    True,
    False,
    Null,
    End,  // the root value is complete and only white space followed it
};

struct Token {
    TokenKind kind = TokenKind::End;
    // String: the unescaped text. It points into the input when the string held no
    // escape, otherwise into the reader's own storage, valid until the next call.
    // Number: the raw text as written ("-1.5e3").
    std::string_view text;
    bool key = false;  // String: this string is an object key
};

class Reader {
public:
    explicit Reader(std::string_view input) : input_(input) {}

    Result<Token> next();
    // The token next() will return, without consuming it.
    Result<Token> peek();
    // Consumes one whole value (a scalar, or an object or array with everything in it).
    // Used after a key, or where a value may stand.
    Status skipValue();

    // Byte offset just past the last consumed token.
    size_t position() const { return pos_; }
    // Nesting depth after the last consumed token (0 at the root).
    size_t depth() const { return depth_; }
    // The text being read (positions are offsets into it).
    std::string_view input() const { return input_; }

private:
    enum class Expect : uint8_t { Value, FirstValueOrEnd, FirstKeyOrEnd, Key, CommaOrEnd, Done };

    Result<Token> scan();
    Result<Token> scanValue();
    Result<Token> scanKey();
    Result<std::string_view> scanString();
    Result<std::string_view> scanNumber();
    Result<Token> scanLiteral(std::string_view word, TokenKind kind);
    Result<Token> closeContainer(bool object);
    void afterValue();
    void skipBlanks();
    Result<Token> fail(Error error);

    std::string_view input_;
    size_t pos_ = 0;
    std::array<bool, max_depth> is_object_{};  // kind of each open container
    size_t depth_ = 0;
    Expect expect_ = Expect::Value;
    std::optional<Token> peeked_;
    std::optional<Error> error_;
    std::string scratch_;
};

// Where a byte offset of `text` stands: 1-based line and column (in bytes). An offset
// past the end is the end.
struct TextPlace {
    uint32_t line = 1;
    uint32_t column = 1;
};
TextPlace placeOf(std::string_view text, size_t offset);

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool isValidUtf8(std::string_view text);

// True when `text` is exactly one JSON number ("-0", "12.5e-3"; no blanks, no "+").
bool isNumberText(std::string_view text);

// Number helpers. `text` is the raw text of a Number token, or the content of a
// String token that should hold a number (a string that holds no number is
// InvalidCharacter). Integers accept a fraction or exponent when the value is whole
// (44100.0, 4.41e4); a fractional value is InvalidNumber; a value outside the type
// is Overflow. Floating-point values must be finite.
Result<int64_t> parseInteger(std::string_view text, int64_t min, int64_t max);
Result<uint64_t> parseUnsigned(std::string_view text, uint64_t max);
Result<double> parseDouble(std::string_view text);

// Walking a document token by token.
// The next token, which must be of `kind` (UnexpectedToken otherwise).
Status expectToken(Reader& reader, TokenKind kind);

// Calls `element` for each value of the array the reader stands before; `element` reads
// or skips the value, and may take the value's index (size_t).
template <typename Fn>
Status readArray(Reader& reader, Fn&& element) {
    if (auto status = expectToken(reader, TokenKind::ArrayBegin); !status) return status;
    for (size_t index = 0;; ++index) {
        auto next = reader.peek();
        if (!next) return std::unexpected(next.error());
        if (next->kind == TokenKind::ArrayEnd) {
            (void)reader.next();
            return {};
        }
        Status status;
        if constexpr (std::is_invocable_v<Fn&, size_t>) status = element(index);
        else status = element();
        if (!status) return status;
    }
}

// Calls `member` for each key of the object the reader stands before (the reader then
// stands before the key's value, which `member` reads or skips). A repeated key is
// DuplicateField.
template <typename Fn>
Status readObject(Reader& reader, Fn&& member) {
    if (auto status = expectToken(reader, TokenKind::ObjectBegin); !status) return status;
    std::set<std::string, std::less<>> seen;
    while (true) {
        auto key = reader.next();
        if (!key) return std::unexpected(key.error());
        if (key->kind == TokenKind::ObjectEnd) return {};
        if (key->kind != TokenKind::String) return std::unexpected(Error::UnexpectedToken);
        std::string name(key->text);
        if (!seen.insert(name).second) return std::unexpected(Error::DuplicateField);
        if (auto status = member(std::string_view(name)); !status) return status;
    }
}

}  // namespace json
