/*
 * Plays a cycle that morphs through four frames of 16 points each, with several detuned voices
 * averaged into one output. The points held in Data are the source: hermiteRawTable curves them
 * into a full cycle, and rebuildAllFrames fills the tables in the pool's long buffer from that.
 * refreshGUI writes a chosen preset into the same points, and process notices the change by
 * comparing them with the copy it last built from, so no separate signal is passed. init must
 * claim the table memory and fill the points before the first rebuild, and deinit gives the memory
 * back.
 */
#include "graph/nodes/oscillators/wavetable_morph_osc.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/engine_globals.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"

namespace graph::nodes::oscillators::wavetable_morph_osc {

namespace {

constexpr PortDef ports[] = {
    inputPort("Freq", 2.5f, SignalKind::Control, 5, true, true),
    outputPort("Out", 2.5f, SignalKind::Audio, 0),
};

// The rows' order matters: buildPortsFromDefs adds their inputs after those of ports, and init
// ties each parameter to its input by a fixed index, so a row that moves needs its index moved
// too.
constexpr ParamDef mod_inputs[] = {
    {.key = "wt_position", .mod_input = ModInputDef{}},
    {.key = "detune", .mod_input = ModInputDef{}},
    {.key = "smoothing", .mod_input = ModInputDef{}},
};

constexpr json::FieldDesc data_fields[] = {
    JSON_FIELD(Data, frames).finite(),
    NODE_PARAM(Data, wt_position),
    NODE_PARAM(Data, unison),
    NODE_PARAM(Data, detune),
    NODE_PARAM(Data, semi),
    NODE_PARAM(Data, smoothing),
    NODE_PARAM(Data, edit_frame),
    NODE_PARAM(Data, preset),
};

constexpr NodeDef definition{
    .name = "Wavetable OSC++",
    .description = "Wavetable morph oscillator with 4 frames, unison, and presets",
    .flags = node_flags::Audio | node_flags::Oscillator,
    .ports = ports,
    .width = 10,
    .height = 3.5f,
};

// Points are already in 0..1, with 0.5 as the centre line, so hermiteRawTable's clamp leaves them
// as they are.
constexpr float formant_frames[frame_count][point_count] = {
    {0.5f, 1, 1, 0.972819f, 0.902513f, 0.561262f, 0.613548f, 1, 0.85f, 0.364526f, 0.118573f, 0, 0, 0.163744f,
     0.575871f, 0.461091f},
    {0.5f, 0.998848f, 0.888909f, 1, 0.55f, 1, 0.888909f, 0.998848f, 0.5f, 0.001152f, 0.111091f, 0, 0.45f, 0,
     0.111092f, 0.001152f},
    {0.5f, 1, 1, 1, 1, 0.779097f, 0.453553f, 0.308499f, 0.5f, 0.691501f, 0.546447f, 0.220903f, 0, 0, 0, 0},
    {0.5f, 0.841342f, 0.853553f, 0.81194f, 1, 1, 0.853553f, 0.541341f, 0.5f, 0.458658f, 0.146447f, 0,
     0.0000000298f, 0.18806f, 0.146447f, 0.158658f},
};

float smoothstep(float t) { return t * t * (3.0f - 2.0f * t); }

constexpr int32_t max_transpose_semitones = 120;

// Sets `edit_points` to the frame `edit_frame` names.
void pointAtEditFrame(Data& data) {
    // The value indexes data.frames directly, so it is clamped first. The resulting view points
    // into this same Data and follows later edits of the frame without being set again.
    const int32_t frame = std::clamp(loadRelaxed(data.edit_frame.value), 0, int32_t(frame_count - 1));
    data.edit_points = {data.frames[frame], point_count};
}

}  // namespace

// Fills all four frames for presets 1 to 4. Any other number returns at the first point, before
// anything is written, so `out` keeps what it held.
void presetFrames(int32_t preset, Frames& out) {
    for (size_t f = 0; f < frame_count; ++f) {
        for (size_t k = 0; k < point_count; ++k) {
            float value = 0.0f;
            switch (preset) {
                case 1:  // sine, triangle, ramp, square
                    if (f == 0) value = 0.5f + 0.5f * std::sin(two_pi * float(k) / 16.0f);
                    else if (f == 1) value = k <= 8 ? float(k) / 8.0f : float(16 - k) / 8.0f;
                    else if (f == 2) value = float(k) / 16.0f;
                    else value = k < 8 ? 1.0f : 0.0f;
                    break;
                case 2: value = k < (size_t(8) >> f) ? 1.0f : 0.0f; break;  // 8, 4, 2, 1 leading points
                case 3: value = formant_frames[f][k]; break;
                case 4: {
                    // Each frame sums more sine harmonics at amplitude 1/h. Dividing by the sum of
                    // those amplitudes (1 + 1/2 + 1/3 = 1.833 for three harmonics) keeps the ratio
                    // within -1..1, so the clamp only catches rounding.
                    const int harmonics[frame_count] = {1, 3, 6, 12};
                    float sum = 0.0f, norm = 0.0f;
                    for (int h = 1; h <= harmonics[f]; ++h) {
                        sum += std::sin(float(h) * two_pi * float(k) / 16.0f) / float(h);
                        norm += 1.0f / float(h);
                    }
                    value = std::clamp(0.5f + 0.5f * sum / norm, 0.0f, 1.0f);
                    break;
                }
                default: return;
            }
            out[f][k] = value;
        }
    }
}

// Draws a closed cubic Hermite curve through the points, rescaled from 0..1 to -1..1. The tangents
// are limited so that the curve never swings past the two points it runs between.
void hermiteRawTable(const float points[point_count], float raw[table_size]) {
    float c[point_count], m[point_count];
    // Points are kept as saved and held to 0..1 here.
    for (size_t k = 0; k < point_count; ++k) c[k] = 2.0f * (std::clamp(points[k], 0.0f, 1.0f) - 0.5f);
    for (size_t k = 0; k < point_count; ++k) {
        // Neighbours wrap round: point 0 looks back to point 15, and point 15 looks ahead to point
        // 0.
        const float d0 = c[k] - c[(k + point_count - 1) % point_count];
        const float d1 = c[(k + 1) % point_count] - c[k];
        // A peak, a valley or a flat side gets a level tangent; any slope here would carry the
        // curve beyond the point.
        if (d0 * d1 <= 0.0f) {
            m[k] = 0.0f;
            continue;
        }
        float slope = (d0 + d1) / 2.0f;
        // Three times the smaller step is the steepest tangent that keeps both adjoining segments
        // monotone. With steps 0.1 and 0.9 the mean slope 0.5 is cut to 0.3.
        const float limit = 3.0f * std::min(std::fabs(d0), std::fabs(d1));
        if (std::fabs(slope) > limit) slope = std::copysign(limit, slope);
        m[k] = slope;
    }
    for (size_t i = 0; i < table_size; ++i) {
        const float b = float(i) / float(table_size) * float(point_count);
        const size_t k = size_t(b);
        const size_t next = (k + 1) % point_count;
        const float u = b - float(k);
        const float u2 = u * u, u3 = u2 * u;
        // The tangents are per point spacing and u runs 0..1 over one spacing, so they need no
        // scaling. At u = 0 the sum is exactly c[k].
        raw[i] = c[k] * (2 * u3 - 3 * u2 + 1) + m[k] * (u3 - 2 * u2 + u) + c[next] * (3 * u2 - 2 * u3) +
                 m[next] * (u3 - u2);
    }
}

// Works from the current points and leaves built_points and built_smoothing alone; process records
// those itself before calling.
void rebuildAllFrames(Data& data, float smoothing) {
    if (data.table_memory.empty()) return;
    for (size_t f = 0; f < frame_count; ++f) {
        // Level 0 has to hold the raw cycle before buildLevels runs on this frame's tables.
        hermiteRawTable(data.frames[f], data.frameTable(f, 0));
        wavetable_oscillator::buildLevels([&](size_t L) { return data.frameTable(f, L); }, smoothing);
    }
}

// The long buffer is taken before the state is allocated, so each failure after that point must
// return it to the pool.
Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports, mod_inputs); !built) return std::unexpected(built.error());
    LongBuffer tables = pool.takeLongBuffer(table_samples);
    if (tables.empty() || tables.length < table_samples) {
        pool.freeLongBuffer(tables);
        return std::unexpected(Error::OutOfBuffers);
    }
    auto data = allocateState<Data>(arena);
    if (!data) {
        pool.freeLongBuffer(tables);
        return std::unexpected(data.error());
    }
    Data& state = **data;
    presetFrames(1, state.frames);
    state.table_memory = tables;
    // Bound here as well as by the canvas, so cables into the modulation inputs work
    // without a canvas too.
    bindModInput(state.wt_position, input_position_mod);
    bindModInput(state.detune, input_detune_mod);
    bindModInput(state.smoothing, input_smoothing_mod);
    // Needs both the points and table_memory set above; without the memory it would return with no
    // table built.
    rebuildAllFrames(state, loadRelaxed(state.smoothing.value));
    pointAtEditFrame(state);
    node.state = &state;
    node.process = process;
    node.deinit = deinit;
    node.refreshGUI = refreshGUI;
    node.onDeserialize = onDeserialize;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::WavetableMorphOsc);
    node.flags = 0;
    return node;
}

// Clearing the handle after the release makes a second call do nothing.
void deinit(Node& node) {
    Data& data = node.data<Data>();
    if (data.table_memory.length != 0) node.pool->freeLongBuffer(data.table_memory);
    data.table_memory = {};
}

void refreshGUI(gui::GUINode&, Node& node) {
    Data& data = node.data<Data>();
    if (loadRelaxed(data.edit_frame.value) != data.shown_frame) {
        data.shown_frame = loadRelaxed(data.edit_frame.value);
        pointAtEditFrame(data);
    }
    if (loadRelaxed(data.preset.value) != data.applied_preset) {
        // A negative applied_preset means no preset has been looked at yet. The first look only
        // records the number, so frames that are already there are not overwritten; a later
        // change, say from 1 to 3, fills them.
        const bool first_look = data.applied_preset < 0;
        data.applied_preset = loadRelaxed(data.preset.value);
        // Choosing "Custom" keeps the current frames; the tables follow at the next block.
        if (!first_look && loadRelaxed(data.preset.value) > 0) {
            presetFrames(loadRelaxed(data.preset.value), data.frames);
            pointAtEditFrame(data);
        }
    }
}

void onDeserialize(Node& node) {
    Data& data = node.data<Data>();
    // Marks the restored preset as already applied. Otherwise refreshGUI could see a changed
    // number and replace the restored points with the preset's own.
    data.applied_preset = loadRelaxed(data.preset.value);
}

void process(Node& node) {
    Data& data = node.data<Data>();
    SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    data.wt_position.check(node);
    data.unison.check(node);
    data.detune.check(node);
    data.semi.check(node);
    data.smoothing.check(node);
    data.edit_frame.check(node);
    data.preset.check(node);

    // A cable on "Smth" moves the smoothing the tables are built from, once per block.
    const float smoothing = data.smoothing.block();
    bool changed = false;
    const float* points = &data.frames[0][0];
    // Compares by value all 64 points with those of the last build, so an edit from any source is
    // found. built_points is flat and in the same frame-by-frame order.
    for (size_t k = 0; k < frame_count * point_count; ++k) {
        if (points[k] != data.built_points[k]) {
            data.built_points[k] = points[k];
            changed = true;
        }
    }
    if (smoothing != data.built_smoothing) {
        data.built_smoothing = smoothing;
        changed = true;
    }
    if (changed) rebuildAllFrames(data, smoothing);

    // One value on both channels each frame: the output is one channel.
    const uint64_t out_index = node.outputs[output_out].buffer_index;
    pool.markOneChannel(out_index, true);
    const AudioBuffer out = pool.audio(out_index);
    if (data.table_memory.empty()) {  // never true for a node init made
        std::memset(out.left, 0, frames * sizeof(float));
        std::memset(out.right, 0, frames * sizeof(float));
        return;
    }

    const int32_t unison = data.unison.block();
    // The clamp also bounds the writes to the per-voice arrays below, which hold max_voices
    // entries.
    const int32_t n = std::clamp(unison, 1, int32_t(max_voices));
    // A restored transposition is kept as saved; here it is bounded to ten octaves either
    // way, so the power and the phase step stay finite.
    const int32_t semi = std::clamp(data.semi.block(), -max_transpose_semitones, max_transpose_semitones);
    const float transpose = semi != 0 ? std::exp2(float(semi) / 12.0f) : 1.0f;
    const Port& freq_port = node.inputs[input_freq];
    const float* freq = freq_port.connection_count > 0 ? pool.control(freq_port.buffer_index) : nullptr;
    const float per_sample = 1.0f / sampleRate();

    // Voice j sits at d x (j / (n - 1) - 0.5) cents; one voice is never detuned.
    float spread_of_voice[max_voices];
    // Testing for fewer than two voices avoids 0 / 0 when n is 1. Three voices get -0.5, 0 and
    // 0.5, so a detune of 20 puts them at -10, 0 and +10 cents.
    for (int32_t j = 0; j < n; ++j) spread_of_voice[j] = unison < 2 ? 0.0f : float(j) / float(n - 1) - 0.5f;
    float voice_ratio[max_voices];
    if (!data.detune.modulated) {
        const float detune = data.detune.setValue();  // once for the block
        for (int32_t j = 0; j < n; ++j) voice_ratio[j] = std::exp2(detune * spread_of_voice[j] / 1200.0f);
    }

    for (uint64_t i = 0; i < frames; ++i) {
        float f = unconnected_freq_hz;
        if (freq) {
            // The phases are left where they stand, so the voices resume from the same point of
            // their cycle.
            if (freqIsSilent(freq[i])) {  // no voice advances
                out.left[i] = 0.0f;
                out.right[i] = 0.0f;
                continue;
            }
            f = freqFromControl(freq[i]);
        }
        f *= transpose;
        const float p = data.wt_position.at(i);
        if (i == 0 && data.wt_position.modulated) storeRelaxed(data.wt_position.display, p);
        if (data.detune.modulated) {
            const float d = data.detune.at(i);
            if (i == 0) storeRelaxed(data.detune.display, d);
            for (int32_t j = 0; j < n; ++j) voice_ratio[j] = std::exp2(d * spread_of_voice[j] / 1200.0f);
        }

        // The frame index: NaN sits at the first frame (`p > 0` is false for it).
        const float position = (p > 0.0f ? std::min(p, 1.0f) : 0.0f) * 3.0f;
        const size_t a = size_t(position);
        // At full position a is 3 and t is 0, so b stays at 3 instead of passing the last frame. A
        // position input of 0.5 gives 1.5: frames 1 and 2 in equal parts.
        const size_t b = a < 2 ? a + 1 : 3;
        const float t = smoothstep(position - std::floor(position));
        // The level follows the transposed frequency before detune, so all voices share one pair
        // of levels. Level L + 1 is read as well, so L must stay below the last level.
        const float lambda = wavetable_oscillator::levelPosition(f);
        const size_t L = size_t(lambda);
        const float w = smoothstep(lambda - float(L));
        const float* a_low = data.frameTable(a, L);
        const float* a_high = data.frameTable(a, L + 1);
        const float* b_low = data.frameTable(b, L);
        const float* b_high = data.frameTable(b, L + 1);

        float sum = 0.0f;
        for (int32_t j = 0; j < n; ++j) {
            float& phase = data.voice_phases[j];
            const float s = phase * float(table_size);
            const float whole = std::floor(s);
            const size_t j0 = size_t(int64_t(whole)) % table_size;
            const size_t j1 = (j0 + 1) % table_size;
            const float r = s - whole;
            const auto read = [&](const float* table) { return (1.0f - r) * table[j0] + r * table[j1]; };
            // Both pairs of weights add up to 1, so moving between frames or levels adds no gain.
            sum += (1.0f - t) * ((1.0f - w) * read(a_low) + w * read(a_high)) +
                   t * ((1.0f - w) * read(b_low) + w * read(b_high));
            phase = phase + f * voice_ratio[j] * per_sample;
            // Removing the whole part copes with steps longer than a cycle too: 0.9 + 1.3 = 2.2
            // becomes 0.2.
            phase = phase - std::floor(phase);
            // An infinite step (a restored detune far beyond its knob) leaves NaN, which
            // would become the table index: the cycle starts again.
            if (!(phase < 1.0f)) phase = 0.0f;
        }
        // Dividing by the voice count keeps the peak from growing with unison.
        const float value = sum / float(n) * 0.5f;
        out.left[i] = value;
        out.right[i] = value;
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::WavetableMorphOsc, definition, init);
    // Static because its address is handed to the registration below. It carries the same preset 1
    // frames that init gives a new node.
    static const Data defaults = [] {
        Data data;
        presetFrames(1, data.frames);
        return data;
    }();
    registerNodeData<Data>(tables, NodeType::WavetableMorphOsc, data_fields, 0, &defaults);
}

}  // namespace graph::nodes::oscillators::wavetable_morph_osc
