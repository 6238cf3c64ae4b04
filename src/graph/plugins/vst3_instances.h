#pragma once
// The live VST3 plugin instances: a fixed table of slots, one per VST3 node, each holding
// the plugin's component, its edit controller and processor interfaces, their connection
// points and the component handler the controller reports edits and restarts through.
// Slots are claimed and freed on the main thread; a plugin may call its component handler
// from any thread.
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>

#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmessage.h"

namespace graph::vst3_registry {

namespace sb = Steinberg;
namespace sv = Steinberg::Vst;

inline constexpr size_t max_instances = 128;

// Receives an edit the plugin reports (context, parameter id, normalized value), on the
// thread the plugin reports it from.
using EditSink = void (*)(void* context, uint32_t id, double value);

class ComponentHandler final : public sv::IComponentHandler {
public:
    sb::tresult PLUGIN_API queryInterface(const sb::TUID iid, void** obj) override;
    sb::uint32 PLUGIN_API addRef() override { return 1; }
    sb::uint32 PLUGIN_API release() override { return 1; }
    sb::tresult PLUGIN_API beginEdit(sv::ParamID) override { return sb::kResultOk; }
    sb::tresult PLUGIN_API performEdit(sv::ParamID id, sv::ParamValue value) override;
    sb::tresult PLUGIN_API endEdit(sv::ParamID) override { return sb::kResultOk; }
    sb::tresult PLUGIN_API restartComponent(sb::int32 flags) override;

    // Main thread. Set: context first; clear: the function first.
    void setSink(void* context, EditSink sink);
    void clearSink();
    // The restart flags ORed in since the last call, which clears them.
    uint32_t takeRestartFlags() { return pending_restart.exchange(0, std::memory_order_acq_rel); }

    std::atomic<void*> sink_context{nullptr};
    std::atomic<EditSink> sink{nullptr};
    std::atomic<uint32_t> pending_restart{0};
};

struct Vst3Instance {
    sv::IComponent* component = nullptr;
    sv::IEditController* controller = nullptr;
    sv::IAudioProcessor* processor = nullptr;
    sv::IConnectionPoint* component_connection = nullptr;
    sv::IConnectionPoint* controller_connection = nullptr;
    ComponentHandler handler;
    uint16_t registry_index = 0;
    uint32_t claim = 0;  // raised at every claim: tells a later instance in the slot apart
    bool used = false;
    bool controller_is_component = false;
};

std::span<Vst3Instance, max_instances> instances();
// The first free slot, cleared and marked used for catalogue entry `registry_index`; none
// when all are used.
Vst3Instance* claimInstance(uint16_t registry_index);
// Disconnects, terminates and releases the plugin objects (not the processor) and frees
// the slot.
void teardownInstance(Vst3Instance& slot);
size_t instancesInUse();

}  // namespace graph::vst3_registry
