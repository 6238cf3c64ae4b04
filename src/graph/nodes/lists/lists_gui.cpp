// Canvas side of the list family.
#include "graph/nodes/lists/count.h"
#include "graph/nodes/lists/lists.h"
#include "graph/nodes/lists/pack4.h"
#include "graph/nodes/lists/sum.h"
#include "graph/nodes/lists/unpack4.h"

namespace graph::nodes::lists {

void registerGUI() {
    pack4::registerGUI();
    unpack4::registerGUI();
    count::registerGUI();
    sum::registerGUI();
}

}  // namespace graph::nodes::lists
