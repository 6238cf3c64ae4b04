// A VST3 module for the tests: a factory with two audio-module classes ("Test Gain",
// an effect with stereo buses, and "Test Sine", an instrument with an event input)
// and their shared edit controller. Everything the host sends is written to the exported
// log (test_vst3_log.h). Built in variants:
//   TV_ENTRY_FALSE  ModuleEntry returns false
//   TV_NO_FACTORY   GetPluginFactory returns nothing
//   TV_NO_AUDIO     no class is an audio module
//   TV_CRASH        GetPluginFactory crashes
//   TV_HANG         GetPluginFactory never returns
//   TV_OUT_CHANNELS the channel count of the Gain's output bus (2)
//   TV_WIDE         the Gain's buses have 4 input and 6 output channels
//   TV_BUSINFO_FAIL getBusInfo fails
//   TV_PARAMS300    the controller reports 300 automatable parameters (P<k> at k / 300); the Gain
//                   has an event input
//   TV_NO_F32       32-bit float processing refused
//   TV_SETUP_FAIL   setupProcessing fails
//   TV_ACTIVE_FAIL  setActive fails
//   TV_NO_CTRL      no edit controller at all
//   TV_SINGLE       the component is its own edit controller
//   TV_NO_SIZE      the editor view reports no size
//   TV_SET_PROCESSING=<result>  what setProcessing answers (kResultOk); plugins built on
//                   the common base class answer kNotImplemented and process all the same
//   TV_XEMBED       the editor follows the XEmbed protocol strictly: its window stays
//                   unmapped until the embedder says so
// The controller's editor view is in test_vst3_editor.cpp.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivstmessage.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstprocesscontext.h"
#include "test_vst3_editor.h"
#include "test_vst3_log.h"

using namespace Steinberg;
using namespace Steinberg::Vst;

// C linkage keeps the name unmangled and default visibility keeps it exported, so it can be looked
// up by name in the loaded module.
#define TV_EXPORT extern "C" __attribute__((visibility("default")))

#ifdef TV_WIDE
// Setting both counts here makes the two fallbacks below step aside. When only the output count is
// given at build time, the input stays at 2.
#define TV_IN_CHANNELS 4
#define TV_OUT_CHANNELS 6
#endif
#ifndef TV_IN_CHANNELS
#define TV_IN_CHANNELS 2
#endif
#ifndef TV_OUT_CHANNELS
#define TV_OUT_CHANNELS 2
#endif

// How often ModuleExit ran and how many factory references are held.
extern "C" {
__attribute__((visibility("default"))) int test_vst3_exit_calls = 0;
__attribute__((visibility("default"))) int test_vst3_factory_refs = 0;
__attribute__((visibility("default"))) TvLog test_vst3_log = {};
// When set, the component's getState writes nothing.
__attribute__((visibility("default"))) int test_vst3_empty_state = 0;
// When set, the controller's getState writes this one byte.
__attribute__((visibility("default"))) int test_vst3_ctrl_state_byte = 0;
#ifndef TV_SET_PROCESSING
// The value is pasted after Steinberg:: below, so a build must give the bare name of a result
// code, such as kNotImplemented.
#define TV_SET_PROCESSING kResultOk
#endif
// What setProcessing answers.
__attribute__((visibility("default"))) int test_vst3_set_processing_answer = Steinberg::TV_SET_PROCESSING;
}

namespace {

// A row needs only the first byte of its class id, because fillId derives the other fifteen.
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
    {0xa0, "Audio Module Class", "Test Gain", "Fx"},
    {0xb0, "Audio Module Class", "Test Sine", "Instrument|Synth"},
    {0xc0, "Component Controller Class", "Test Controller", ""},
};
#endif
// Taken from the table, so the class count stays right in both variants.
constexpr int32 row_count = int32(sizeof rows / sizeof rows[0]);

// Counts upward from the first byte: 0xa0 gives a0, a1 and so on to af. The rows start 16 apart,
// so their ids share no bytes.
void fillId(uint8_t first_byte, TUID cid) {
    for (int i = 0; i < 16; ++i) cid[i] = char(first_byte + i);
}

bool isClass(FIDString cid, uint8_t first_byte) {
    TUID id;
    fillId(first_byte, id);
    // The id is 16 raw bytes passed as a char pointer, not text with a terminator, so it is
    // compared by length.
    return std::memcmp(cid, id, 16) == 0;
}

bool is(const TUID iid, const TUID want) { return FUnknownPrivate::iidEqual(iid, want); }

// --- Parameters ----------------------------------------------------------------------

#ifdef TV_PARAMS300
constexpr int32 param_count = 300;
#else
constexpr int32 param_count = 5;
#endif

// The one source of parameter data: the controller's constructor takes its starting values from
// here and getParameterInfo reports the same, so the two agree.
void paramInfo(int32 index, ParameterInfo& info) {
    std::memset(&info, 0, sizeof info);
    // The id equals the index, which lets the controller use an id directly as an index into
    // values.
    info.id = ParamID(index);
    const char* title = "Gain";
    info.flags = ParameterInfo::kCanAutomate;
    // Gain starts at 0.5 because process doubles it: 2 * 0.5 = 1 leaves the sound unchanged.
    info.defaultNormalizedValue = index == 0 ? 0.5 : 0.0;
#ifdef TV_PARAMS300
    if (index > 0) info.defaultNormalizedValue = index / 300.0;  // values an f32 does not hold exactly
    char text[16];
    std::snprintf(text, sizeof text, "P%d", int(index));
    if (index > 0) title = text;
#else
    // The flags start with automation allowed. Meter and Program add a flag to that, while Mode
    // clears it and so cannot be automated.
    switch (index) {
        case 1: title = "Meter"; info.flags |= ParameterInfo::kIsReadOnly; break;
        case 2: title = "Mode"; info.flags = 0; break;
        case 3: title = "Program"; info.flags |= ParameterInfo::kIsProgramChange; break;
        // A null title selects the UTF-16 title written out below, which a char string could not
        // express.
        case 4: title = nullptr; break;
        default: break;
    }
    // The step count is one less than the number of settings: 3 gives the normalized values 0,
    // 1/3, 2/3 and 1.
    if (index == 4) info.stepCount = 3;  // four settings, as a list parameter has them
    if (!title) {
        const char16_t drive[] = {u'D', u'r', char16_t(0xD800), u'v', u'e', 0};  // an unpaired surrogate
        std::memcpy(info.title, drive, sizeof drive);
        return;
    }
#endif
    // The title holds 128 units. Stopping at 127 keeps the last one zero from the memset, so the
    // text stays terminated.
    for (size_t i = 0; title[i] && i < 127; ++i) info.title[i] = TChar(title[i]);
}

// --- Edit controller -----------------------------------------------------------------

class Controller;
// The most recently made controller, on which test_vst3_edit_from_thread acts.
Controller* last_controller = nullptr;

class Controller : public IEditController, public IConnectionPoint {
public:
    Controller() {
        // Taken off again in release, not in the destructor. That way a component built on this
        // class also counts once, through its own release.
        ++test_vst3_log.live_objects;
        for (int32 i = 0; i < param_count; ++i) {
            ParameterInfo info;
            paramInfo(i, info);
            values[i] = info.defaultNormalizedValue;
        }
        last_controller = this;
    }
    virtual ~Controller() = default;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        // Both bases derive from FUnknown, so each answer needs a cast that picks one. FUnknown is
        // answered through IEditController, giving the same pointer each time.
        if (is(iid, FUnknown_iid) || is(iid, IEditController_iid) || is(iid, IPluginBase_iid)) {
            *obj = static_cast<IEditController*>(this);
        } else if (is(iid, IConnectionPoint_iid)) {
            *obj = static_cast<IConnectionPoint*>(this);
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        // The caller receives a reference of its own and must release it.
        addRef();
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override {
        if (--refs > 0) return refs;
        --test_vst3_log.live_objects;
        if (last_controller == this) last_controller = nullptr;
        delete this;
        return 0;
    }
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    // The component's state begins with the gain as a double, so reading the first eight bytes is
    // enough; the text behind it is left unread. A short stream keeps the old value and still
    // reports success.
    tresult PLUGIN_API setComponentState(IBStream* state) override {
        double gain = 0;
        int32 got = 0;
        if (state->read(&gain, sizeof gain, &got) == kResultOk && got == sizeof gain) values[0] = gain;
        return kResultOk;
    }
    tresult PLUGIN_API setState(IBStream* state) override {
        uint8_t byte = 0;
        int32 got = 0;
        // An empty stream leaves the log untouched, so a restored byte can be told from no restore
        // if the test chooses a distinct value.
        if (state->read(&byte, 1, &got) == kResultOk && got == 1) test_vst3_log.ctrl_state_restored = byte;
        return kResultOk;
    }
    tresult PLUGIN_API getState(IBStream* state) override {
        // Success with nothing written: zero stands for an empty controller state, so a zero byte
        // itself cannot be saved.
        if (!test_vst3_ctrl_state_byte) return kResultOk;
        uint8_t byte = uint8_t(test_vst3_ctrl_state_byte);
        return state->write(&byte, 1, nullptr);
    }
    int32 PLUGIN_API getParameterCount() override { return param_count; }
    tresult PLUGIN_API getParameterInfo(int32 index, ParameterInfo& info) override {
        if (index < 0 || index >= param_count) return kInvalidArgument;
        paramInfo(index, info);
        return kResultOk;
    }
    tresult PLUGIN_API getParamStringByValue(ParamID, ParamValue, String128) override { return kNotImplemented; }
    tresult PLUGIN_API getParamValueByString(ParamID, TChar*, ParamValue&) override { return kNotImplemented; }
    ParamValue PLUGIN_API normalizedParamToPlain(ParamID, ParamValue v) override { return v; }
    ParamValue PLUGIN_API plainParamToNormalized(ParamID, ParamValue v) override { return v; }
    // Ids are unsigned, so one comparison covers the range; an unknown id reads as 0.
    ParamValue PLUGIN_API getParamNormalized(ParamID id) override { return id < ParamID(param_count) ? values[id] : 0; }
    tresult PLUGIN_API setParamNormalized(ParamID id, ParamValue value) override {
        if (id >= ParamID(param_count)) return kInvalidArgument;
        values[id] = value;
        TvLog& log = test_vst3_log;
        // Entries have the layout of the process points, block, id, offset and value, with 0 for
        // the block and offset that do not apply here. After 1024 entries values are still set but
        // no longer logged.
        if (log.ctrl_set_count < 1024) log.ctrl_sets[log.ctrl_set_count++] = {0, id, 0, value};
        return kResultOk;
    }
    tresult PLUGIN_API setComponentHandler(IComponentHandler* h) override {
        // Only the pointer is kept, without a reference, so the host must keep the handler alive
        // while edits can be made.
        handler = h;
        return kResultOk;
    }
    IPlugView* PLUGIN_API createView(FIDString) override;
    tresult PLUGIN_API connect(IConnectionPoint* other) override {
        // Counted before the peer is checked, so a refused null peer shows in the log too.
        ++test_vst3_log.connects;
        return other ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override {
        ++test_vst3_log.disconnects;
        return kResultOk;
    }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }

    IComponentHandler* handler = nullptr;
    double values[param_count] = {};
    // A new object starts with its maker's reference. createInstance gives that one up after the
    // query has added the caller's.
    uint32 refs = 1;
};

// The requested view name is ignored: whatever the host asks for, it gets the test editor.
IPlugView* Controller::createView(FIDString) { return makeTestEditorView(); }

// --- Component and processor ---------------------------------------------------------

class Component;
// The most recently made component, from which the exported gain and blob functions read; release
// clears it when that component goes.
Component* last_component = nullptr;

#ifdef TV_SINGLE
using ComponentBase = Controller;
#else
// The component's own connection point (with TV_SINGLE it is the controller's).
class ComponentConnection : public IConnectionPoint {
public:
    // Adds to the same counter as the controller's connect, so linking component and controller in
    // both directions counts 2.
    tresult PLUGIN_API connect(IConnectionPoint* other) override {
        ++test_vst3_log.connects;
        return other ? kResultOk : kInvalidArgument;
    }
    tresult PLUGIN_API disconnect(IConnectionPoint*) override {
        ++test_vst3_log.disconnects;
        return kResultOk;
    }
    tresult PLUGIN_API notify(IMessage*) override { return kResultOk; }
};
using ComponentBase = ComponentConnection;
#endif

// Serves as both effect and instrument, with the instrument flag choosing the buses and the sound.
// Its last base depends on the variant: the whole controller for TV_SINGLE, otherwise just a
// connection point.
class Component : public IComponent, public IAudioProcessor, public ComponentBase {
public:
    explicit Component(bool instrument) : instrument(instrument) {
#ifndef TV_SINGLE
        ++test_vst3_log.live_objects;  // a controller base has counted it already
#endif
        last_component = this;
    }
    virtual ~Component() = default;
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        // FUnknown is reachable through several bases, so it is answered through IComponent, the
        // same pointer on each query.
        if (is(iid, FUnknown_iid) || is(iid, IComponent_iid) || is(iid, IPluginBase_iid)) {
            *obj = static_cast<IComponent*>(this);
        } else if (is(iid, IAudioProcessor_iid)) {
            *obj = static_cast<IAudioProcessor*>(this);
        } else if (is(iid, IConnectionPoint_iid)) {
            *obj = static_cast<IConnectionPoint*>(this);
#ifdef TV_SINGLE
        } else if (is(iid, IEditController_iid)) {
            *obj = static_cast<IEditController*>(this);
#endif
        } else {
            *obj = nullptr;
            return kNoInterface;
        }
        ++refs;
        return kResultOk;
    }
    uint32 PLUGIN_API addRef() override { return ++refs; }
    uint32 PLUGIN_API release() override {
        if (--refs > 0) return refs;
        --test_vst3_log.live_objects;
        if (last_component == this) last_component = nullptr;
        delete this;
        return 0;
    }
    tresult PLUGIN_API initialize(FUnknown*) override { return kResultOk; }
    tresult PLUGIN_API terminate() override { return kResultOk; }
    tresult PLUGIN_API getControllerClassId(TUID cid) override {
#if defined(TV_NO_CTRL) || defined(TV_SINGLE)
        (void)cid;
        // Reports that there is no separate controller class. With TV_SINGLE the host finds the
        // controller by querying this object for IEditController instead.
        return kNotImplemented;
#else
        // Must be the id that createInstance turns into a Controller.
        fillId(0xc0, cid);
        return kResultOk;
#endif
    }
    tresult PLUGIN_API setIoMode(IoMode) override { return kResultOk; }
    int32 PLUGIN_API getBusCount(MediaType type, BusDirection dir) override {
#ifdef TV_PARAMS300
        if (type == kEvent) return dir == kInput ? 1 : 0;  // both fixed inputs with the parameters
#else
        if (type == kEvent) return instrument && dir == kInput ? 1 : 0;
#endif
        // The effect has one audio input and one output, the instrument only an output.
        if (dir == kInput) return instrument ? 0 : 1;
        return 1;
    }
    tresult PLUGIN_API getBusInfo(MediaType type, BusDirection dir, int32 index, BusInfo& info) override {
#ifdef TV_BUSINFO_FAIL
        (void)type, (void)dir, (void)index, (void)info;
        return kResultFalse;
#else
        // Only bus 0 can exist, and the second test rejects even that where the count is 0, such
        // as the instrument's audio input.
        if (index != 0 || index >= getBusCount(type, dir)) return kInvalidArgument;
        std::memset(&info, 0, sizeof info);
        info.mediaType = type;
        info.direction = dir;
        // Event buses report 16 channels and the instrument's output 2. The configurable channel
        // counts affect only the effect.
        info.channelCount = type == kEvent ? 16 : instrument ? 2 : dir == kInput ? TV_IN_CHANNELS : TV_OUT_CHANNELS;
        info.busType = kMain;
        return kResultOk;
#endif
    }
    tresult PLUGIN_API getRoutingInfo(RoutingInfo&, RoutingInfo&) override { return kNotImplemented; }
    tresult PLUGIN_API activateBus(MediaType, BusDirection, int32, TBool) override { return kResultOk; }
    tresult PLUGIN_API setActive(TBool) override {
#ifdef TV_ACTIVE_FAIL
        return kResultFalse;
#else
        return kResultOk;
#endif
    }
    // Reads the layout getState writes: an 8-byte gain, a 4-byte text length, then the text
    // without a terminator, so "abc" takes 15 bytes. Everything is read into locals first, and a
    // stream that ends early changes neither gain nor blob.
    tresult PLUGIN_API setState(IBStream* state) override {
        double g = 0;
        uint32_t length = 0;
        int32 got = 0;
        if (state->read(&g, sizeof g, &got) != kResultOk || got != sizeof g) return kResultFalse;
        // At most 63 characters are accepted, which leaves a zero at the end of the 64-byte text.
        if (state->read(&length, sizeof length, &got) != kResultOk || got != sizeof length || length >= sizeof blob)
            return kResultFalse;
        char text[sizeof blob] = {};
        if (state->read(text, int32(length), &got) != kResultOk || got != int32(length)) return kResultFalse;
        gain = g;
        std::memcpy(blob, text, sizeof blob);
        // Counts complete restores only, as failed reads have returned by now.
        ++test_vst3_log.component_states_set;
        return kResultOk;
    }
    tresult PLUGIN_API getState(IBStream* state) override {
        // Success with no bytes. The component's own setState would refuse such a state, since the
        // gain comes up short.
        if (test_vst3_empty_state) return kResultOk;
        uint32_t length = uint32_t(std::strlen(blob));
        double g = gain;
        if (state->write(&g, sizeof g, nullptr) != kResultOk) return kResultFalse;
        if (state->write(&length, sizeof length, nullptr) != kResultOk) return kResultFalse;
        return state->write(blob, int32(length), nullptr);
    }

    // Accepts whatever arrangement is proposed but stores nothing: getBusArrangement goes on
    // reporting stereo, and getBusInfo keeps its built-in channel counts.
    tresult PLUGIN_API setBusArrangements(SpeakerArrangement*, int32, SpeakerArrangement*, int32) override {
        return kResultOk;
    }
    tresult PLUGIN_API getBusArrangement(BusDirection, int32, SpeakerArrangement& arr) override {
        arr = SpeakerArr::kStereo;
        return kResultOk;
    }
    tresult PLUGIN_API canProcessSampleSize(int32 size) override {
#ifdef TV_NO_F32
        (void)size;
        return kResultFalse;
#else
        // Only 32-bit float is accepted because process uses channelBuffers32 alone.
        return size == kSample32 ? kResultOk : kResultFalse;
#endif
    }
    uint32 PLUGIN_API getLatencySamples() override { return 0; }
    tresult PLUGIN_API setupProcessing(ProcessSetup& setup) override {
        // Kept for the instrument, whose pitch depends on it; until this call the rate is 48000.
        rate = setup.sampleRate;
#ifdef TV_SETUP_FAIL
        return kResultFalse;
#else
        return kResultOk;
#endif
    }
    tresult PLUGIN_API setProcessing(TBool on) override {
        // The condition picks which of the two counters goes up. The answer is read on each call,
        // so a test can change it while the plugin is loaded.
        ++(on ? test_vst3_log.processing_on : test_vst3_log.processing_off);
        return tresult(test_vst3_set_processing_answer);
    }
    tresult PLUGIN_API process(ProcessData& data) override {
        TvLog& log = test_vst3_log;
        // Blocks are numbered from 1, and the number ties each logged point to the block that
        // brought it.
        const uint32_t block = ++log.blocks;
        if (IParameterChanges* changes = data.inputParameterChanges) {
            for (int32 q = 0; q < changes->getParameterCount(); ++q) {
                IParamValueQueue* queue = changes->getParameterData(q);
                // A null queue ends this loop before its first pass, and the next queue is tried.
                for (int32 p = 0; queue && p < queue->getPointCount(); ++p) {
                    int32 offset = 0;
                    ParamValue value = 0;
                    queue->getPoint(p, offset, value);
                    // Points gather over all blocks until 4096 are stored; later ones still take
                    // effect but are not logged.
                    if (log.point_count < 4096) log.points[log.point_count++] = {block, queue->getParameterId(), offset, value};
                    // The offset is logged but not applied: the last point read sets the gain for
                    // the whole block. With 0.2 at offset 0 and 0.8 at offset 32, all samples are
                    // scaled by 1.6.
                    if (queue->getParameterId() == 0) gain = value;
                }
            }
        }
        // Unlike the points, events are kept for the latest block only.
        log.event_count = 0;
        if (IEventList* events = data.inputEvents) {
            for (int32 i = 0; i < events->getEventCount(); ++i) {
                Event e{};
                if (events->getEvent(i, e) != kResultOk) continue;
                TvEvent out{};
                out.offset = e.sampleOffset;
                if (e.type == Event::kNoteOnEvent) {
                    // The first field tells the kinds apart, 0 for note on and 1 for note off.
                    // Other event types keep the empty entry with just the offset filled in.
                    out = {0, e.noteOn.channel, e.noteOn.pitch, e.noteOn.velocity, e.sampleOffset};
                    note = e.noteOn.pitch;
                    // One voice only: a new note replaces the sounding one. The peak is half the
                    // velocity, so 0.8 plays at 0.4.
                    level = 0.5f * e.noteOn.velocity;
                } else if (e.type == Event::kNoteOffEvent) {
                    out = {1, e.noteOff.channel, e.noteOff.pitch, e.noteOff.velocity, e.sampleOffset};
                    // Only the note now sounding is stopped. After 60 and then 64 are pressed,
                    // releasing 60 leaves 64 playing.
                    if (e.noteOff.pitch == note) level = 0;
                }
                if (log.event_count < 256) log.events[log.event_count++] = out;
            }
        }
        // Without a context the log keeps the values from an earlier block.
        if (data.processContext) {
            log.project_time_samples = data.processContext->projectTimeSamples;
            log.context_state = data.processContext->state;
            log.tempo = data.processContext->tempo;
        }
        log.num_inputs = data.numInputs;
        log.num_outputs = data.numOutputs;
        log.in_channels = data.numInputs > 0 ? data.inputs[0].numChannels : 0;
        log.out_channels = data.numOutputs > 0 ? data.outputs[0].numChannels : 0;
        // Without an output bus there is nothing to render, but parameters and events have already
        // been taken in and logged.
        if (data.numOutputs < 1) return kResultOk;
        AudioBusBuffers& out = data.outputs[0];
        for (int32 c = 0; c < out.numChannels; ++c) {
            float* o = out.channelBuffers32[c];
            if (instrument) {
                // The advance per sample in cycles. Note 69 is 440 Hz, about 0.00917 at a rate of
                // 48000, and note 81 is twice that.
                const double step = 440.0 * std::pow(2.0, (note - 69) / 12.0) / rate;
                // Each channel starts from the same stored phase, so the channels are identical.
                // Saving it before the last channel would shift the ones after.
                double ph = phase;
                for (int32 i = 0; i < data.numSamples; ++i) {
                    o[i] = level * float(std::sin(2.0 * M_PI * ph));
                    ph += step;
                    // Dropping whole cycles keeps the phase between 0 and 1, so it does not lose
                    // precision as playing goes on.
                    ph -= std::floor(ph);
                }
                if (c == out.numChannels - 1) phase = ph;
                continue;
            }
            // Output channels without a matching input are silent: with 4 in and 6 out, channels 4
            // and 5 get zeros.
            const bool has_in = data.numInputs > 0 && c < data.inputs[0].numChannels;
            // The gain is loaded once per channel, so a change from another thread cannot alter it
            // halfway through that channel.
            const float scale = float(2.0 * gain.load());
            for (int32 i = 0; i < data.numSamples; ++i) o[i] = has_in ? data.inputs[0].channelBuffers32[c][i] * scale : 0.0f;
        }
        if (data.numInputs > 0) {
            // Counts non-zero samples in the input channels after the first two. The sum grows
            // from block to block, so one stray sample stays visible.
            for (int32 c = 2; c < data.inputs[0].numChannels; ++c)
                for (int32 i = 0; i < data.numSamples; ++i) log.in_extra_nonzero += data.inputs[0].channelBuffers32[c][i] != 0;
        }
        return kResultOk;
    }
    uint32 PLUGIN_API getTailSamples() override { return 0; }

    std::atomic<double> gain{0.5};  // processed on the audio thread, saved on the main thread
    char blob[64] = {};
    bool instrument = false;
    double rate = 48000;
    int note = 69;
    float level = 0;
    double phase = 0;
    // With TV_SINGLE this hides the controller's own count. The overridden addRef and release use
    // this one, whichever interface they are called through.
    uint32 refs = 1;
};

class Factory : public IPluginFactory2 {
public:
    tresult PLUGIN_API queryInterface(const TUID iid, void** obj) override {
        if (is(iid, FUnknown_iid) || is(iid, IPluginFactory_iid) || is(iid, IPluginFactory2_iid)) {
            addRef();
            *obj = this;
            return kResultOk;
        }
        *obj = nullptr;
        return kNoInterface;
    }
    // The count is the exported variable and starts at 0. The factory is a static object, so
    // dropping to 0 destroys nothing and merely shows that the references are balanced.
    uint32 PLUGIN_API addRef() override { return uint32(++test_vst3_factory_refs); }
    uint32 PLUGIN_API release() override { return uint32(--test_vst3_factory_refs); }
    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override {
        *info = {};
        std::strcpy(info->vendor, "Braidwell tests");
        return kResultOk;
    }
    int32 PLUGIN_API countClasses() override { return row_count; }
    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override {
        if (index < 0 || index >= row_count) return kInvalidArgument;
        *info = {};
        fillId(rows[index].first_byte, info->cid);
        info->cardinality = PClassInfo::kManyInstances;
        // The copies are unchecked, so texts in the table must fit the fixed arrays of the class
        // info.
        std::strcpy(info->category, rows[index].category);
        std::strcpy(info->name, rows[index].name);
        return kResultOk;
    }
    tresult PLUGIN_API createInstance(FIDString cid, FIDString iid, void** obj) override {
        *obj = nullptr;
        FUnknown* made = nullptr;
        // The id alone decides, without a look at the table of rows. The casts pick one FUnknown
        // among the several bases.
        if (isClass(cid, 0xa0) || isClass(cid, 0xb0)) made = static_cast<IComponent*>(new Component(isClass(cid, 0xb0)));
        else if (isClass(cid, 0xc0)) made = static_cast<IEditController*>(new Controller);
        if (!made) return kNoInterface;
        const tresult r = made->queryInterface(iid, obj);
        // Drops the maker's reference. After a successful query the count goes from 2 to 1 and the
        // caller owns the object; after a refused one it reaches 0 and the object is deleted.
        made->release();
        return r;
    }
    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override {
        if (index < 0 || index >= row_count) return kInvalidArgument;
        *info = {};
        fillId(rows[index].first_byte, info->cid);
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
    // Sleeps instead of spinning, and the loop resumes the wait when a handled signal ends pause.
    for (;;) pause();
#endif
#ifdef TV_NO_FACTORY
    return nullptr;
#else
    // The returned pointer carries a reference that the host must release.
    factory.addRef();
    return &factory;
#endif
}

// The latest component's gain and text blob (saved in its state).
TV_EXPORT double test_vst3_gain() { return last_component ? last_component->gain.load() : -1; }
// Points into the component itself, so it is valid only while that component lives.
TV_EXPORT const char* test_vst3_blob() { return last_component ? last_component->blob : ""; }
TV_EXPORT void test_vst3_set_blob(const char* text) {
    if (!last_component) return;
    // Copies at most 63 characters and zeroes the rest of that span. The last byte is not written
    // and remains the terminator.
    std::strncpy(last_component->blob, text, sizeof last_component->blob - 1);
}

// The latest controller's editor moves parameter `id` to `value` from a thread of the
// plugin's own, then asks for its parameter values to be read again.
TV_EXPORT void test_vst3_edit_from_thread(uint32_t id, double value) {
    Controller* c = last_controller;
    // Without a handler there is nobody to report the edit to, and the id must lie within values.
    if (!c || !c->handler || id >= uint32_t(param_count)) return;
    std::thread editor([c, id, value] {
        // Stored before the host is told, so a host that reads the parameter back during the calls
        // gets the new value.
        c->values[id] = value;
        c->handler->beginEdit(id);
        c->handler->performEdit(id, value);
        c->handler->endEdit(id);
        // 4 is the flag for changed parameter values. It goes out after the edit has ended.
        c->handler->restartComponent(4);
    });
    // The caller waits here until the calls are done, so the host's handler must not in turn wait
    // for the calling thread.
    editor.join();
}
