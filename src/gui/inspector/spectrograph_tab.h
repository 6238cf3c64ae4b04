#pragma once
// The Spectrogram tab: the probed connection's recent spectra (a 2,048-point FFT of the
// left channel, summed into log-spaced bands) in one of four styles: a scrolling
// heatmap picture (96 bands, one column per analysed frame), ridges and rings (64
// bands, 20 steps a second) and lines (20 bands, 30 steps a second). Each style family
// keeps its own levels and history, so switching styles loses nothing. Main thread only.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "gui/docking/panel_wm.h"
#include "gui/inspector/fft.h"

namespace gui {
struct CanvasState;
struct ProbeTarget;
}

namespace gui::inspector {

inline constexpr std::string_view spectrogram_empty_text = "Click a connection to view its spectrogram";
inline constexpr std::string_view spectrogram_unavailable_text = "Spectrogram not available for this signal type";
inline constexpr std::array<std::string_view, 4> spectrogram_style_names = {"Heatmap", "Ridges", "Lines", "Rings"};
inline constexpr size_t spectrogram_points = 2048;
inline constexpr size_t heat_band_count = 96, ridge_band_count = 64, line_band_count = 20;
inline constexpr size_t image_width = 512, image_height = heat_band_count;
inline constexpr size_t ridge_rows = 80, line_columns = 120;
inline constexpr double ridge_step_seconds = 0.05, line_step_seconds = 1.0 / 30;

enum class SpectrogramStyle : uint8_t { heatmap = 0, ridges = 1, lines = 2, rings = 3 };

// One band's FFT bins, first to end - 1.
struct BandRange {
    uint16_t first = 0;
    uint16_t end = 0;
};

// Bands dividing 20 Hz .. 20 kHz logarithmically, for bins bin_hz wide (2,048 points).
template <size_t N>
struct BandTable {
    std::array<BandRange, N> bands{};
    double bin_hz = 0;  // the width they were built for; 0 none yet

    // Builds the table for this bin width unless it already is.
    void build(double width);
};

// Band levels from the transform: the largest |X| / 512 of each band's bins, in dB
// clamped to -90..+6, scaled to 0..1, followed by `levels` with the given rise and fall.
void followBandLevels(std::span<const BandRange> bands, std::span<float> levels,
                      std::span<const Complex, spectrogram_points> fft, float rise, float fall);

struct SpectrogramTab {
    FftTables<spectrogram_points> tables;
    std::array<Complex, spectrogram_points> fft{};
    uint8_t style = 0;  // SpectrogramStyle
    bool frozen = false;

    BandTable<heat_band_count> heat_bands;
    std::array<float, heat_band_count> heat_levels{};
    // Top row first; band 0 is the last row, so the lowest band lies along the bottom.
    std::array<uint8_t, image_width * image_height * 4> image{};
    uint32_t texture = 0;  // 0 until made (tried again every drawn frame)
    bool image_dirty = false;

    BandTable<ridge_band_count> ridge_bands;
    std::array<float, ridge_band_count> ridge_levels{};
    std::array<std::array<float, ridge_band_count>, ridge_rows> ridge_history{};  // row 0 oldest
    double ridge_time = 0;

    BandTable<line_band_count> line_bands;
    std::array<float, line_band_count> line_levels{};
    std::array<std::array<float, line_band_count>, line_columns> line_history{};  // column 0 oldest
    double line_time = 0;

    uint32_t generation = 0;

    // Once per frame while the tab is on screen (nothing while frozen); now in seconds.
    void analyse(CanvasState& gui, double now);
    void draw(CanvasState& gui, const panel_wm::ContentRect& content);

    // The latest 2,048 left-ring samples before write_index, windowed, into `fft`.
    void runFFT(const float* ring, uint64_t write_index);
    // One analysed frame of the current style, from `fft`.
    void step(double now, double bin_hz, uint8_t kind);

private:
    void follow(const ProbeTarget& target);
    void pushHeatColumn(uint8_t kind);
};

}  // namespace gui::inspector
