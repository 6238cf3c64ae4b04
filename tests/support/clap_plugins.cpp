/*
 * Loads one test library through the CLAP catalogue and gives tests access to its exported
 * globals. The constructor resets host and catalogue, scans the library, looks up its two plugins
 * and keeps the library handle for symbol lookups. Events are read straight from the library's own
 * log, so spans and references are usable only while the catalogue keeps it loaded.
 */
#include "support/clap_plugins.h"

#include <dlfcn.h>

#include <span>
#include <stdexcept>

#include "device/audio_engine.h"
#include "graph/nodes/plugin/clap_node.h"
#include "graph/plugins/clap_host.h"
#include "graph/plugins/clap_registry.h"
#include "graph/services/thread_ids.h"
#include "support/catalogue_plugins.h"

namespace test_support {

ClapPluginLoaded::ClapPluginLoaded(std::string_view variant) {
    graph::thread_ids::recordMainThread();
    graph::thread_ids::audio_thread_id.store(0);  // no audio callback runs on this thread (yet)
    graph::clap_host::resetForTesting();
    graph::clap_registry::deinit();
    graph::clap_registry::init();
    const std::string path = cataloguePlugin(variant).string();
    if (!graph::clap_registry::scanBundle(path)) throw std::runtime_error("cannot load " + path);
    // A variant without one of these plugins leaves its index at 0.
    gain = graph::clap_registry::findById("test.clap.gain").value_or(0);
    sine = graph::clap_registry::findById("test.clap.sine").value_or(0);
    const graph::clap_registry::ClapPluginEntry* entry = graph::clap_registry::entry(gain);
    if (entry && entry->bundle) handle_ = graph::clap_registry::bundle(*entry->bundle)->handle;
    graph::pending_clap_index.store(gain);
    clearEvents();
}

ClapPluginLoaded::~ClapPluginLoaded() {
    graph::clap_registry::deinit();
    graph::clap_host::resetForTesting();
}

void* ClapPluginLoaded::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

std::span<const ClapLoggedEvent> ClapPluginLoaded::events() const {
    const auto* first = static_cast<const ClapLoggedEvent*>(symbol("test_clap_events"));
    // The span views the live log without copying. The library must export the count, since it is
    // dereferenced unchecked.
    return {first, global<uint32_t>("test_clap_event_count")};
}

void ClapPluginLoaded::clearEvents() const {
    // Resets just the count, and skips libraries that don't export it, so the constructor can call
    // this for every variant.
    if (symbol("test_clap_event_count")) global<uint32_t>("test_clap_event_count") = 0;
}

}  // namespace test_support
