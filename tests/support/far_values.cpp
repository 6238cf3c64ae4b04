/*
 * Finds the float settings of a live node by walking the field descriptions of its data record,
 * and scans a node's output buffers for NaN or infinity. floatSettings starts the recursive walk
 * in collect, which yields a name, byte offsets and a range per setting; farValues turns that
 * range into test values, and setFloatSetting writes one of them into a saved payload at the same
 * offsets. Offsets count from the start of the record, which is what lets a setting found on a
 * live node be applied to saved bytes.
 */
#include "support/far_values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <span>

#include <fmt/core.h>

#include "graph/core/mod_param.h"
#include "graph/core/pools.h"
#include "json/fields.h"

namespace test_support {

namespace {

void collect(std::span<const json::FieldDesc> fields, const char* record, size_t base, const std::string& prefix,
             std::vector<FloatSetting>& out) {
    for (const json::FieldDesc& field : fields) {
        const size_t count = field.kind == json::FieldKind::Array ? field.count : 1;
        // For an array the element kind picks the branch. The F32 branch tests field.kind instead,
        // so an array of plain floats matches nothing and is passed over.
        const json::FieldKind kind = field.kind == json::FieldKind::Array ? field.storage : field.kind;
        if (kind == json::FieldKind::Record) {
            for (size_t i = 0; i < count; ++i) {
                // record and base advance by the same amount: one addresses the live bytes, the
                // other is the distance from the outermost record. With offset 16 and stride 24,
                // element 2 starts at 16 + 2 * 24 = 64, so a parameter at offset 8 inside it is
                // stored as 72.
                const size_t at = field.offset + i * field.stride;
                const std::string name = prefix + std::string(field.name) + (count > 1 ? fmt::format("[{}]", i) : "");
                collect(field.fields, record + at, base + at, name + ".", out);
            }
        } else if (kind == json::FieldKind::Param && field.role == graph::param_role::float_param) {
            FloatSetting setting{prefix + std::string(field.name), {}};
            for (size_t i = 0; i < count; ++i) setting.offsets.push_back(base + field.offset + i * field.stride);
            // The range comes from the first element alone and stands for the whole array.
            const auto& first = *reinterpret_cast<const graph::ModParam*>(record + field.offset);
            setting.min = first.min;
            setting.max = first.max;
            out.push_back(std::move(setting));
        } else if (field.kind == json::FieldKind::F32) {
            FloatSetting setting{prefix + std::string(field.name), {base + field.offset}};
            setting.plain = true;
            // Both ends hold the current value merely as a filler; farValues returns before
            // reading them when plain is set.
            setting.min = setting.max = *reinterpret_cast<const float*>(record + field.offset);
            out.push_back(std::move(setting));
        }
    }
}

void noteBuffer(const graph::pools::SignalDataPool& pool, graph::SignalKind kind, uint64_t index,
                const std::string& where, std::string& first) {
    const uint64_t n = pool.blockLength();
    const auto check = [&](const float* samples, const char* side) {
        // A text already in first ends the loop at once, so the earliest finding survives later
        // calls.
        for (uint64_t f = 0; f < n && first.empty(); ++f) {
            if (!std::isfinite(samples[f])) first = fmt::format("{}{} frame {}: {}", where, side, f, samples[f]);
        }
    };
    if (kind == graph::SignalKind::Audio) {
        const graph::AudioBuffer b = pool.audio(index);
        check(b.left, " left");
        check(b.right, " right");
    } else if (kind == graph::SignalKind::Control) {
        check(pool.control(index), "");
    }
}

}  // namespace

std::vector<FloatSetting> floatSettings(const graph::Node& node) {
    std::vector<FloatSetting> found;
    const graph::NodeDataDesc& desc = graph::nodeDataDesc(node.nodeType());
    if (desc.size == 0 || !node.state) return found;
    collect({desc.fields, desc.field_count}, static_cast<const char*>(node.state) + desc.record_offset, 0, "", found);
    return found;
}

std::vector<float> farValues(const FloatSetting& setting) {
    if (setting.plain) return {1e20f, -1e20f};
    std::vector<float> values;
    // A range of 0 to 1 gives 1e20, -1e20 and 10; 0 * 10 = 0 lies inside the range and is dropped.
    // The finite test drops an end whose tenfold overflows float.
    for (const float v : {1e20f, -1e20f, setting.max * 10.0f, setting.min * 10.0f}) {
        if (std::isfinite(v) && (v < setting.min || v > setting.max) &&
            std::find(values.begin(), values.end(), v) == values.end())
            values.push_back(v);
    }
    return values;
}

void setFloatSetting(graph::NodeData& data, const FloatSetting& setting, float value) {
    for (const size_t offset : setting.offsets) {
        // A parameter's offset points at the whole ModParam, so the distance to its value member
        // is added; a plain float sits at the offset itself. The payload must already be long
        // enough, as nothing here checks it.
        const size_t at = offset + (setting.plain ? 0 : offsetof(graph::ModParam, value));
        std::memcpy(data.payload.data() + at, &value, sizeof value);
    }
}

bool farValuePending(graph::NodeType type, std::string_view setting) {
    struct Pending {
        graph::NodeType type;
        std::string_view setting;
    };
    // None left: the synthesizers hold every set value in its range where they use it.
    static constexpr std::array<Pending, 0> pending{};
    return std::any_of(pending.begin(), pending.end(),
                       [&](const Pending& p) { return p.type == type && p.setting == setting; });
}

std::string firstNonFiniteOutput(const graph::Node& node) {
    std::string first;
    if (!node.pool) return first;
    const graph::pools::SignalDataPool& pool = *node.pool;
    for (size_t p = 0; p < node.outputs.size() && first.empty(); ++p) {
        const graph::Port& port = node.outputs[p];
        if (port.buffer_index == 0) continue;
        const std::string where = fmt::format("output {}", p);
        if (auto base = graph::baseForm(port.signalKind())) {
            const graph::ListBuffer& list = pool.list(port.buffer_index);
            // Row 0 is read even when rows_in_use is 0, and the upper limits keep both indexes
            // inside the list's arrays.
            const uint8_t rows = std::clamp<uint8_t>(list.rows_in_use, 1, graph::ListBuffer::max_rows);
            for (uint8_t r = 0; r < rows; ++r) {
                for (uint8_t e = 0; e < std::min(list.element_count, graph::ListBuffer::max_elements); ++e)
                    noteBuffer(pool, *base, list.rows[r].elements[e], fmt::format("{} element {}", where, e), first);
            }
        } else {
            noteBuffer(pool, port.signalKind(), port.buffer_index, where, first);
        }
    }
    return first;
}

}  // namespace test_support
