#pragma once
// The Spectrum tab: a smoothed magnitude spectrum of the probed connection (a 4,096-point
// Hann-windowed FFT per channel) on a log frequency axis from 20 Hz to 20 kHz, with a
// level meter beside it. Bins are as wide as the engine's sample rate makes them.
// Main thread only.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "cairnlib/color.h"
#include "gui/docking/panel_wm.h"
#include "gui/inspector/fft.h"
#include "gui/inspector/vu_meter.h"

namespace gui {
struct CanvasState;
struct ProbeTarget;
}

namespace gui::inspector {

inline constexpr std::string_view spectrum_empty_text = "Click a connection to view its spectrum";
inline constexpr std::string_view spectrum_unavailable_text = "Spectrum not available for this signal type";
inline constexpr size_t spectrum_points = 4096;
inline constexpr size_t spectrum_bins = spectrum_points / 2;

// Integer and Note signals have no spectrum.
bool hasSpectrum(uint8_t kind);

struct SpectrumTab {
    uint64_t read_index = 0;
    FftTables<spectrum_points> tables;
    std::array<std::array<Complex, spectrum_points>, 2> fft{};  // work buffers, left and right
    std::array<float, spectrum_bins> left{};                     // smoothed magnitudes
    std::array<float, spectrum_bins> right{};
    bool frozen = false;
    bool stereo = false;
    VuMeter meter;
    uint32_t generation = 0;

    // Once per frame while the tab is on screen (nothing while frozen).
    void analyse(CanvasState& gui);
    void draw(CanvasState& gui, const panel_wm::ContentRect& content);

    // The latest 4,096 samples of a ring before write_index, windowed and transformed
    // in `work`; each magnitude |X| / 1,024 is followed by `out` (0.3 of the way up,
    // 0.08 down).
    void runFFT(std::array<Complex, spectrum_points>& work, std::array<float, spectrum_bins>& out,
                const float* ring, uint64_t write_index);
    // One curve: a column per unit of width, each the largest magnitude of the bins its
    // frequency span covers, in dB from -90 at the bottom to +6 at the top. Layer 3.
    static void drawSpectrumChannel(std::span<const float, spectrum_bins> magnitudes, const cairnlib::Color& color,
                                    float x, float y, float w, float h, double bin_hz);

private:
    void follow(const ProbeTarget& target);
};

}  // namespace gui::inspector
