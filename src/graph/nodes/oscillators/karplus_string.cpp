/*
 * Simulates plucked strings, one for the mono node and one per pitch element for the poly node.
 * Both nodes gather a frame's pitch, trigger and parameters and pass them to runString, which
 * makes an excitation, subtracts a delayed copy of it to place the pick, and feeds the result into
 * a delay line that recirculates through a lowpass and a decay gain. The string's state lives in a
 * StringVoice and carries over from block to block. The hooks for dropping and restoring a sample
 * load it by path through the sample slot, and process takes it from there once per block.
 */
#include "graph/nodes/oscillators/karplus_string.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/services/message_log.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/filters/lowpass.h"
#include "graph/nodes/oscillators/osc_common.h"
#include "graph/nodes/random/shared_rng.h"

namespace graph::nodes::oscillators::karplus_string {

namespace {

// process reads these by the constants input_freq, input_trig and output_out, so the order is
// fixed; the parameters' modulation inputs start at first_mod_input.
constexpr PortDef mono_ports[] = {
    inputPort("Freq", 1.0f, SignalKind::Control),
    inputPort("Trig", 2.0f, SignalKind::Gate),
    outputPort("Out", 1.0f, SignalKind::Audio),
};

constexpr PortDef poly_ports[] = {
    inputPort("Pitch", 1.0f, SignalKind::ControlList),
    inputPort("Trig", 2.0f, SignalKind::GateList),
    outputPort("Out", 1.0f, SignalKind::AudioList),
};

// The mono and poly tables differ only in `mod_kind`: one control signal for the node, or a list
// with an element per voice.
constexpr ParamDef knob(std::string_view key, std::string_view label, SignalKind mod_kind) {
    return ParamDef{.key = key, .kind = ParamDefKind::Knob, .label = label,
                    .mod_input = ModInputDef{side_left, kindByte(mod_kind)}};
}

// Rows here and in poly_params must stay in the order of `parameters`, whose entry p is bound to
// input first_mod_input + p.
constexpr ParamDef mono_params[] = {
    knob("decay", "Decay", SignalKind::Control),       knob("brightness", "Bright", SignalKind::Control),
    knob("position", "Pos", SignalKind::Control),      knob("level", "Level", SignalKind::Control),
    knob("duration", "Dur", SignalKind::Control),      knob("tune", "Tune", SignalKind::Control),
};
constexpr ParamDef poly_params[] = {
    knob("decay", "Decay", SignalKind::ControlList),   knob("brightness", "Bright", SignalKind::ControlList),
    knob("position", "Pos", SignalKind::ControlList),  knob("level", "Level", SignalKind::ControlList),
    knob("duration", "Dur", SignalKind::ControlList),  knob("tune", "Tune", SignalKind::ControlList),
};

// One table serves both node types, since both keep the same Data. Text lengths are held to their
// buffers afterwards in onDeserialize, and the region ends are held to 0 to 1 where runString uses
// them.
constexpr json::FieldDesc data_fields[] = {
    JSON_TEXT(Data, sample_path, sample_path_len),
    JSON_TEXT(Data, display_name, display_name_len),
    JSON_ENUM(Data, impulse_type, impulse_type_options),
    NODE_PARAM(Data, decay),
    NODE_PARAM(Data, brightness),
    NODE_PARAM(Data, position),
    NODE_PARAM(Data, level),
    NODE_PARAM(Data, duration),
    NODE_PARAM(Data, tune),
    JSON_FIELD(Data, region_start).finite(),
    JSON_FIELD(Data, region_end).finite(),
};

constexpr NodeDef mono_definition{
    .name = "Karplus String",
    .description = "Karplus-Strong plucked-string oscillator with noise, click, sine, or sample excitation",
    .flags = node_flags::Audio | node_flags::Oscillator | node_flags::Sampler,
    .ports = mono_ports,
    .params = mono_params,
    .width = 12,
    .height = 7.5f,
};

constexpr NodeDef poly_definition{
    .name = "Karplus String Poly",
    .description = "Polyphonic Karplus-Strong plucked string \u2014 one string per list channel",
    .flags = node_flags::Audio | node_flags::List | node_flags::Oscillator | node_flags::Sampler | node_flags::Poly,
    .ports = poly_ports,
    .params = poly_params,
    .width = 12,
    .height = 7.5f,
};

// Added to the offset of `shared` within each state at registration, which gives the record's
// distance from the start of the state.
constexpr size_t shared_data_offset = offsetof(Shared, data);

// The order carries meaning: bindParameters derives the input number from the index, and
// Poly::process reads values[0] as decay through values[5] as tune.
ModParam Data::*const parameters[] = {&Data::decay, &Data::brightness, &Data::position,
                                      &Data::level, &Data::duration,   &Data::tune};

// Lets the hooks serve both node types without knowing which one they have. The cast needs
// `shared` to be the first member of both MonoState and PolyState.
Shared& sharedOf(Node& node) { return *static_cast<Shared*>(node.state); }

void bindParameters(Data& data) {
    for (size_t p = 0; p < std::size(parameters); ++p) bindModInput(data.*parameters[p], first_mod_input + p);
}

// Points the display at the record; everything else of it starts empty.
void resetBinding(Shared& shared) {
    // The markers, name and length are pointers into `shared` itself, so it must not be copied or
    // moved afterwards. The reset also drops the drag path and the peaks, so callers set those
    // after it.
    shared.waveform_binding = assets::WaveformView{};
    shared.waveform_binding.markers[0] = &shared.data.region_start;
    shared.waveform_binding.markers[1] = &shared.data.region_end;
    shared.waveform_binding.name = shared.data.display_name;
    shared.waveform_binding.name_len = &shared.data.display_name_len;
}

// Longer names are cut to max_name_length bytes. The whole array is cleared first so that no tail
// of a longer, earlier name stays in the record.
void setDisplayName(Data& data, std::string_view name) {
    const size_t n = std::min(name.size(), max_name_length);
    std::memset(data.display_name, 0, sizeof data.display_name);
    std::memcpy(data.display_name, name.data(), n);
    data.display_name_len = n;
}

// A path longer than the view's array is cut here, whereas the path in the record is refused when
// too long.
void setDragPath(assets::WaveformView& view, std::string_view path) {
    const size_t n = std::min(path.size(), sizeof view.drag_path);
    std::memset(view.drag_path, 0, sizeof view.drag_path);
    std::memcpy(view.drag_path, path.data(), n);
    view.drag_path_len = n;
}

// The second value is the buffer's full length, the fourth that length capped at line_samples, for
// a buffer longer than was asked for. The voice does not own the memory; the node's deinit returns
// it to the pool.
void initVoice(StringVoice& voice, LongBuffer loop, LongBuffer pick) {
    voice = StringVoice{};
    voice.loop_line = {loop.samples, loop.length, 0, std::min<uint64_t>(loop.length, line_samples)};
    voice.pick_line = {pick.samples, pick.length, 0, std::min<uint64_t>(pick.length, line_samples)};
}

void initShared(Shared& shared) {
    shared.data = defaultRecord<Data>();
    bindParameters(shared.data);
    resetBinding(shared);
}

// Guards the string's inputs: a NaN or infinity entering the feedback loop would keep circulating
// long after the modulation recovered.
inline float finiteOr(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

// Phase delay in samples of the loop lowpass y = w x + (1 - w) y' at period `period`.
float lowpassDelay(float w, float period) {
    // The filter's phase lag at the string's fundamental, divided by its angular frequency. With w
    // = 1 the filter passes its input and the delay is 0; with w = 0.5 and a period of 100 samples
    // it is about 1.0 sample.
    const double omega = 2.0 * M_PI / period;
    const double a = 1.0 - w;
    return float(std::atan2(a * std::sin(omega), 1.0 - a * std::cos(omega)) / omega);
}

// Value of control-list element `element` at `frame`.
inline float listControl(const SignalDataPool& pool, const ListBuffer& list, size_t element, uint64_t frame) {
    // The row is looked up for every frame because a list can switch to another row, and so to
    // other buffers, within a block.
    return pool.control(list.rowAt(uint32_t(frame)).elements[element])[frame];
}
// Returns the raw gate byte; the caller tests bit 0.
inline uint8_t listGate(const SignalDataPool& pool, const ListBuffer& list, size_t element, uint64_t frame) {
    return pool.gate(list.rowAt(uint32_t(frame)).elements[element])[frame];
}

}  // namespace

// Accepts both slash styles, since a saved path may come from another platform. "drums/kick.wav"
// gives "kick.wav", extension included; a path ending in a slash gives an empty name.
std::string_view nameFromPath(std::string_view path) {
    const size_t slash = path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    return name.substr(0, std::min(name.size(), max_name_length));
}

// The low 16 random bits map to [-1, 1): 0 gives -1 and 32768 gives 0. The generator is shared,
// but the filter that turns the noise pink keeps its memory in the voice.
float pinkStep(StringVoice& voice) {
    const float w = 2.0f * float(random::shared_rng_state.next() & 0xFFFF) / 65536.0f - 1.0f;
    return voice.pink.step(w);
}

// Advances one string by one frame and returns its output, which is also what goes back into the
// loop. It must be called once per frame in order, since the trigger edge, the excitation's
// progress, both delay lines and the lowpass all continue from the previous call.
float runString(StringVoice& v, const Data& data, ImpulseType type, const assets::Sample* sample,
                const FrameInputs& in, float rate) {
    float e = 0.0f;
    bool clicked = false;

    // Only the change from low to high plucks; a held trigger does nothing more. A new pluck
    // restarts the excitation but leaves the delay lines alone, so it lands on a string that may
    // still be ringing.
    const bool rising = in.trigger && !v.trigger_was_high;
    v.trigger_was_high = in.trigger;
    if (rising) {
        v.exciting = 1;
        v.excite_count = 0;
        // Playback begins at the region's start: 0.25 of a 48000-frame sample is frame 12000. With
        // no sample loaded there is no excitation, and the string just goes on ringing.
        if (type == ImpulseType::Sample) {
            // The region is kept as saved and held to the sample here.
            if (sample) v.sample_position = std::clamp(data.region_start, 0.0f, 1.0f) * float(sample->frameCount());
            else v.exciting = 0;
        } else if (type == ImpulseType::Click) {
            // A click is a single 1.0 on the trigger frame, so it is over at once and the
            // excitation block below is skipped.
            v.excite_count = 1;
            v.excite_length = 1;
            v.exciting = 0;
            e = 1.0f;
            clicked = true;
        } else {
            // The duration is in milliseconds: 10 at 48000 Hz gives 480 samples. The lower bound
            // keeps at least one sample, the upper one keeps the value within what uint32_t can
            // hold, where the cast would otherwise be undefined.
            const float samples = std::min(std::max(rate / 1000.0f * in.duration, 1.0f), 4.0e9f);
            v.excite_length = uint32_t(samples);
        }
    }

    if (!clicked && v.exciting) {
        const uint32_t n = v.excite_count;
        const uint32_t length = v.excite_length;
        // Falls from 1 at the start through about 0.14 halfway to about 0.018 at the end. The
        // length can still be 0 when a sample started the excitation, since that path sets none,
        // hence the guard against dividing by it.
        const float env = length == 0 ? 0.0f : std::exp(-4.0f * float(n) / float(length));
        // Stays true for excitations that end after excite_length frames; a sample ends by its
        // position instead.
        bool counted = true;
        switch (type) {
            case ImpulseType::White: e = (2.0f * float(random::shared_rng_state.next() & 0xFFFF) / 65536.0f - 1.0f) * env; break;
            case ImpulseType::Pink: e = pinkStep(v) * env; break;
            // A click's own trigger never gets here. This is reached when the type changes to
            // Click between blocks while another excitation still runs, and gives 1 only after a
            // sample, which leaves the count at 0.
            case ImpulseType::Click: e = n == 0 ? 1.0f : 0.0f; break;
            // Exactly one sine cycle over the excitation's length, so a longer duration means a
            // lower tone.
            case ImpulseType::Sine: e = std::sin(two_pi * float(n) / float(std::max<uint32_t>(length, 1))) * env; break;
            case ImpulseType::Sample: {
                counted = false;
                const float frames = sample ? float(sample->frameCount()) : 0.0f;
                const float p = v.sample_position;
                // The end of the region is exclusive, so a region whose end is not past its start
                // yields nothing. The tests against `frames` and 0 also fail for NaN, which keeps
                // the integer conversion below within range.
                if (sample && p < std::clamp(data.region_end, 0.0f, 1.0f) * frames && p < frames && p >= 0.0f) {
                    const uint64_t j = uint64_t(p);
                    const float s0 = sample->side(j, 0);
                    const float s1 = sample->side(j + 1, 0);
                    // Corrects for the sample's own rate, so that 440 Hz at tune 1 plays at the
                    // recorded pitch. A 44100 Hz sample in a 48000 Hz engine played at 880 Hz
                    // advances 0.91875 * 2 = 1.8375 frames per output frame.
                    const double speed = rate > 0.0f ? double(sample->rate()) / double(rate) : 1.0;
                    v.sample_position = float(p + speed * (in.freq_hz / 440.0f * in.tune));
                    // Linear interpolation at the old position `p`; the advance above takes effect
                    // on the next frame.
                    e = s0 + (s1 - s0) * (p - std::floor(p));
                } else {
                    v.exciting = 0;
                    e = 0.0f;
                }
                break;
            }
            default: v.exciting = 0; counted = false; break;  // a value no file can name
        }
        if (counted) {
            // With a length of 480 the excitation runs for n = 0 to 479 and is switched off in the
            // last of these frames.
            v.excite_count = n + 1;
            if (n + 1 >= length) v.exciting = 0;
        }
    }
    // Level scales the pluck and not the output, so turning it while a string rings leaves that
    // ringing as it is.
    e *= in.level;

    // One period in samples: 48000 / 220 is about 218.2. The bounds keep the later reads within
    // the delay line; a frequency of 0 divides to infinity and ends up at max_period.
    float period = rate / in.freq_hz;
    period = std::max(std::min(period, max_period), min_period);
    // The pick's distance along the string, as a fraction of the period: 0.25 of 218.2 is about
    // 54.5 samples. It is kept at least one sample away from either end of the period.
    float pick = period * in.position;
    pick = std::max(std::min(pick, period - 1.0f), 1.0f);

    const uint64_t k = uint64_t(pick);
    // Both reads come before the push, so that distances count back from the current frame;
    // pushing first would shorten the delay by one sample.
    const float a = v.pick_line.ago(k);
    const float b = v.pick_line.ago(k + 1);
    v.pick_line.push(e);

    // The loop lowpass is stable for weights in [0, 1]; a restored value beyond is held there.
    const float w = std::clamp(in.brightness, 0.0f, 1.0f);
    // The arctangent is worked out again only when the period or the weight has changed, as with a
    // steady note it would give the same result every frame.
    if (period != v.tuned_period || w != v.tuned_brightness) {
        v.tuned_period = period;
        v.tuned_brightness = w;
        // The lowpass delays the loop as well, so its share is taken off the line to keep the
        // round trip at one period. At a period of 100 and w = 0.5 the line reads about 99.0
        // samples back; without this, darker strings would sound flat.
        v.loop_delay = std::max(period - lowpassDelay(w, period), 1.0f);
    }
    const float delay = v.loop_delay;
    const uint64_t m = uint64_t(delay);
    const float c = v.loop_line.ago(m);
    const float d = v.loop_line.ago(m + 1);
    // Interpolates between the two neighbouring samples for the fractional part of the delay, then
    // filters. At w = 1 the loop is not darkened; lower weights dull the string faster with each
    // pass.
    v.lowpass_state = (c + (delay - float(m)) * (d - c)) * w + (1.0f - w) * v.lowpass_state;

    // Gain per pass, chosen so that the loop falls to a thousandth after `decay` seconds, before
    // the lowpass takes its share. With a period of 240 samples at 48000 Hz and a decay of 1 s
    // there are 200 passes, each of about 0.966. The floor of 0.01 s prevents division by zero.
    const float g = std::exp(-6.9077554f * period / (rate * std::max(in.decay, 0.01f)));
    // Subtracting the excitation from `pick` samples earlier cancels the harmonics that have a
    // node at the pick point; a position of 0.5 removes the even ones.
    const float y = (e - (a + (pick - float(k)) * (b - a))) + v.lowpass_state * g;
    v.loop_line.push(y);
    return y;
}

// --- Hooks shared by both types ----------------------------------------------------

void refreshGUI(gui::GUINode&, Node& node) {
    Shared& shared = sharedOf(node);
    // Fills the waveform display once the slot hands over a sample. Until then peak_count stays at
    // the 0 set by a drop or a reset.
    if (const assets::Sample* sample = shared.sample_slot.poll()) {
        assets::overviewFromPeaks(sample->peaks, shared.waveform_binding.peaks);
        shared.waveform_binding.peak_count = assets::overview_peaks;
    }
}

void onDeserialize(Node& node) {
    Shared& shared = sharedOf(node);
    Data& data = shared.data;
    // Must come first, because it empties the view, including the drag path that is set further
    // down.
    resetBinding(shared);
    // A hand-edited file may claim more than the buffers hold.
    data.sample_path_len = std::min<uint64_t>(data.sample_path_len, path_capacity);
    data.display_name_len = std::min<uint64_t>(data.display_name_len, max_name_length);
    // The index can equal max_name_length, so the array needs one byte beyond that.
    data.display_name[data.display_name_len] = 0;
    if (data.sample_path_len == 0) return;
    const std::string_view path(data.sample_path, data.sample_path_len);
    setDragPath(shared.waveform_binding, path);
    shared.sample_slot.load(path);
    // A name stored in the file is kept; one is derived from the path only when the file has none.
    if (data.display_name_len == 0) setDisplayName(data, nameFromPath(path));
}

void onSampleDrop(Node& node, std::string_view path, const SampleDropInfo&) {
    Shared& shared = sharedOf(node);
    Data& data = shared.data;
    // A shortened path would name another file: refuse it and keep the current sample.
    if (path.size() > path_capacity) {
        message_log::warning("Sample path is too long ({} bytes, at most {}): {}", path.size(), path_capacity, path);
        return;
    }
    std::memset(data.sample_path, 0, sizeof data.sample_path);
    std::memcpy(data.sample_path, path.data(), path.size());
    data.sample_path_len = path.size();
    setDisplayName(data, path.empty() ? no_sample_name : nameFromPath(path));
    // The old region was chosen for another sample, so the new one starts with its full length.
    data.region_start = 0.0f;
    data.region_end = 1.0f;
    setDragPath(shared.waveform_binding, path);
    // Takes the previous sample's waveform off the display; refreshGUI brings the new one.
    shared.waveform_binding.peak_count = 0;
    if (path.empty()) shared.sample_slot.clear();
    else shared.sample_slot.load(path);
}

// --- Mono ----------------------------------------------------------------------------

Result<Node> Mono::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    // Takes the ports, then two long buffers, then the state, and each failure returns the buffers
    // already taken to the pool. The state holds pointers into itself, but it lives in the arena,
    // so returning the Node by value does not disturb them.
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, mono_ports, mono_params); !built) {
        return std::unexpected(built.error());
    }
    const LongBuffer loop = pool.takeLongBuffer(line_samples);
    if (loop.empty()) return std::unexpected(Error::OutOfBuffers);
    const LongBuffer pick = pool.takeLongBuffer(line_samples);
    if (pick.empty()) {
        pool.freeLongBuffer(loop);
        return std::unexpected(Error::OutOfBuffers);
    }
    auto state = allocateState<MonoState>(arena);
    if (!state) {
        pool.freeLongBuffer(loop);
        pool.freeLongBuffer(pick);
        return std::unexpected(state.error());
    }
    MonoState& s = **state;
    initShared(s.shared);
    initVoice(s.voice, loop, pick);
    node.state = &s;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::KarplusString);
    node.flags = 0;
    return node;
}

void Mono::deinit(Node& node) {
    MonoState& s = node.data<MonoState>();
    s.shared.sample_slot.deinit(node.pool->onAudioThread());
    // Each line stands for a whole pool buffer here, so the buffer is rebuilt from the line's own
    // pointer and capacity. Clearing the line afterwards keeps a second call from freeing it
    // again.
    for (CircularLine* line : {&s.voice.loop_line, &s.voice.pick_line}) {
        if (line->capacity != 0) node.pool->freeLongBuffer(LongBuffer{line->samples, line->capacity});
        *line = CircularLine{};
    }
}

void Mono::process(Node& node) {
    MonoState& s = node.data<MonoState>();
    Data& data = s.shared.data;
    SignalDataPool& pool = *node.pool;
    for (ModParam Data::*p : parameters) (data.*p).check(node);
    // Taken once, so the whole block plays from one sample even if another finishes loading
    // meanwhile.
    const assets::Sample* sample = s.shared.sample_slot.take();
    const ImpulseType type = loadRelaxed(data.impulse_type);  // the impulse holds for the block

    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    if (frames == 0) return;
    const Port& freq_port = node.inputs[input_freq];
    const Port& trig_port = node.inputs[input_trig];
    // Without a pitch connection the string is tuned to 220 Hz; without a trigger connection it is
    // never plucked.
    const float* freq = freq_port.connection_count > 0 ? pool.control(freq_port.buffer_index) : nullptr;
    const uint8_t* trig = trig_port.connection_count > 0 ? pool.gate(trig_port.buffer_index) : nullptr;
    // One value on both channels each frame: the output is one channel.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    pool.markOneChannel(out_index, true);
    const AudioBuffer out = pool.audio(out_index);
    const float rate = sampleRate();

    for (ModParam Data::*p : parameters) {
        ModParam& param = data.*p;
        // The panel shows a modulated parameter as it stands at the block's first frame.
        if (param.modulated) storeRelaxed(param.display, param.at(0));
    }
    for (uint64_t i = 0; i < frames; ++i) {
        // Modulation is read per frame, and a value that is not finite falls back to the
        // parameter's stored one.
        const FrameInputs in{
            .freq_hz = freq ? freqFromControl(freq[i]) : 220.0f,
            .trigger = trig ? (trig[i] & 1) != 0 : false,
            .decay = finiteOr(data.decay.at(i), loadRelaxed(data.decay.value)),
            .brightness = finiteOr(data.brightness.at(i), loadRelaxed(data.brightness.value)),
            .position = finiteOr(data.position.at(i), loadRelaxed(data.position.value)),
            .level = finiteOr(data.level.at(i), loadRelaxed(data.level.value)),
            .duration = finiteOr(data.duration.at(i), loadRelaxed(data.duration.value)),
            .tune = finiteOr(data.tune.at(i), loadRelaxed(data.tune.value)),
        };
        const float y = runString(s.voice, data, type, sample, in, rate);
        out.left[i] = y;
        out.right[i] = y;
    }
}

// --- Poly ----------------------------------------------------------------------------

namespace {
// Index 0 means no buffer. That lets init call this after only some voices got theirs, and lets
// deinit run again without freeing twice.
void freeVoiceBuffers(PolyState& s, SignalDataPool& pool) {
    for (uint64_t& index : s.voice_buffers) {
        if (index != 0) pool.freeBuffer(SignalKind::Audio, index);
        index = 0;
    }
}
}  // namespace

Result<Node> Poly::init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, poly_ports, poly_params); !built) {
        return std::unexpected(built.error());
    }
    // One long buffer is shared out among the voices, so a shorter one is refused: the split below
    // does not look at the length again.
    const LongBuffer lines = pool.takeLongBuffer(long_buffer_sizes[0]);
    if (lines.empty() || lines.length < long_buffer_sizes[0]) {
        pool.freeLongBuffer(lines);
        return std::unexpected(Error::OutOfBuffers);
    }
    auto state = allocateState<PolyState>(arena);
    if (!state) {
        pool.freeLongBuffer(lines);
        return std::unexpected(state.error());
    }
    PolyState& s = **state;
    initShared(s.shared);
    s.long_buffer = lines;
    for (size_t k = 0; k < voice_count; ++k) {
        // Each voice takes two stretches of line_samples, the loop line first and the pick line
        // after it: voice 3 has its lines at 6 and 7 times line_samples. The buffer must hold
        // voice_count times two of them.
        float* base = lines.samples + k * 2 * line_samples;
        initVoice(s.voices[k], LongBuffer{base, line_samples}, LongBuffer{base + line_samples, line_samples});
        auto taken = pool.allocateBuffer(SignalKind::Audio);  // comes cleared
        if (!taken) {
            // Gives back the buffers of the voices before this one and the shared long buffer,
            // since the node will not exist to free them.
            freeVoiceBuffers(s, pool);
            pool.freeLongBuffer(lines);
            s.long_buffer = {};
            return std::unexpected(Error::OutOfBuffers);
        }
        s.voice_buffers[k] = *taken;
    }
    node.state = &s;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.onSampleDrop = onSampleDrop;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::PolyKarplusString);
    node.flags = 0;
    return node;
}

void Poly::deinit(Node& node) {
    PolyState& s = node.data<PolyState>();
    s.shared.sample_slot.deinit(node.pool->onAudioThread());
    if (s.long_buffer.length != 0) node.pool->freeLongBuffer(s.long_buffer);
    s.long_buffer = {};
    // The lines pointed into the shared buffer just freed, so they are emptied and not freed one
    // by one as in the mono node.
    for (StringVoice& voice : s.voices) voice.loop_line = voice.pick_line = CircularLine{};
    freeVoiceBuffers(s, *node.pool);
}

void Poly::process(Node& node) {
    PolyState& s = node.data<PolyState>();
    Data& data = s.shared.data;
    SignalDataPool& pool = *node.pool;
    const assets::Sample* sample = s.shared.sample_slot.take();
    ListBuffer& out = pool.list(node.outputs[output_out].buffer_index);
    const ImpulseType type = loadRelaxed(data.impulse_type);  // the impulse holds for the block

    const Port& pitch_port = node.inputs[input_freq];
    const Port& trig_port = node.inputs[input_trig];
    const ListBuffer* pitch = pitch_port.connection_count > 0 ? &pool.list(pitch_port.buffer_index) : nullptr;
    const ListBuffer* trig = trig_port.connection_count > 0 ? &pool.list(trig_port.buffer_index) : nullptr;
    const ListBuffer* mods[std::size(parameters)];
    for (size_t p = 0; p < std::size(parameters); ++p) {
        const Port& port = node.inputs[first_mod_input + p];
        mods[p] = port.connection_count > 0 ? &pool.list(port.buffer_index) : nullptr;
    }

    // The pitch list decides how many strings run, up to voice_count; with none connected the
    // output list is empty. Strings beyond the count are not advanced and keep their state until
    // the list grows again.
    const size_t count = pitch ? std::min<size_t>(pitch->element_count, voice_count) : 0;
    const uint64_t frames = std::min<uint64_t>(pool.blockLength(), max_block_length);
    const float rate = sampleRate();
    const size_t trig_count = trig ? std::min<size_t>(trig->element_count, ListBuffer::max_elements) : 0;

    for (size_t i = 0; i < count; ++i) {
        pool.markOneChannel(s.voice_buffers[i], true);  // one value on both channels
        const AudioBuffer voice_out = pool.audio(s.voice_buffers[i]);
        // A single gate plucks every string together. Otherwise gate i belongs to string i, so
        // with two gates and four pitches the last two strings get no trigger.
        const bool has_trigger = trig_count == 1 || i < trig_count;
        const size_t trig_element = trig_count == 1 ? 0 : i;
        for (uint64_t j = 0; j < frames; ++j) {
            float values[std::size(parameters)];
            for (size_t p = 0; p < std::size(parameters); ++p) {
                const ModParam& param = data.*parameters[p];
                // Combines the parameter with this voice's element of its modulation list at this
                // frame; `mods[p]` is null when nothing is connected.
                values[p] = finiteOr(filters::lowpass::Poly::Params::modulated(param, pool, mods[p], i, j),
                                     loadRelaxed(param.value));
            }
            const FrameInputs in{
                .freq_hz = freqFromControl(listControl(pool, *pitch, i, j)),
                .trigger = has_trigger && (listGate(pool, *trig, trig_element, j) & 1) != 0,
                .decay = values[0],
                .brightness = values[1],
                .position = values[2],
                .level = values[3],
                .duration = values[4],
                .tune = values[5],
            };
            const float y = runString(s.voices[i], data, type, sample, in, rate);
            voice_out.left[j] = y;
            voice_out.right[j] = y;
        }
        // Makes sure there is a row covering the block from its first frame. The first voice
        // creates it, and later voices find it in use and just add their element.
        if (out.rows_in_use == 0) {
            std::memset(out.rows[0].elements, 0, sizeof(out.rows[0].elements));
            out.rows[0].start_frame = 0;
            out.rows_in_use = 1;
        }
        const uint8_t rows = std::min<uint8_t>(out.rows_in_use, ListBuffer::max_rows);
        // The voice keeps the same buffer for the whole block, so it is entered in every row in
        // use; a row left out would send readers to a different buffer partway through.
        for (uint8_t r = 0; r < rows; ++r) out.rows[r].elements[i] = uint16_t(s.voice_buffers[i]);
    }
    out.element_count = uint8_t(count);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::KarplusString, mono_definition, Mono::init);
    tables.add(NodeType::PolyKarplusString, poly_definition, Poly::init);
    // Both types save the same record with the same field table; only its offset within the state
    // differs.
    registerNodeData<Data>(tables, NodeType::KarplusString, data_fields, offsetof(MonoState, shared) + shared_data_offset);
    registerNodeData<Data>(tables, NodeType::PolyKarplusString, data_fields, offsetof(PolyState, shared) + shared_data_offset);
}

}  // namespace graph::nodes::oscillators::karplus_string
