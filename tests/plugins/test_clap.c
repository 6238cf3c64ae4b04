/* A CLAP plugin library for the catalogue tests: two plugins, far enough to be listed.
 * Built in variants that refuse in every way a scan must survive:
 *   TC_MAJOR0       the entry reports CLAP version 0.x
 *   TC_INIT_FALSE   the entry's init returns false
 *   TC_NO_FACTORY   the entry has no plugin factory
 *   TC_NO_PLUGINS   the factory lists no plugins
 *   TC_NO_ENTRY     no "clap_entry" symbol
 *   TC_CRASH        the entry's init crashes
 *   TC_HANG         the entry's init never returns */
#include <signal.h>
#include <stddef.h>
#include <string.h>
#include <unistd.h>

#include "clap/entry.h"
#include "clap/factory/plugin-factory.h"

/* How often the entry's deinit ran; the tests read it to see the host called it. */
__attribute__((visibility("default"))) int test_clap_deinit_calls = 0;

static const char* const no_features[] = {NULL};

static const clap_plugin_descriptor_t descriptors[2] = {
    {CLAP_VERSION_INIT, "test.clap.gain", "Test Gain", "Braidwell tests", "", "", "", "1.0", "", no_features},
    {CLAP_VERSION_INIT, "test.clap.sine", "Test Sine", "Braidwell tests", "", "", "", "1.0", "", no_features},
};

static uint32_t count(const clap_plugin_factory_t* factory) {
    (void)factory;
#ifdef TC_NO_PLUGINS
    return 0;
#else
    return 2;
#endif
}

static const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory_t* factory, uint32_t index) {
    (void)factory;
    return index < 2 ? &descriptors[index] : NULL;
}

static const clap_plugin_t* create(const clap_plugin_factory_t* factory, const clap_host_t* host, const char* id) {
    (void)factory, (void)host, (void)id;
    return NULL;
}

static const clap_plugin_factory_t factory = {count, descriptor, create};

static bool entry_init(const char* path) {
    (void)path;
#if defined(TC_CRASH)
    __builtin_trap();
#elif defined(TC_HANG)
    for (;;) pause();
#elif defined(TC_INIT_FALSE)
    return false;
#endif
    return true;
}

static void entry_deinit(void) { ++test_clap_deinit_calls; }

static const void* get_factory(const char* id) {
#ifdef TC_NO_FACTORY
    (void)id;
    return NULL;
#else
    return strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : NULL;
#endif
}

#ifdef TC_MAJOR0
#define TC_VERSION {0, 9, 0}
#else
#define TC_VERSION CLAP_VERSION_INIT
#endif

#ifdef TC_NO_ENTRY
__attribute__((visibility("default"))) const clap_plugin_entry_t not_the_entry = {TC_VERSION, entry_init, entry_deinit,
                                                                                   get_factory};
#else
__attribute__((visibility("default"))) const clap_plugin_entry_t clap_entry = {TC_VERSION, entry_init, entry_deinit,
                                                                               get_factory};
#endif
