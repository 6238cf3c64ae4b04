// A VST3 module for the catalogue tests: a factory with two audio-module classes and one
// of another category, far enough to be listed. Built in variants that refuse in every
// way a scan must survive:
//   TV_ENTRY_FALSE  ModuleEntry returns false
//   TV_NO_FACTORY   GetPluginFactory returns nothing
//   TV_NO_AUDIO     no class is an audio module
//   TV_CRASH        GetPluginFactory crashes
//   TV_HANG         GetPluginFactory never returns
#include <signal.h>
#include <unistd.h>

#include <cstring>

#include "pluginterfaces/base/ipluginbase.h"

using namespace Steinberg;

#define TV_EXPORT extern "C" __attribute__((visibility("default")))

// How often ModuleExit ran and how many factory references are held.
extern "C" {
__attribute__((visibility("default"))) int test_vst3_exit_calls = 0;
__attribute__((visibility("default"))) int test_vst3_factory_refs = 0;
}

namespace {

struct ClassRow {
    uint8_t first_byte;
    const char* category;
    const char* name;
    const char* sub_categories;
};

#ifdef TV_NO_AUDIO
constexpr ClassRow rows[] = {{0xc0, "Component Controller Class", "Test Controller", ""}};
#else
constexpr ClassRow rows[] = {
    {0xa0, "Audio Module Class", "Test VST Gain", "Fx"},
    {0xb0, "Audio Module Class", "Test VST Sine", "Instrument|Synth"},
    {0xc0, "Component Controller Class", "Test Controller", ""},
};
#endif
constexpr int32 row_count = int32(sizeof rows / sizeof rows[0]);

void fillId(const ClassRow& row, TUID cid) {
    for (int i = 0; i < 16; ++i) cid[i] = char(row.first_byte + i);
}

class Factory : public IPluginFactory2 {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (FUnknownPrivate::iidEqual(iid, FUnknown_iid) || FUnknownPrivate::iidEqual(iid, IPluginFactory_iid) ||
            FUnknownPrivate::iidEqual(iid, IPluginFactory2_iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    uint32 PLUGIN_API addRef() override { return uint32(++test_vst3_factory_refs); }
    uint32 PLUGIN_API release() override { return uint32(--test_vst3_factory_refs); }
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        std::memset(info, 0, sizeof *info);
        std::strcpy(info->vendor, "Braidwell tests");
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return row_count; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        if (index < 0 || index >= row_count) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        fillId(rows[index], info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        std::strcpy(info->category, rows[index].category);
        std::strcpy(info->name, rows[index].name);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString, FIDString, void** obj) override {
        *obj = nullptr;
        return kNotImplemented;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index < 0 || index >= row_count) return kInvalidArgument;
        std::memset(info, 0, sizeof *info);
        fillId(rows[index], info->cid);
        std::strcpy(info->category, rows[index].category);
        std::strcpy(info->name, rows[index].name);
        std::strcpy(info->subCategories, rows[index].sub_categories);
        return kResultOk;
    }
};

Factory factory;

}  // namespace

TV_EXPORT bool ModuleEntry(void*) {
#ifdef TV_ENTRY_FALSE
    return false;
#else
    return true;
#endif
}

TV_EXPORT bool ModuleExit() {
    ++test_vst3_exit_calls;
    return true;
}

TV_EXPORT IPluginFactory* GetPluginFactory() {
#if defined(TV_CRASH)
    __builtin_trap();
#elif defined(TV_HANG)
    for (;;) pause();
#endif
#ifdef TV_NO_FACTORY
    return nullptr;
#else
    factory.addRef();
    return &factory;
#endif
}
