/*
 * Lists the plugins inside CLAP and VST3 bundles by loading a bundle in a child process, so a
 * crash or hang there costs one bundle and not the program. listInChild starts the scanner with a
 * pipe and reads its text under a time limit; runChild is the child's side, which opens the bundle
 * and writes log, plugin or error lines. parseAnswer turns that text back into an Answer and
 * refuses all of it on any departure from the format, so encoders and parser must change together.
 * walk finds candidates under a folder and hands them to a callback, while listFound builds the
 * record for one path. The log sink is per thread; scanner path and time limit are shared by the
 * process.
 */
#include "graph/plugins/plugin_scan.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fmt/format.h>

#include "graph/plugins/clap_registry.h"
#include "graph/services/message_log.h"
#include "graph/plugins/vst3_abi.h"
#include "graph/plugins/vst3_registry.h"
#include "json/reader.h"

extern char** environ;

namespace graph {

namespace {
// Per thread: a rescan's own thread collects its lines for the main thread to log.
thread_local CatalogueLogSink log_sink = nullptr;
}

// Affects the calling thread only; null brings back the console and session log.
void setCatalogueLogSink(CatalogueLogSink sink) { log_sink = sink; }

void catalogueLog(std::string_view line) {
    // A sink takes the line whole, level prefix included, and nothing is logged here. The console
    // branches below cut the prefix off, while the session log keeps it.
    if (log_sink) return log_sink(line);
    // A console line with its level, and the same line in the session log.
    using message_log::Level;
    if (line.starts_with("info: ")) message_log::console(Level::Info, line.substr(6));
    else if (line.starts_with("warning: ")) message_log::console(Level::Warning, line.substr(9));
    else message_log::console(Level::Plain, line);
    message_log::writeToFile(line);
}

}  // namespace graph

namespace graph::plugin_scan {

namespace {

// Empty means scannerPath works the path out from the running program. Neither this nor the time
// limit has a lock, so set both before a scan starts on another thread.
std::string scanner_path;
std::chrono::milliseconds time_limit = default_time_limit;

// Tabs, line ends and other control bytes would break a line apart; nothing else may.
std::string cleaned(std::string_view text) {
    std::string out(text.substr(0, max_text_bytes));
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
    if (!json::isValidUtf8(out)) {
        for (char& c : out)
            if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return out;
}

// The receiving side of cleaned: it refuses where cleaned repairs, so a text that fails here did
// not come from the encode functions.
bool isCleanText(std::string_view text) {
    if (text.size() > max_text_bytes) return false;
    for (const char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
    return json::isValidUtf8(text);
}

bool isLowerHexId(std::string_view id) {
    if (id.size() != vst3_abi::id_length) return false;
    for (const char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// A pipe may take only part of the text, so it goes on from the first unwritten byte. A write of
// zero bytes counts as failure, which keeps the loop from spinning.
Status writeAllTo(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return std::unexpected(Error::WriteFailed);
        text.remove_prefix(size_t(n));
    }
    return {};
}

// The sink receives only the line, so its descriptor has to live here; runChild sets it before
// installing the sink.
int child_out = -1;
void childLogSink(std::string_view line) { (void)writeAllTo(child_out, encodeLog(line)); }

std::string signalName(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal)) return fmt::format("SIG{}", abbrev);
    return fmt::format("signal {}", signal);
}

// Waits for the child to end, at most `limit`; kills it after that. Its wait status, or
// none when it had to be killed.
std::optional<int> reap(pid_t pid, std::chrono::milliseconds limit) {
    // A limit of zero still checks once before killing, so a child that has already ended gives
    // its status.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (true) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return status;
        if (done < 0 && errno != EINTR) return std::nullopt;
        if (std::chrono::steady_clock::now() >= until) {
            ::kill(pid, SIGKILL);
            // Waits without a limit, since SIGKILL cannot be ignored, and collects the child so
            // that no zombie stays. Until this wait the pid cannot be reused, so the kill above
            // cannot hit another process.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::nullopt;
        }
        ::usleep(1000);
    }
}

// True once the text ends with the answer's last line.
bool answerEnded(std::string_view text) {
    // The line must stand alone: a plugin line whose last field is "D" ends in the same bytes, but
    // without a line end just before them.
    return text == done_line || text.ends_with(std::string("\n") + std::string(done_line));
}

}  // namespace

std::string_view formatName(Format format) { return format == Format::clap ? "CLAP" : "VST3"; }

std::string encodeLog(std::string_view line) { return fmt::format("L {}\n", cleaned(line)); }

// cleaned turns tabs into spaces, so the two tabs written here are the only ones in the line and
// parseAnswer can split on them.
std::string encodeListed(const Listed& plugin) {
    return fmt::format("P {}\t{}\t{}\n", cleaned(plugin.id), cleaned(plugin.name), cleaned(plugin.sub_categories));
}

std::string encodeError(BundleError error) { return fmt::format("E {}\n", bundleErrorName(error)); }

int runChild(Format format, std::string_view path, int out) {
    child_out = out;
    // Log lines go down the pipe at once, ahead of the plugin lines, and only those logged on this
    // thread. parseAnswer accepts "info: " and "warning: " lines only, so a line without either
    // prefix spoils the whole answer.
    setCatalogueLogSink(childLogSink);
    BundleResult<std::vector<Listed>> listed = std::unexpected(BundleError::MissingEntry);
    if (format == Format::clap) {
        clap_registry::init();
        const auto opened = clap_registry::openBundle(path);
        listed = opened ? clap_registry::listBundle(*opened) : std::unexpected(opened.error());
    } else {
        vst3_registry::init();
        const auto opened = vst3_registry::openBundle(path);
        listed = opened ? vst3_registry::listBundle(*opened) : std::unexpected(opened.error());
    }
    std::string answer;
    if (listed) {
        for (const Listed& plugin : *listed) answer += encodeListed(plugin);
    } else {
        answer += encodeError(listed.error());
    }
    // Must be the last thing written, also for an empty list or an error: parseAnswer refuses an
    // answer without it and any line after it.
    answer += done_line;
    const bool written = writeAllTo(out, answer).has_value();
    // The bundle's exit code runs here, as it would in the program at exit.
    if (format == Format::clap) clap_registry::deinit();
    else vst3_registry::deinit();
    // listInChild refuses an answer from a child with a non-zero exit code, even one that parses.
    return written ? 0 : 1;
}

std::optional<Answer> parseAnswer(Format format, std::string_view text) {
    if (text.size() > max_answer_bytes) return std::nullopt;
    Answer answer;
    bool done = false;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        // Refuses an unfinished last line, an overlong line, and anything after the "D" line.
        if (end == std::string_view::npos || end > max_line_bytes || done) return std::nullopt;
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        if (line == "D") {
            done = true;
            continue;
        }
        if (line.size() < 2 || line[1] != ' ') return std::nullopt;
        const std::string_view rest = line.substr(2);
        switch (line[0]) {
        case 'L': {
            const bool known = rest.starts_with("info: ") || rest.starts_with("warning: ");
            if (!known || !isCleanText(rest) || answer.log_lines.size() >= max_log_lines) return std::nullopt;
            answer.log_lines.emplace_back(rest);
            break;
        }
        case 'P': {
            // An answer holds plugins or one error, not both: this refuses a plugin after an
            // error, and the 'E' case refuses an error after a plugin.
            if (answer.error || answer.plugins.size() >= max_listed_plugins) return std::nullopt;
            const size_t tab1 = rest.find('\t');
            const size_t tab2 = tab1 == std::string_view::npos ? tab1 : rest.find('\t', tab1 + 1);
            if (tab2 == std::string_view::npos) return std::nullopt;
            // For "ab\tName\tFx" the tabs are at 2 and 7: the id is the first 2 bytes, the name
            // the 4 bytes from 3, the categories the rest from 8. A third tab would land in the
            // categories and fail isCleanText.
            Listed plugin{std::string(rest.substr(0, tab1)), std::string(rest.substr(tab1 + 1, tab2 - tab1 - 1)),
                          std::string(rest.substr(tab2 + 1))};
            if (plugin.id.empty() || !isCleanText(plugin.id) || !isCleanText(plugin.name) ||
                !isCleanText(plugin.sub_categories))
                return std::nullopt;
            if (format == Format::vst3 && !isLowerHexId(plugin.id)) return std::nullopt;
            answer.plugins.push_back(std::move(plugin));
            break;
        }
        case 'E': {
            const auto error = bundleErrorFromName(rest);
            if (!error || answer.error || !answer.plugins.empty()) return std::nullopt;
            answer.error = error;
            break;
        }
        default: return std::nullopt;
        }
    }
    if (!done) return std::nullopt;
    return answer;
}

void setScannerPath(std::string path) { scanner_path = std::move(path); }

std::string scannerPath() {
    if (!scanner_path.empty()) return scanner_path;
    char self[4096];
    // readlink adds no terminating zero, so the view below takes its length from n.
    // "/opt/app/prog" gives the scanner's name inside "/opt/app".
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return std::string(scanner_name);
    std::string_view program(self, size_t(n));
    const size_t slash = program.rfind('/');
    return fmt::format("{}/{}", program.substr(0, slash == std::string_view::npos ? 0 : slash), scanner_name);
}

void setTimeLimit(std::chrono::milliseconds limit) { time_limit = limit; }
std::chrono::milliseconds timeLimit() { return time_limit; }

std::optional<Answer> listInChild(Format format, std::string_view path) {
    const std::string_view kind = formatName(format);
    const std::string program = scannerPath();
    const std::string path_text(path);
    auto warn = [&](std::string_view why) { catalogueLog(fmt::format("warning: {}: scanning '{}' {}, skipped", kind, path, why)); };

    int pipe_fds[2];
    // Close-on-exec keeps both ends out of other programs started meanwhile; the dup2 to
    // descriptor 3 gives this child a copy without that flag.
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
        warn("could not start the scanner");
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    bool ready = posix_spawn_file_actions_init(&actions) == 0;
    if (ready) {
        // The actions run in this order in the child. Closing everything from 4 up has to come
        // last, because the pipe's write end is normally up there until it is copied to 3.
        ready = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
                posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0) == 0 &&
                posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0) == 0 &&
                posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3) == 0 &&
                posix_spawn_file_actions_addclosefrom_np(&actions, 4) == 0;  // nothing else of ours
    }
    const std::string mode = format == Format::clap ? "--clap" : "--vst3";
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(mode.c_str()),
                    const_cast<char*>(path_text.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno, so any non-zero value, or the
    // -1 for failed preparation, means no child.
    const int spawned = ready ? ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ) : -1;
    // Our own write end is closed next; while we held it, read could never report that all writers
    // are gone.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        warn(fmt::format("could not start the scanner '{}'", program));
        return std::nullopt;
    }

    // The answer is read until its last line has come and the child has ended: a helper
    // the plugin started may hold the pipe open long after (so the end of the pipe is not
    // waited for), and a child that ended leaves only what it already wrote.
    std::string text;
    bool too_long = false, timed_out = false;
    std::optional<int> status;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    // Keeps the status once it has it, because waitpid hands it out a single time and a second
    // call would fail.
    const auto ended = [&] {
        if (status) return true;
        int wait_status = 0;
        if (::waitpid(pid, &wait_status, WNOHANG) == pid) status = wait_status;
        return status.has_value();
    };
    char buffer[4096];
    while (true) {
        // Asked before polling: if the child had ended by now, all it wrote is already in the
        // pipe, so an empty poll below means nothing is left.
        const bool child_ended = ended();
        if (child_ended && answerEnded(text)) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        pollfd p{pipe_fds[0], POLLIN, 0};
        // Short waits let the child's end be noticed even when no data comes: with 5000 ms left it
        // waits 20, with 7 left it waits 7, and after the child's end 0.
        const int wait_ms = child_ended ? 0 : int(std::min<int64_t>(left.count(), 20));
        const int ready_count = ::poll(&p, 1, wait_ms);
        if (ready_count < 0 && errno == EINTR) continue;
        if (ready_count < 0) break;
        if (ready_count == 0) {
            if (child_ended) break;  // it has ended and nothing more is there
            continue;
        }
        const ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (child_ended) break;
            // Every writer has closed the pipe: the child is ending; wait for it below.
            break;
        }
        text.append(buffer, size_t(n));
        if (text.size() > max_answer_bytes) {
            too_long = true;
            break;
        }
    }
    ::close(pipe_fds[0]);
    // After a timeout or a flood the child gets one check and is then killed; otherwise it has a
    // fresh time_limit in which to exit.
    if (!status) status = reap(pid, timed_out || too_long ? std::chrono::milliseconds(0) : time_limit);
    if (timed_out || !status) {
        const double seconds = double(time_limit.count()) / 1000.0;
        warn(fmt::format("did not answer within {} s", seconds));
        return std::nullopt;
    }
    if (WIFSIGNALED(*status)) {
        warn(fmt::format("crashed ({})", signalName(WTERMSIG(*status))));
        return std::nullopt;
    }
    std::optional<Answer> answer = too_long ? std::nullopt : parseAnswer(format, text);
    if (!answer || !WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        warn("gave no usable answer");
        return std::nullopt;
    }
    // An answer carrying an error is still returned: the scan worked and the bundle was refused.
    // None means the scan itself failed, and a warning has been logged.
    return answer;
}

Found listFound(Format format, const std::string& path, EntryKind kind, bool in_program) {
    Found found;
    found.path = path;
    found.kind = kind;
    found.in_program = in_program;
    // With in_program set no child runs and the answer stays empty; it is also empty after a
    // failed scan, so in_program tells the two apart.
    if (!in_program) found.answer = listInChild(format, path);
    return found;
}

// "/a/Foo.vst3/" with ".vst3" gives "Foo". A name equal to the suffix, or a path of slashes only,
// gives an empty view. The result points into the caller's text.
std::string_view bundleStem(std::string_view path, std::string_view suffix) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    if (const size_t slash = path.rfind('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    if (path.size() >= suffix.size() && path.ends_with(suffix)) path.remove_suffix(suffix.size());
    return path;
}

// Follows links, so a link to a folder counts; a missing or unreadable path gives false.
bool isDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void walk(std::string_view folder, uint8_t depth, const WalkRules& rules,
          const std::function<void(const std::string& path, EntryKind kind)>& candidate) {
    // Also what ends the walk when followed links form a loop.
    if (depth > rules.max_depth) return;
    const std::string folder_text(folder);
    DIR* dir = ::opendir(folder_text.c_str());
    if (!dir) return;
    while (true) {
        errno = 0;
        const dirent* e = ::readdir(dir);
        if (!e) break;
        const std::string_view name(e->d_name);
        if (name == "." || name == "..") continue;
        const bool is_candidate = name.size() >= rules.suffix.size() && name.ends_with(rules.suffix);
        unsigned char type = e->d_type;
        // Some file systems leave the type unset. The lookup must not follow links, or a link
        // would be taken for its target and escape the follow_links rule.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(dir), e->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISREG(info.st_mode) ? DT_REG : S_ISLNK(info.st_mode) ? DT_LNK : DT_UNKNOWN;
        }
        const std::string child = fmt::format("{}/{}", folder, name);
        if (type == DT_DIR) {
            // A matching folder is itself the bundle: it is reported and not entered.
            if (is_candidate) candidate(child, EntryKind::directory);
            else walk(child, uint8_t(depth + 1), rules, candidate);
        } else if (type == DT_REG) {
            if (is_candidate) candidate(child, EntryKind::file);
        } else if (type == DT_LNK && rules.follow_links) {
            if (is_candidate) {
                candidate(child, EntryKind::link);
                continue;
            }
            struct stat target {};
            // Only links to folders are entered; a broken link or one to a plain file without the
            // suffix is passed over.
            if (::stat(child.c_str(), &target) == 0 && S_ISDIR(target.st_mode))
                walk(child, uint8_t(depth + 1), rules, candidate);
        }
    }
    ::closedir(dir);
}

}  // namespace graph::plugin_scan
