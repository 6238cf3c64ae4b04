#pragma once
// A MIDI source for JACK tests: a MIDI output port of a JACK client of its own, standing
// in for a keyboard, which the program lists as an input device named "<client>:out";
// and a patient wait for what it sends. Written with libjack directly: closing the client
// stops its process thread before anything the thread reads goes away. Messages are
// queued by one thread at a time and written out at the start of the next JACK cycle.
// JACK keeps a port's MIDI for one cycle only: a reader that misses that cycle (an xrun,
// frequent on a loaded machine without real-time scheduling) never sees it, so `deliver`
// sends again once a message has plainly been lost.
// Header only: tests that include it link libjack (the JACK test executable does).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <jack/jack.h>
#include <jack/midiport.h>

namespace test_support {

class JackMidiOutput {
public:
    explicit JackMidiOutput(const std::string& client) : name_(client + ":out") {
        client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        port_ = jack_port_register(client_, "out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        if (!port_) return;
        jack_set_process_callback(client_, process, this);
        jack_set_xrun_callback(client_, xrun, this);
        ok_ = jack_activate(client_) == 0;
    }
    ~JackMidiOutput() { close(); }
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;

    void close() {
        if (client_ != nullptr) jack_client_close(client_);
        client_ = nullptr;
        ok_ = false;
    }
    bool ok() const { return ok_; }
    // The device name the program lists for this port.
    const std::string& name() const { return name_; }
    // Dropped when the queue is full.
    void send(std::vector<uint8_t> bytes) {
        const uint64_t w = write_.load(std::memory_order_relaxed);
        if (w - read_.load(std::memory_order_acquire) >= queue_size || bytes.size() > 3) return;
        Message& m = queue_[w % queue_size];
        m.length = uint8_t(bytes.size());
        std::copy(bytes.begin(), bytes.end(), m.bytes);
        write_.store(w + 1, std::memory_order_release);
    }

    // Sends `bytes` and waits until `arrived()` holds, sending again when the message was
    // lost: written out, then `lost_after_cycles` further cycles of this client without it
    // arriving (JACK had long dropped it by then; a stalled server runs no cycles, so a slow
    // machine never causes a second copy). Gives up after 30 s of waiting in all, or after
    // five sends. Prints each loss with the xruns this client has seen.
    template <typename Predicate>
    bool deliver(const std::vector<uint8_t>& bytes, Predicate arrived) {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        for (int sends = 1; sends <= 5; ++sends) {
            const uint64_t index = write_.load(std::memory_order_relaxed);
            send(bytes);
            bool written = false;
            uint64_t written_by = 0;  // the cycle count once the message was out
            while (Clock::now() < deadline) {
                if (arrived()) return true;
                const uint64_t cycles = cycles_.load(std::memory_order_acquire);
                if (!written && read_.load(std::memory_order_acquire) > index) {
                    written = true;
                    written_by = cycles;
                }
                if (written && cycles - written_by >= lost_after_cycles) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            if (arrived()) return true;
            if (Clock::now() >= deadline) break;
            std::printf("JACK dropped a MIDI message (status 0x%02X) %llu cycles ago, sending it again; %llu xruns so far\n",
                        unsigned(bytes.empty() ? 0 : bytes[0]), (unsigned long long)lost_after_cycles,
                        (unsigned long long)xruns_.load());
        }
        return arrived();
    }
    // Waits until everything queued has been written out and this client has run
    // `settle_cycles` more cycles, so that a reader has had every message or JACK has dropped
    // it; up to 30 s. Returns whether it settled.
    bool drain() {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (read_.load(std::memory_order_acquire) < write_.load(std::memory_order_relaxed)) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        const uint64_t from = cycles_.load(std::memory_order_acquire);
        while (cycles_.load(std::memory_order_acquire) - from < settle_cycles) {
            if (Clock::now() >= deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    // Cycles this client has run, and xruns it was told of.
    uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }
    uint64_t xruns() const { return xruns_.load(); }

    // A client name no other test run on this server uses.
    static std::string uniqueClient(const char* what) { return std::string("bw-") + what + "-" + std::to_string(::getpid()); }

private:
    struct Message {
        uint8_t bytes[3] = {};
        uint8_t length = 0;
    };
    static constexpr uint64_t queue_size = 1024;
    // About 2.3 s of the test server's time (256-frame cycles at 44.1 kHz).
    static constexpr uint64_t lost_after_cycles = 400;
    // About 1.2 s: a reader thread held back that long by a loaded machine still catches up.
    static constexpr uint64_t settle_cycles = 200;

    static int process(jack_nframes_t frames, void* self) {
        auto& out = *static_cast<JackMidiOutput*>(self);
        void* buffer = jack_port_get_buffer(out.port_, frames);
        jack_midi_clear_buffer(buffer);
        uint64_t r = out.read_.load(std::memory_order_relaxed);
        const uint64_t w = out.write_.load(std::memory_order_acquire);
        for (; r != w; ++r) {
            const Message& m = out.queue_[r % queue_size];
            if (jack_midi_event_write(buffer, 0, m.bytes, m.length) != 0) break;  // full: next cycle
        }
        out.read_.store(r, std::memory_order_release);
        out.cycles_.fetch_add(1, std::memory_order_release);
        return 0;
    }
    static int xrun(void* self) {
        static_cast<JackMidiOutput*>(self)->xruns_.fetch_add(1);
        return 0;
    }

    std::string name_;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool ok_ = false;
    std::array<Message, queue_size> queue_{};
    std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> read_{0};
    std::atomic<uint64_t> cycles_{0};
    std::atomic<uint64_t> xruns_{0};
};

// Polls `done` for up to 30 s: a loaded machine can hold the JACK dummy driver back for
// seconds.
template <typename Predicate>
bool waitFor(Predicate done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

}  // namespace test_support
