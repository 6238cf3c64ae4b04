#pragma once
// The SoundFont synthesizer behind the SoundFont Player: one handle per loaded bank file,
// its own settings and synthesizer, no internal threads and no lock of its own. This
// adapter is the only code that calls the synthesis library; a test may put a fake
// backend in its place. A handle is used by one thread at a time: prepared on the main
// thread, played by the audio thread once published, closed on the main thread.
#include <cstddef>
#include <cstdint>

namespace graph::nodes::samplers::soundfont_synth {

struct Synth;  // one loaded bank with its synthesizer

inline constexpr int max_voices = 64;

// The eleven calls the player makes. Presets are listed by bank, then program; a preset
// index beyond the list keeps the channel's current preset.
struct Backend {
    // Opens the bank at `path` (zero-terminated) for rendering at `sample_rate` (8 to 96
    // kHz); null when the file cannot be loaded or the rate is refused. Main thread.
    Synth* (*load)(const char* path, int sample_rate);
    void (*setOutputGain)(Synth* synth, float gain_db);  // main thread, before publishing
    void (*setMaxVoices)(Synth* synth, int voices);      // main thread, before publishing
    int (*presetCount)(const Synth* synth);
    const char* (*presetName)(const Synth* synth, int index);  // null for a preset without a name
    // The audio thread's calls: no locks, no allocation.
    void (*setPresetIndex)(Synth* synth, int channel, int index);
    void (*noteOn)(Synth* synth, int channel, int key, int velocity);
    void (*noteOff)(Synth* synth, int channel, int key);
    // `frames` interleaved stereo frames into `out`, replacing what was there.
    void (*render)(Synth* synth, float* out, int frames);
    void (*allNotesOff)(Synth* synth);  // releases every note
    void (*close)(Synth* synth);        // main thread
};

// The backend in use: the library's, unless a test installed another.
const Backend& backend();
// Installs `fake` (nullptr: the library's again). Tests only, with no handle open.
void setBackendForTesting(const Backend* fake);

// Closing on the main thread. `defer` hands a handle (or any block and the function
// that frees it) to the main thread without locks or allocation; the audio thread uses
// it when it removes a player. Returns false when the queue is full (then nothing is
// freed and the caller keeps what it passed).
bool deferFree(void (*free_fn)(void*), void* block);
// Frees everything deferred so far. Main thread, once per frame and at shutdown.
size_t collectDeferred();

}  // namespace graph::nodes::samplers::soundfont_synth
