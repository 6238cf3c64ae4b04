#pragma once
// An audio source for JACK tests: a JACK client of its own with two output ports,
// "<client>:out_1" and "<client>:out_2", both playing one sine of a given frequency and
// peak level, standing in for a microphone on the program's inputs. Written with libjack
// directly: closing the client stops its process thread before anything it reads goes
// away. The phase runs on from cycle to cycle in double precision, so the tone holds its
// frequency over any length.
// Header only: what includes it links libjack.
#include <atomic>
#include <cmath>
#include <cstdint>
#include <string>

#include <jack/jack.h>

namespace test_support {

class JackSineOutput {
public:
    JackSineOutput(const std::string& client, double hz, float level) : client_name_(client), hz_(hz), level_(level) {
        client_ = jack_client_open(client.c_str(), JackNoStartServer, nullptr);
        if (!client_) return;
        rate_ = double(jack_get_sample_rate(client_));
        for (int i = 0; i < 2; ++i) {
            ports_[i] = jack_port_register(client_, ("out_" + std::to_string(i + 1)).c_str(), JACK_DEFAULT_AUDIO_TYPE,
                                           JackPortIsOutput, 0);
            if (!ports_[i]) return;
        }
        jack_set_process_callback(client_, process, this);
        ok_ = jack_activate(client_) == 0;
    }
    ~JackSineOutput() { close(); }
    JackSineOutput(const JackSineOutput&) = delete;
    JackSineOutput& operator=(const JackSineOutput&) = delete;

    void close() {
        if (client_ != nullptr) jack_client_close(client_);
        client_ = nullptr;
        ok_ = false;
    }
    bool ok() const { return ok_; }
    // The full name of output `index` (0 or 1).
    std::string port(int index) const { return client_name_ + ":out_" + std::to_string(index + 1); }
    uint64_t cycles() const { return cycles_.load(std::memory_order_acquire); }

private:
    static int process(jack_nframes_t frames, void* self) {
        auto& s = *static_cast<JackSineOutput*>(self);
        auto* left = static_cast<float*>(jack_port_get_buffer(s.ports_[0], frames));
        auto* right = static_cast<float*>(jack_port_get_buffer(s.ports_[1], frames));
        const double step = 2 * M_PI * s.hz_ / s.rate_;
        for (jack_nframes_t i = 0; i < frames; ++i) {
            const float v = s.level_ * float(std::sin(s.phase_));
            left[i] = v;
            right[i] = v;
            s.phase_ += step;
            if (s.phase_ >= 2 * M_PI) s.phase_ -= 2 * M_PI;
        }
        s.cycles_.fetch_add(1, std::memory_order_release);
        return 0;
    }

    std::string client_name_;
    double hz_;
    float level_;
    double rate_ = 44100;
    double phase_ = 0;  // the process thread's own
    jack_client_t* client_ = nullptr;
    jack_port_t* ports_[2] = {};
    bool ok_ = false;
    std::atomic<uint64_t> cycles_{0};
};

}  // namespace test_support
