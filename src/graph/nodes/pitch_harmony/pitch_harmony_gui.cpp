// Canvas side of the pitch and harmony family.
#include "graph/nodes/pitch_harmony/chord.h"
#include "graph/nodes/pitch_harmony/chord_builder.h"
#include "graph/nodes/pitch_harmony/chord_range.h"
#include "graph/nodes/pitch_harmony/chord_voicing.h"
#include "graph/nodes/pitch_harmony/counterpoint.h"
#include "graph/nodes/pitch_harmony/diatonic_chord.h"
#include "graph/nodes/pitch_harmony/fifths_walker.h"
#include "graph/nodes/pitch_harmony/harmonic_field.h"
#include "graph/nodes/pitch_harmony/inversion.h"
#include "graph/nodes/pitch_harmony/melodic_transform.h"
#include "graph/nodes/pitch_harmony/negative_harmony.h"
#include "graph/nodes/pitch_harmony/note_counterpoint.h"
#include "graph/nodes/pitch_harmony/pitch_harmony.h"
#include "graph/nodes/pitch_harmony/pitch.h"
#include "graph/nodes/pitch_harmony/pitch_grid.h"
#include "graph/nodes/pitch_harmony/pitch_quantise.h"
#include "graph/nodes/pitch_harmony/pitch_shift.h"
#include "graph/nodes/pitch_harmony/pitches.h"
#include "graph/nodes/pitch_harmony/random_pitch.h"
#include "graph/nodes/pitch_harmony/scale.h"
#include "graph/nodes/pitch_harmony/scale_builder.h"
#include "graph/nodes/pitch_harmony/tonal_chord.h"
#include "graph/nodes/pitch_harmony/vibrato.h"
#include "graph/nodes/pitch_harmony/voice_leading.h"

namespace graph::nodes::pitch_harmony {

// Registers the faces of the family, one call per node. It takes no table, unlike registerNodes:
// pitch_grid, for one, hands its setupGUI to registerNodeGUI under its NodeType, the same key its
// definition is stored under. The calls stand in the same order as those in registerNodes, so
// comparing the two lists shows a node that is present in only one of them. As there, the
// namespaces must stay, since an unqualified registerGUI() would call this function again.
void registerGUI() {
    scale::registerGUI();
    scale_builder::registerGUI();
    chord::registerGUI();
    diatonic_chord::registerGUI();
    chord_builder::registerGUI();
    inversion::registerGUI();
    chord_voicing::registerGUI();
    chord_range::registerGUI();
    pitch::registerGUI();
    pitch_shift::registerGUI();
    vibrato::registerGUI();
    pitch_quantise::registerGUI();
    pitches::registerGUI();
    // This only hands over the setup function; the grid's components are made when setupGUI runs
    // for a node.
    pitch_grid::registerGUI();
    random_pitch::registerGUI();
    tonal_chord::registerGUI();
    voice_leading::registerGUI();
    fifths_walker::registerGUI();
    negative_harmony::registerGUI();
    harmonic_field::registerGUI();
    melodic_transform::registerGUI();
    counterpoint::registerGUI();
    note_counterpoint::registerGUI();
}

}  // namespace graph::nodes::pitch_harmony
