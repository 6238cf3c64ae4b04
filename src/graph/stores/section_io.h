#pragma once
// What the clip and track sections of the project file read alike: a text value, and a
// whole section read with running out of memory as an error rather than an exception.
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/error.h"
#include "json/reader.h"

namespace graph::section_io {

// A string value into `out` (the reader stands before it). UnexpectedToken otherwise.
inline Status readText(json::Reader& reader, std::string& out) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != json::TokenKind::String) return std::unexpected(Error::UnexpectedToken);
    out.assign(token->text);
    return {};
}

// Runs `read`, a section reader that may grow containers; OutOfMemory when one cannot.
template <typename Read>
Status readGuarded(Read&& read) {
    try {
        return read();
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    } catch (const std::length_error&) {
        return std::unexpected(Error::OutOfMemory);
    }
}

// A section of objects that carry their table slot: each element read by `read_one`, the
// ones whose `slot` lies past `capacity` left out.
template <typename Saved, typename ReadOne>
Status readSlotted(json::Reader& reader, std::vector<Saved>& out, size_t capacity, ReadOne&& read_one) {
    return readGuarded([&]() -> Status {
        std::vector<Saved> loaded;
        Status status = json::readArray(reader, [&]() -> Status {
            Saved saved;
            if (auto read = read_one(reader, saved); !read) return read;
            if (saved.slot < capacity) loaded.push_back(std::move(saved));
            return {};
        });
        if (status) out = std::move(loaded);
        return status;
    });
}

}  // namespace graph::section_io
