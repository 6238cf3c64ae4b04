/*
 * Puts the whole pitch and harmony family into the node tables through one call. The one table set
 * passed in goes by reference to each node's own registerNodes, which adds that node's entries;
 * pitch_grid, for one, adds its definition and init and then its saved fields, both under its
 * NodeType. Nothing is kept here between calls, and no result is checked or returned. The canvas
 * faces are registered apart from this, by registerGUI, so this code needs no interface headers.
 */
#include "graph/nodes/pitch_harmony/pitch_harmony.h"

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

// The namespace in front of each call is essential: a plain registerNodes(tables) would name this
// very function and recurse without end. A new node of the family needs its header above and a
// line here.
void registerNodes(NodeTables& tables) {
    scale::registerNodes(tables);
    scale_builder::registerNodes(tables);
    chord::registerNodes(tables);
    diatonic_chord::registerNodes(tables);
    chord_builder::registerNodes(tables);
    inversion::registerNodes(tables);
    chord_voicing::registerNodes(tables);
    chord_range::registerNodes(tables);
    pitch::registerNodes(tables);
    pitch_shift::registerNodes(tables);
    vibrato::registerNodes(tables);
    pitch_quantise::registerNodes(tables);
    pitches::registerNodes(tables);
    pitch_grid::registerNodes(tables);
    random_pitch::registerNodes(tables);
    tonal_chord::registerNodes(tables);
    voice_leading::registerNodes(tables);
    fifths_walker::registerNodes(tables);
    negative_harmony::registerNodes(tables);
    harmonic_field::registerNodes(tables);
    melodic_transform::registerNodes(tables);
    counterpoint::registerNodes(tables);
    note_counterpoint::registerNodes(tables);
}

}  // namespace graph::nodes::pitch_harmony
