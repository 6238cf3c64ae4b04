#pragma once
// Spectral Freeze: takes the magnitude spectrum of a WAV file at a scrub position and
// plays it endlessly as a stereo texture: every 512 output samples a new 2,048-point
// frame is built from the frozen magnitudes and random-walk phases and overlap-added
// into the output. Brightness tilts the spectrum; shimmer sets the phases' random walk.
//
// The spectrum is the file's own, taken from its frames at its rate, so its bins keep the
// file's spacing and a project freezes to the same pitch at every engine rate. On an
// engine of another rate each bin sounds at its own frequency: it is placed in the
// engine's bin nearest that frequency, its phase moves on by that frequency over each
// hop, and its level is made good for the window's loss off that bin's centre.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "assets/sample.h"
#include "assets/sample_slot.h"
#include "assets/waveform_view.h"
#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/core/pools.h"
#include "graph/nodes/samplers/sample_playback.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::samplers::spectral_freeze {

inline constexpr size_t fft_size = 2048;
inline constexpr size_t bin_count = fft_size / 2;  // bins 1..1,023 move; 0 and 1,024 stay real
inline constexpr size_t hop = 512;
inline constexpr size_t ring_size = 8192;
// The node's one long buffer: the window, two magnitude spectra, two phase arrays and
// two output rings.
inline constexpr uint64_t long_buffer_length = fft_size + 2 * fft_size + 2 * bin_count + 2 * ring_size;
static_assert(long_buffer_length == 24576);

inline constexpr size_t path_capacity = 256;
inline constexpr size_t name_capacity = 64;
inline constexpr size_t max_name_length = 63;

// A move of the scrub position this small or smaller does not re-analyse.
inline constexpr float reanalyse_distance = 0.001f;

inline constexpr uint8_t input_position_mod = 0;
inline constexpr uint8_t input_brightness_mod = 1;
inline constexpr uint8_t input_shimmer_mod = 2;
inline constexpr uint8_t output_out = 0;

// The saved record.
struct Data {
    char sample_path[path_capacity] = {};
    uint64_t sample_path_len = 0;
    char display_name[name_capacity] = {};
    uint64_t display_name_len = 0;
    ModParam position = ModParam::make(0.5f, 0.0f, 1.0f);      // fraction of the sample
    ModParam brightness = ModParam::make(0.0f, -1.0f, 1.0f);   // spectral tilt
    ModParam shimmer = ModParam::make(0.08f, 0.0f, 3.1415927f);  // phase jitter per hop, radians
};

struct Complex {
    float re = 0, im = 0;
};

// In-place radix-2 transform of fft_size points: bit-reversed order, then stages of
// length 2, 4, ..., fft_size. The inverse is scaled by 1 / fft_size. Any thread.
void transform(Complex* x, bool inverse);

// std::remainder(x, 2 pi rounded to single precision), to the bit, without the library's
// call: a synthesised bin's phase kept within half a turn either way. Any thread.
float remainderTurn(float x);
// remainderTurn of each of `count` values, side by side in vector lanes, into `out` (may
// be `x`): the same bits. Any thread.
void remainderTurns(const float* x, float* out, size_t count);

struct State {
    assets::SampleSlot sample_slot;
    Data data;
    assets::WaveformView waveform_view;
    float region_end = 1.0f;  // the display's fixed second marker
    // Views into the long buffer.
    float* long_buffer = nullptr;
    float* window = nullptr;
    float* magnitude[2] = {};
    float* phase[2] = {};
    float* ring[2] = {};
    uint64_t read_index = 0;  // output samples; a ring slot is the index modulo ring_size
    uint64_t write_index = 0;
    Complex work[2][fft_size];
    float analysed_position = -1;
    float analysed_rate = 44100;  // the rate of the sample analysed
    bool analysed = false;
    // An analysis asked for at a block start is made when the next frame is synthesised,
    // the only place the spectrum is read: a later block's analysis before then replaces
    // it unseen. The spectrum in the arrays was taken at `spectrum_position` of the
    // current sample at `spectrum_rate` while `spectrum_valid`; asking for that again
    // changes nothing.
    bool analysis_pending = false;
    float pending_position = 0;
    bool spectrum_valid = false;
    float spectrum_position = 0;
    float spectrum_rate = 0;
    // The tilt gains of bins 0..1,024 for `gains_brightness`, once worked out.
    float gains_brightness = 0;
    bool gains_valid = false;
    float gains[bin_count + 1] = {};
    // The file's bins 1..1,023 as an engine of another rate plays them, made for
    // `map_ratio` (the file's rate over the engine's; 0 before any): the engine bin
    // nearest each bin's frequency (0: above the engine's half rate, or below its first
    // bin, and not played), its phase advance over a hop, and its gain for the window's
    // loss off that bin's centre.
    double map_ratio = 0;
    size_t map_played = 1;  // past the highest bin played
    uint16_t map_bin[bin_count] = {};
    float map_advance[bin_count] = {};
    float map_gain[bin_count] = {};
    const assets::Sample* playing_sample = nullptr;  // audio thread
    const assets::Sample* shown_sample = nullptr;    // main thread
};

// The record's file fields, for the shared file handling (sample_playback.h).
SampleFile sampleFile(State& state);
// Takes a new file (setSampleFile). Main thread.
void setSamplePath(State& state, std::string_view path);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void deinit(Node& node);
void refreshGUI(gui::GUINode& gui_node, Node& node);
void onDeserialize(Node& node);
void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo& info);
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::samplers::spectral_freeze
