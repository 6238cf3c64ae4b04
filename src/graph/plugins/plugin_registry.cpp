/*
 * Loads user plugins into a fixed table and hands out their descriptors. A scan collects candidate
 * files from the search folders; each is copied or unpacked into a cache folder under a random
 * name, opened with dlopen, checked, and appended to the table unless its id is already there.
 * While a scan runs, a marker file names the plugin being loaded, and startUp reads it to hold
 * user plugins back after a start that stopped midway. Either startUp or initialiseEmpty must run
 * before a scan does anything; deinit closes the libraries and empties the table.
 */
#include "graph/plugins/plugin_registry.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "graph/services/message_log.h"
#include "json/reader.h"
#include "base/paths.h"

namespace graph::plugin_registry {

// The registry's lines: on the console with their level, and in the session log, where
// a user looks for what the start loaded.
namespace log {
// The console gets the level as a value, the session log as the text prefix.
inline void line(message_log::Level level, std::string_view prefix, const std::string& text) {
    message_log::console(level, text);
    message_log::writeToFile(std::string(prefix) + text);
}
template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    line(message_log::Level::Info, "info: ", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warning(fmt::format_string<Args...> format, Args&&... args) {
    line(message_log::Level::Warning, "warning: ", fmt::format(format, std::forward<Args>(args)...));
}
}  // namespace log

namespace {

struct Registry {
    // A fixed array, so an entry's address does not change as others are added and pointers from
    // entry() stay valid until deinit.
    std::array<UserPluginEntry, max_plugins> slots{};
    // Stored with release after a slot is filled and read with acquire, so a reader on another
    // thread that sees the count also sees the slot.
    std::atomic<uint16_t> count{0};
    // Id to slot index; holds one item per used slot, which is what keeps ids unique.
    std::unordered_map<std::string, uint16_t> ids;
    bool initialised = false;
    // The last start stopped while loading this file; user plugins wait until it is gone
    // or the user rescans.
    bool held_back = false;
};

Registry& registry() {
    static Registry* instance = new Registry;  // lives until exit: nodes may read it late
    return *instance;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isBundlePath(std::string_view path) {
    return path.size() >= bundle_extension.size() && endsWith(path, bundle_extension);
}

// The last path component without trailing '/' and without its last extension; a name
// whose only dot is its first character keeps it.
std::string_view stemOf(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    const size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // "/x/Echo.v2.so/" gives the name "Echo.v2.so" and the stem "Echo.v2".
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) name = name.substr(0, dot);
    return name;
}

// The full path, needed by dlopen and unlink; the copying code works relative to the folder's
// descriptor instead.
std::string cachePath(std::string_view name) {
    return fmt::format("{}/{}/{}", paths::dataFolder(), cache_folder, name);
}

// Owns a file descriptor and closes it on every way out of a function; a negative value means
// there is none.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool ok() const { return fd_ >= 0; }

private:
    int fd_;
};

Status writeAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes counts as a failure, since retrying it could loop for ever.
        if (n <= 0) return std::unexpected(Error::WriteFailed);
        data += n;
        length -= size_t(n);
    }
    return {};
}

// Reads exactly `length` bytes at `offset`; false on a short read.
bool readAt(int fd, void* buffer, size_t length, uint64_t offset) {
    auto* out = static_cast<char*>(buffer);
    while (length > 0) {
        // pread leaves the file position alone, so callers can read one descriptor at offsets in
        // whatever order they need.
        const ssize_t n = ::pread(fd, out, length, off_t(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        length -= size_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// The folder is created only when the first open fails, then opened once more. The caller owns the
// descriptor returned.
Result<int> openCacheFolder() {
    if (paths::dataFolder().empty()) return std::unexpected(Error::OpenFailed);
    const std::string folder = fmt::format("{}/{}", paths::dataFolder(), cache_folder);
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        (void)paths::makeDirectories(cache_folder);
        fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    }
    if (fd < 0) return std::unexpected(Error::OpenFailed);
    return fd;
}

Result<uint64_t> randomName() {
    uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == ssize_t(sizeof value)) return value;
    // Used when getrandom fails or gives fewer than 8 bytes; if this fails too, no name is made
    // and the load is refused.
    Fd urandom(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
    if (urandom.ok() && readAt(urandom.get(), &value, sizeof value, 0)) return value;
    return std::unexpected(Error::OpenFailed);
}

// Copies `length` bytes from `from` at `offset` into `to`.
Status copyBytes(int from, uint64_t offset, uint64_t length, int to) {
    std::vector<char> buffer;
    try {
        // Large files go through a buffer of 1 MiB and one byte: 2500000 bytes take two chunks of
        // 1048577 and one of 402846.
        buffer.resize(size_t(std::min<uint64_t>(length, 1 << 20)) + 1);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    while (length > 0) {
        const size_t chunk = size_t(std::min<uint64_t>(length, buffer.size()));
        if (!readAt(from, buffer.data(), chunk, offset)) return std::unexpected(Error::ReadFailed);
        if (auto w = writeAll(to, buffer.data(), chunk); !w) return w;
        offset += chunk;
        length -= chunk;
    }
    return {};
}

// A plain file: written under a temporary name in the cache and renamed into place when
// complete, with the source's permission bits.
Status copyLibrary(std::string_view path, int cache, const std::string& name) {
    auto opened = paths::openRegularFile(path);
    if (!opened) return std::unexpected(Error::OpenFailed);
    // release() hands the descriptor over, so it has one owner and is closed once.
    Fd source(opened->release());
    struct stat info {};
    if (::fstat(source.get(), &info) != 0) return std::unexpected(Error::OpenFailed);
    const std::string temporary = ".partial-" + name;
    // O_EXCL fails on a name that exists instead of writing into that file. The mode stays private
    // to the user until the copy is complete.
    Fd out(::openat(cache, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!out.ok()) return std::unexpected(Error::OpenFailed);
    // The length is the one fstat gave. A source that shrinks meanwhile causes a short read, which
    // fails the copy.
    Status copied = copyBytes(source.get(), 0, uint64_t(info.st_size), out.get());
    // The mode is set before the rename, so the library appears under its final name with its
    // content and its permissions in place.
    if (copied && ::fchmod(out.get(), info.st_mode & 07777) != 0) copied = std::unexpected(Error::WriteFailed);
    if (copied && ::renameat(cache, temporary.c_str(), cache, name.c_str()) != 0)
        copied = std::unexpected(Error::WriteFailed);
    // Whatever step failed, the partial file is removed and the caller gets OpenFailed.
    if (!copied) {
        ::unlinkat(cache, temporary.c_str(), 0);
        return std::unexpected(Error::OpenFailed);
    }
    return {};
}

// --- Packed bundles (uncompressed ustar) ------------------------------------------

constexpr size_t tar_block = 512;
constexpr size_t max_member_name = 1024;

// An octal header field: leading blanks, digits, then blanks or NULs to its end.
std::optional<uint64_t> octalField(const unsigned char* field, size_t width) {
    size_t i = 0;
    while (i < width && field[i] == ' ') ++i;
    uint64_t value = 0;
    size_t digits = 0;
    for (; i < width && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        // Beyond this limit, multiplying by 8 would push bits out at the top. "0000644" followed
        // by a blank gives 6*64 + 4*8 + 4 = 420.
        if (value > (UINT64_MAX >> 3)) return std::nullopt;
        value = value * 8 + uint64_t(field[i] - '0');
    }
    // A field without digits is refused rather than read as 0.
    if (digits == 0) return std::nullopt;
    for (; i < width; ++i)
        if (field[i] != ' ' && field[i] != '\0') return std::nullopt;
    return value;
}

// A header field may fill its width with no NUL at the end, so the search for one is bounded by
// the width.
std::string_view headerText(const unsigned char* field, size_t width) {
    const char* text = reinterpret_cast<const char*>(field);
    return std::string_view(text, ::strnlen(text, width));
}

bool checksumMatches(const unsigned char* header) {
    const auto stored = octalField(header + 148, 8);
    if (!stored) return false;
    uint64_t unsigned_sum = 0;
    int64_t signed_sum = 0;
    for (size_t i = 0; i < tar_block; ++i) {
        // The checksum is taken as if its own 8 bytes were blanks, because it was not known when
        // the sum was made.
        const unsigned char byte = (i >= 148 && i < 156) ? ' ' : header[i];
        unsigned_sum += byte;
        signed_sum += static_cast<signed char>(byte);
    }
    // Some tar writers added the bytes as signed values. The two sums differ only when a header
    // holds bytes above 127.
    return *stored == unsigned_sum || int64_t(*stored) == signed_sum;
}

// The "path" record of a pax extended header, if any.
std::optional<std::string> paxPath(std::string_view records) {
    std::optional<std::string> path;
    while (!records.empty()) {
        const size_t space = records.find(' ');
        if (space == std::string_view::npos) return path;
        // A record is "length key=value" and a newline, and the length counts the whole record,
        // itself included. "17 path=lib/a.so" with its newline has 17 bytes: the space is at 2,
        // and 17 - 2 - 1 = 14 bytes follow it.
        const auto length = json::parseUnsigned(records.substr(0, space), records.size());
        // A length that ends before the value or runs past the text stops the parse; a path found
        // earlier is still returned.
        if (!length || *length <= space + 1 || *length > records.size()) return path;
        std::string_view record = records.substr(space + 1, size_t(*length) - space - 1);
        records.remove_prefix(size_t(*length));
        if (!record.empty() && record.back() == '\n') record.remove_suffix(1);
        // A later "path" record replaces an earlier one.
        if (record.starts_with("path=")) path = std::string(record.substr(5));
    }
    return path;
}

// The manifest: one JSON object whose single "format" key holds an integer.
Result<int64_t> manifestFormat(std::string_view text) {
    json::Reader reader(text);
    if (!json::expectToken(reader, json::TokenKind::ObjectBegin)) return std::unexpected(Error::MalformedBundle);
    std::optional<int64_t> format;
    for (;;) {
        auto key = reader.next();
        if (!key) return std::unexpected(Error::MalformedBundle);
        if (key->kind == json::TokenKind::ObjectEnd) break;
        // Other keys are skipped with their values, so a manifest may say more than this code
        // reads.
        if (key->text != "format") {
            if (!reader.skipValue()) return std::unexpected(Error::MalformedBundle);
            continue;
        }
        if (format) return std::unexpected(Error::MalformedBundle);  // a repeated "format"
        auto value = reader.next();
        if (!value || value->kind != json::TokenKind::Number) return std::unexpected(Error::MalformedBundle);
        auto parsed = json::parseInteger(value->text, INT64_MIN, INT64_MAX);
        if (!parsed) return std::unexpected(Error::MalformedBundle);
        format = *parsed;
    }
    auto end = reader.next();
    // Refuses text after the object and a manifest without "format".
    if (!end || end->kind != json::TokenKind::End || !format) return std::unexpected(Error::MalformedBundle);
    return *format;
}

// Unpacks the bundle's library into the cache under `name`. Member names are only
// compared, never used as paths.
Status unpackBundle(std::string_view path, int cache, const std::string& name) {
    // Walks the archive from header to header: a 512-byte block, then the member's data padded to
    // whole blocks. A long-name member is remembered for the next one, the manifest is checked
    // when it is met, and the library ends the walk.
    auto opened = paths::openRegularFile(path);
    if (!opened) return std::unexpected(Error::OpenFailed);
    const uint64_t file_size = opened->size();
    Fd bundle(opened->release());
    uint64_t offset = 0;
    std::optional<std::string> long_name;
    for (;;) {
        unsigned char header[tar_block];
        if (offset + tar_block > file_size) break;  // the end, without the end blocks
        if (!readAt(bundle.get(), header, tar_block, offset)) return std::unexpected(Error::MalformedBundle);
        offset += tar_block;
        // One block of zeros is taken as the end of the archive.
        if (std::all_of(header, header + tar_block, [](unsigned char b) { return b == 0; })) break;
        if (!checksumMatches(header)) return std::unexpected(Error::MalformedBundle);
        // Five characters are compared because the sixth differs between formats: NUL in POSIX
        // archives, a blank in GNU ones.
        if (headerText(header + 257, 6).substr(0, 5) != "ustar") return std::unexpected(Error::MalformedBundle);
        const auto size = octalField(header + 124, 12);
        // Compared with what is left of the file instead of added to the offset, so a huge size
        // cannot wrap round. The check at the top of the loop keeps `offset` within the file here.
        if (!size || *size > file_size - offset) return std::unexpected(Error::MalformedBundle);
        const uint64_t data_offset = offset;
        // Rounds up to whole blocks: 1000 bytes of data move the offset by 1024, and 0 bytes by
        // nothing. Padding cut off at the end of the file only ends the loop.
        offset += (*size + tar_block - 1) / tar_block * tar_block;
        const char type = char(header[156]);

        if (type == 'L' || type == 'x') {  // the next member's long name
            // The size is limited before the string is allocated, since it comes from the file.
            if (*size > (type == 'L' ? max_member_name : max_manifest_bytes)) return std::unexpected(Error::MalformedBundle);
            std::string text(size_t(*size), '\0');
            if (!readAt(bundle.get(), text.data(), text.size(), data_offset))
                return std::unexpected(Error::MalformedBundle);
            if (type == 'L') {
                // A GNU long name is stored with a NUL at its end, which must not become part of
                // the name compared below.
                text.resize(::strnlen(text.data(), text.size()));
                long_name = std::move(text);
            } else if (auto pax = paxPath(text)) {
                if (pax->size() > max_member_name) return std::unexpected(Error::MalformedBundle);
                long_name = std::move(*pax);
            }
            continue;
        }
        std::string member_name;
        // The long name belongs to the member right after it, and is used up even when that member
        // is skipped, so it cannot pass to a later one.
        if (long_name) {
            member_name = std::move(*long_name);
            long_name.reset();
        } else {
            // A ustar name over 100 bytes is split: the prefix field holds the leading folders and
            // is joined back with '/'.
            const std::string_view prefix = headerText(header + 345, 155);
            const std::string_view short_name = headerText(header, 100);
            member_name = prefix.empty() ? std::string(short_name) : fmt::format("{}/{}", prefix, short_name);
        }
        // Both '0' and NUL mark a regular file. The offset is already past the data, so skipping
        // needs nothing more.
        if (type != '0' && type != '\0') continue;  // folders, links and the rest

        if (member_name == bundle_manifest_member) {
            if (*size > max_manifest_bytes) return std::unexpected(Error::MalformedBundle);
            std::string text(size_t(*size), '\0');
            if (!readAt(bundle.get(), text.data(), text.size(), data_offset))
                return std::unexpected(Error::MalformedBundle);
            auto format = manifestFormat(text);
            if (!format) return std::unexpected(format.error());
            if (*format > max_bundle_format) {
                log::warning("Plugin bundle '{}' uses format {}; this Braidwell reads up to 1 — update Braidwell", path,
                             *format);
                return std::unexpected(Error::UnsupportedBundle);
            }
        } else if (member_name == bundle_library_member) {
            if (*size > max_bundle_library_bytes) return std::unexpected(Error::MalformedBundle);
            // Written straight under its final name: openAndValidate opens it only after success,
            // and a failed copy is removed below.
            Fd out(::openat(cache, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0755));
            if (!out.ok()) return std::unexpected(Error::OpenFailed);
            if (!copyBytes(bundle.get(), data_offset, *size, out.get())) {
                ::unlinkat(cache, name.c_str(), 0);
                return std::unexpected(Error::MalformedBundle);
            }
            // What follows the library in the archive is not read.
            return {};
        }
    }
    // Reached when the archive ended without the library member.
    log::warning("Plugin bundle '{}' has no '{}' build for this platform", path, bundle_library_member);
    return std::unexpected(Error::NoBuildForPlatform);
}

// --- Descriptor checks --------------------------------------------------------------

Status validateDescriptor(std::string_view path, const PluginDescriptor& d) {
    // Checked first: the rest of the structure can be read as laid out here only when the versions
    // agree.
    if (d.abi_version != BW_PLUGIN_ABI_VERSION) {
        log::warning("Plugin '{}' has incompatible ABI version {} (expected 6)", path, d.abi_version);
        return std::unexpected(Error::IncompatibleVersion);
    }
    if (d.param_count > BW_PLUGIN_MAX_PARAMS || d.port_count > BW_PLUGIN_MAX_PORTS ||
        d.component_count > BW_PLUGIN_MAX_COMPONENTS) {
        log::warning("Plugin '{}' declares too many params/ports/components", path);
        return std::unexpected(Error::MalformedDescriptor);
    }
    // Counts and pointers are settled here, before the loops below index the tables. A null table
    // with a count of 0 is accepted.
    if ((d.param_count != 0 && !d.params) || (d.port_count != 0 && !d.ports) ||
        (d.component_count != 0 && !d.components)) {
        log::warning("Plugin '{}' has a nonzero table count with a null pointer", path);
        return std::unexpected(Error::MalformedDescriptor);
    }
    if (d.data_align > 16) {
        log::warning("Plugin '{}' requires data_align {} > 16 (unsupported)", path, d.data_align);
        return std::unexpected(Error::MalformedDescriptor);
    }
    for (uint32_t i = 0; i < d.component_count; ++i) {
        // A negative index passes; from 0 up it must be below `param_count`.
        const int32_t param = d.components[i].param;
        if (param >= 0 && param >= int32_t(d.param_count)) {
            log::warning("Plugin '{}' component {} references param {} out of range", path, i, param);
            return std::unexpected(Error::MalformedDescriptor);
        }
    }
    // A project restores a value by a name of at most 40 bytes, and modulation divides by
    // the range.
    for (uint32_t i = 0; i < d.param_count; ++i) {
        const BwPluginParam& p = d.params[i];
        // Looking one byte past the limit tells a name of exactly the limit from a longer one, and
        // stops there when no NUL comes. A null name is allowed.
        if (p.name && ::strnlen(p.name, max_param_name_bytes + 1) > max_param_name_bytes) {
            log::warning("Plugin '{}' parameter {} has a name longer than {} bytes", path, i, max_param_name_bytes);
            return std::unexpected(Error::MalformedDescriptor);
        }
        // Applies to float parameters only. isfinite turns down NaN and infinities, and equal
        // bounds are refused because the range would be 0.
        if (p.kind == BW_PARAM_FLOAT && !(std::isfinite(p.min) && std::isfinite(p.max) && p.min < p.max)) {
            log::warning("Plugin '{}' parameter {} needs finite bounds with min below max", path, i);
            return std::unexpected(Error::MalformedDescriptor);
        }
    }
    // Every port kind maps to a signal the node can carry.
    for (uint32_t i = 0; i < d.port_count; ++i) {
        // Kinds are compared by order, so one numbered above BW_SIGNAL_NOTE is refused until this
        // line is changed for it.
        if (d.ports[i].kind > BW_SIGNAL_NOTE) {
            log::warning("Plugin '{}' port {} has unknown kind {}", path, i, d.ports[i].kind);
            return std::unexpected(Error::MalformedDescriptor);
        }
    }
    // The id is the key of the registry's map and loadCandidate builds a string from it, so null
    // must stop here.
    if (!d.id) return std::unexpected(Error::NoPluginId);
    if (::strnlen(d.id, max_id_bytes + 1) > max_id_bytes) {
        log::warning("Plugin '{}' has an id longer than {} bytes", path, max_id_bytes);
        return std::unexpected(Error::MalformedDescriptor);
    }
    return {};
}

// --- The loading marker -------------------------------------------------------------

class LoadingMarker {
public:
    // Lives for one scan. The file it opens is removed when the scan ends normally, so a marker
    // with text in it at the next start means that the program stopped during a scan.
    LoadingMarker() {
        // O_NONBLOCK: a FIFO at the marker's name fails at once instead of waiting for a
        // reader; anything but a regular file is left alone and no marker is kept.
        fd_ = ::openat(paths::dataFolderDescriptor(), std::string(loading_marker).c_str(),
                       O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0644);
        struct stat info {};
        if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~LoadingMarker() {
        // Without a descriptor the file at that name was not taken over, so it is left in place.
        if (fd_ < 0) return;
        ::close(fd_);
        ::unlinkat(paths::dataFolderDescriptor(), std::string(loading_marker).c_str(), 0);
    }
    LoadingMarker(const LoadingMarker&) = delete;
    LoadingMarker& operator=(const LoadingMarker&) = delete;
    // Names the file about to load; it stays written if the program stops while loading it.
    void loading(std::string_view path) {
        if (fd_ < 0) return;
        // Emptied first, otherwise the tail of a longer earlier path would stay behind a shorter
        // one.
        if (::ftruncate(fd_, 0) != 0) return;
        (void)::pwrite(fd_, path.data(), path.size(), 0);
    }

private:
    int fd_ = -1;
};
// Set by scanAll while it runs. A folder scanned directly through scanDirectory finds null here
// and loads without a marker.
LoadingMarker* active_marker = nullptr;

bool isCandidate(std::string_view name) {
    return endsWith(name, library_extension) || (name.size() >= bundle_extension.size() && endsWith(name, bundle_extension));
}

// Loads one file and appends it, or logs why not; a failure ends this candidate and not the scan.
// Until the count is raised at the end, readers cannot see the slot.
void loadCandidate(Registry& r, std::string_view candidate) {
    for (uint16_t i = 0; i < r.count.load(std::memory_order_relaxed); ++i)
        if (r.slots[i].used && r.slots[i].path == candidate) return;  // loaded already, even when changed
    // Entries are only appended while the registry is in use, so the count is also the next free
    // index.
    const uint16_t index = r.count.load(std::memory_order_relaxed);
    if (index >= max_plugins) {
        log::warning("Failed to load plugin '{}': error.{}", candidate, errorName(Error::TooManyPlugins));
        return;
    }
    // Must be written before the load, because dlopen already runs code from the library and may
    // not return.
    if (active_marker) active_marker->loading(candidate);
    auto opened = openAndValidate(candidate);
    if (!opened) {
        log::warning("Failed to load plugin '{}': error.{}", candidate, errorName(opened.error()));
        return;
    }
    const std::string_view id(opened->descriptor->id);
    // The first file loaded with an id keeps it, so folders scanned earlier take precedence.
    if (const auto held = r.ids.find(std::string(id)); held != r.ids.end()) {
        // Logged before the dlclose below, since `id` points into the library's own memory.
        log::info("Plugin '{}': id '{}' already loaded from '{}', skipping", candidate, id, r.slots[held->second].path);
        ::dlclose(opened->handle);
        releaseTempCopy(opened->temp_path);
        return;
    }
    UserPluginEntry& slot = r.slots[index];
    // Copying the strings and adding to the map can run out of memory; the slot is then reset and
    // the library given back, which leaves the index free for the next candidate.
    try {
        slot.id = std::string(id);
        slot.path = std::string(candidate);
        r.ids.emplace(slot.id, index);
    } catch (const std::bad_alloc&) {
        r.ids.erase(slot.id);
        slot = UserPluginEntry{};
        ::dlclose(opened->handle);
        releaseTempCopy(opened->temp_path);
        log::warning("Failed to load plugin '{}': error.{}", candidate, errorName(Error::OutOfMemory));
        return;
    }
    slot.descriptor = opened->descriptor;
    slot.handle = opened->handle;
    slot.temp_path = std::move(opened->temp_path);
    slot.used = 1;
    // Last of all: raising the count makes the slot visible to entry(), so its fields must be
    // complete by now.
    r.count.store(uint16_t(index + 1), std::memory_order_release);
    log::info("Loaded plugin: '{}' (id: {}) from {}", slot.descriptor->name ? slot.descriptor->name : "Unknown",
              slot.id, slot.path);
}

// Removes the library copies an earlier run left behind. Links and folders are left alone.
void emptyCacheFolder() {
    auto cache = openCacheFolder();
    if (!cache) return;
    Fd folder(*cache);
    // closedir closes the descriptor it was given, so the listing gets a duplicate and `folder`
    // stays usable for the deletions.
    DIR* dir = ::fdopendir(::dup(folder.get()));
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
        struct stat info {};
        if (::fstatat(folder.get(), e->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            names.emplace_back(e->d_name);
    }
    ::closedir(dir);
    // Deleting waits until the listing is over, so that the folder does not change while it is
    // being read.
    for (const std::string& name : names) ::unlinkat(folder.get(), name.c_str(), 0);
}

// stat follows links, so a link whose target is gone counts as not existing.
bool pathExists(std::string_view path) {
    struct stat info {};
    return ::stat(std::string(path).c_str(), &info) == 0;
}

}  // namespace

// Loads a private copy and not the file at `path`, so that file can be replaced while the plugin
// is in use. On success the caller owns the handle and the copy, and gives them back with dlclose
// and releaseTempCopy; on failure both are already undone.
Result<Opened> openAndValidate(std::string_view path) {
    auto cache_fd = openCacheFolder();
    if (!cache_fd) return std::unexpected(cache_fd.error());
    Fd cache(*cache_fd);
    const auto random = randomName();
    if (!random) return std::unexpected(Error::OpenFailed);
    std::string name;
    try {
        // The random part has 16 hex digits, zero-padded: 42 gives "000000000000002a-" before the
        // stem. It keeps two files with the same stem apart.
        name = fmt::format("{:016x}-{}{}", *random, stemOf(path), library_extension);
    } catch (const std::bad_alloc&) {
        return std::unexpected(Error::OutOfMemory);
    }
    if (isBundlePath(path)) {
        if (auto unpacked = unpackBundle(path, cache.get(), name); !unpacked) return std::unexpected(unpacked.error());
    } else if (auto copied = copyLibrary(path, cache.get(), name); !copied) {
        return std::unexpected(copied.error());
    }

    Opened opened;
    opened.temp_path = cachePath(name);
    // For failures before a handle exists: the copy is deleted through the folder's descriptor.
    // The precise reason is logged, while the caller sees OpenFailed.
    const auto failed_load = [&](Error reason) -> Result<Opened> {
        log::warning("Plugin '{}' failed to load: error.{}", path, errorName(reason));
        ::unlinkat(cache.get(), name.c_str(), 0);
        return std::unexpected(Error::OpenFailed);
    };
    if (opened.temp_path.size() >= paths::path_capacity) return failed_load(Error::NameTooLong);
    // RTLD_LOCAL keeps the plugin's symbols out of the lookup for libraries loaded later, so
    // plugins can define the same names. RTLD_LAZY resolves functions at their first call.
    opened.handle = ::dlopen(opened.temp_path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!opened.handle) return failed_load(Error::FileNotFound);

    // For failures after dlopen: the library is closed and then its copy is deleted. The
    // descriptor must not be read after this.
    const auto refuse = [&](Error reason) -> Result<Opened> {
        ::dlclose(opened.handle);
        releaseTempCopy(opened.temp_path);
        return std::unexpected(reason);
    };
    void* symbol = ::dlsym(opened.handle, BW_PLUGIN_ENTRY_SYMBOL);
    if (!symbol) {
        log::warning("Plugin '{}' missing '{}' symbol", path, BW_PLUGIN_ENTRY_SYMBOL);
        return refuse(Error::MissingSymbol);
    }
    // Runs the plugin's code. The descriptor belongs to the library, so it is usable only while
    // the handle stays open.
    opened.descriptor = reinterpret_cast<BwPluginGetDescriptorFn>(symbol)();
    if (!opened.descriptor) {
        log::warning("Plugin '{}' returned no descriptor", path);
        return refuse(Error::MalformedDescriptor);
    }
    if (auto valid = validateDescriptor(path, *opened.descriptor); !valid) return refuse(valid.error());
    return opened;
}

// Clears the caller's string as well, so a second call does nothing.
void releaseTempCopy(std::string& temp_path) {
    if (!temp_path.empty()) ::unlink(temp_path.c_str());
    temp_path.clear();
    temp_path.shrink_to_fit();
}

void scanDirectory(std::string_view folder) {
    Registry& r = registry();
    const std::string folder_text(folder);
    // A path too long for the limit is treated like a folder that is not there.
    DIR* dir = folder.size() >= paths::path_capacity ? nullptr : ::opendir(folder_text.c_str());
    if (!dir) {
        log::info("Plugin directory '{}' not found, skipping", folder);
        return;
    }
    // The names are collected and the folder closed before the first plugin is loaded. Subfolders
    // are not entered.
    std::vector<std::string> candidates;
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name(e->d_name);
        if (!isCandidate(name)) continue;
        unsigned char type = e->d_type;
        // Some file systems do not report the type while listing, so the entry itself is asked,
        // without following a link.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        // A folder whose name ends like a plugin is dropped here.
        if (type == DT_REG || type == DT_LNK) candidates.push_back(fmt::format("{}/{}", folder, name));
    }
    ::closedir(dir);
    // Loads in the order the folder was listed, which is not sorted; with one id in two files of a
    // folder, the first listed wins.
    for (const std::string& candidate : candidates) loadCandidate(r, candidate);
}

// Folders go in order of precedence: the environment variable's, then the two in the data folder.
// Files loaded earlier are passed over, so repeated scans only add.
void scanAll() {
    Registry& r = registry();
    if (!r.initialised || r.held_back) return;
    // Its destructor removes the marker file on return, a leftover one from an earlier start
    // included.
    LoadingMarker marker;
    active_marker = &marker;
    if (const char* env = std::getenv("BRAIDWELL_PLUGIN_PATH")) {
        std::string_view rest(env);
        while (!rest.empty()) {
            const size_t colon = rest.find(':');
            const std::string_view part = rest.substr(0, colon);
            if (!part.empty()) scanDirectory(part);
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (std::string_view folder : {"plugins/user", "plugins/braidwell"})
        scanDirectory(fmt::format("{}/{}", paths::dataFolder(), folder));
    // Cleared while `marker` still exists, so the pointer does not outlive it.
    active_marker = nullptr;
}

// Makes the registry usable with no plugins in it, and leaves the cache folder and the marker
// alone.
void initialiseEmpty() { registry().initialised = true; }

void startUp() {
    Registry& r = registry();
    r.initialised = true;
    (void)paths::makeDirectories("plugins/user");
    // Must come before the first load, as it would otherwise delete the copies that loaded entries
    // point to.
    emptyCacheFolder();
    // Read before scanAll, which overwrites the marker and then removes it.
    if (auto stopped = paths::readFile(loading_marker, paths::path_capacity); stopped && !stopped->empty()) {
        if (pathExists(*stopped)) {
            log::warning(
                "User plugins not loaded: the last start stopped while loading '{}'. Move that file out of the "
                "plugin folders, or choose Rescan in the settings.",
                *stopped);
            // The marker stays on disk here, so the next start holds back too, until the file is
            // gone or a rescan has removed the marker.
            r.held_back = true;
            return;
        }
        log::info("The plugin that stopped the last start ('{}') is gone; loading user plugins", *stopped);
    }
    scanAll();
}

// Lifts the hold and tries the held-back file again. Loaded plugins stay as they are; a changed
// file at the same path is not reloaded.
void rescan() {
    Registry& r = registry();
    r.held_back = false;
    scanAll();
}

// Descriptors handed out earlier end with their libraries, so nodes must be gone by now.
// Afterwards the registry is as before startUp and can be started again.
void deinit() {
    Registry& r = registry();
    if (!r.initialised) return;
    const uint16_t n = r.count.load(std::memory_order_relaxed);
    for (uint16_t i = 0; i < n; ++i) {
        UserPluginEntry& slot = r.slots[i];
        if (!slot.used) continue;
        // The library is closed before its copy is deleted and the slot is reset.
        if (slot.handle) ::dlclose(slot.handle);
        releaseTempCopy(slot.temp_path);
        slot = UserPluginEntry{};
    }
    r.ids.clear();
    r.count.store(0, std::memory_order_release);
    r.initialised = false;
    r.held_back = false;
}

bool initialised() { return registry().initialised; }

uint16_t count() { return registry().count.load(std::memory_order_acquire); }

const UserPluginEntry* entry(uint16_t index) {
    Registry& r = registry();
    // The acquire makes the slot's fields visible to a thread that did not load the plugin.
    if (index >= r.count.load(std::memory_order_acquire)) return nullptr;
    const UserPluginEntry& slot = r.slots[index];
    return slot.used && slot.descriptor ? &slot : nullptr;
}

std::optional<uint16_t> findById(std::string_view id) {
    Registry& r = registry();
    const auto found = r.ids.find(std::string(id));
    if (found == r.ids.end()) return std::nullopt;
    return found->second;
}

bool hasNodeTag(const PluginDescriptor& descriptor, uint8_t category_bit) {
    struct Tie {
        uint8_t category;
        uint32_t tag;
    };
    static constexpr Tie ties[] = {
        {19, BW_TAG_AUDIO_EFFECTS}, {21, BW_TAG_OSCILLATORS}, {22, BW_TAG_ENVELOPES}, {23, BW_TAG_SEQUENCERS},
        {18, BW_TAG_CLOCK},         {7, BW_TAG_HARMONY},      {9, BW_TAG_LOGIC},      {10, BW_TAG_MATH},
        {11, BW_TAG_MIDI},          {13, BW_TAG_UTILITY},     {1, BW_TAG_CONTROL},    {16, BW_TAG_CONVERTERS},
        {8, BW_TAG_RANDOM},         {36, BW_TAG_INSTRUMENT},
    };
    // Only the low six bits count: 83 & 0x3F is 19, which is tied to the audio effects tag. A
    // category that is not in the table gives false.
    const uint8_t category = category_bit & 0x3F;
    for (const Tie& tie : ties)
        if (tie.category == category) return (descriptor.tags & tie.tag) != 0;
    return false;
}

}  // namespace graph::plugin_registry
