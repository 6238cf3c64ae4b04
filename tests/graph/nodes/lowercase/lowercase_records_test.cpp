// The saved records of the ambient processors and modulators: their keys in order as
// written, values outside their ranges kept through a save and load (and the nodes
// running on them), and Randomise drawing every knob anew (integer knobs inside their
// range) while leaving switches and option fields alone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "graph/core/node.h"
#include "graph/saved/randomize.h"
#include "graph/saved/node_data.h"
#include "json/fields.h"
#include "support/audio_node_harness.h"
#include "support/node_bench.h"

namespace graph::nodes::lowercase {
namespace {

using test_support::NodeBench;

// One row per node type, read by both tests that loop over `records`, so a new row enters its type
// in the save and load test and in the Randomise test at once. Both strings are compared with the
// saved text character for character: key order, spacing and the spelling of each number all
// count.
struct Record {
    NodeType type;
    // A knob set to 0.6f is written as 0.6000000238418579, the double nearest to that float, while
    // 0.5 and 0.25 are exact in binary and stay short. A changed default has to be entered here in
    // that long form.
    const char* defaults;  // the record as a fresh node writes it (floats as their doubles)
    // The numbers are whole or exact binary fractions such as 0.5 and 0.25, because the text must
    // come back unchanged. A 0.3 here would be saved as 0.30000001192092896 and fail the
    // comparison although nothing was lost. Some entries stay inside their range, so a load has to
    // bring in both sorts side by side.
    const char* outside;   // a record with values beyond the knobs' ranges
};

// Neighbouring raw strings are joined by the compiler with nothing between them, and some are cut
// in the middle of a number or a key: Cricket Field's `night` is 0.150000005960 followed by 46448.
// Splitting a row elsewhere is harmless as long as no character is added or dropped at the seam.
constexpr Record records[] = {
    {NodeType::LowPassGate,
     R"({"LowPassGate":{"offset":0,"decay":0.6000000238418579,"strike":0.8999999761581421,)"
     R"("resonance":0.20000000298023224,"mode":1}})",
     R"({"LowPassGate":{"offset":-3,"decay":60,"strike":0.5,"resonance":2,"mode":7}})"},
    {NodeType::PhaseLFO,
     R"({"PhaseLFO":{"rate":0.07999999821186066,"spread":0.20000000298023224,"detune":0.15000000596046448,)"
     R"("depth":0.25,"shape":0,"polarity":0}})",
     R"({"PhaseLFO":{"rate":500,"spread":-1,"detune":0.5,"depth":9,"shape":12,"polarity":3}})"},
    {NodeType::Compander, R"({"Compander":{"lift":12,"thresh":-40,"ceiling":-12,"speed":0.5,"output":0,"mix":1}})",
     R"({"Compander":{"lift":100,"thresh":-90,"ceiling":6,"speed":2,"output":-40,"mix":3}})"},
    {NodeType::OrganicDelay,
     R"({"OrganicDelay":{"time":0.8999999761581421,"feedback":0.550000011920929,"drift":0.4000000059604645,)"
     R"("tone":0.5,"cross":0.30000001192092896,"mix":0.4000000059604645}})",
     R"({"OrganicDelay":{"time":90,"feedback":4,"drift":-2,"tone":7,"cross":-1,"mix":2}})"},
    {NodeType::TapeNagra,
     R"({"TapeNagra":{"speed":1,"wow":0.25,"flutter":0.20000000298023224,"drive":0.30000001192092896,"eq":0,)"
     R"("motor":0.10000000149011612,"hiss":0.15000000596046448,"mix":1}})",
     R"({"TapeNagra":{"speed":40,"wow":3,"flutter":-5,"drive":9,"eq":2,"motor":8,"hiss":4,"mix":-1}})"},
    {NodeType::Cybernet,
     R"({"Cybernet":{"gain":0.550000011920929,"coupling":0.5,"regulate":0.3499999940395355,)"
     R"("chaos":0.4000000059604645,"pitch":300,"size":0.4000000059604645,"input":0.5,"level":0.5}})",
     R"({"Cybernet":{"gain":9,"coupling":-1,"regulate":12,"chaos":5,"pitch":100000,"size":3,"input":-4,"level":2}})"},
    {NodeType::TapeRewind,
     R"({"TapeRewind":{"max_speed":8,"inertia":0.6000000238418579,"contact":0.3499999940395355,)"
     R"("motor":0.30000001192092896,"mix":1,"live":false,"rewind":false}})",
     R"({"TapeRewind":{"max_speed":90,"inertia":-1,"contact":4,"motor":-2,"mix":3,"live":true,"rewind":true}})"},
    {NodeType::PhaseGarden,
     R"({"PhaseGarden":{"base":0.5,"step":0.10000000149011612,"length":2,"pan_rate":0.07000000029802322,)"
     R"("width":0.8999999761581421,"mix":0.699999988079071,"voices":10,"pan_mode":1,"stretch":false,)"
     R"("freeze":false,"grain":0.11999999731779099,"level":0.6000000238418579}})",
     R"({"PhaseGarden":{"base":9,"step":-3,"length":100,"pan_rate":50,"width":-1,"mix":2,"voices":50,)"
     R"("pan_mode":7,"stretch":true,"freeze":true,"grain":9,"level":4}})"},
    {NodeType::Schall,
     R"({"Schall":{"size":25,"density":40,"figure":0.6000000238418579,"pitch":0,"scatter":0.30000001192092896,)"
     R"("mix":1,"source":0,"spread":0.699999988079071,"freeze":false,"level":0.6000000238418579}})",
     R"({"Schall":{"size":900,"density":5000,"figure":-1,"pitch":200,"scatter":3,"mix":-1,"source":9,)"
     R"("spread":-4,"freeze":true,"level":2}})"},
    {NodeType::VinylSurface,
     R"({"VinylSurface":{"pops":0.3499999940395355,"dust":0.4000000059604645,)"
     R"("crackle":0.30000001192092896,"mid":0.15000000596046448,"hiss":0.20000000298023224,)"
     R"("rumble":0.30000001192092896,"level":0.5,"rpm":0}})",
     R"({"VinylSurface":{"pops":3,"dust":-1,"crackle":9,"mid":-2,"hiss":5,"rumble":4,"level":2,"rpm":9}})"},
    {NodeType::NoiseDesigner,
     R"({"NoiseDesigner":{"drive":0.5,"rate":800,"levels":0.4000000059604645,"bits":0.5,"clip":0.5,)"
     R"("step":0.30000001192092896,"round":0,"crush":0,"tone":0.699999988079071,"level":0.5}})",
     R"({"NoiseDesigner":{"drive":4,"rate":100000,"levels":-3,"bits":7,"clip":2,"step":-1,"round":5,"crush":3,)"
     R"("tone":-2,"level":4}})"},
    {NodeType::Birdy,
     R"({"Birdy":{"freq":2500,"density":0.3499999940395355,"chaos":0.6000000238418579,"level":0.5}})",
     R"({"Birdy":{"freq":100000,"density":9,"chaos":-4,"level":3}})"},
    {NodeType::RainyDay,
     R"({"RainyDay":{"density":6,"size":0.4000000059604645,"bright":0.5,"spread":0.800000011920929,)"
     R"("wind":0.10000000149011612,"level":0.5,"material":0}})",
     R"({"RainyDay":{"density":5000,"size":-2,"bright":4,"spread":-3,"wind":6,"level":2,"material":-3}})"},
    {NodeType::HarmonicShimmer,
     R"({"HarmonicShimmer":{"freq":55,"density":0.5,"shimmer":0.4000000059604645,"decay":6,"level":0.5,"series":0}})",
     R"({"HarmonicShimmer":{"freq":5000,"density":-2,"shimmer":3,"decay":900,"level":4,"series":9}})"},
    {NodeType::SleepPad,
     R"({"SleepPad":{"warmth":0.3499999940395355,"motion":0.5,"detune":0.3499999940395355,"sub":0.5,)"
     R"("air":0.15000000596046448,"level":0.5,"root":9,"octave":-1,"chord":0}})",
     R"({"SleepPad":{"warmth":7,"motion":-1,"detune":3,"sub":-2,"air":9,"level":5,"root":40,"octave":-9,"chord":12}})"},
    {NodeType::FormsOfPaper,
     R"({"FormsOfPaper":{"activity":0.4000000059604645,"size":0.5,"body":0.4000000059604645,)"
     R"("tone":0.6000000238418579,"level":0.5,"gesture":0,"material":0}})",
     R"({"FormsOfPaper":{"activity":4,"size":-3,"body":9,"tone":-1,"level":8,"gesture":9,"material":7}})"},
    {NodeType::Tavrin,
     R"({"Tavrin":{"density":0.4000000059604645,"chaos":0.30000001192092896,"bright":0.3499999940395355,)"
     R"("pad":0.6000000238418579,"reverb":0.6000000238418579,"level":0.5,"voices":3,"transpose":0,"tempo":72,)"
     R"("enigma":false}})",
     R"({"Tavrin":{"density":5,"chaos":-2,"bright":9,"pad":-1,"reverb":4,"level":3,"voices":12,"transpose":5000,)"
     R"("tempo":-20,"enigma":true}})"},
    {NodeType::Whisper,
     R"({"Whisper":{"talk":0.6000000238418579,"breath":0.5,"sibilance":0.5,"clicks":0.4000000059604645,)"
     R"("close":0.5,"level":0.6000000238418579}})",
     R"({"Whisper":{"talk":7,"breath":-3,"sibilance":4,"clicks":-1,"close":9,"level":2}})"},
    {NodeType::CricketField,
     R"({"CricketField":{"density":0.5,"temp":22,"sync":0.20000000298023224,"pitch":0,"night":0.150000005960)"
     R"(46448,"level":0.5,"listen_x":0.5,"listen_y":0.699999988079071,"seed":0,"pos_x":[-1,-1,-1,-1,-1,-1,-1)"
     R"(,-1,-1,-1,-1,-1],"pos_y":[-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1]}})",
     R"({"CricketField":{"density":4,"temp":90,"sync":-2,"pitch":5,"night":3,"level":2,"listen_x":-4,"listen)"
     R"(_y":9,"seed":7,"pos_x":[5,-1,0.25,0,1,2,-3,0.5,0.5,0.5,0.5,0.5],"pos_y":[0.5,0.5,-1,9,0.5,0.5,0.5,0.)"
     R"(5,0.5,0.5,0.5,-7]}})"},
    {NodeType::Insight,
     R"({"Insight":{"values":[0.20000000298023224,0.5,0.3499999940395355,0.800000011920929,0.100000001490116)"
     R"(12,0.6000000238418579,0.44999998807907104,0.8999999761581421,0.30000001192092896,0.550000011920929,0)"
     R"(.15000000596046448,0.699999988079071,0.4000000059604645,0.6499999761581421,0.25,0.8500000238418579],)"
     R"("probs":[1,0.4000000059604645,0.699999988079071,0.30000001192092896,0.8999999761581421,0.20000000298)"
     R"(023224,0.6000000238418579,0.5,1,0.30000001192092896,0.5,0.4000000059604645,0.800000011920929,0.20000)"
     R"(000298023224,0.6000000238418579,0.3499999940395355],"density":0.800000011920929,"jitter":0.100000001)"
     R"(49011612,"mutate":0.10000000149011612,"gate_len":0.5,"rate":4,"randomize":false,"steps":16,"mode":0,)"
     R"("scale":0,"root":48}})",
     R"({"Insight":{"values":[2,-1,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,9],"probs":[2,-1,0.5,)"
     R"(0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,0.5,4],"density":3,"jitter":-2,"mutate":5,"gate_len":-1,)"
     R"("rate":900,"randomize":true,"steps":40,"mode":9,"scale":-4,"root":500}})"},
};

// The order of the steps matters: the fresh record is read before anything is loaded, and the
// loaded record is saved again before the node processes a block. The second comparison therefore
// judges the load and save alone, and only afterwards do the values meet the audio code.
TEST(LowercaseRecords, FreshNodesWriteTheirKeysInOrderAndValuesOutsideTheRangesSurviveALoad) {
    for (const Record& r : records) {
        SCOPED_TRACE(r.defaults);
        // Each record gets a bench of its own, so a node that has run on extreme values leaves
        // nothing behind for the next type.
        NodeBench bench;
        Node node = bench.make(r.type);
        EXPECT_EQ(test_support::savedJson(node), r.defaults);
        // An ASSERT, since after a refused load the next comparison and the run would say nothing
        // about the outside values.
        ASSERT_TRUE(test_support::restoreJson(node, r.outside).has_value());
        // A clamp anywhere on the way in or out shows up here: the Low Pass Gate's `decay` of 60
        // has to return as 60 and not as the top of its knob.
        EXPECT_EQ(test_support::savedJson(node), r.outside);
        // And the node runs on them, every output finite.
        for (uint8_t i = 0; i < node.inputs.size(); ++i) bench.cable(node, i);
        // The buffers are read after this loop, so the check below sees the block left by the
        // fiftieth call, when the outside values have had time to work on the node's state.
        for (int b = 0; b < 50; ++b) node.process(node);
        for (uint8_t o = 0; o < node.outputs.size(); ++o) {
            // Audio and control outputs live in different buffers of the pool, and the output's
            // signal kind decides which one its index refers to. For audio the left channel is the
            // one examined.
            const float* v = node.outputs[o].signalKind() == SignalKind::Audio
                                 ? bench.pool().audio(node.outputs[o].buffer_index).left
                                 : bench.pool().control(node.outputs[o].buffer_index);
            // The output number is cast to int for the message because a uint8_t would be printed
            // as a character.
            for (uint64_t f = 0; f < NodeBench::block; ++f) ASSERT_TRUE(std::isfinite(v[f])) << int(o);
        }
    }
}

// The family's tables of floats (crickets' places, Tectonic's partials, the sequencer's
// values and odds): a stored "nan", "inf" or "-inf" in one element leaves the node's own
// value there, the other elements come in as saved, the record saves back without it,
// and the node sounds on. One NaN place used to pin Cricket Field's outputs at -1.
TEST(LowercaseRecords, ANonFiniteElementOfAStoredTableKeepsTheNodesValueThere) {
    // Every case loads a partial record on a fresh node and then looks for a piece of text in what
    // the node saves. Keys that the stored record leaves out play no part in the comparison.
    struct Case {
        NodeType type;
        const char* stored;
        // A fragment without the outer braces, since it is searched for inside the whole saved
        // record. Where it covers two tables, they must be neighbours in the node's key order.
        const char* saved_back;  // the table as the node writes it afterwards
    };
    // The elements around the bad one mostly differ from the node's own values, so the result
    // tells a load from a skipped table. Insight starts with 0.5 as its second value and
    // 0.3499999940395355 as its last odds: after the load those two remain, while the rest of the
    // tables read 1 and 0 as stored.
    const Case cases[] = {
        {NodeType::CricketField,
         R"({"CricketField":{"pos_x":[0.25,"nan",-1,-1,-1,-1,-1,-1,-1,-1,-1,0.75],)"
         R"("pos_y":[0.5,0.5,-1,-1,-1,-1,-1,-1,-1,-1,-1,0.5]}})",
         R"("pos_x":[0.25,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,0.75],"pos_y":[0.5,0.5,-1,-1,-1,-1,-1,-1,-1,-1,-1,0.5])"},
        {NodeType::CricketField, R"({"CricketField":{"pos_y":[-1,-1,-1,-1,-1,-1,-1,"inf",-1,-1,-1,-1]}})",
         R"("pos_y":[-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1])"},
        {NodeType::Tectonic, R"({"Tectonic":{"harmonics":[0,0,"nan",0,0,0,0,0,0,0,0,0,0,0,0,0]}})",
         R"("harmonics":[0,0,0.44999998807907104,0,0,0,0,0,0,0,0,0,0,0,0,0])"},
        {NodeType::Insight,
         R"({"Insight":{"values":[1,"nan",1,1,1,1,1,1,1,1,1,1,1,1,1,1],)"
         R"("probs":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,"-inf"]}})",
         R"("values":[1,0.5,1,1,1,1,1,1,1,1,1,1,1,1,1,1],"probs":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0.3499999940395355])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        NodeBench bench(NodeBench::rate, 132u);
        Node node = bench.make(c.type);
        // The load as a whole has to succeed: one element that is not finite is passed over and
        // doesn't turn the record away.
        ASSERT_TRUE(test_support::restoreJson(node, c.stored).has_value());
        // The saved record is repeated as the message, because a failed search would otherwise
        // report only a position and not what was written.
        EXPECT_NE(test_support::savedJson(node).find(c.saved_back), std::string::npos) << test_support::savedJson(node);
        // The cases of the other types end with the check of their saved text; the long run is for
        // Cricket Field alone.
        if (c.type != NodeType::CricketField) continue;
        // 30 s: the field has placed its crickets and sung; the output is not stuck.
        const std::vector<float> left = bench.run(node, int(30 * NodeBench::rate / NodeBench::block));
        // Counts the frames at or below -0.999 in the last five seconds, 220,500 of them at 44,100
        // Hz. The comparison yields 0 or 1, which is added straight to the count.
        size_t pinned = 0;
        for (size_t f = left.size() - size_t(5 * NodeBench::rate); f < left.size(); ++f) pinned += left[f] <= -0.999f;
        // Fewer than one second's worth of such frames may occur, a fifth of the stretch. Short
        // peaks down to full scale pass, while an output held at -1 would count all 220,500.
        EXPECT_LT(pinned, size_t(NodeBench::rate)) << "output held at full scale";
    }
}

// Walks the type's own field table instead of naming knobs, so a field added to a node is checked
// without a change here. The kind and role of a field decide how its bytes are read and what is
// expected of it.
TEST(LowercaseRecords, RandomiseDrawsEveryKnobAndLeavesOptionsAlone) {
    for (const Record& r : records) {
        SCOPED_TRACE(r.defaults);
        NodeBench bench;
        Node node = bench.make(r.type);
        // Stops early for a type without a randomizer, whose untouched knobs would otherwise fail
        // one by one further down.
        ASSERT_TRUE(hasRandomizer(r.type));
        const auto fields = nodeDataFields(r.type);
        // The record sits inside the node's state at `record_offset`, and the offsets in the field
        // table count from the start of the record, not of the state. The char pointer makes the
        // additions below count in bytes.
        char* record = static_cast<char*>(node.state) + nodeDataDesc(r.type).record_offset;
        RandomizePrng prng;
        // A fixed seed, set again for each record, makes the draws the same on each run and
        // independent of the order of the rows.
        prng.seed(3);
        randomizeParameters(node, prng);
        for (const json::FieldDesc& field : fields) {
            SCOPED_TRACE(std::string(field.name));
            if (field.kind == json::FieldKind::Param && field.role == param_role::float_param) {
                const ModParam& p = *reinterpret_cast<const ModParam*>(record + field.offset);
                // Holds only as long as no draw lands exactly on the default. The fixed seed keeps
                // that outcome steady, but a new seed, range or field order changes the draws.
                EXPECT_NE(p.value, p.default_value);
                EXPECT_GE(p.value, p.min);
                EXPECT_LE(p.value, p.max);
            } else if (field.kind == json::FieldKind::Param && field.role == param_role::int_param) {
                // No comparison with the default here: an integer knob may have few values, and
                // drawing the default again is a fair result.
                const ModIntParam& p = *reinterpret_cast<const ModIntParam*>(record + field.offset);
                EXPECT_GE(p.value, p.min);
                EXPECT_LE(p.value, p.max);
            } else if (field.kind == json::FieldKind::Param) {
                // Every parameter that is neither a float nor an integer knob is read as a toggle,
                // so a further role needs a branch of its own before this one.
                const ModToggle& p = *reinterpret_cast<const ModToggle*>(record + field.offset);
                EXPECT_EQ(p.value, p.default_value);
            } else {
                // The expected bytes come from the type's defaults record at the same offset, so
                // options need no list here. Four bytes are compared whatever the field's size,
                // and a narrower field takes its neighbours into the comparison.
                EXPECT_EQ(std::memcmp(record + field.offset,
                                      static_cast<const char*>(nodeDataDesc(r.type).defaults) + field.offset, 4),
                          0);
            }
        }
    }
}

}  // namespace
}  // namespace graph::nodes::lowercase
