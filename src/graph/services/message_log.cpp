/*
 * Carries messages to the console, a status line and a session log file. Threads that must not
 * block put text into a lock-free ring with ringWrite, and drainRing later moves it to all three
 * outputs; log goes straight to the status and the file. The ring takes many writers but one
 * reader, and the status and session log have no lock, so drainRing, log and writeToFile must
 * share one thread. setDataFolder has to come before the first write to the file, because opening
 * it is tried only once.
 */
#include "graph/services/message_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "graph/registry/node_registry.h"

namespace graph::message_log {

namespace {

// Recursive, so a sink that itself calls console on the same thread does not deadlock.
std::recursive_mutex console_lock;
ConsoleSink console_sink = nullptr;

struct Slot {
    char text[message_capacity];
    uint8_t length;
    std::atomic<uint8_t> ready{0};  // written whole; the reader may copy it
};

std::array<Slot, ring_slots> ring;
// The indices are masked with ring_slots - 1, which requires a power of two. Equal indices mean
// empty, so one slot stays unused and the ring holds at most ring_slots - 1 messages.
std::atomic<uint32_t> write_index{0};
std::atomic<uint32_t> read_index{0};
std::atomic<uint32_t> dropped{0};

StatusMessage status;

struct SessionLog {
    bool open = false;
    // Set by the first try to open, whether or not it succeeds, and kept after closing, so a
    // failed or closed log is not opened again.
    bool attempted = false;
    int fd = -1;
    std::filesystem::path path;
};
SessionLog session_log;
std::filesystem::path data_folder;

// Steady time is unaffected by changes to the system clock, so default log times count seconds
// from program start and never run backwards.
const auto process_start = std::chrono::steady_clock::now();
double defaultGuiClock() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - process_start).count();
}
double defaultWallClock() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}
Clock gui_clock = defaultGuiClock;
Clock wall_clock = defaultWallClock;

// A write may take only part of the data, so the loop goes on from where it stopped. A result of
// zero also ends it, which keeps it from spinning.
void writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written <= 0) return;  // write errors on the session log are ignored
        data += written;
        size -= size_t(written);
    }
}

// Longer text is cut at message_capacity bytes, which may split a UTF-8 character. No terminator
// is stored, so readers must use the length, and the capacity must fit in its uint8_t.
void setStatus(std::string_view text) {
    const size_t length = text.size() < message_capacity ? text.size() : message_capacity;
    std::memcpy(status.text, text.data(), length);
    status.length = uint8_t(length);
    status.time = gui_clock();
}

bool openSessionLog() {
    session_log.attempted = true;
    if (data_folder.empty()) return false;
    std::error_code ec;
    const auto logs = data_folder / "logs";
    std::filesystem::create_directories(logs, ec);
    if (ec) return false;
    const auto seconds = static_cast<long long>(wall_clock());
    // Two runs that start in the same second get distinct files.
    for (int suffix = 0; suffix < 100; ++suffix) {
        const std::string name = suffix == 0 ? fmt::format("session_{}.log", seconds)
                                             : fmt::format("session_{}_{}.log", seconds, suffix);
        const auto path = logs / name;
        // O_EXCL makes creation fail with EEXIST when the name is taken, so an existing log is
        // never overwritten. For second 100 the names tried are session_100.log, session_100_1.log
        // and so on up to suffix 99.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        session_log.fd = fd;
        session_log.open = true;
        session_log.path = path;
        const std::string header = fmt::format("=== Session started (epoch {}) ===\n", seconds);
        writeAll(fd, header.data(), header.size());
        return true;
    }
    return false;
}

}  // namespace

void console(Level level, std::string_view text) {
    std::string line;
    switch (level) {
        case Level::Info: line = "info: "; break;
        case Level::Warning: line = "warning: "; break;
        case Level::Error: line = "error: "; break;
        case Level::Plain: break;
    }
    line.append(text);
    std::lock_guard guard(console_lock);
    if (console_sink) {
        // The sink runs with the lock held and gets the line without a newline. setConsoleSink
        // takes the same lock, so once it returns no other thread is still inside the old sink.
        console_sink(line);
        return;
    }
    line.push_back('\n');
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

void setConsoleSink(ConsoleSink sink) {
    std::lock_guard guard(console_lock);
    console_sink = sink;
}

void ringWrite(std::string_view text) {
    // Several threads may write at once (the audio thread, the main thread under the graph
    // lock, a hosted plugin's own threads that may not take the console lock): each claims
    // its slot by moving the write index, fills it, then marks it ready.
    uint32_t slot = write_index.load(std::memory_order_relaxed);
    // A failed exchange reloads slot with the current write index, so next and the full check are
    // worked out afresh on each turn.
    uint32_t next;
    do {
        next = (slot + 1) & (ring_slots - 1);
        // The reader publishes its index after copying a slot, so a slot it may still be
        // reading is never rewritten.
        if (next == read_index.load(std::memory_order_acquire)) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
    } while (!write_index.compare_exchange_weak(slot, next, std::memory_order_relaxed, std::memory_order_relaxed));
    const size_t length = text.size() < message_capacity ? text.size() : message_capacity;
    std::memcpy(ring[slot].text, text.data(), length);
    ring[slot].length = uint8_t(length);
    // The release store pairs with the acquire load in drainRing: a reader that sees 1 also sees
    // the text and length.
    ring[slot].ready.store(1, std::memory_order_release);
}

// A type number outside the table is logged as "?" instead of being looked up.
void audioLog(uint16_t node_id, uint16_t node_type) {
    const std::string_view tag =
        node_type < node_type_count ? nodeTypeTagName(NodeType(node_type)) : std::string_view("?");
    ringWritef("Added node {} of type {}.", node_id, tag);
}

void audioWarning(std::string_view text) { ringWritef("warning: {}", text); }

size_t drainRing() {
    size_t drained = 0;
    // The end is read once, so messages that arrive during the drain wait for the next call and
    // busy writers cannot keep it running.
    const uint32_t end = write_index.load(std::memory_order_relaxed);
    uint32_t r = read_index.load(std::memory_order_relaxed);
    while (r != end) {
        Slot& slot = ring[r];
        // A slot claimed but not yet filled ends this drain; it is taken next time.
        if (slot.ready.load(std::memory_order_acquire) == 0) break;
        // The console echo always carries the prefix; the status message only when the
        // whole fits its capacity.
        constexpr std::string_view prefix = "[audio] ";
        // Copied out before the slot is given back, since a writer may refill it as soon as the
        // read index moves.
        char echo[prefix.size() + message_capacity];
        std::memcpy(echo, prefix.data(), prefix.size());
        std::memcpy(echo + prefix.size(), slot.text, slot.length);
        const size_t echo_length = prefix.size() + slot.length;
        // Cleared before the index is published. Afterwards, the clear could wipe the mark of a
        // writer that had already reused the slot, and the drain would stop there.
        slot.ready.store(0, std::memory_order_relaxed);
        r = (r + 1) & (ring_slots - 1);
        read_index.store(r, std::memory_order_release);

        const std::string_view whole(echo, echo_length);
        // The prefix is 8 bytes, so texts of up to message_capacity - 8 bytes keep it; longer ones
        // are shown without it rather than losing their end.
        const std::string_view message = whole.size() <= message_capacity ? whole : whole.substr(prefix.size());
        setStatus(message);
        writeToFile(status.view());
        console(Level::Plain, whole);
        ++drained;
    }
    // Losses are reported behind the messages that made it.
    const uint32_t lost = drained > 0 ? dropped.exchange(0, std::memory_order_relaxed) : 0;
    // The exchange takes the count and zeroes it in one step, so a loss counted meanwhile goes
    // into a later note. When nothing was drained the count is left alone.
    if (lost > 0) {
        char note[message_capacity];
        const auto n = fmt::format_to_n(note, sizeof note, "[audio] {} message(s) dropped: log ring full", lost);
        // format_to_n reports the full untruncated length, so it is limited to what the buffer
        // really holds.
        const std::string_view message(note, n.size < sizeof note ? n.size : sizeof note);
        setStatus(message);
        writeToFile(status.view());
        console(Level::Plain, message);
    }
    return drained;
}

uint32_t ringDropped() { return dropped.load(std::memory_order_relaxed); }

const StatusMessage& statusMessage() { return status; }

void log(std::string_view text) {
    setStatus(text);
    writeToFile(status.view());
}

void writeToFile(std::string_view text) {
    if (!session_log.open) {
        if (session_log.attempted) return;
        if (!openSessionLog()) return;
    }
    char line[224];
    const auto result = fmt::format_to_n(line, sizeof line, "[{:8.2f}] {}\n", gui_clock(), text);
    // The time field, brackets and space take 11 bytes up to 99999.99 seconds and the newline one,
    // which leaves 212 bytes for the text.
    if (result.size > sizeof line) return;  // too long for one log line: not written
    writeAll(session_log.fd, line, result.size);
}

// The path is kept, so sessionLogPath still names the file after closing.
void closeLogFile() {
    if (!session_log.open) return;
    static constexpr std::string_view closing = "=== Session ended ===\n";
    writeAll(session_log.fd, closing.data(), closing.size());
    ::close(session_log.fd);
    session_log.fd = -1;
    session_log.open = false;
}

void setDataFolder(const std::filesystem::path& folder) { data_folder = folder; }

// A null clock restores the default one.
void setClocks(Clock gui, Clock wall) {
    gui_clock = gui ? gui : defaultGuiClock;
    wall_clock = wall ? wall : defaultWallClock;
}

double guiClock() { return gui_clock(); }

std::filesystem::path sessionLogPath() { return session_log.path; }

// Drops unread messages by moving the read index up to the write index, and allows a new session
// log to be opened. The clocks, the sink and the data folder stay as set. No other thread may be
// writing to the ring meanwhile.
void resetForTesting() {
    if (session_log.open) ::close(session_log.fd);
    session_log = SessionLog{};
    status = StatusMessage{};
    for (Slot& slot : ring) slot.ready.store(0, std::memory_order_relaxed);
    read_index.store(write_index.load());
    dropped.store(0);
}

}  // namespace graph::message_log
