// A packed user-plugin bundle (".bwplug", an uncompressed tar) opened as the plugin scan
// opens it: unpacked into the private copies folder, then loaded. The library a fuzzed
// bundle holds is never loaded: this target's dlopen refuses every private copy, so the
// unpacking is what runs, and whatever it leaves must be cleaned away.
#include <dirent.h>
#include <dlfcn.h>

#include <string>

#include "fuzz_support.h"
#include "graph/plugins/plugin_registry.h"

// The build links this target with --wrap=dlopen: every dlopen of the program comes here.
extern "C" void* __real_dlopen(const char* file, int mode);
extern "C" void* __wrap_dlopen(const char* file, int mode) {
    const std::string copies = fuzz::dataPath(graph::plugin_registry::cache_folder);
    if (file && std::string_view(file).starts_with(copies)) return nullptr;
    return __real_dlopen(file, mode);
}

namespace {

size_t copiesLeft() {
    const std::string folder = fuzz::dataPath(graph::plugin_registry::cache_folder);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return 0;
    size_t count = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.') ++count;
    }
    ::closedir(dir);
    return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::startProgram();
    const std::string path = fuzz::putScratchFile("fuzzed.bwplug", fuzz::text(data, size));
    auto opened = graph::plugin_registry::openAndValidate(path);
    fuzz::check(!opened, "a bundle whose library cannot be loaded was accepted");
    fuzz::check(copiesLeft() == 0, "a refused bundle leaves {} private copies behind", copiesLeft());
    return 0;
}
