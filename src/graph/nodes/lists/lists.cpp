/*
 * Brings the list nodes into the node tables through one entry point. Each module's own
 * registerNodes receives the same NodeTables and enters its node type there, so this code knows
 * the modules but none of their definitions.
 */
#include "graph/nodes/lists/lists.h"

#include "graph/nodes/lists/count.h"
#include "graph/nodes/lists/distribute.h"
#include "graph/nodes/lists/insert.h"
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

// A new list node needs its call here and another in registerGUI in lists_gui.cpp. The two
// functions name the same modules in different orders, so compare them by name when checking that
// none is left out.
void registerNodes(NodeTables& tables) {
    pack4::registerNodes(tables);
    select::registerNodes(tables);
    distribute::registerNodes(tables);
    count::registerNodes(tables);
    unpack4::registerNodes(tables);
    sum::registerNodes(tables);
    reverse::registerNodes(tables);
    rotate::registerNodes(tables);
    swap::registerNodes(tables);
    shuffle::registerNodes(tables);
    swap2::registerNodes(tables);
    merge::registerNodes(tables);
    zip::registerNodes(tables);
    split::registerNodes(tables);
    nth::registerNodes(tables);
    repeat::registerNodes(tables);
    insert::registerNodes(tables);
    shift_reg::registerNodes(tables);
    seq_switch::registerNodes(tables);
}

}  // namespace graph::nodes::lists
