#pragma once
// A stand-in for the audio callback: a thread that renders blocks of a Graph while it
// can take the graph lock, until it is destroyed.
#include <atomic>
#include <cstdint>
#include <thread>

#include "graph/core/graph.h"
#include "graph/core/graph_lock.h"

namespace test_support {

class AudioThread {
public:
    explicit AudioThread(graph::Graph& graph) : graph_(graph), thread_([this] { run(); }) {}
    ~AudioThread() {
        stop_.store(true);
        thread_.join();
    }
    AudioThread(const AudioThread&) = delete;
    AudioThread& operator=(const AudioThread&) = delete;
    uint64_t blocks() const { return blocks_.load(); }

private:
    void run() {
        while (!stop_.load(std::memory_order_relaxed)) {
            if (graph::tryAudioLock()) {
                graph_.process();
                graph::releaseAudioLock();
                blocks_.fetch_add(1, std::memory_order_relaxed);
            }
            std::this_thread::yield();
        }
    }
    graph::Graph& graph_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> blocks_{0};
    std::thread thread_;
};

}  // namespace test_support
