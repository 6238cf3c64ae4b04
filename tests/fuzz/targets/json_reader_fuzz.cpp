// The JSON reader every file of the program goes through, token by token. What it
// accepts, written again by the writer, must read to the same tokens and write to the
// same text; peeking must show the token the next call returns; skipping the root value
// must accept what the walk accepts; and a first error must stick.
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "json/reader.h"
#include "json/writer.h"

namespace {

// Owns a copy of the token's text, so a list of these outlives the reader that walk() made and can
// be compared with the list from another walk.
struct Seen {
    json::TokenKind kind;
    bool key;
    std::string text;
    bool operator==(const Seen&) const = default;
};

// Every token of the text, or the error the walk ended in.
Result<std::vector<Seen>> walk(std::string_view input) {
    json::Reader reader(input);
    std::vector<Seen> tokens;
    size_t last_position = 0;
    while (true) {
        const auto peeked = reader.peek();
        // After a failed peek this is only an empty placeholder: the error branch below returns
        // before it would be compared.
        const Seen shown = peeked ? Seen{peeked->kind, peeked->key, std::string(peeked->text)} : Seen{};
        const auto token = reader.next();
        // Both must fail or both succeed; the error branch relies on this when it reads
        // peeked.error() after testing only the token.
        fuzz::check(peeked.has_value() == token.has_value(), "peek and next disagree on an error at byte {}",
                    reader.position());
        if (!token) {
            fuzz::check(peeked.error() == token.error(), "peek and next give different errors");
            const auto again = reader.next();
            fuzz::check(!again && again.error() == token.error(), "an error did not stick: error.{} then {}",
                        errorName(token.error()), again ? "a token" : errorName(again.error()));
            return std::unexpected(token.error());
        }
        Seen seen{token->kind, token->key, std::string(token->text)};
        fuzz::check(seen == shown, "peek showed another token than next returned at byte {}", reader.position());
        // The position may stay where it was between tokens, but may not go back or pass the end
        // of the input.
        fuzz::check(reader.position() >= last_position && reader.position() <= input.size(),
                    "the position went from {} to {} (input of {} bytes)", last_position, reader.position(),
                    input.size());
        fuzz::check(reader.depth() <= json::max_depth, "nesting of {} accepted", reader.depth());
        last_position = reader.position();
        // End is returned on before it is stored, so {"a":[1]} gives six entries: object begin,
        // key a, array begin, number 1, array end, object end.
        if (token->kind == json::TokenKind::End) return tokens;
        tokens.push_back(std::move(seen));
    }
}

// Replays the tokens as writer calls. The list holds no commas or colons, so placing them is left
// to the writer.
std::string write(const std::vector<Seen>& tokens) {
    json::Writer writer;
    for (const Seen& t : tokens) {
        switch (t.kind) {
        case json::TokenKind::ObjectBegin: writer.beginObject(); break;
        case json::TokenKind::ObjectEnd: writer.endObject(); break;
        case json::TokenKind::ArrayBegin: writer.beginArray(); break;
        case json::TokenKind::ArrayEnd: writer.endArray(); break;
        case json::TokenKind::String:
            // Keys and string values share one kind; only the flag tells them apart.
            if (t.key) writer.key(t.text);
            else writer.string(t.text);
            break;
        // The number's text is passed on as it was read, with no conversion that could change its
        // digits.
        case json::TokenKind::Number: writer.rawValue(t.text); break;
        case json::TokenKind::True: writer.boolean(true); break;
        case json::TokenKind::False: writer.boolean(false); break;
        case json::TokenKind::Null: writer.null(); break;
        case json::TokenKind::End: break;
        }
    }
    fuzz::check(writer.status().has_value(), "the writer failed");
    return writer.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::text(data, size);
    const auto tokens = walk(input);

    json::Reader skipping(input);
    const Status skipped = skipping.skipValue();
    if (tokens) {
        const auto end = skipping.next();
        fuzz::check(skipped && end && end->kind == json::TokenKind::End,
                    "the walk took the document whole, skipping its value did not");
    } else {
        // A failed skip hands its own error on instead of reading further. A skip may also succeed
        // on refused input: with "1 2" it can take the 1, but the next token must then not be End.
        const auto end = skipped ? skipping.next() : Result<json::Token>(std::unexpected(skipped.error()));
        fuzz::check(!end || end->kind != json::TokenKind::End, "skipping took a document whole that the walk refused");
        return 0;
    }

    const std::string written = write(*tokens);
    // This second walk also puts the writer's output through every check made inside walk().
    const auto reread = walk(written);
    fuzz::check(reread.has_value(), "the written text does not read: error.{}: {}",
                reread ? "" : errorName(reread.error()), written);
    // Tokens are compared rather than texts, since the input may be spaced differently from what
    // the writer puts out.
    fuzz::check(*reread == *tokens, "the written text reads to other tokens: {}", written);
    fuzz::check(write(*reread) == written, "the written text writes otherwise: {}", written);
    return 0;
}
