#pragma once
// Scale Builder: a hand-made scale of chromatic steps 0 to 12 above the root, repeated
// from `down` octaves below the root's octave to `up` octaves above it, as an ascending
// integer list of at most 16 pitches within 0 to 127.
#include <cstdint>

#include "base/error.h"
#include "graph/core/mod_param.h"
#include "graph/core/node.h"

namespace graph {
struct NodeTables;
}

namespace graph::nodes::pitch_harmony::scale_builder {

inline constexpr uint8_t input_root = 0;
inline constexpr uint8_t output_scale = 0;
inline constexpr int32_t max_octaves = 8;

struct Data {
    // Step k (semitones above the root) belongs to the scale; `oct` is the octave.
    ModToggle c = ModToggle::make(true);
    ModToggle cs = ModToggle::make(false);
    ModToggle d = ModToggle::make(false);
    ModToggle ds = ModToggle::make(false);
    ModToggle e = ModToggle::make(false);
    ModToggle f = ModToggle::make(false);
    ModToggle fs = ModToggle::make(false);
    ModToggle g = ModToggle::make(false);
    ModToggle gs = ModToggle::make(false);
    ModToggle a = ModToggle::make(false);
    ModToggle as = ModToggle::make(false);
    ModToggle b = ModToggle::make(false);
    ModToggle oct = ModToggle::make(false);
    ModIntParam down = ModIntParam::make(0, 0, max_octaves);  // octaves below the root's
    ModIntParam up = ModIntParam::make(0, 0, max_octaves);    // octaves above it
    uint64_t element_buffers[16] = {};  // integer pool; buffer i holds the list's i-th pitch
    int16_t last_root = 60;
};

// The 13 steps in order, 0 (`c`) to 12 (`oct`).
inline constexpr ModToggle Data::* steps[13] = {&Data::c,  &Data::cs, &Data::d,  &Data::ds, &Data::e,
                                                &Data::f,  &Data::fs, &Data::g,  &Data::gs, &Data::a,
                                                &Data::as, &Data::b,  &Data::oct};

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool);
void process(Node& node);  // audio thread

void registerNodes(NodeTables& tables);
void registerGUI();  // user interface layer

}  // namespace graph::nodes::pitch_harmony::scale_builder
