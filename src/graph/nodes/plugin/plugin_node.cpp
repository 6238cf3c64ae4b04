/*
 * Runs a registered plugin as a graph node and answers the calls the plugin makes back into the
 * host. prepareSavedNode leaves a registry index for init, which builds the ports, the parameters
 * and one heap block, or a silent placeholder when the plugin is missing. Each block, process
 * first works out one value per float parameter, then calls the plugin with a fresh host record.
 * The host functions find the node through that record and hand out pool buffers, scratch buffers
 * or parameter buffers filled on demand. Parameter values are saved and restored by name, so they
 * do not depend on descriptor order.
 */
#include "graph/nodes/plugin/plugin_node.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <utility>

#include "base/allocators.h"
#include "graph/core/pools.h"
#include "graph/saved/node_data.h"
#include "graph/saved/verbatim_records.h"
#include "graph/services/message_log.h"
#include "graph/plugins/plugin_registry.h"
#include "json/reader.h"
#include "json/writer.h"

namespace graph::nodes::plugin_node {

namespace log = message_log;

// A const at namespace scope is normally local to its source file. The extern declarations in the
// header are what let other files link to these arrays, so the header must stay included here.
const float silence_f32[max_block_length] = {};
const uint8_t silence_bool[max_block_length] = {};
const int16_t silence_i16[max_block_length] = {};
const BwPluginNoteList silence_note_buf = {};

namespace {

// host->node is set by makeHost, so these two work only on a host record built there.
Node& nodeOf(BwPluginHost* host) { return *static_cast<Node*>(host->node); }
Data& dataOf(BwPluginHost* host) { return nodeOf(host).data<Data>(); }

// Integers take the value rounded to nearest, halves away from zero.
int32_t roundToInt(float value) {
    // The clamp runs in double, which holds both int32 limits exactly. Without it, converting a
    // float such as 3e9 to int32_t would be undefined; here it gives 2147483647. Halves go
    // outwards: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(double(value));
    return int32_t(std::clamp(r, double(INT32_MIN), double(INT32_MAX)));
}

// Descriptor port kinds sit two below the engine's kind bytes, wrapping at 16: kind 0 becomes byte
// 2 and kind 14 becomes byte 0. The sum is done in int, so 255 gives 257 % 16 = 1 rather than
// overflowing a byte.
SignalKind portKind(uint8_t kind) { return kindFromByte(uint8_t((kind + 2) % 16)); }

// Kinds beyond the three defined ones behave as booleans.
uint8_t paramKind(const BwPluginParam& p) { return p.kind <= BW_PARAM_BOOL ? p.kind : uint8_t(BW_PARAM_BOOL); }

// Builds the record passed to each plugin callback. The callers keep it on their stack, so it ends
// when the callback returns, and a pointer to it must not be kept for later calls. The state
// block, in contrast, stays the same for the node's whole life.
BwPluginHost makeHost(Node& node) {
    Data& d = node.data<Data>();
    BwPluginHost host{};
    host.state = d.state_block;
    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    host.frames = uint32_t(frames);
    // Rounded down: 130 frames give 32, which leaves two frames that a loop in steps of four does
    // not cover.
    host.frames_div4 = uint32_t(frames / 4);
    host.sample_rate = sampleRate();
    host.hostGetParam = hostGetParam;
    host.hostSetParam = hostSetParam;
    host.hostGetParamBuffer = hostGetParamBuffer;
    host.hostGetAudioLR = hostGetAudioLR;
    host.hostGetAudioRR = hostGetAudioRR;
    host.hostGetControl = hostGetControl;
    host.hostGetGate = hostGetGate;
    host.hostGetInteger = hostGetInteger;
    host.hostGetNote = hostGetNote;
    host.hostGetConnectionCount = hostGetConnectionCount;
    host.node = &node;
    return host;
}

// Calls one optional callback, chosen by member pointer. A null descriptor or callback makes it do
// nothing, which is why the handlers below need no checks and why a placeholder, which has no
// descriptor, can go through deinitNode.
void call(Node& node, BwPluginCallback BwPluginDescriptor::*which) {
    const BwPluginDescriptor* desc = node.data<Data>().descriptor;
    if (!desc || !(desc->*which)) return;
    BwPluginHost host = makeHost(node);
    (desc->*which)(&host);
}

// Parameter values must be settled before the plugin runs, because hostGetParam only reads
// block_value and fillParamBuffer relies on the factors and the modulated flags set here.
void process(Node& node) {
    Data& d = node.data<Data>();
    const BwPluginDescriptor* desc = d.descriptor;
    if (d.placeholder) {
        plugin_placeholder::silenceOutputs(node);
        return;
    }
    if (!desc || !desc->process) return;
    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    const float rate = sampleRate();
    // The smoothing time in frames: at 48000 Hz, 0.008 s is 384 frames. A block of 128 frames then
    // gives block_factor exp(-128/384), about 0.717, so a smoothed value covers about 28% of the
    // distance to its target per block. Applying frame_factor 128 times covers the same distance,
    // which keeps the block value and the per-frame buffer at the same pace.
    const float seconds = smoothing_seconds * rate;
    d.block_factor = std::exp(-float(frames) / seconds);
    d.frame_factor = std::exp(-1.0f / seconds);
    // Marks each parameter buffer as stale, so the first request in this block fills it again.
    // Without this the plugin would keep reading the buffer of an earlier block.
    std::memset(d.buffer_ready, 0, sizeof d.buffer_ready);
    for (uint32_t i = 0; i < desc->param_count; ++i) {
        const BwPluginParam& p = desc->params[i];
        if (paramKind(p) == BW_PARAM_INT) {
            // NaN is the resting display value of an integer parameter. The test needs isnan,
            // since NaN never compares equal to itself, and it spares a store in the blocks where
            // nothing has changed.
            if (!std::isnan(loadRelaxed(d.params[i].i.display)))
                storeRelaxed(d.params[i].i.display, std::numeric_limits<float>::quiet_NaN());
            continue;
        }
        if (paramKind(p) != BW_PARAM_FLOAT) continue;
        ModParam& param = d.params[i].f;
        param.check(node);
        // Kept for the whole block, so that a buffer filled later by fillParamBuffer takes the
        // same branch as the block value computed here.
        d.modulated[i] = param.modulated;
        float target = param.setValue();
        if (param.modulated) {
            // The block value uses only the first modulation sample. A plugin that needs the
            // movement inside the block has to ask for the parameter buffer instead.
            target = param.effectiveAt(param.positionOf(target), param.modulation()[0]);
            storeRelaxed(param.display, target);
        }
        float& b = d.block_value[i];
        // Without the smooth flag the value jumps straight to the target. With it, a value at 0, a
        // target of 1 and a factor of 0.717 give about 0.283 after one block.
        b = (p.smooth & BW_PARAM_SMOOTH) ? b + (1.0f - d.block_factor) * (target - b) : target;
    }
    BwPluginHost host = makeHost(node);
    desc->process(&host);
}

void onPause(Node& node) { call(node, &BwPluginDescriptor::on_pause); }
void onPlay(Node& node) { call(node, &BwPluginDescriptor::on_play); }
void onConnectionsChanged(Node& node) { call(node, &BwPluginDescriptor::on_connections_changed); }
void onLoad(Node& node) { call(node, &BwPluginDescriptor::on_load); }

// The order matters: on_unload still gets the state block and may call host functions that use the
// descriptor and the scratch buffers, so the heap is freed and the pointers are cleared only
// afterwards.
void deinitNode(Node& node) {
    Data& d = node.data<Data>();
    // Only a placeholder gives its kept record back here. The exchange zeroes the handle in the
    // same step, so the node no longer refers to a released record.
    if (d.placeholder) verbatim_records::release(std::exchange(d.saved.verbatim, 0));
    call(node, &BwPluginDescriptor::on_unload);
    if (d.heap) allocators::general_memory_source.free(d.heap);
    d.heap = nullptr;
    d.state_block = nullptr;
    d.param_buffers = nullptr;
    d.descriptor = nullptr;
}

// Saved values back by name; a float is not clamped. Then the plugin's on_load.
void onDeserialize(Node& node) {
    Data& d = node.data<Data>();
    const BwPluginDescriptor* desc = d.descriptor;
    if (!desc) return;
    const SavedParams& saved = d.saved.params;
    // The count and the name lengths come from a record, so both are limited to the table sizes
    // before they are used as bounds.
    const size_t saved_count = std::min<size_t>(saved.count, max_params);
    for (uint32_t i = 0; i < desc->param_count; ++i) {
        const BwPluginParam& p = desc->params[i];
        if (!p.name) continue;
        const std::string_view name(p.name);
        for (size_t k = 0; k < saved_count; ++k) {
            const std::string_view saved_name(saved.names[k], std::min<size_t>(saved.name_lens[k], name_bytes));
            // The first saved entry with the same name wins, because the loop stops after it. A
            // parameter without a match keeps the default from setUpParams, and saved names that
            // fit no parameter are ignored.
            if (saved_name != name) continue;
            const float value = saved.values[k];
            const uint8_t kind = paramKind(p);
            if (kind == BW_PARAM_BOOL) {
                storeRelaxed(d.params[i].b.value, uint8_t(value >= 0.5f));
            } else if (kind == BW_PARAM_INT) {
                storeRelaxed(d.params[i].i.value, roundToInt(value));
            } else if (std::isfinite(value)) {
                storeRelaxed(d.params[i].f.value, value);
                // Both smoothing states jump to the restored value. If they stayed at the default,
                // a smoothed parameter would glide from there to the saved value in the first
                // blocks after loading.
                d.block_value[i] = value;
                d.sample_value[i] = value;
            }
            break;
        }
    }
    call(node, &BwPluginDescriptor::on_load);
}

// --- Ports ---------------------------------------------------------------------------

const Port* findPort(Node& node, uint32_t port, bool output, SignalKind kind) {
    const std::span<Port> ports = output ? node.outputs : node.inputs;
    // The range test must come first, since it guards the index into ports. A port of another kind
    // counts as not found, so a caller never reads a pool buffer as the wrong sample type.
    if (port >= ports.size() || ports[port].signalKind() != kind) return nullptr;
    return &ports[port];
}

// Clears only the frames of the current block, and does so at each handout: the plugin gets a
// writable pointer and may have left data there. Unconnected inputs share this scratch memory, so
// a second request also clears what was written through the first.
template <typename T>
T* zeroed(T* scratch) {
    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    std::memset(scratch, 0, frames * sizeof(T));
    return scratch;
}

// An output of the right kind gets its pool buffer even when nothing is connected, while an input
// needs a connection. The fallback scratch has a left and a right half, so both channels can be
// held at once. Output scratch is not cleared, because what is written there goes nowhere.
float* audioChannel(BwPluginHost* host, uint32_t port, bool output, bool right) {
    Node& node = nodeOf(host);
    Data& d = node.data<Data>();
    if (const Port* p = findPort(node, port, output, SignalKind::Audio); p && (output || p->connection_count > 0)) {
        const AudioBuffer buffer = node.pool->audio(p->loadBufferIndex());
        return right ? buffer.right : buffer.left;
    }
    if (output) return d.scratch_out_f32 + (right ? max_block_length : 0);
    return zeroed(d.scratch_in_f32 + (right ? max_block_length : 0));
}

// Writes one value per frame into this parameter's run of param_buffers. It must run at most once
// per block for each parameter, because it moves sample_value forward; hostGetParamBuffer ensures
// that with buffer_ready.
void fillParamBuffer(Data& d, uint32_t index) {
    const BwPluginParam& p = d.descriptor->params[index];
    float* buffer = d.param_buffers + size_t(index) * max_block_length;
    const uint64_t frames = std::min<uint64_t>(blockLength(), max_block_length);
    if (paramKind(p) == BW_PARAM_INT) {
        std::fill_n(buffer, frames, float(loadRelaxed(d.params[index].i.value)));
        return;
    }
    if (paramKind(p) != BW_PARAM_FLOAT) {
        std::fill_n(buffer, frames, (loadRelaxed(d.params[index].b.value) & 1) ? 1.0f : 0.0f);
        return;
    }
    const ModParam& param = d.params[index].f;
    if (d.modulated[index]) {
        param.effectiveBlock(param.modulation(), buffer, frames);
        storeRelaxed(const_cast<ModParam&>(param).display, buffer[0]);
    } else {
        std::fill_n(buffer, frames, param.setValue());
    }
    // Smoothing continues from the last frame of the previous fill, which avoids a step at the
    // block border. The buffer holds the targets at first and is overwritten in place, each frame
    // being read before it is replaced.
    float y = d.sample_value[index];
    if (p.smooth & BW_PARAM_SMOOTH) {
        const float step = 1.0f - d.frame_factor;
        for (uint64_t k = 0; k < frames; ++k) {
            y = y + step * (buffer[k] - y);
            buffer[k] = y;
        }
    } else if (frames > 0) {
        y = buffer[frames - 1];
    }
    d.sample_value[index] = y;
}

// --- The saved record's "params" ----------------------------------------------------

Status readParams(json::Reader& reader, const json::FieldDesc& field, void* record) {
    // The field offset is relative to Saved, so the record pointer must be the start of a Saved.
    // The table is reset before anything is parsed, which means a value that is not an object
    // leaves no parameters behind.
    auto& saved = *reinterpret_cast<SavedParams*>(static_cast<char*>(record) + field.offset);
    saved = SavedParams{};
    auto begin = reader.peek();
    if (!begin) return std::unexpected(begin.error());
    if (begin->kind != json::TokenKind::ObjectBegin) return reader.skipValue();  // counts only as an object
    (void)reader.next();
    for (;;) {
        auto key = reader.next();
        if (!key) return std::unexpected(key.error());
        if (key->kind == json::TokenKind::ObjectEnd) return {};
        // Once the table is full, the remaining values are still consumed, so the reader ends
        // behind the object and the fields after it can be read.
        if (saved.count >= max_params) {
            if (auto s = reader.skipValue(); !s) return s;
            continue;
        }
        const size_t k = saved.count;
        size_t used = std::min(key->text.size(), name_bytes);
        // The name goes into the next free slot before its value is known to be usable. Since
        // count rises only at the end of the loop, a rejected entry is simply overwritten by the
        // next key, and the memset removes the rest of a longer name.
        std::memset(saved.names[k], 0, name_bytes);
        std::memcpy(saved.names[k], key->text.data(), used);
        auto value = reader.peek();
        if (!value) return std::unexpected(value.error());
        float number = 0;
        uint8_t kind = BW_PARAM_FLOAT;
        if (value->kind == json::TokenKind::True || value->kind == json::TokenKind::False) {
            number = value->kind == json::TokenKind::True ? 1.0f : 0.0f;
            kind = BW_PARAM_BOOL;
        } else if (value->kind == json::TokenKind::Number) {
            auto parsed = json::parseDouble(value->text);
            if (!parsed) {
                if (auto s = reader.skipValue(); !s) return s;
                continue;
            }
            // Converting a double outside the float range is undefined, so a number such as 1e300
            // is held at the largest float.
            number = float(std::clamp(*parsed, -double(std::numeric_limits<float>::max()),
                                      double(std::numeric_limits<float>::max())));
            // The spelling decides the kind: 3 is kept as an integer, 3.0 and 3e0 as floats. The
            // kind matters only when the record is written back without a live plugin;
            // onDeserialize goes by the descriptor's kind.
            if (value->text.find_first_of(".eE") == std::string_view::npos) kind = BW_PARAM_INT;
        } else {
            if (auto s = reader.skipValue(); !s) return s;
            continue;
        }
        (void)reader.next();
        saved.name_lens[k] = uint8_t(used);
        saved.values[k] = number;
        saved.kinds[k] = kind;
        ++saved.count;
    }
}

void writeParams(json::Writer& writer, const json::FieldDesc& field, const void* record) {
    const auto& saved = *reinterpret_cast<const SavedParams*>(static_cast<const char*>(record) + field.offset);
    writer.beginObject();
    const size_t count = std::min<size_t>(saved.count, max_params);
    for (size_t k = 0; k < count; ++k) {
        const std::string_view name(saved.names[k], std::min<size_t>(saved.name_lens[k], name_bytes));
        const float value = saved.values[k];
        // A file must stay readable: a name that is not UTF-8, or a value that is not a
        // number (a restore leaves its parameter at the default then), is left out.
        if (!json::isValidUtf8(name) || !std::isfinite(value)) continue;
        writer.key(name);
        if (saved.kinds[k] == BW_PARAM_BOOL) {
            writer.boolean(value >= 0.5f);
        } else if (saved.kinds[k] == BW_PARAM_INT && std::fabs(value) < 2147483648.0f) {
            writer.integer(int64_t(roundToInt(value)));
        } else {
            writer.number(value);  // as read: a whole number past an integer's range is not cut
        }
    }
    writer.endObject();
}

// The live values into a copied record, by name, in descriptor order.
void capture(const Node& node, void* record) {
    // Rebuilds the table from the live parameters, so saved entries that the plugin no longer
    // declares drop out. A placeholder has no descriptor and keeps its entries untouched.
    const Data& d = node.data<Data>();
    if (!d.descriptor) return;  // the record as it was read
    auto& saved = reinterpret_cast<Saved*>(record)->params;
    saved = SavedParams{};
    for (uint32_t i = 0; i < d.descriptor->param_count && saved.count < max_params; ++i) {
        const BwPluginParam& p = d.descriptor->params[i];
        if (!p.name) continue;
        const size_t k = saved.count++;
        // A name of 40 bytes or more fills its slot with no terminating zero, so the stored length
        // is the only valid end of a saved name.
        const size_t length = ::strnlen(p.name, name_bytes);
        std::memcpy(saved.names[k], p.name, length);
        saved.name_lens[k] = uint8_t(length);
        saved.kinds[k] = paramKind(p);
        if (saved.kinds[k] == BW_PARAM_FLOAT) saved.values[k] = loadRelaxed(d.params[i].f.value);
        else if (saved.kinds[k] == BW_PARAM_INT) saved.values[k] = float(loadRelaxed(d.params[i].i.value));
        else saved.values[k] = (loadRelaxed(d.params[i].b.value) & 1) ? 1.0f : 0.0f;
    }
}

// A custom field, because the object's keys are the plugin's own parameter names and cannot be
// listed in a fixed table.
json::FieldDesc paramsField() {
    json::FieldDesc desc;
    desc.name = "params";
    desc.kind = json::FieldKind::Custom;
    desc.offset = offsetof(Saved, params);
    desc.size = sizeof(SavedParams);
    desc.read = readParams;
    desc.write = writeParams;
    return desc;
}

const json::FieldDesc saved_fields[] = {
    JSON_STRING(Saved, plugin_id, plugin_id_len),
    JSON_FIELD(Saved, plugin_index),
    paramsField(),
};

const NodeDef plugin_def{
    .name = "Plugin",
    .description = "External plugin node",
    .flags = node_flags::Utility,
    .width = 5,
    .height = 5,
};

// Gives each parameter its default and each float parameter a modulation input. These inputs are
// numbered after the declared ones: with two declared inputs and the parameters float, int, float,
// the floats get ports 2 and 3. init lays out its extra Control inputs in the same order, and the
// two must stay in step.
void setUpParams(Data& d) {
    const BwPluginDescriptor& desc = *d.descriptor;
    uint8_t mod_input = d.declared_inputs;
    for (uint32_t i = 0; i < desc.param_count; ++i) {
        const BwPluginParam& p = desc.params[i];
        ParamSlot& slot = d.params[i];
        const size_t name_length = p.name ? ::strnlen(p.name, name_bytes) : 0;
        if (name_length) std::memcpy(d.mod_names[i], p.name, name_length);
        // At most 40 name bytes plus 4 fit the 48-byte slot, and the zeroed remainder ends the
        // string. A parameter without a name gets just the suffix.
        std::memcpy(d.mod_names[i] + name_length, " Mod", 4);
        if (paramKind(p) == BW_PARAM_FLOAT) {
            slot.f = ModParam::make(p.default_value, p.min, p.max);
            slot.f.has_mod_port = 1;
            slot.f.mod_port = mod_input++;
        } else if (paramKind(p) == BW_PARAM_INT) {
            slot.i = ModIntParam::make(roundToInt(p.default_value), roundToInt(p.min), roundToInt(p.max));
        } else {
            slot.b = ModToggle::make(p.default_value >= 0.5f);
        }
        // Smoothing starts at the default, so a new node does not glide up from zero.
        d.block_value[i] = p.default_value;
        d.sample_value[i] = p.default_value;
    }
}

Result<Node> initPlaceholder(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool,
                             const plugin_placeholder::Pending& pending) {
    // Uses the same Data type as a live node, so isPlaceholder and deinitNode can read the state
    // of either. The descriptor stays null, and only process and deinit are set: there is no
    // plugin to notify or to restore values into.
    auto state = allocateState<Data>(arena);
    if (!state) return std::unexpected(state.error());
    auto node = plugin_placeholder::makeNode(pending, id, arena, pool);
    if (!node) return node;
    (*state)->placeholder = true;
    (*state)->saved.verbatim = pending.verbatim;
    node->state = *state;
    node->process = process;
    node->deinit = deinitNode;
    return node;
}

}  // namespace

// Reads the index that prepareSavedNode or another caller stored beforehand, so that store must
// come before this call and belong to the same node.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    const uint16_t index = pending_plugin_index.load(std::memory_order_relaxed);
    if (index == missing_plugin) {
        return plugin_placeholder::withPending(NodeType::PluginNode, false, [&](const auto& pending) {
            return initPlaceholder(id, arena, pool, pending.value_or(plugin_placeholder::Pending{.type = NodeType::PluginNode}));
        });
    }
    const plugin_registry::UserPluginEntry* entry = plugin_registry::entry(index);
    if (!entry) {
        log::error("Plugin index {} not found in registry", index);
        return std::unexpected(Error::NodeNotFound);
    }
    const BwPluginDescriptor& desc = *entry->descriptor;
    size_t inputs = 0, outputs = 0, float_params = 0;
    // Any direction other than BW_PORT_INPUT counts as an output. The port loop below uses the
    // same test; if the two differed, it would run past one of the port arrays.
    for (uint32_t i = 0; i < desc.port_count; ++i) (desc.ports[i].direction == BW_PORT_INPUT ? inputs : outputs)++;
    for (uint32_t i = 0; i < desc.param_count; ++i) float_params += paramKind(desc.params[i]) == BW_PARAM_FLOAT;

    Node node;
    node.type = toIndex(NodeType::PluginNode);
    node.id = id;
    node.pool = &pool;
    auto in = allocatePorts(arena, inputs + float_params);
    if (!in) return std::unexpected(in.error());
    auto out = allocatePorts(arena, outputs);
    if (!out) return std::unexpected(out.error());
    node.inputs = *in;
    node.outputs = *out;
    size_t next_in = 0, next_out = 0;
    for (uint32_t i = 0; i < desc.port_count; ++i) {
        const BwPluginPort& p = desc.ports[i];
        const bool is_output = p.direction != BW_PORT_INPUT;
        Port& port = is_output ? node.outputs[next_out++] : node.inputs[next_in++];
        port.kind = kindByte(portKind(p.kind));
        port.is_output = is_output;
    }
    // next_in continues after the declared inputs, so the modulation ports fill exactly the
    // float_params slots that were added to the allocation.
    for (size_t i = 0; i < float_params; ++i) node.inputs[next_in++].kind = kindByte(SignalKind::Control);

    auto state = allocateState<Data>(arena);
    if (!state) return std::unexpected(state.error());
    Data& d = **state;
    // Rounds up to a multiple of 64: a data_size of 100 gives 128, and 0 gives 64, so the state
    // pointer is never null. The regions that follow go from floats to int16_t to bytes, so each
    // one starts aligned without padding.
    const size_t block_bytes = (std::max<uint64_t>(desc.data_size, 1) + 63) / 64 * 64;
    const size_t params_bytes = size_t(desc.param_count) * max_block_length * sizeof(float);
    const size_t f32_bytes = 2 * max_block_length * sizeof(float);
    const size_t total = block_bytes + params_bytes + 2 * f32_bytes + 2 * max_block_length * sizeof(uint8_t) +
                         2 * max_block_length * sizeof(int16_t);
    // The sums above may wrap for a huge data_size, but they are unsigned and not used until this
    // test has passed. The heap allocation is the last step that can fail, so no error return has
    // to free it.
    if (desc.data_size > (uint64_t(1) << 40)) return std::unexpected(Error::OutOfMemory);
    auto* heap = static_cast<char*>(allocators::general_memory_source.allocate(total, 64, true));
    if (!heap) return std::unexpected(Error::OutOfMemory);
    d.heap = heap;
    d.state_block = heap;
    d.param_buffers = reinterpret_cast<float*>(heap + block_bytes);
    char* scratch = heap + block_bytes + params_bytes;
    d.scratch_in_f32 = reinterpret_cast<float*>(scratch);
    d.scratch_out_f32 = reinterpret_cast<float*>(scratch + f32_bytes);
    d.scratch_in_i16 = reinterpret_cast<int16_t*>(scratch + 2 * f32_bytes);
    d.scratch_out_i16 = d.scratch_in_i16 + max_block_length;
    d.scratch_in_gate = reinterpret_cast<uint8_t*>(d.scratch_out_i16 + max_block_length);
    d.scratch_out_gate = d.scratch_in_gate + max_block_length;

    // The node only points at the registry's descriptor, so that descriptor must stay in place
    // until deinitNode has run.
    d.descriptor = &desc;
    d.declared_inputs = uint8_t(inputs);
    d.declared_outputs = uint8_t(outputs);
    const std::string_view plugin_id(desc.id, ::strnlen(desc.id, id_bytes));
    std::memcpy(d.saved.plugin_id, plugin_id.data(), plugin_id.size());
    d.saved.plugin_id_len = uint8_t(plugin_id.size());
    d.saved.plugin_index = index;
    d.live_index = index;
    setUpParams(d);

    node.state = &d;
    node.process = process;
    node.onPause = onPause;
    node.onPlay = onPlay;
    node.onConnectionsChanged = onConnectionsChanged;
    node.deinit = deinitNode;
    node.onDeserialize = onDeserialize;
    node.onLoad = onLoad;
    return node;
}

// Stores an index in both outcomes, so init never acts on one left by an earlier node. The id, not
// the saved index, picks the plugin, because registry positions can differ between sessions.
bool prepareSavedNode(const Saved& saved, const plugin_placeholder::Ports& ports) {
    const std::string_view id(saved.plugin_id, std::min<size_t>(saved.plugin_id_len, id_bytes));
    const auto index = plugin_registry::findById(id);
    if (!index) {
        plugin_placeholder::prepare(NodeType::PluginNode, ports, saved.verbatim, "Plugin", id);
        pending_plugin_index.store(missing_plugin, std::memory_order_relaxed);
        return false;
    }
    pending_plugin_index.store(*index, std::memory_order_relaxed);
    return true;
}

bool isPlaceholder(const Node& node) {
    return node.nodeType() == NodeType::PluginNode && node.state && node.data<Data>().placeholder;
}

// The view points into the node's own record, so it must not be used after the node is gone.
std::string_view placeholderTitle(const Node& node) {
    if (!isPlaceholder(node)) return {};
    const Saved& saved = node.data<Data>().saved;
    return std::string_view(saved.plugin_id, std::min<size_t>(saved.plugin_id_len, id_bytes));
}

// A float comes from block_value, fixed for the block, while integers and booleans are read live.
// A float set through hostSetParam is therefore seen here only after the next process has run.
float hostGetParam(BwPluginHost* host, uint32_t index) {
    const Data& d = dataOf(host);
    if (!d.descriptor || index >= d.descriptor->param_count) return 0;
    switch (paramKind(d.descriptor->params[index])) {
        case BW_PARAM_FLOAT: return d.block_value[index];
        case BW_PARAM_INT: return float(loadRelaxed(d.params[index].i.value));
        default: return (loadRelaxed(d.params[index].b.value) & 1) ? 1.0f : 0.0f;
    }
}

void hostSetParam(BwPluginHost* host, uint32_t index, float value) {
    Data& d = dataOf(host);
    // NaN has to be refused first, because std::clamp would pass it through into the stored value.
    if (!d.descriptor || index >= d.descriptor->param_count || std::isnan(value)) return;
    ParamSlot& slot = d.params[index];
    switch (paramKind(d.descriptor->params[index])) {
        case BW_PARAM_FLOAT: storeRelaxed(slot.f.value, std::clamp(value, slot.f.min, slot.f.max)); break;
        case BW_PARAM_INT:
            // std::clamp needs its upper bound not to be below the lower one. With min 10 and max
            // 5 the bound becomes 10, so the result is 10 instead of undefined behaviour.
            storeRelaxed(slot.i.value, roundToInt(std::clamp(value, float(slot.i.min), float(std::max(slot.i.min, slot.i.max)))));
            break;
        default: storeRelaxed(slot.b.value, uint8_t(std::clamp(value, 0.0f, 1.0f) >= 0.5f)); break;
    }
}

const float* hostGetParamBuffer(BwPluginHost* host, uint32_t index) {
    Data& d = dataOf(host);
    if (!d.descriptor || index >= d.descriptor->param_count) return silence_f32;
    // The buffer is filled on the first request and reused for the rest of the block, so buffers
    // that the plugin never asks for cost nothing. A parameter changed after the fill shows up in
    // the next block.
    if (!d.buffer_ready[index]) {
        fillParamBuffer(d, index);
        d.buffer_ready[index] = 1;
    }
    return d.param_buffers + size_t(index) * max_block_length;
}

float* hostGetAudioLR(BwPluginHost* host, uint32_t port, bool output) { return audioChannel(host, port, output, false); }
float* hostGetAudioRR(BwPluginHost* host, uint32_t port, bool output) { return audioChannel(host, port, output, true); }

float* hostGetControl(BwPluginHost* host, uint32_t port, bool output) {
    Node& node = nodeOf(host);
    Data& d = node.data<Data>();
    // The index also reaches the modulation inputs, which follow the declared inputs in the same
    // port array.
    if (const Port* p = findPort(node, port, output, SignalKind::Control); p && (output || p->connection_count > 0))
        return node.pool->control(p->loadBufferIndex());
    return output ? d.scratch_out_f32 : zeroed(d.scratch_in_f32);
}

uint8_t* hostGetGate(BwPluginHost* host, uint32_t port, bool output) {
    Node& node = nodeOf(host);
    Data& d = node.data<Data>();
    if (const Port* p = findPort(node, port, output, SignalKind::Gate); p && (output || p->connection_count > 0))
        return node.pool->gate(p->loadBufferIndex());
    return output ? d.scratch_out_gate : zeroed(d.scratch_in_gate);
}

int16_t* hostGetInteger(BwPluginHost* host, uint32_t port, bool output) {
    Node& node = nodeOf(host);
    Data& d = node.data<Data>();
    if (const Port* p = findPort(node, port, output, SignalKind::Integer); p && (output || p->connection_count > 0))
        return node.pool->integer(p->loadBufferIndex());
    return output ? d.scratch_out_i16 : zeroed(d.scratch_in_i16);
}

const BwPluginNoteList* hostGetNote(BwPluginHost* host, uint32_t port, bool output) {
    Node& node = nodeOf(host);
    if (output || port >= note_inputs) return &silence_note_buf;
    const Port* p = findPort(node, port, false, SignalKind::Note);
    if (!p) return &silence_note_buf;
    Data& d = node.data<Data>();
    // Each note input has its own list, so asking for one port leaves the list of another intact.
    // A list is rebuilt on each call and holds until the next call for the same port.
    BwPluginNoteList& list = d.note_lists[port];
    list.count = 0;
    if (p->connection_count == 0) return &list;
    const signals::note::NoteBuffer& notes = node.pool->note(p->loadBufferIndex());
    const size_t count = std::min<size_t>(notes.count, BW_PLUGIN_MAX_NOTES);
    for (size_t i = 0; i < count; ++i) {
        const NoteEvent& e = notes.events[i];
        // The offset is a single byte, so an event at frame 300 is reported at 255. A note-off
        // reaches the plugin as velocity 0, because the list has no separate event kind.
        list.events[i].offset = uint8_t(std::min<uint16_t>(e.frame, 255));
        list.events[i].pitch = e.pitch;
        list.events[i].velocity = e.kind == note_off ? 0 : e.velocity;
    }
    list.count = uint8_t(count);
    return &list;
}

uint16_t hostGetConnectionCount(BwPluginHost* host, uint32_t port, bool output) {
    Node& node = nodeOf(host);
    const std::span<Port> ports = output ? node.outputs : node.inputs;
    return port < ports.size() ? ports[port].connection_count : 0;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::PluginNode, plugin_def, init);
    // capture and the params functions cast the record to Saved, so the type registered here must
    // remain Saved.
    registerNodeData<Saved>(tables, NodeType::PluginNode, saved_fields, offsetof(Data, saved));
    keepRecordsVerbatim(tables, NodeType::PluginNode, offsetof(Saved, verbatim));
    tables.capture[toIndex(NodeType::PluginNode)] = capture;
}

}  // namespace graph::nodes::plugin_node
