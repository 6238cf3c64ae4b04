/*
 * Lists the CLAP and VST3 registries in the node search by filling the count and name hooks of
 * their two catalogues. The Clap and Vst3 adapters give both registries one shape, so a single
 * template serves as either name hook.
 */
#include "gui/canvas/plugin_catalogue_search.h"

#include "graph/plugins/clap_registry.h"
#include "graph/plugins/vst3_registry.h"
#include "gui/canvas/node_search.h"

namespace gui::node_search {

namespace {

template <typename Registry>
std::optional<std::string_view> availableName(size_t index) {
    // The bound comes before the cast, which would otherwise wrap: index 65536 would become 0 and
    // show the first entry's name in the wrong row.
    if (index > 0xFFFF || !Registry::available(uint16_t(index))) return std::nullopt;
    return std::string_view(Registry::entry(uint16_t(index))->name);
}

struct Clap {
    static bool available(uint16_t i) { return graph::clap_registry::available(i); }
    static const auto* entry(uint16_t i) { return graph::clap_registry::entry(i); }
};
struct Vst3 {
    static bool available(uint16_t i) { return graph::vst3_registry::available(i); }
    static const auto* entry(uint16_t i) { return graph::vst3_registry::entry(i); }
};

}  // namespace

void installPluginCatalogues() {
    g_catalogues.clap_plugins.count = [] { return size_t(graph::clap_registry::count()); };
    g_catalogues.clap_plugins.name = availableName<Clap>;
    g_catalogues.vst3_plugins.count = [] { return size_t(graph::vst3_registry::count()); };
    g_catalogues.vst3_plugins.name = availableName<Vst3>;
}

}  // namespace gui::node_search
