#pragma once
// The node search's CLAP and VST3 listings: the available entries of each catalogue by
// name. Placing one is refused (error.Unavailable) while this build hosts neither format.

namespace gui::node_search {

void installPluginCatalogues();

}  // namespace gui::node_search
