#include "graph/nodes/samplers/drum_rack.h"
#include "graph/nodes/samplers/sampler.h"
#include "graph/nodes/samplers/samplers.h"

namespace graph::nodes::samplers {

void registerGUI() {
    sampler::registerGUI();
    drum_rack::registerGUI();
}

}  // namespace graph::nodes::samplers
