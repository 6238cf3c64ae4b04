/*
 * Keeps the table of plugin instances and passes what a plugin reports back to the host. A claim
 * hands out a slot with null interface pointers for the caller to fill, and teardown makes it
 * claimable again. Edits go straight to the sink on the calling thread, while restart requests
 * gather as bits until they are taken.
 */
#include "graph/plugins/vst3_instances.h"

#include <cstdlib>

#include <fmt/format.h>

#include "graph/plugins/vst3_host_objects.h"

namespace graph::vst3_registry {

namespace {

Vst3Instance instance_table[max_instances];

}  // namespace

sb::tresult ComponentHandler::queryInterface(const sb::TUID iid, void** obj) {
    if (!obj) return sb::kInvalidArgument;
    if (sb::FUnknownPrivate::iidEqual(iid, sb::FUnknown_iid) ||
        sb::FUnknownPrivate::iidEqual(iid, sv::IComponentHandler_iid)) {
        *obj = this;
        return sb::kResultOk;
    }
    *obj = nullptr;
    return sb::kNoInterface;
}

sb::tresult ComponentHandler::performEdit(sv::ParamID id, sv::ParamValue value) {
    // The function is loaded before the context, the reverse of setSink's stores: seeing a new
    // function through this acquire means its context is visible too.
    const EditSink fn = sink.load(std::memory_order_acquire);
    if (!fn) return sb::kResultFalse;
    fn(sink_context.load(std::memory_order_acquire), id, value);
    return sb::kResultOk;
}

sb::tresult ComponentHandler::restartComponent(sb::int32 flags) {
    // Widened before negating because the lowest 32-bit value has no positive counterpart; -16
    // prints as 0x-10.
    const std::string hex = flags < 0 ? fmt::format("-{:x}", -int64_t(flags)) : fmt::format("{:x}", flags);
    vst3_host_objects::hostLog(fmt::format("info: vst3 host: restartComponent(flags=0x{})", hex));
    // Requests accumulate rather than overwrite: flags 2 and then 8 leave 10 for the next take.
    pending_restart.fetch_or(uint32_t(flags), std::memory_order_acq_rel);
    return sb::kResultOk;
}

void ComponentHandler::setSink(void* context, EditSink fn) {
    sink_context.store(context, std::memory_order_release);
    sink.store(fn, std::memory_order_release);
}

void ComponentHandler::clearSink() {
    sink.store(nullptr, std::memory_order_release);
    sink_context.store(nullptr, std::memory_order_release);
}

std::span<Vst3Instance, max_instances> instances() { return instance_table; }

Vst3Instance* claimInstance(uint16_t registry_index) {
    for (Vst3Instance& slot : instance_table) {
        if (slot.used) continue;
        slot.component = nullptr;
        slot.controller = nullptr;
        slot.processor = nullptr;
        slot.component_connection = nullptr;
        slot.controller_connection = nullptr;
        slot.handler.clearSink();
        // Drops requests the slot's previous plugin left untaken, so the new one is not restarted
        // for them.
        slot.handler.pending_restart.store(0, std::memory_order_relaxed);
        slot.registry_index = registry_index;
        ++slot.claim;
        slot.used = true;
        slot.controller_is_component = false;
        return &slot;
    }
    return nullptr;
}

void teardownInstance(Vst3Instance& slot) {
    if (slot.component_connection && slot.controller_connection) {
        slot.component_connection->disconnect(slot.controller_connection);
        slot.controller_connection->disconnect(slot.component_connection);
    }
    if (slot.component_connection) slot.component_connection->release();
    if (slot.controller_connection) slot.controller_connection->release();
    slot.component_connection = nullptr;
    slot.controller_connection = nullptr;
    // When one object serves as both, terminating it here as well would do so twice. Both pointers
    // are still released below, one reference each.
    if (slot.controller && !slot.controller_is_component) slot.controller->terminate();
    if (slot.component) slot.component->terminate();
    if (slot.controller) slot.controller->release();
    if (slot.component) slot.component->release();
    slot.controller = nullptr;
    slot.component = nullptr;
    slot.used = false;
    slot.handler.clearSink();
}

size_t instancesInUse() {
    size_t n = 0;
    for (const Vst3Instance& slot : instance_table) n += slot.used;
    return n;
}

}  // namespace graph::vst3_registry
