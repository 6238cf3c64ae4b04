#pragma once
// The sync oscillator: a master (an internal phase at the Freq pitch, or the rising
// zero crossings of the Sync input) resets, snaps or reverses two slave oscillators
// tuned `sync` semitones above it. The slaves' shape has a movable midpoint (skew), a
// formant window fades the output towards each sync point, sync events can be skipped
// at random, and the two slaves are detuned against each other for stereo width.
// Every corner and jump is smoothed by a two-sample polynomial correction, which
// delays the output by one frame.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"
#include "graph/registry/widget_bindings.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::oscillators::sync_oscillator {

inline constexpr uint8_t input_freq = 0;
inline constexpr uint8_t input_sync = 1;
inline constexpr uint8_t input_first_mod = 2;  // Sync Mod; the other seven follow in parameter order
inline constexpr uint8_t output_out = 0;
inline constexpr uint8_t output_trig = 1;

inline constexpr std::string_view shape_options[] = {"Sine", "Tri", "Saw", "Pulse"};
inline constexpr std::string_view mode_options[] = {"HARD", "SOFT", "REV"};
inline constexpr std::string_view mode_names[] = {"Hard", "Soft", "Reverse"};  // saved form

enum class SyncMode : uint32_t { Hard = 0, Soft = 1, Reverse = 2 };

inline constexpr float pi = 3.1415927f;
inline constexpr float two_pi = 6.2831855f;
inline constexpr uint32_t rng_seed = 2654435769u;  // 0x9E3779B9

// What a slave advance needs to know about the waveform and the master.
struct ShapeInfo {
    int32_t shape = 2;            // 0 Sine, 1 Tri, 2 Saw, 3 Pulse
    float skew = 0.5f;            // phase at which the waveform passes its midpoint
    float window = 0;             // depth of the formant window
    float master_increment = 0;   // master phase per sample
};

struct Slave {
    float phase = 0;      // 0 to 1
    float direction = 1;  // +1 or -1
    float pending[2] = {0, 0};  // the frame being finished and the next, with their corrections
    uint8_t in_second_segment = 0;  // the phase has passed the skew

    // Moves the slave from time t0 to t1 within the current sample (0 the previous
    // frame, 1 this one) with increment `inc`, adding the corrections of every corner
    // and wrap it passes; `m0` is the master phase at t0. At most 32 corners.
    void advance(const ShapeInfo& info, float inc, float t0, float t1, float m0);
};

// Waveform value y and slope dy/dp at phase p in the given segment.
float shapeValue(int32_t shape, float skew, float p, bool second_segment);
float shapeSlope(int32_t shape, float skew, float p, bool second_segment);

// What the shape display draws: the preview over one master cycle and the running phase.
using ShapeBinding = graph::ShapeDisplayBinding;

struct Data {
    ModParam sync = ModParam::make(12.0f, 0.0f, 48.0f);
    ModParam skew = ModParam::make(0.5f, 0.02f, 0.98f);
    ModParam window = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam spread = ModParam::make(0.0f, 0.0f, 12.0f, 2.0f);
    ModIntParam shape = ModIntParam::make(2, 0, 3);
    ModParam depth = ModParam::make(1.0f, 0.0f, 1.0f);
    ModParam reset_phase = ModParam::make(0.0f, 0.0f, 1.0f);
    ModParam chance = ModParam::make(1.0f, 0.0f, 1.0f);
    SyncMode mode = SyncMode::Hard;
    ShapeBinding shape_binding{};
    Slave slaves[2] = {};  // left, right
    float master_phase = 0;
    float last_sync_input = 0;
    float edge_counter = 0;   // samples since the last rising zero crossing of Sync
    float sync_period = 100;  // measured period of Sync, in samples
    uint32_t rng_state = rng_seed;
    float window_phase = 0;   // master phase of the current frame
    double shown_phase = 0;   // the master phase at the end of the last block, for the display
    uint8_t sync_armed = 0;   // Sync went below -0.001 since the last crossing
};

// The steady-state output at master phase x in 0..1, from the plain values (for the
// shape display). `context` is the node's Data.
float previewEval(const void* context, float x);

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
Status setupGUI(allocators::MemorySource& memory, gui::GUINode& gui_node, const Node& node);

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::oscillators::sync_oscillator
