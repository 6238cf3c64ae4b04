// Every synthesizer's saved record with one value at a time far out of its range (as a
// hand-edited or damaged project may hold it): the record keeps the value as saved, and
// the instrument still plays a chord finite and bounded.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "graph/core/engine_globals.h"
#include "graph/registry/node_registry.h"
#include "graph/registry/node_tables.h"
#include "graph/signals/note.h"
#include "json/fields.h"
#include "support/audio_node_harness.h"
#include "graph/nodes/oscillators/synth_rig.h"

namespace {

using graph::NodeType;

// For each synthesizer listed here, the test walks the type's field table and, for each numeric
// parameter, loads a record holding one far value into a new rig and plays a chord. A parameter
// added to a field table is covered without a change here, while a new synthesizer has to be added
// to this list. playChord gathers the result over both channels, and the test judges it once per
// value.
constexpr NodeType synths[] = {NodeType::PolySynth,    NodeType::CS80,          NodeType::FMSynth,
                               NodeType::ModalSynth,   NodeType::ElectricPiano, NodeType::ModalDesigner};

// JSON texts of far values: floats take the non-finite strings too.
const std::vector<std::string> float_values = {"2147483647", "-1e30", "\"nan\""};
const std::vector<std::string> integer_values = {"2147483647", "-2147483648"};

struct Played {
    bool finite = true;
    float peak = 0;
};

Played playChord(test_support::SynthRig& rig) {
    Played p;
    for (int b = 0; b < 12; ++b) {
        // The notes start in block 0 and end in block 8, so the last four blocks cover the release
        // stage too.
        if (b == 0)
            for (uint8_t pitch : {24, 60, 96, 127}) rig.note(graph::note_on, pitch);
        if (b == 8)
            for (uint8_t pitch : {24, 60, 96, 127}) rig.note(graph::note_off, pitch);
        rig.blocks();
        const graph::AudioBuffer out = rig.out();
        for (uint64_t i = 0; i < graph::blockLength(); ++i) {
            for (float x : {out.left[i], out.right[i]}) {
                p.finite = p.finite && std::isfinite(x);
                // A NaN compares false and leaves the peak as it was, so the bound alone would
                // miss it; `finite` catches that case.
                p.peak = std::max(p.peak, std::abs(x));
            }
        }
    }
    return p;
}

TEST(SynthRecords, AStoredValueFarOutOfItsRangePlaysFiniteAndBounded) {
    graph::engine_sample_rate.store(44100.0f);
    for (const NodeType type : synths) {
        const graph::NodeDataDesc& desc = graph::nodeTables().data[graph::toIndex(type)];
        const std::string tag(graph::nodeTypeTagName(type));
        // With an empty table the loop below would check nothing and the test would still pass.
        ASSERT_GT(desc.field_count, 0u) << tag;
        for (size_t f = 0; f < desc.field_count; ++f) {
            const json::FieldDesc& field = desc.fields[f];
            // Only parameters are tried, and not switches, which have no far values.
            if (field.kind != json::FieldKind::Param || field.value_kind == json::FieldKind::Bool) continue;
            const bool is_float = field.value_kind == json::FieldKind::F32;
            for (const std::string& value : is_float ? float_values : integer_values) {
                const std::string text = "{\"" + tag + "\":{\"" + std::string(field.name) + "\":" + value + "}}";
                SCOPED_TRACE(text);
                // A new rig per value keeps one bad setting or its ringing from reaching the next
                // case.
                test_support::SynthRig rig(graph::nodeTables().init[graph::toIndex(type)]);
                ASSERT_TRUE(test_support::restoreJson(rig.node, text).has_value());
                // The hook is optional, and it runs after the values are in and before the first
                // block, so state derived from them is ready.
                if (rig.node.onDeserialize) rig.node.onDeserialize(rig.node);
                const Played p = playChord(rig);
                EXPECT_TRUE(p.finite);
                EXPECT_LT(p.peak, 16.0f);
            }
        }
    }
}

}  // namespace
