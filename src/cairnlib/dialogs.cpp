/*
 * Finds the desktop's dialog program on PATH, runs it as a child process and turns its exit status
 * and captured output into an Outcome. A caller builds an argument list, for instance with
 * fileDialogArguments, and passes it to run along with the path from findDialogProgram. run blocks
 * until both of the child's streams have closed and the child has ended. Meanwhile another thread
 * may call endChild on the same atomic id; g_child_mutex orders that call against the start and
 * the reaping.
 */
#include "cairnlib/dialogs.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

extern char** environ;

namespace cairnlib::dialogs {

namespace {

constexpr size_t max_error_output = 4'096;

// Held while a recorded child id is signalled or withdrawn before its reaping.
std::mutex g_child_mutex;

// The regular-file test matters because a directory passes access with X_OK when it can be
// searched.
bool isExecutableFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool hasDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        // A variable that is set but empty counts as no display.
        if (value && *value) return true;
    }
    return false;
}

// The last non-empty line of a program's error output, for a one-line report.
std::string lastLine(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    // "a\nb\n" has lost its final newline by now, so the cut after the remaining one leaves "b";
    // text without a newline is kept whole.
    const size_t newline = text.find_last_of('\n');
    if (newline != std::string_view::npos) text.remove_prefix(newline + 1);
    return std::string(text);
}

class Pipe {
public:
    int fds[2] = {-1, -1};
    bool open() { return pipe2(fds, O_CLOEXEC) == 0; }
    void closeRead() { closeOne(0); }
    void closeWrite() { closeOne(1); }
    ~Pipe() {
        closeOne(0);
        closeOne(1);
    }

private:
    // Storing -1 makes a second close do nothing. run closes the write ends early and the
    // destructor comes by later, when the same number could belong to another open file.
    void closeOne(int i) {
        if (fds[i] >= 0) ::close(fds[i]);
        fds[i] = -1;
    }
};

class SpawnActions {
public:
    posix_spawn_file_actions_t actions;
    // Remembers whether the init succeeded, since destroying actions that were never initialised
    // is undefined.
    bool ready = posix_spawn_file_actions_init(&actions) == 0;
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};

Outcome failed(std::string detail) {
    Outcome outcome;
    outcome.status = Outcome::Status::failed;
    outcome.detail = std::move(detail);
    return outcome;
}

}  // namespace

std::optional<std::string> findDialogProgram() {
    if (!hasDisplay()) return std::nullopt;
    const char* path = std::getenv("PATH");
    if (!path) return std::nullopt;
    std::string_view rest(path);
    while (true) {
        const size_t colon = rest.find(':');
        // With "/opt/bin:/usr/bin" the first pass takes "/opt/bin" and the second takes the rest,
        // because substr with npos runs to the end; the loop then stops at the missing colon.
        const std::string_view entry = rest.substr(0, colon);
        // An empty entry would mean the working folder: never run a program from there.
        if (!entry.empty()) {
            std::string candidate(entry);
            if (candidate.back() != '/') candidate += '/';
            candidate += "zenity";
            if (isExecutableFile(candidate)) return candidate;
        }
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return std::nullopt;
}

std::vector<std::string> fileDialogArguments(const FileDialogRequest& request) {
    std::vector<std::string> arguments{"--file-selection"};
    if (request.kind == FileDialogKind::save) {
        arguments.emplace_back("--save");
        arguments.emplace_back("--confirm-overwrite");
    } else if (request.kind == FileDialogKind::folder) {
        arguments.emplace_back("--directory");
    }
    arguments.push_back("--title=" + std::string(request.title));
    if (!request.start_path.empty()) arguments.push_back("--filename=" + std::string(request.start_path));
    if (!request.filter_pattern.empty()) {
        // A description "Patches (*.patch)" with the pattern "*.patch" gives
        // "--file-filter=Patches (*.patch) | *.patch".
        arguments.push_back("--file-filter=" + std::string(request.filter_description) + " | " +
                            std::string(request.filter_pattern));
    }
    return arguments;
}

Outcome run(const std::string& program, const std::vector<std::string>& arguments, std::atomic<pid_t>* child) {
    Pipe out, err;
    if (!out.open() || !err.open()) return failed(std::string("no pipe: ") + std::strerror(errno));
    SpawnActions spawn;
    if (!spawn.ready) return failed("no spawn actions");
    posix_spawn_file_actions_t* actions = &spawn.actions;
    // The actions run in the child in the order added. Closing everything from 3 up has to come
    // last, as the pipe ends are duplicated onto 1 and 2 first.
    if (posix_spawn_file_actions_addopen(actions, 0, "/dev/null", O_RDONLY, 0) != 0 ||
        posix_spawn_file_actions_adddup2(actions, out.fds[1], 1) != 0 ||
        posix_spawn_file_actions_adddup2(actions, err.fds[1], 2) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(actions, 3) != 0) {
        return failed("no spawn actions");
    }
    std::vector<char*> argv;
    // Two extra slots hold the program name and the terminating null. The entries point into the
    // caller's strings, which stay alive through the call.
    argv.reserve(arguments.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    pid_t pid = 0;
    {
        // Holding the lock over both start and store means an endChild arriving in between waits
        // and then sees the new id.
        const std::lock_guard lock(g_child_mutex);
        const int spawned = posix_spawn(&pid, program.c_str(), actions, nullptr, argv.data(), environ);
        // posix_spawn returns the error number itself, so errno is not consulted.
        if (spawned != 0) return failed("could not start " + program + ": " + std::strerror(spawned));
        if (child) child->store(pid);
    }
    // The parent's copies of the write ends must go, or the reads below would never see end of
    // file and the loop would not finish.
    out.closeWrite();
    err.closeWrite();

    Outcome outcome;
    std::string errors;
    std::array<char, 4096> chunk{};
    pollfd fds[2] = {{out.fds[0], POLLIN, 0}, {err.fds[0], POLLIN, 0}};
    int open_streams = 2;
    while (open_streams > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
            if (n < 0 && errno == EINTR) continue;
            // End of file and a read error both retire the stream; the loop ends once both are
            // retired.
            if (n <= 0) {
                fds[i].fd = -1;  // poll skips negative descriptors
                --open_streams;
                continue;
            }
            std::string& target = i == 0 ? outcome.output : errors;
            const size_t limit = i == 0 ? max_output : max_error_output;
            // With 65,000 bytes held and 4,096 read, room is 536: that many are appended and
            // output_cut is set. Reading goes on past the limit so the child never blocks on a
            // full pipe.
            const size_t room = limit - std::min(limit, target.size());
            target.append(chunk.data(), std::min(room, size_t(n)));
            if (i == 0 && size_t(n) > room) outcome.output_cut = true;
        }
    }

    // Wait without reaping, withdraw the id, then reap: endChild never signals an id
    // that may already belong to another process.
    siginfo_t info{};
    while (waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        const std::lock_guard lock(g_child_mutex);
        if (child) child->store(0);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        outcome.status = Outcome::Status::answered;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 1) {
        outcome.status = Outcome::Status::cancelled;
    } else {
        outcome.status = Outcome::Status::failed;
        // Status 5 with a last error line "no display" reads "<program> exited with status 5: no
        // display". A child killed by endChild's SIGTERM also ends up here, as failed rather than
        // cancelled.
        outcome.detail = WIFSIGNALED(status) ? program + " ended by signal " + std::to_string(WTERMSIG(status))
                                             : program + " exited with status " + std::to_string(WEXITSTATUS(status));
        if (const std::string line = lastLine(errors); !line.empty()) outcome.detail += ": " + line;
    }
    return outcome;
}

void endChild(std::atomic<pid_t>& child) {
    // run clears the id under this lock before it reaps, so a positive id read here still belongs
    // to the child, even one that has already exited.
    const std::lock_guard lock(g_child_mutex);
    const pid_t pid = child.load();
    if (pid > 0) kill(pid, SIGTERM);
}

// Passes no child id, so endChild cannot close this box. With --no-markup, characters such as "<"
// and "&" in the text are shown as they are.
void showErrorBox(std::string_view title, std::string_view text) {
    const auto program = findDialogProgram();
    if (!program) return;
    (void)run(*program, {"--error", "--no-markup", "--title=" + std::string(title), "--text=" + std::string(text)});
}

}  // namespace cairnlib::dialogs
