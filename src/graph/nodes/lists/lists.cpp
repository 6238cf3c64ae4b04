#include "graph/nodes/lists/lists.h"

#include "graph/nodes/lists/count.h"
#include "graph/nodes/lists/distribute.h"
#include "graph/nodes/lists/pack4.h"
#include "graph/nodes/lists/select.h"
#include "graph/nodes/lists/sum.h"
#include "graph/nodes/lists/unpack4.h"

namespace graph::nodes::lists {

void registerNodes(NodeTables& tables) {
    pack4::registerNodes(tables);
    select::registerNodes(tables);
    distribute::registerNodes(tables);
    count::registerNodes(tables);
    unpack4::registerNodes(tables);
    sum::registerNodes(tables);
}

}  // namespace graph::nodes::lists
