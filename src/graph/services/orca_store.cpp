/*
 * Provides the patches' storage and a block step that only clears the event count.
 */
#include "graph/services/orca_store.h"

namespace graph::orca_store {

std::array<Patch, patch_count> patches{};

void Patch::processBlock(const uint16_t*, size_t, uint64_t, bool, bool) { block_event_count = 0; }

}  // namespace graph::orca_store
