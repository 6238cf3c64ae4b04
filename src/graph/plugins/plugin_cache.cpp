/*
 * Turns a plugin catalogue into a JSON file and back. Reading takes the file's text, parses it
 * into a CacheFile and returns nothing unless the version matches and the whole text parsed, so a
 * caller gets a complete catalogue or none. Writing builds the text in memory first and then
 * replaces the file in one step. No state is kept between calls, and running out of memory is
 * treated as having no cache or not saving one.
 */
#include "graph/plugins/plugin_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fmt/format.h>

#include "graph/plugins/bundle_error.h"
#include "json/reader.h"
#include "json/writer.h"
#include "base/paths.h"

namespace graph::plugin_cache {

namespace {

// A value that is not a string, null included, fails the entry and with it the whole file.
Result<std::string> readString(json::Reader& reader) {
    auto token = reader.next();
    if (!token) return std::unexpected(token.error());
    if (token->kind != json::TokenKind::String) return std::unexpected(Error::UnexpectedToken);
    return std::string(token->text);
}

// "sub_categories" may be absent and stays empty; the other three keys are required. Unknown keys
// are skipped with their values.
Status readEntry(json::Reader& reader, CacheEntry& entry) {
    bool id = false, name = false, path = false;
    auto status = json::readObject(reader, [&](std::string_view key) -> Status {
        std::string* target = nullptr;
        // The comma operator sets the flag in the same branch. A repeated key overwrites the
        // earlier text.
        if (key == "id") target = &entry.id, id = true;
        else if (key == "name") target = &entry.name, name = true;
        else if (key == "path") target = &entry.path, path = true;
        else if (key == "sub_categories") target = &entry.sub_categories;
        else return reader.skipValue();
        auto text = readString(reader);
        if (!text) return std::unexpected(text.error());
        *target = std::move(*text);
        return {};
    });
    if (!status) return status;
    if (!id || !name || !path) return std::unexpected(Error::MissingField);
    return {};
}

// Parses the file; `version` holds the version as soon as it was read.
Status parse(std::string_view text, CacheFile& file, std::optional<int64_t>& version) {
    json::Reader reader(text);
    bool plugins = false;
    auto status = json::readObject(reader, [&](std::string_view key) -> Status {
        if (key == "version") {
            auto token = reader.next();
            if (!token) return std::unexpected(token.error());
            if (token->kind != json::TokenKind::Number) return std::unexpected(Error::UnexpectedToken);
            // The 32-bit range lets load narrow the value to int without loss.
            auto value = json::parseInteger(token->text, INT32_MIN, INT32_MAX);
            if (!value) return std::unexpected(value.error());
            version = *value;
            return {};
        }
        if (key == "plugins") {
            // A flag, not the entry count, records the key, because an empty array is a valid
            // cache.
            plugins = true;
            return json::readArray(reader, [&]() -> Status {
                CacheEntry entry;
                if (auto read = readEntry(reader, entry); !read) return read;
                file.entries.push_back(std::move(entry));
                return {};
            });
        }
        return reader.skipValue();
    });
    if (!status) return status;
    // Text after the closing brace is an error, so two objects in a row do not pass.
    if (auto end = json::expectToken(reader, json::TokenKind::End); !end) return end;
    if (!version || !plugins) return std::unexpected(Error::MissingField);
    return {};
}

// The whole file under the data folder, when it is a regular file of at most
// `max_file_bytes`; sized from the file, so a small cache costs a small buffer.
std::optional<std::string> readCacheFile(std::string_view relative) {
    const int folder = paths::dataFolderDescriptor();
    if (folder < 0) return std::nullopt;
    auto text = paths::readRegularFile(folder, relative, max_file_bytes);
    if (!text) return std::nullopt;
    return std::move(*text);
}

// The writer adds the quotes and escapes, so format can insert the result as it is.
std::string jsonText(std::string_view text) {
    json::Writer writer;
    writer.string(text);
    return writer.take();
}

}  // namespace

std::optional<CacheFile> load(std::string_view relative) {
    std::optional<std::string> text;
    try {
        text = readCacheFile(relative);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    if (!text) return std::nullopt;
    CacheFile file;
    std::optional<int64_t> version;
    // Holds an error until parse has run; a bad_alloc leaves through the catch below and does not
    // use it.
    Status parsed = std::unexpected(Error::OutOfMemory);
    try {
        parsed = parse(*text, file, version);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    // This comes before the parse result: a file of another version may also fail to parse, and it
    // must not cause a warning.
    if (version && *version != current_version) return std::nullopt;  // another format: no word
    if (!parsed) {
        catalogueLog(fmt::format("warning: plugin cache: failed to parse '{}': error.{} — rescanning", relative,
                                 errorName(parsed.error())));
        return std::nullopt;
    }
    // A successful parse guarantees a version, so the dereference needs no check here.
    file.version = int(*version);
    return file;
}

std::string format(const std::vector<CacheEntry>& entries) {
    std::string out = fmt::format("{{\n  \"version\": {},\n  \"plugins\": [", current_version);
    bool first = true;
    for (const CacheEntry& e : entries) {
        // JSON holds UTF-8 only; such an entry is found again by the next rescan.
        if (!json::isValidUtf8(e.id) || !json::isValidUtf8(e.name) || !json::isValidUtf8(e.path) ||
            !json::isValidUtf8(e.sub_categories))
            continue;
        // The separator goes before an entry, not after it, so a skipped entry leaves no stray
        // comma.
        out += first ? "\n" : ",\n";
        first = false;
        out += fmt::format(
            "    {{\n      \"id\": {},\n      \"name\": {},\n      \"path\": {},\n      \"sub_categories\": {}\n    }}",
            jsonText(e.id), jsonText(e.name), jsonText(e.path), jsonText(e.sub_categories));
    }
    // With no entry written the array closes on its own line as "[]".
    out += first ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

// When memory runs out while the text is built, nothing has touched the old file.
void save(std::string_view relative, const std::vector<CacheEntry>& entries) {
    std::string text;
    try {
        text = format(entries);
    } catch (const std::bad_alloc&) {
        return;
    }
    if (auto written = paths::writeFileAtomic(relative, text); !written)
        catalogueLog(fmt::format("warning: plugin cache: failed to write '{}': error.{}", relative,
                                 errorName(written.error())));
}

}  // namespace graph::plugin_cache
