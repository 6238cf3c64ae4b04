/*
 * Turns JSON text into tokens on demand and converts number text into exact integers or finite
 * doubles. Each call to next() scans one token; expect_ records what the grammar allows after it,
 * while depth_ and is_object_ form the stack of open containers. peek() scans ahead by one token
 * and holds it for the following next(). A scanning error is kept in error_ and returned again by
 * later calls. Number tokens stay as text until parseInteger, parseUnsigned or parseDouble is
 * applied. String text is a view into the input or, when it held escapes, into scratch_, which the
 * next escaped string overwrites.
 */
#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace json {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Encodes one code point in one to four bytes; 0xE9, for example, becomes C3 A9. Surrogate values
// are not checked here: scanString has already refused lone ones and joined pairs.
void appendUtf8(std::string& out, uint32_t code) {
    if (code < 0x80) {
        out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code >> 6)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
}

// Length of the well-formed UTF-8 sequence starting at text[i], or 0.
size_t utf8SequenceLength(std::string_view text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
    const uint8_t lead = byte(i);
    if (lead < 0x80) return 1;
    size_t length;
    uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
    // Leads below 0xC2 end in the last branch: 0x80 to 0xBF are continuation bytes, and 0xC0 and
    // 0xC1 could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // overlong
        if (lead == 0xED) high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // overlong
        if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
    } else {
        return 0;
    }
    // Must come before the reads below, which would otherwise run past the end of the text.
    if (i + length > text.size()) return 0;
    // Only the second byte has a range that depends on the lead. E0 80 80 fails here because 0x80
    // is below 0xA0.
    if (byte(i + 1) < low || byte(i + 1) > high) return 0;
    for (size_t k = 2; k < length; ++k)
        if ((byte(i + k) & 0xC0) != 0x80) return 0;
    return length;
}

// A multi-byte sequence cut short by the end of the text is an early end, not a bad byte.
Error cutOrInvalid(std::string_view text, size_t i) {
    // No sequence is longer than four bytes, so with four bytes left nothing can have been cut off
    // and the bytes themselves are bad. Text that ends in E2 82 passes all three checks and is
    // reported as an early end.
    if (text.size() - i >= 4) return Error::InvalidCharacter;
    const auto lead = static_cast<uint8_t>(text[i]);
    if (lead < 0xC2 || lead > 0xF4) return Error::InvalidCharacter;
    for (size_t k = i + 1; k < text.size(); ++k)
        if ((static_cast<uint8_t>(text[k]) & 0xC0) != 0x80) return Error::InvalidCharacter;
    return Error::UnexpectedEndOfInput;
}

}  // namespace

// Steps from sequence to sequence, so a continuation byte is never taken for a start. Empty text
// is valid.
bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        const size_t length = utf8SequenceLength(text, i);
        if (length == 0) return false;
        i += length;
    }
    return true;
}

// Checks the whole text against the JSON number grammar, with no blanks or leading plus allowed.
// wholeValue depends on this: it indexes digits and the exponent without checking their form
// again.
bool isNumberText(std::string_view text) {
    size_t i = 0;
    const size_t n = text.size();
    if (i < n && text[i] == '-') ++i;
    if (i >= n) return false;
    // A leading zero must stand alone. In "01" the scan stops at the 1, and the final comparison
    // with n refuses the text.
    if (text[i] == '0') {
        ++i;
    } else if (isDigit(text[i])) {
        while (i < n && isDigit(text[i])) ++i;
    } else {
        return false;
    }
    if (i < n && text[i] == '.') {
        ++i;
        if (i >= n || !isDigit(text[i])) return false;
        while (i < n && isDigit(text[i])) ++i;
    }
    if (i < n && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < n && (text[i] == '+' || text[i] == '-')) ++i;
        if (i >= n || !isDigit(text[i])) return false;
        while (i < n && isDigit(text[i])) ++i;
    }
    return i == n;
}

// --- Reader ------------------------------------------------------------------------

Result<Token> Reader::fail(Error error) {
    // Remembered so that next() repeats this error instead of scanning on from a broken position.
    error_ = error;
    return std::unexpected(error);
}

void Reader::skipBlanks() {
    while (pos_ < input_.size() && isBlank(input_[pos_])) ++pos_;
}

// Call this once depth_ has its final value: closeContainer lowers it first. Back at depth 0 the
// single top-level value is complete, and only blanks may follow.
void Reader::afterValue() { expect_ = depth_ == 0 ? Expect::Done : Expect::CommaOrEnd; }

// Scanning ahead moves the real state: after peeking an opening bracket, depth_ already counts
// that container. Peeking an escaped string also overwrites scratch_, so the text of an earlier
// escaped key must be used or copied first. A failed scan leaves nothing held.
Result<Token> Reader::peek() {
    if (!peeked_) {
        auto token = next();
        if (!token) return token;
        peeked_ = *token;
    }
    return *peeked_;
}

// A held token is handed out before error_ is looked at, and without scanning again.
Result<Token> Reader::next() {
    if (peeked_) {
        Token token = *peeked_;
        peeked_.reset();
        return token;
    }
    if (error_) return std::unexpected(*error_);
    return scan();
}

// Reads tokens until the depth is back where the value began. A scalar takes one pass; {"a":[1]}
// at depth 0 goes through depths 1, 2, 1 and 0. In an object, call it after the key has been read,
// since a key is itself one token at unchanged depth and would be all that is skipped.
Status Reader::skipValue() {
    // Iterative: the reader's own container stack bounds the nesting. A container whose
    // opening token was peeked has been entered already.
    const bool entered = peeked_ && (peeked_->kind == TokenKind::ObjectBegin || peeked_->kind == TokenKind::ArrayBegin);
    // A peeked opening bracket has raised depth_ already, so the value began one level lower.
    // Without the correction the loop would stop after that bracket, inside the container.
    const size_t start_depth = entered ? depth_ - 1 : depth_;
    do {
        auto token = next();
        if (!token) return std::unexpected(token.error());
        switch (token->kind) {
            case TokenKind::End:
                return std::unexpected(Error::UnexpectedToken);
            case TokenKind::ObjectEnd:
            case TokenKind::ArrayEnd:
                // A closing bracket scanned here as the first token drops depth_ below the start:
                // the container had no value left to skip. This error goes to the caller without
                // being stored in error_.
                if (depth_ < start_depth) return std::unexpected(Error::UnexpectedToken);
                break;
            default:
                break;
        }
    } while (depth_ > start_depth);
    return {};
}

Result<Token> Reader::closeContainer(bool object) {
    // The bracket must match the innermost open container, so [1} is refused. The depth test comes
    // first because it guards the index.
    if (depth_ == 0 || is_object_[depth_ - 1] != object) return fail(Error::SyntaxError);
    ++pos_;
    --depth_;
    afterValue();
    return Token{object ? TokenKind::ObjectEnd : TokenKind::ArrayEnd, {}};
}

// Picks the scanner from expect_, the state left by the previous token. Blanks are skipped first,
// so the scanners start on a significant character or at the end of the input.
Result<Token> Reader::scan() {
    skipBlanks();
    const bool at_end = pos_ >= input_.size();
    switch (expect_) {
        case Expect::Done:
            // The state stays Done, so asking again after the end gives End again.
            if (at_end) return Token{TokenKind::End, {}};
            return fail(Error::SyntaxError);
        case Expect::CommaOrEnd: {
            if (at_end) return fail(Error::UnexpectedEndOfInput);
            const char c = input_[pos_];
            if (c == '}' || c == ']') return closeContainer(c == '}');
            if (c != ',') return fail(Error::SyntaxError);
            ++pos_;
            skipBlanks();
            // After a comma a key or value is required, so the closing bracket in [1,] reaches
            // scanValue and is a SyntaxError. The index is in range because afterValue sets
            // CommaOrEnd only while a container is open.
            return is_object_[depth_ - 1] ? scanKey() : scanValue();
        }
        case Expect::FirstKeyOrEnd:
            // Closing is accepted here for an empty object only. At the end of the input scanKey
            // reports the early end.
            if (!at_end && input_[pos_] == '}') return closeContainer(true);
            return scanKey();
        case Expect::FirstValueOrEnd:
            if (!at_end && input_[pos_] == ']') return closeContainer(false);
            return scanValue();
        case Expect::Key:
            return scanKey();
        case Expect::Value:
            return scanValue();
    }
    return fail(Error::SyntaxError);
}

// Consumes the colon together with the key, so the next token is the value itself.
Result<Token> Reader::scanKey() {
    if (pos_ >= input_.size()) return fail(Error::UnexpectedEndOfInput);
    if (input_[pos_] != '"') return fail(Error::SyntaxError);
    auto text = scanString();
    // scanString has already stored the error, so it is only passed on. The scanString and
    // scanNumber calls in scanValue follow the same pattern.
    if (!text) return std::unexpected(text.error());
    skipBlanks();
    if (pos_ >= input_.size()) return fail(Error::UnexpectedEndOfInput);
    if (input_[pos_] != ':') return fail(Error::SyntaxError);
    ++pos_;
    expect_ = Expect::Value;
    // The trailing true marks the token as a key; its kind is String, the same as for a string
    // value.
    return Token{TokenKind::String, *text, true};
}

Result<Token> Reader::scanValue() {
    if (pos_ >= input_.size()) return fail(Error::UnexpectedEndOfInput);
    const char c = input_[pos_];
    switch (c) {
        case '{':
        case '[':
            // Limits how many containers may be open at once, which also keeps the index written
            // below under max_depth.
            if (depth_ >= max_depth) return fail(Error::SyntaxError);
            is_object_[depth_++] = c == '{';
            ++pos_;
            expect_ = c == '{' ? Expect::FirstKeyOrEnd : Expect::FirstValueOrEnd;
            return Token{c == '{' ? TokenKind::ObjectBegin : TokenKind::ArrayBegin, {}};
        case '"': {
            auto text = scanString();
            if (!text) return std::unexpected(text.error());
            afterValue();
            return Token{TokenKind::String, *text};
        }
        case 't':
            return scanLiteral("true", TokenKind::True);
        case 'f':
            return scanLiteral("false", TokenKind::False);
        case 'n':
            return scanLiteral("null", TokenKind::Null);
        case ',':
        case ':':
        case '}':
        case ']':
            // Structural characters in the wrong place are a SyntaxError, while characters that
            // can begin no token are InvalidCharacter.
            return fail(Error::SyntaxError);
        default:
            if (c == '-' || isDigit(c)) {
                auto text = scanNumber();
                if (!text) return std::unexpected(text.error());
                afterValue();
                return Token{TokenKind::Number, *text};
            }
            return fail(Error::InvalidCharacter);
    }
}

Result<Token> Reader::scanLiteral(std::string_view word, TokenKind kind) {
    const std::string_view rest = input_.substr(pos_);
    // Input that stops inside the word, such as "tr", is an early end; "trux" is a syntax error.
    if (rest.size() < word.size() && word.starts_with(rest)) return fail(Error::UnexpectedEndOfInput);
    if (!rest.starts_with(word)) return fail(Error::SyntaxError);
    pos_ += word.size();
    // "truex" is one bad word, not "true" followed by junk.
    if (pos_ < input_.size()) {
        const char c = input_[pos_];
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || isDigit(c)) return fail(Error::SyntaxError);
    }
    afterValue();
    return Token{kind, {}};
}

// Takes the longest number starting at pos_ and moves pos_ only on success. What follows is not
// checked here: for 01 the token is 0, and the next scan refuses the 1 because it expects a comma,
// a closing bracket or the end.
Result<std::string_view> Reader::scanNumber() {
    const size_t start = pos_;
    const size_t n = input_.size();
    size_t i = pos_;
    // Requires at least one digit at i and passes over the run. A lone "-" at the end of the input
    // is an early end, while "-x" is a syntax error.
    const auto digits = [&]() -> Status {
        if (i >= n) return std::unexpected(Error::UnexpectedEndOfInput);
        if (!isDigit(input_[i])) return std::unexpected(Error::SyntaxError);
        while (i < n && isDigit(input_[i])) ++i;
        return {};
    };
    // Does what fail() does, for a function that returns text instead of a token.
    const auto failed = [&](Error error) -> Result<std::string_view> {
        error_ = error;
        return std::unexpected(error);
    };
    if (input_[i] == '-') ++i;
    if (i < n && input_[i] == '0') {
        ++i;
    } else if (auto status = digits(); !status) {
        return failed(status.error());
    }
    if (i < n && input_[i] == '.') {
        ++i;
        if (auto status = digits(); !status) return failed(status.error());
    }
    if (i < n && (input_[i] == 'e' || input_[i] == 'E')) {
        ++i;
        if (i < n && (input_[i] == '+' || input_[i] == '-')) ++i;
        if (auto status = digits(); !status) return failed(status.error());
    }
    pos_ = i;
    return input_.substr(start, i - start);
}

// Expects pos_ on the opening quote and leaves it past the closing one. Text without escapes is
// returned as a view of the input with no copy; the first backslash switches to building the
// decoded text in scratch_.
Result<std::string_view> Reader::scanString() {
    const auto failed = [&](Error error) -> Result<std::string_view> {
        error_ = error;
        return std::unexpected(error);
    };
    const size_t n = input_.size();
    size_t i = pos_ + 1;  // past the opening quote
    const size_t start = i;
    bool escaped = false;
    // Fast path: no escapes, the text is a view into the input.
    while (i < n) {
        const auto c = static_cast<uint8_t>(input_[i]);
        if (c == '"') break;
        if (c == '\\') {
            escaped = true;
            break;
        }
        // JSON allows control characters in strings only as escapes, so a raw line break is
        // refused.
        if (c < 0x20) return failed(Error::InvalidCharacter);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const size_t length = utf8SequenceLength(input_, i);
        if (length == 0) return failed(cutOrInvalid(input_, i));
        i += length;
    }
    if (i >= n) return failed(Error::UnexpectedEndOfInput);
    if (!escaped) {
        pos_ = i + 1;
        return input_.substr(start, i - start);
    }

    // Keeps the part the fast loop has already checked; i still stands on the backslash, which the
    // loop below handles first.
    scratch_.assign(input_.substr(start, i - start));
    while (true) {
        if (i >= n) return failed(Error::UnexpectedEndOfInput);
        const auto c = static_cast<uint8_t>(input_[i]);
        if (c == '"') break;
        if (c < 0x20) return failed(Error::InvalidCharacter);
        if (c >= 0x80) {
            const size_t length = utf8SequenceLength(input_, i);
            if (length == 0) return failed(cutOrInvalid(input_, i));
            scratch_.append(input_.substr(i, length));
            i += length;
            continue;
        }
        if (c != '\\') {
            scratch_.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if (i + 1 >= n) return failed(Error::UnexpectedEndOfInput);
        const char e = input_[i + 1];
        i += 2;
        switch (e) {
            case '"': scratch_.push_back('"'); break;
            case '\\': scratch_.push_back('\\'); break;
            case '/': scratch_.push_back('/'); break;
            case 'b': scratch_.push_back('\b'); break;
            case 'f': scratch_.push_back('\f'); break;
            case 'n': scratch_.push_back('\n'); break;
            case 'r': scratch_.push_back('\r'); break;
            case 't': scratch_.push_back('\t'); break;
            case 'u': {
                // Gives 0 to 0xFFFF, or -2 when fewer than four characters remain and -1 for a
                // character that is not a hex digit. The two failures are kept apart so that cut
                // input is reported as an early end.
                const auto hex4 = [&](size_t at) -> int32_t {
                    if (at + 4 > n) return -2;
                    int32_t value = 0;
                    for (size_t k = 0; k < 4; ++k) {
                        const int digit = hexValue(input_[at + k]);
                        if (digit < 0) return -1;
                        value = value * 16 + digit;
                    }
                    return value;
                };
                int32_t code = hex4(i);
                if (code == -2) return failed(Error::UnexpectedEndOfInput);
                if (code < 0) return failed(Error::InvalidCharacter);
                i += 4;
                // A low surrogate is valid only as the second half of a pair, and pairs are
                // consumed whole below.
                if (code >= 0xDC00 && code <= 0xDFFF) return failed(Error::InvalidCharacter);
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // A high surrogate must be followed by an escaped low one.
                    if (i + 2 > n) return failed(Error::UnexpectedEndOfInput);
                    if (input_[i] != '\\' || input_[i + 1] != 'u') return failed(Error::InvalidCharacter);
                    const int32_t low = hex4(i + 2);
                    if (low == -2) return failed(Error::UnexpectedEndOfInput);
                    // The -1 for a bad hex digit is also below 0xDC00, so this test covers it.
                    if (low < 0xDC00 || low > 0xDFFF) return failed(Error::InvalidCharacter);
                    i += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(scratch_, static_cast<uint32_t>(code));
                break;
            }
            default:
                return failed(Error::InvalidCharacter);
        }
    }
    pos_ = i + 1;
    return std::string_view(scratch_);
}

// --- Numbers -------------------------------------------------------------------------

namespace {

// The exact integer value of a number text, as sign and magnitude.
struct Magnitude {
    bool negative = false;
    // With the sign kept apart, both INT64_MIN and UINT64_MAX can be held. "-0" gives negative
    // with value 0, which callers must allow for.
    uint64_t value = 0;
};

// Works on the decimal digits instead of going through a double, which could not hold every 64-bit
// integer exactly.
Result<Magnitude> wholeValue(std::string_view text) {
    if (!isNumberText(text)) return std::unexpected(Error::InvalidCharacter);
    Magnitude result;
    size_t i = 0;
    if (text[i] == '-') {
        result.negative = true;
        ++i;
    }
    // Split into digits (integer and fraction part together) and a decimal exponent.
    std::string_view integer_digits, fraction_digits;
    size_t start = i;
    while (i < text.size() && isDigit(text[i])) ++i;
    integer_digits = text.substr(start, i - start);
    if (i < text.size() && text[i] == '.') {
        start = ++i;
        while (i < text.size() && isDigit(text[i])) ++i;
        fraction_digits = text.substr(start, i - start);
    }
    int64_t exponent = 0;
    // isNumberText has passed the text, so whatever is left here is an exponent with at least one
    // digit.
    if (i < text.size()) {  // 'e' or 'E'
        ++i;
        bool exponent_negative = false;
        if (text[i] == '+' || text[i] == '-') exponent_negative = text[i++] == '-';
        for (; i < text.size(); ++i) {
            exponent = exponent * 10 + (text[i] - '0');
            if (exponent > 100000) exponent = 100000;  // saturate: far beyond any integer type
        }
        if (exponent_negative) exponent = -exponent;
    }
    // Digit k of the combined digit string has weight 10^(integer_count - 1 - k + exponent).
    const int64_t integer_count = static_cast<int64_t>(integer_digits.size()) + exponent;
    const int64_t total = static_cast<int64_t>(integer_digits.size() + fraction_digits.size());
    const auto digit = [&](int64_t k) {
        return k < static_cast<int64_t>(integer_digits.size()) ? integer_digits[k] - '0'
                                                               : fraction_digits[k - integer_digits.size()] - '0';
    };
    bool overflow = false;
    for (int64_t k = 0; k < total; ++k) {
        const int d = digit(k);
        if (k >= integer_count) {
            // Zeros after the point are harmless, so 2.0 is 2, but 2.5 has no whole value.
            if (d != 0) return std::unexpected(Error::InvalidNumber);
            continue;
        }
        // Tests before multiplying, since unsigned arithmetic would wrap silently. With
        // 1844674407370955161 so far, a 5 still fits and gives UINT64_MAX; a 6 does not. The loop
        // goes on after an overflow because a later nonzero fraction digit must still be reported
        // as InvalidNumber.
        if (result.value > (UINT64_MAX - d) / 10) overflow = true;
        else result.value = result.value * 10 + d;
    }
    // Trailing zeros implied by a positive exponent.
    for (int64_t k = total; k < integer_count && result.value != 0; ++k) {
        // For 1e3 the loop runs three times. Zero never enters it, and any other value overflows
        // within twenty passes, so a huge exponent costs little.
        if (result.value > UINT64_MAX / 10) {
            overflow = true;
            break;
        }
        result.value *= 10;
    }
    if (overflow) return std::unexpected(Error::Overflow);
    return result;
}

}  // namespace

// Refuses values outside [min, max] with Overflow instead of clamping them. Whole values written
// with a fraction or exponent pass, as wholeValue allows.
Result<int64_t> parseInteger(std::string_view text, int64_t min, int64_t max) {
    auto magnitude = wholeValue(text);
    if (!magnitude) return std::unexpected(magnitude.error());
    int64_t value;
    if (magnitude->negative) {
        // The negative side reaches one further than the positive, to 2^63, so the comparison is
        // made in unsigned arithmetic.
        if (magnitude->value > static_cast<uint64_t>(INT64_MAX) + 1) return std::unexpected(Error::Overflow);
        // 2^63 does not fit in int64_t, so INT64_MIN is named directly instead of being made by
        // negation.
        value = magnitude->value == static_cast<uint64_t>(INT64_MAX) + 1 ? INT64_MIN
                                                                         : -static_cast<int64_t>(magnitude->value);
    } else {
        if (magnitude->value > static_cast<uint64_t>(INT64_MAX)) return std::unexpected(Error::Overflow);
        value = static_cast<int64_t>(magnitude->value);
    }
    if (value < min || value > max) return std::unexpected(Error::Overflow);
    return value;
}

Result<uint64_t> parseUnsigned(std::string_view text, uint64_t max) {
    auto magnitude = wholeValue(text);
    if (!magnitude) return std::unexpected(magnitude.error());
    // "-0" and "-0.0" are accepted as 0; any other negative value is below the type's range.
    if (magnitude->negative && magnitude->value != 0) return std::unexpected(Error::Overflow);
    if (magnitude->value > max) return std::unexpected(Error::Overflow);
    return magnitude->value;
}

Result<double> parseDouble(std::string_view text) {
    // Needed first because from_chars also accepts words such as "inf" and "nan", which are not
    // JSON numbers.
    if (!isNumberText(text)) return std::unexpected(Error::InvalidCharacter);
    double value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars gives this one code for both too large and too small, and leaves value unchanged,
    // so the result has to be chosen here: 1e400 is InvalidNumber, 1e-400 is 0 and -1e-400 is
    // -0.0.
    if (ec == std::errc::result_out_of_range) {
        // Too small to represent reads as zero; too large is not a finite value.
        const size_t e = text.find_first_of("eE");
        if (e != std::string_view::npos && e + 1 < text.size() && text[e + 1] == '-')
            return text[0] == '-' ? -0.0 : 0.0;
        return std::unexpected(Error::InvalidNumber);
    }
    if (ec != std::errc() || end != text.data() + text.size()) return std::unexpected(Error::InvalidCharacter);
    if (!std::isfinite(value)) return std::unexpected(Error::InvalidNumber);
    return value;
}

// The token is consumed even when its kind is wrong, so a caller that wants to try alternatives
// must peek first. A mismatch is not stored in the reader's error_.
Status expectToken(Reader& reader, TokenKind kind) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != kind) return std::unexpected(Error::UnexpectedToken);
    return {};
}

TextPlace placeOf(std::string_view text, size_t offset) {
    // An offset past the end is treated as the end of the text.
    offset = std::min(offset, text.size());
    TextPlace place;
    size_t line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] != '\n') continue;
        ++place.line;
        // The newline itself belongs to the line it ends. In "ab\ncd" offset 2 is column 3 of the
        // first line, and offset 4 is column 2 of the next, from 4 - 3 + 1.
        line_start = i + 1;
    }
    // Columns start at 1 and count bytes, so a two-byte UTF-8 character takes two.
    place.column = uint32_t(offset - line_start + 1);
    return place;
}

}  // namespace json
