#pragma once
// A MIDI source for JACK tests: a virtual JACK MIDI output port that the program lists
// as an input device named "<client>:out", and a patient wait for what it sends. Header
// only: tests that include it link RtMidi (the JACK test executable does).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <rtmidi_c.h>

namespace test_support {

class JackMidiOutput {
public:
    explicit JackMidiOutput(const std::string& client) {
        handle_ = rtmidi_out_create(RTMIDI_API_UNIX_JACK, client.c_str());
        if (handle_ != nullptr && handle_->ok) rtmidi_open_virtual_port(handle_, "out");
        ok_ = handle_ != nullptr && handle_->ok;
        name_ = client + ":out";
    }
    ~JackMidiOutput() { close(); }
    JackMidiOutput(const JackMidiOutput&) = delete;
    JackMidiOutput& operator=(const JackMidiOutput&) = delete;

    void close() {
        if (handle_ != nullptr) rtmidi_out_free(handle_);
        handle_ = nullptr;
    }
    bool ok() const { return ok_; }
    // The device name the program lists for this port.
    const std::string& name() const { return name_; }
    void send(std::vector<uint8_t> bytes) { rtmidi_out_send_message(handle_, bytes.data(), int(bytes.size())); }

    // A client name no other test run on this server uses.
    static std::string uniqueClient(const char* what) { return std::string("bw-") + what + "-" + std::to_string(::getpid()); }

private:
    RtMidiOutPtr handle_ = nullptr;
    bool ok_ = false;
    std::string name_;
};

// Polls `done` for up to 30 s: a loaded machine can hold the JACK dummy driver back for
// seconds.
template <typename Predicate>
bool waitFor(Predicate done) {
    for (int i = 0; i < 3000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
}

}  // namespace test_support
