#pragma once
// EQ-8: an eight-band stereo graphic equaliser. Eight fixed band filters (a lowpass,
// six bandpasses, a highpass, an octave apart) run in parallel on the input and are
// summed with eight gains. The band coefficients are made for the engine rate in force
// when the node is created and kept for its life.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::eq::eq8 {

inline constexpr uint8_t input_in = 0;
inline constexpr uint8_t output_out = 0;
inline constexpr size_t band_count = 8;

enum class BandShape : uint8_t { Lowpass, Bandpass, Highpass };

struct Band {
    float frequency;  // Hz
    float q;
    BandShape shape;
    std::string_view label;
};

inline constexpr Band bands[band_count] = {
    {80, 0.7071f, BandShape::Lowpass, "80"},       {160, 1.0f, BandShape::Bandpass, "160"},
    {320, 1.0f, BandShape::Bandpass, "320"},       {640, 1.0f, BandShape::Bandpass, "640"},
    {1280, 1.0f, BandShape::Bandpass, "1.3k"},     {2560, 1.0f, BandShape::Bandpass, "2.6k"},
    {5120, 1.0f, BandShape::Bandpass, "5.1k"},     {10240, 0.7071f, BandShape::Highpass, "10k+"},
};

// One channel's histories, band by band side by side.
struct History {
    float x1[band_count] = {}, x2[band_count] = {}, y1[band_count] = {}, y2[band_count] = {};
};

// The bands' coefficients, side by side.
struct Coefficients {
    float a1[band_count] = {}, a2[band_count] = {}, b0[band_count] = {}, b1[band_count] = {}, b2[band_count] = {};
};

constexpr ModParam bandGain() { return ModParam::make(1.0f, 0.0f, 2.0f); }

struct Data {
    ModParam band_gains[band_count] = {bandGain(), bandGain(), bandGain(), bandGain(),
                                       bandGain(), bandGain(), bandGain(), bandGain()};
    History left{};
    History right{};
    Coefficients coefficients{};  // made by init
};

// The coefficients of every band at `sample_rate`.
Coefficients designBands(float sample_rate);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::eq::eq8
