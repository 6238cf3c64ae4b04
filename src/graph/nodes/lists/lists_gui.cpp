// Canvas side of the list family.
#include "graph/nodes/lists/count.h"
#include "graph/nodes/lists/distribute.h"
#include "graph/nodes/lists/insert.h"
#include "graph/nodes/lists/lists.h"
#include "graph/nodes/lists/merge.h"
#include "graph/nodes/lists/nth.h"
#include "graph/nodes/lists/pack4.h"
#include "graph/nodes/lists/repeat.h"
#include "graph/nodes/lists/reverse.h"
#include "graph/nodes/lists/rotate.h"
#include "graph/nodes/lists/select.h"
#include "graph/nodes/lists/seq_switch.h"
#include "graph/nodes/lists/shift_reg.h"
#include "graph/nodes/lists/shuffle.h"
#include "graph/nodes/lists/split.h"
#include "graph/nodes/lists/sum.h"
#include "graph/nodes/lists/swap.h"
#include "graph/nodes/lists/swap2.h"
#include "graph/nodes/lists/unpack4.h"
#include "graph/nodes/lists/zip.h"

namespace graph::nodes::lists {

// Covers the same modules as registerNodes in lists.cpp, which fills the node tables, while these
// calls register the functions that set up the faces. A node type left out here would get no face
// from this family, even with its definition registered.
void registerGUI() {
    pack4::registerGUI();
    unpack4::registerGUI();
    count::registerGUI();
    sum::registerGUI();
    reverse::registerGUI();
    rotate::registerGUI();
    swap::registerGUI();
    shuffle::registerGUI();
    swap2::registerGUI();
    merge::registerGUI();
    zip::registerGUI();
    split::registerGUI();
    nth::registerGUI();
    select::registerGUI();
    repeat::registerGUI();
    insert::registerGUI();
    // Distribute's setup calls insert::setupChannelKnobFace directly when a face is built, so this
    // call does not rely on Insert having been registered before it.
    distribute::registerGUI();
    shift_reg::registerGUI();
    seq_switch::registerGUI();
}

}  // namespace graph::nodes::lists
