// The only file that calls FluidSynth.
#include "graph/nodes/samplers/soundfont_synth.h"

#include <fluidsynth.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/paths.h"
#include "graph/services/message_log.h"

namespace graph::nodes::samplers::soundfont_synth {

struct Synth {
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    int font_id = -1;
    struct Preset {
        int bank = 0;
        int program = 0;
        std::string name;
    };
    std::vector<Preset> presets;  // by bank, then program
};

namespace {

// Set while the audio thread is inside the library: its log lines then go through the
// audio log ring, never to a file.
thread_local bool in_audio_call = false;

struct AudioCall {
    AudioCall() { in_audio_call = true; }
    ~AudioCall() { in_audio_call = false; }
    AudioCall(const AudioCall&) = delete;
    AudioCall& operator=(const AudioCall&) = delete;
};

void logLine(int level, const char* message, void*) {
    if (!message || level == FLUID_DBG) return;
    if (in_audio_call) {
        if (level <= FLUID_WARN) message_log::ringWritef("FluidSynth: {}", message);
        return;
    }
    message_log::writeToFile(fmt::format("FluidSynth: {}", message));
}

void routeLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level : {FLUID_PANIC, FLUID_ERR, FLUID_WARN, FLUID_INFO, FLUID_DBG})
            fluid_set_log_function(level, logLine, nullptr);
    });
}

void destroy(Synth* s) {
    if (!s) return;
    if (s->synth) delete_fluid_synth(s->synth);  // unloads the bank too
    if (s->settings) delete_fluid_settings(s->settings);
    delete s;
}

void readPresets(Synth& s) {
    fluid_sfont_t* font = fluid_synth_get_sfont_by_id(s.synth, s.font_id);
    if (!font) return;
    fluid_sfont_iteration_start(font);
    while (fluid_preset_t* preset = fluid_sfont_iteration_next(font)) {
        const int bank = fluid_preset_get_banknum(preset), program = fluid_preset_get_num(preset);
        const char* name = fluid_preset_get_name(preset);
        // The library names a preset stored without a name after its bank and program:
        // such a preset is listed as having none.
        const bool unnamed = !name || std::string_view(name) == fmt::format("Bank{},Pre{}", bank, program);
        s.presets.push_back({bank, program, unnamed ? std::string() : std::string(name)});
    }
    std::stable_sort(s.presets.begin(), s.presets.end(), [](const Synth::Preset& a, const Synth::Preset& b) {
        return a.bank != b.bank ? a.bank < b.bank : a.program < b.program;
    });
}

Synth* load(const char* path, int sample_rate) {
    // The library opens the file without O_NONBLOCK: a FIFO in its place would hang the caller.
    if (!paths::isRegularFile(path)) return nullptr;
    routeLibraryLog();
    auto* s = new (std::nothrow) Synth;
    if (!s) return nullptr;
    s->settings = new_fluid_settings();
    if (!s->settings) {
        destroy(s);
        return nullptr;
    }
    // The library keeps its rate within 8 to 96 kHz: a refused or altered rate would
    // play every note out of tune, so the bank is not opened then.
    double rate_taken = 0;
    if (fluid_settings_setnum(s->settings, "synth.sample-rate", double(sample_rate)) != FLUID_OK ||
        fluid_settings_getnum(s->settings, "synth.sample-rate", &rate_taken) != FLUID_OK ||
        std::abs(rate_taken - double(sample_rate)) > 0.5) {
        message_log::writeToFile(fmt::format("FluidSynth refused the sample rate {} Hz", sample_rate));
        destroy(s);
        return nullptr;
    }
    fluid_settings_setint(s->settings, "synth.polyphony", max_voices);
    fluid_settings_setint(s->settings, "synth.reverb.active", 0);
    fluid_settings_setint(s->settings, "synth.chorus.active", 0);
    fluid_settings_setint(s->settings, "synth.threadsafe-api", 0);
    fluid_settings_setint(s->settings, "synth.cpu-cores", 1);
    fluid_settings_setint(s->settings, "synth.lock-memory", 0);
    fluid_settings_setint(s->settings, "synth.dynamic-sample-loading", 0);
    s->synth = new_fluid_synth(s->settings);
    if (!s->synth) {
        destroy(s);
        return nullptr;
    }
    s->font_id = fluid_synth_sfload(s->synth, path, 1);
    if (s->font_id == FLUID_FAILED) {
        destroy(s);
        return nullptr;
    }
    try {
        readPresets(*s);
    } catch (const std::bad_alloc&) {
        s->presets.clear();
    }
    return s;
}

void setOutputGain(Synth* s, float gain_db) {
    const float gain = std::pow(10.0f, gain_db / 20.0f);
    fluid_synth_set_gain(s->synth, gain);
    message_log::writeToFile(fmt::format("SoundFont synthesis gain {:.3f} ({:.1f} dB)", gain, gain_db));
}

void setMaxVoices(Synth* s, int voices) {
    if (fluid_synth_get_polyphony(s->synth) == voices) return;
    // The library applies a new voice count at its next render, reallocating its voice
    // lists: one silent block here does that before the audio thread sees the handle.
    fluid_synth_set_polyphony(s->synth, voices);
    float scratch[2 * 64];
    fluid_synth_write_float(s->synth, 64, scratch, 0, 2, scratch, 1, 2);
}

int presetCount(const Synth* s) { return int(s->presets.size()); }

const char* presetName(const Synth* s, int index) {
    if (index < 0 || size_t(index) >= s->presets.size()) return nullptr;
    const std::string& name = s->presets[size_t(index)].name;
    return name.empty() ? nullptr : name.c_str();
}

void setPresetIndex(Synth* s, int channel, int index) {
    if (index < 0 || size_t(index) >= s->presets.size()) return;  // the channel keeps its preset
    const Synth::Preset& p = s->presets[size_t(index)];
    AudioCall call;
    fluid_synth_program_select(s->synth, channel, s->font_id, p.bank, p.program);
}

void noteOn(Synth* s, int channel, int key, int velocity) {
    AudioCall call;
    fluid_synth_noteon(s->synth, channel, key, velocity);
}

void noteOff(Synth* s, int channel, int key) {
    AudioCall call;
    fluid_synth_noteoff(s->synth, channel, key);
}

void render(Synth* s, float* out, int frames) {
    AudioCall call;
    fluid_synth_write_float(s->synth, frames, out, 0, 2, out, 1, 2);
}

void allNotesOff(Synth* s) {
    AudioCall call;
    fluid_synth_all_notes_off(s->synth, -1);
}

constexpr Backend library{
    .load = load,
    .setOutputGain = setOutputGain,
    .setMaxVoices = setMaxVoices,
    .presetCount = presetCount,
    .presetName = presetName,
    .setPresetIndex = setPresetIndex,
    .noteOn = noteOn,
    .noteOff = noteOff,
    .render = render,
    .allNotesOff = allNotesOff,
    .close = destroy,
};

std::atomic<const Backend*> installed{&library};

// Deferred frees: one writer (the thread that removes nodes), the main thread reads.
constexpr size_t deferred_capacity = 256;
struct Deferred {
    void (*free_fn)(void*) = nullptr;
    void* block = nullptr;
};
std::array<Deferred, deferred_capacity> deferred{};
std::atomic<uint64_t> deferred_write{0};
std::atomic<uint64_t> deferred_read{0};

}  // namespace

const Backend& backend() { return *installed.load(std::memory_order_acquire); }

void setBackendForTesting(const Backend* fake) { installed.store(fake ? fake : &library, std::memory_order_release); }

bool deferFree(void (*free_fn)(void*), void* block) {
    if (!block) return true;
    const uint64_t write = deferred_write.load(std::memory_order_relaxed);
    if (write - deferred_read.load(std::memory_order_acquire) >= deferred_capacity) return false;
    deferred[write % deferred_capacity] = {free_fn, block};
    deferred_write.store(write + 1, std::memory_order_release);
    return true;
}

size_t collectDeferred() {
    size_t freed = 0;
    uint64_t read = deferred_read.load(std::memory_order_relaxed);
    while (read != deferred_write.load(std::memory_order_acquire)) {
        const Deferred d = deferred[read % deferred_capacity];
        deferred_read.store(++read, std::memory_order_release);
        d.free_fn(d.block);
        ++freed;
    }
    return freed;
}

}  // namespace graph::nodes::samplers::soundfont_synth
