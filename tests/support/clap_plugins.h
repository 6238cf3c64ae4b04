#pragma once
// A CLAP test plugin library (tests/plugins/test_clap.c in one of its variants) loaded
// into an emptied CLAP catalogue, the calling thread recorded as the main thread, and
// the library's globals that the tests read. Everything is emptied again at the end.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace test_support {

// One event as the test plugin logged it (the same layout as its own record).
struct ClapLoggedEvent {
    uint16_t type;
    uint32_t size, time, flags;
    uint32_t param_id;
    double value;
    int16_t key, channel, port_index;
    int32_t note_id;
    int64_t song_pos_beats, song_pos_seconds;
    uint16_t tsig_num, tsig_denom;
};

class ClapPluginLoaded {
public:
    explicit ClapPluginLoaded(std::string_view variant = "test_clap");
    ~ClapPluginLoaded();
    ClapPluginLoaded(const ClapPluginLoaded&) = delete;
    ClapPluginLoaded& operator=(const ClapPluginLoaded&) = delete;

    uint16_t gain = 0;  // catalogue index of "Test Gain"
    uint16_t sine = 0;  // of "Test Sine"

    // A global of the library by name (null when it has none).
    void* symbol(const char* name) const;
    template <typename T>
    T& global(const char* name) const { return *static_cast<T*>(symbol(name)); }
    // The events the plugin received, in order, and forgetting them.
    std::span<const ClapLoggedEvent> events() const;
    void clearEvents() const;

private:
    void* handle_ = nullptr;
};

}  // namespace test_support
