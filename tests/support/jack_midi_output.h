#pragma once
// A MIDI source for JACK tests: a MIDI output port of a JACK client of its own, standing
// in for a keyboard, which the program lists as an input device named "<client>:out";
// and a patient wait for what it sends. Written with libjack directly: closing the client
// stops its process thread before anything the thread reads goes away. Messages are
// queued by one thread at a time and written out at the start of the next JACK cycle.
// Header only: tests that include it link libjack (the JACK test executable does).
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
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

    // A client name no other test run on this server uses.
    static std::string uniqueClient(const char* what) { return std::string("bw-") + what + "-" + std::to_string(::getpid()); }

private:
    struct Message {
        uint8_t bytes[3] = {};
        uint8_t length = 0;
    };
    static constexpr uint64_t queue_size = 1024;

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
        return 0;
    }

    std::string name_;
    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    bool ok_ = false;
    std::array<Message, queue_size> queue_{};
    std::atomic<uint64_t> write_{0};
    std::atomic<uint64_t> read_{0};
};

// Polls `done` for up to 30 s: a loaded machine can hold the JACK dummy driver back for
// seconds.
template <typename Predicate>
bool waitFor(Predicate done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

}  // namespace test_support
