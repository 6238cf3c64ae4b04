// The one list of node families. Each family registers its own rows.
#include "graph/node_tables.h"
#include "graph/nodes/audio/audio_io.h"
#include "graph/nodes/audio/stereo_utils.h"
#include "graph/nodes/audio_effects_general/gain.h"
#include "graph/nodes/audio_effects_general/panner.h"
#include "graph/nodes/converters/converters.h"
#include "graph/nodes/filters/bandpass_filter.h"
#include "graph/nodes/filters/bandreject_filter.h"
#include "graph/nodes/filters/highpass_filter.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/lists/count.h"
#include "graph/nodes/lists/distribute.h"
#include "graph/nodes/lists/pack4.h"
#include "graph/nodes/lists/select.h"
#include "graph/nodes/portal/portal_nodes.h"
#include "graph/nodes/mixers/bus_nodes.h"
#include "graph/nodes/mixers/mixer.h"
#include "graph/nodes/oscillators/karplus_string.h"
#include "graph/nodes/oscillators/multi_waveform_osc.h"
#include "graph/nodes/special/empty.h"
#include "graph/nodes/special/feedback.h"

namespace graph {

void registerAllNodeTypes(NodeTables& tables) {
    registerEmptyNode(tables);
    nodes::audio::registerNodes(tables);
    nodes::mixers::bus_nodes::registerNodes(tables);
    nodes::special::feedback::registerNodes(tables);
    nodes::portal::registerNodes(tables);
    nodes::lists::pack4::registerNodes(tables);
    nodes::lists::select::registerNodes(tables);
    nodes::lists::distribute::registerNodes(tables);
    nodes::lists::count::registerNodes(tables);
    nodes::audio_effects_general::gain::registerNodes(tables);
    nodes::audio_effects_general::panner::registerNodes(tables);
    nodes::mixers::mixer::registerNodes(tables);
    nodes::audio::stereo_utils::registerNodes(tables);
    nodes::oscillators::multi_waveform_osc::registerNodes(tables);
    nodes::oscillators::karplus_string::registerNodes(tables);
    nodes::converters::registerNodes(tables);
    nodes::filters::lowpass::registerNodes(tables);
    nodes::filters::highpass_filter::registerNodes(tables);
    nodes::filters::bandpass_filter::registerNodes(tables);
    nodes::filters::bandreject_filter::registerNodes(tables);
}

}  // namespace graph
