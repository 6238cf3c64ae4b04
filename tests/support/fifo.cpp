#include "support/fifo.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace test_support {

void makeFifo(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::filesystem::remove_all(path, ignored);
    ::mkfifo(path.c_str(), 0644);
}

bool returnsWithoutWaiting(const std::function<void()>& reader, std::initializer_list<std::filesystem::path> fifos,
                           std::chrono::milliseconds limit) {
    const std::vector<std::filesystem::path> kept(fifos);
    // A writer let go on a FIFO nobody reads would otherwise stop the test program.
    ::signal(SIGPIPE, SIG_IGN);
    std::atomic<bool> done{false};
    std::thread thread([&] {
        reader();
        done.store(true);
    });
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const bool in_time = done.load();
    // Opened for reading and writing, a FIFO never blocks here and lets a reader or a
    // writer waiting on it go on (to the end of the file).
    while (!done.load()) {
        for (const auto& fifo : kept) {
            const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    thread.join();
    return in_time;
}

}  // namespace test_support
