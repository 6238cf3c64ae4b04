#pragma once
// How the program reports what happens:
// - console lines on the error stream ("info: ", "warning: ", "error: "), under one
//   lock that the same thread may re-enter; never from the audio thread;
// - the status message: one current line, shown on screen and appended to the session log;
// - the session log: "logs/session_<epoch seconds>.log" in the data folder;
// - the audio log ring: 64 fixed slots the audio thread writes without locks, drained
//   into the status message once per GUI frame.
#include <cstdint>
#include <filesystem>
#include <string_view>

#include <fmt/core.h>

namespace graph::message_log {

inline constexpr size_t message_capacity = 192;
inline constexpr size_t ring_slots = 64;

enum class Level : uint8_t { Info, Warning, Error, Plain };

// One line on the error stream with its level prefix (Plain has none). Main thread
// or workers; the lock is re-entrant.
void console(Level level, std::string_view text);

template <typename... Args>
void info(fmt::format_string<Args...> format, Args&&... args) {
    console(Level::Info, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void warning(fmt::format_string<Args...> format, Args&&... args) {
    console(Level::Warning, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void error(fmt::format_string<Args...> format, Args&&... args) {
    console(Level::Error, fmt::format(format, std::forward<Args>(args)...));
}

// Redirects console lines (tests); nullptr restores the error stream.
using ConsoleSink = void (*)(std::string_view line);
void setConsoleSink(ConsoleSink sink);

// --- Audio log ring --------------------------------------------------------------

// Writes one message into the ring. Lock-free and allocation-free: for the audio
// thread, or the main thread while it holds the graph lock (never both at once).
// A full ring drops the message and counts it; the count is reported with the next
// drained message. Texts over 192 bytes are cut.
void ringWrite(std::string_view text);

template <typename... Args>
void ringWritef(fmt::format_string<Args...> format, Args&&... args) {
    char text[message_capacity];
    const auto result = fmt::format_to_n(text, sizeof text, format, std::forward<Args>(args)...);
    ringWrite(std::string_view(text, result.size < sizeof text ? result.size : sizeof text));
}

// "Added node <id> of type <tag>." Audio thread.
void audioLog(uint16_t node_id, uint16_t node_type);
// A warning raised on the audio thread: "warning: " + text, through the ring.
void audioWarning(std::string_view text);

// Drains every waiting ring message into the status message ("[audio] " + text),
// the session log and the error stream, in order. GUI thread, once per frame.
// Returns how many messages were drained.
size_t drainRing();
// Messages dropped because the ring was full and not yet reported.
uint32_t ringDropped();

// --- Status message and session log ----------------------------------------------

struct StatusMessage {
    char text[message_capacity] = {};
    uint8_t length = 0;  // 0: no message; 192: the message was cut
    double time = 0;     // GUI clock seconds when set

    std::string_view view() const { return {text, length}; }
};

// The current status message. Main thread.
const StatusMessage& statusMessage();

// Sets the status message and appends it to the session log. Main thread.
void log(std::string_view text);
template <typename... Args>
void logf(fmt::format_string<Args...> format, Args&&... args) {
    char text[message_capacity + 1];
    const auto result = fmt::format_to_n(text, sizeof text, format, std::forward<Args>(args)...);
    log(std::string_view(text, result.size < sizeof text ? result.size : sizeof text));
}

// Appends one line to the session log, creating the file on first use. Main thread.
void writeToFile(std::string_view text);
// Writes "=== Session ended ===" and closes the file; later messages are not written.
void closeLogFile();

// The folder under which "logs" is created. Set once at start-up (before any message).
void setDataFolder(const std::filesystem::path& folder);
// The GUI clock (seconds since start-up) and the wall clock (epoch seconds). Tests
// replace them; nullptr restores the defaults.
using Clock = double (*)();
void setClocks(Clock gui_clock, Clock wall_clock);
double guiClock();

// The session log's path once created (empty before, or when creation failed).
std::filesystem::path sessionLogPath();
// Forgets the session log and the status message as at process start (tests only).
void resetForTesting();

}  // namespace graph::message_log
