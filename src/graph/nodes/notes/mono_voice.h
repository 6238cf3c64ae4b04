#pragma once
// Mono Voice: a note stream as one pitch, gate and velocity, the newest note winning.
// "Retrig" drops the gate for the one frame where a new note lands on a held one;
// "Legato" keeps it high.
#include <cstdint>
#include <string_view>

#include "base/error.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::notes::mono_voice {

inline constexpr uint8_t input_notes = 0;
inline constexpr uint8_t output_pitch = 0;
inline constexpr uint8_t output_gate = 1;
inline constexpr uint8_t output_vel = 2;

enum class GateMode : uint32_t { Legato = 0, Retrig = 1 };
inline constexpr std::string_view gate_mode_options[] = {"Legato", "Retrig"};

struct MonoVoiceData {
    GateMode gate_mode = GateMode::Legato;  // the only saved field
    float velocity = 0;
    uint8_t pitch = 0;
    bool gate = false;
    uint8_t retrigger_frames = 0;
    // Frames until a gate whose note ended on the frame it began closes: such a note still
    // sounds for one frame (two when a retrigger gap takes the first).
    uint8_t close_after = 0;
};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread
void onPause(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::notes::mono_voice
