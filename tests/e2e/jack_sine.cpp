// The tests' sine source as a program for the end-to-end scripts: a JACK client named
// CLIENT playing HZ at the peak LEVEL on its ports out_1 and out_2 until it is told to end
// (SIGTERM or SIGINT), when it closes its client cleanly: a client killed outright can take
// the test server down with it. Prints "ready" once the client runs.
// Usage: jack_sine CLIENT HZ LEVEL
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "support/jack_sine_output.h"

namespace {
volatile std::sig_atomic_t stop = 0;
}

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: jack_sine CLIENT HZ LEVEL\n");
        return 2;
    }
    const double hz = std::atof(argv[2]);
    const float level = float(std::atof(argv[3]));
    if (!(hz > 0) || !(level >= 0) || !(level <= 1)) {
        std::fprintf(stderr, "jack_sine: HZ must be positive and LEVEL within 0..1\n");
        return 2;
    }
    std::signal(SIGTERM, [](int) { stop = 1; });
    std::signal(SIGINT, [](int) { stop = 1; });
    test_support::JackSineOutput source(argv[1], hz, level);
    if (!source.ok()) {
        std::fprintf(stderr, "jack_sine: no JACK client %s\n", argv[1]);
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    while (!stop) usleep(50'000);
    source.close();
    return 0;
}
