// The CLAP and VST3 catalogue caches read as start-up reads them, from the same bytes.
// A cache that reads must be written again (as a rescan writes it) to a file that reads
// back to the same entries, and every entry registered must be found by its id.
#include <string>

#include "fuzz_support.h"
#include "graph/plugins/clap_registry.h"
#include "graph/plugins/plugin_cache.h"
#include "graph/plugins/plugin_catalogues.h"
#include "graph/plugins/vst3_registry.h"

namespace {

namespace cache = graph::plugin_cache;

bool sameEntries(const std::vector<cache::CacheEntry>& a, const std::vector<cache::CacheEntry>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].id != b[i].id || a[i].name != b[i].name || a[i].path != b[i].path ||
            a[i].sub_categories != b[i].sub_categories)
            return false;
    }
    return true;
}

void roundTrip(std::string_view relative) {
    const auto read = cache::load(relative);
    if (!read) return;
    cache::save(relative, read->entries);
    const auto again = cache::load(relative);
    fuzz::check(again && sameEntries(read->entries, again->entries), "{} changes when written and read again",
                relative);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startProgram();
    fuzz::putDataFile(cache::clap_cache, fuzz::text(data, size));
    fuzz::putDataFile(cache::vst3_cache, fuzz::text(data, size));
    graph::clap_registry::deinit();
    graph::vst3_registry::deinit();
    graph::plugin_catalogues::loadCaches();
    for (uint16_t i = 0; i < graph::clap_registry::count(); ++i) {
        const auto* entry = graph::clap_registry::entry(i);
        if (entry) fuzz::check(graph::clap_registry::findById(entry->id) == i, "a CLAP entry is not found by its id");
    }
    roundTrip(cache::clap_cache);
    roundTrip(cache::vst3_cache);
    return 0;
}
