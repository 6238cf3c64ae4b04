/*
 * Turns the transport's beat position into note events from a shared step pattern. For each frame
 * of a block, process asks stepAt for the global step; when that changes, it ends what sounds,
 * reads one cell per row and either sends the note at once or leaves it pending for some frames.
 * State carries the last step, the sounding pitches and the pending notes from block to block.
 * Transport jumps and stops are handled before the pattern is looked up, so their note-offs go out
 * even when the name matches no sequence.
 */
#include "graph/nodes/sequencing/step_sequencer.h"

#include <cmath>

#include "graph/services/global_context.h"
#include "graph/saved/node_data.h"
#include "graph/registry/node_tables.h"
#include "graph/nodes/random/shared_rng.h"
#include "graph/core/pools.h"

namespace graph::nodes::sequencing::step_sequencer {

namespace {

namespace gc = graph::global_context;
namespace store = graph::step_sequences;

constexpr PortDef ports[] = {outputPort("Notes", 1.5f, SignalKind::Note)};

// Saved as the name alone, its first 32 bytes kept; files written before keep their
// padded buffer with a "sequence_name_len" key, which reads as the same name.
constexpr json::FieldDesc sequenceNameField() {
    json::FieldDesc field = JSON_STRING(Data, sequence_name, sequence_name_len);
    field.count = step_sequences::max_name_length;
    return field.paddedFormToo();
}
constexpr json::FieldDesc data_fields[] = {sequenceNameField()};

constexpr NodeDef definition{
    .name = "Step Sequencer",
    .description = "Plays back a step sequence pattern as notes",
    .flags = node_flags::Sequencer,
    .ports = ports,
    .width = 7,
    .height = 2,
};

// Where events go: the output's buffer when it has a cable, nowhere otherwise (the node
// runs the same logic either way).
struct Emitter {
    NoteBuffer* buffer = nullptr;
    void send(uint16_t frame, uint8_t kind, uint8_t pitch, uint8_t velocity) const {
        if (buffer) buffer->push({.frame = frame, .kind = kind, .pitch = pitch, .velocity = velocity, .channel = 0});
    }
};

// Covers all max_channels rather than the pattern's own count, since a row may still sound after
// the pattern has lost it. Pending notes are disarmed too, or they would start after the jump or
// stop.
void endSounding(State& s, const Emitter& emit, uint16_t frame) {
    for (size_t c = 0; c < store::max_channels; ++c) {
        if (s.sounding[c]) emit.send(frame, note_off, s.sounding_pitch[c], 0);
        s.sounding[c] = false;
        s.pending[c].armed = 0;
    }
}

}  // namespace

int64_t stepAt(double p, double d, double s) {
    if (s <= 0) return int64_t(std::floor(p / d));
    // Steps are taken in pairs of 2d beats, and the odd one starts at d x (1 + s) within its pair.
    // With d = 0.25 and s = 0.2 it starts at 0.3: p = 0.28 gives step 0, p = 0.31 step 1, p = 0.6
    // step 2. Floor keeps this right before beat 0, where p = -0.1 gives -1.
    const double w = std::floor(p / (2 * d));
    const int64_t pair = int64_t(w);
    return p - 2 * d * w < d * (1 + s) ? 2 * pair : 2 * pair + 1;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    Node node;
    if (auto built = buildPortsFromDefs(node, arena, ports); !built) return std::unexpected(built.error());
    auto state = allocateState<State>(arena);
    if (!state) return std::unexpected(state.error());
    node.state = *state;
    node.process = process;
    node.onPause = onPause;
    node.pool = &pool;
    node.id = id;
    node.type = toIndex(NodeType::StepSequencer);
    return node;
}

void process(Node& node) {
    State& s = node.data<State>();
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& out = node.outputs[output_notes];
    Emitter emit;
    if (out.connection_count > 0) {
        emit.buffer = &pool.note(out.buffer_index);
        emit.buffer->clear();
    }

    // Counters are compared instead of a flag being cleared, so each node notices a jump by
    // itself. Resetting last_step makes the step at the new position play even if its index equals
    // the old one.
    const uint32_t jumps = gc::transport_jump_count.load(std::memory_order_relaxed);
    if (jumps != s.seen_jump_count) {
        s.seen_jump_count = jumps;
        endSounding(s, emit, 0);
        s.last_step = -1;
    }
    const uint32_t stops = gc::transport_stop_count.load(std::memory_order_relaxed);
    if (stops != s.seen_stop_count) {
        s.seen_stop_count = stops;
        endSounding(s, emit, 0);
    }

    const auto slot = store::findByName(s.data.name());
    if (!slot) {
        storeRelaxed(s.current_step, 0u);
        return;
    }
    // The pattern is read in place. Step size and channel count hold for the whole block, while
    // mutes, solos and cells are loaded at each step, so an edit is heard from the next step on.
    const store::Sequence& pattern = store::sequences[*slot];
    const double d = pattern.stepBeats();
    const double swing = double(gc::global_swing.load(std::memory_order_relaxed));
    const double start = gc::beat_position.load(std::memory_order_relaxed);
    const double per_frame = gc::beats_per_frame.load(std::memory_order_relaxed);
    const uint8_t channels = pattern.channelCount();

    for (uint64_t i = 0; i < frames; ++i) {
        const uint16_t frame = uint16_t(i);
        // Computed from the block's start for each frame, so rounding does not add up. At 120
        // beats per minute and 48000 Hz, steps of 0.25 beats change every 6000 frames.
        const int64_t n = stepAt(start + per_frame * double(i), d, swing);
        if (n != s.last_step) {
            // Notes last one step: whatever sounds ends where the next step begins.
            for (size_t c = 0; c < store::max_channels; ++c) {
                // The note-offs precede this frame's note-ons, so a row can repeat its pitch. A
                // note still pending here is dropped, not carried into the next step.
                if (s.sounding[c]) emit.send(frame, note_off, s.sounding_pitch[c], 0);
                s.sounding[c] = false;
                s.pending[c].armed = 0;
            }
            bool any_solo = false;
            for (uint8_t c = 0; c < channels; ++c) any_solo |= loadRelaxed(pattern.channels[c].solo);
            for (uint8_t c = 0; c < channels; ++c) {
                const store::SequenceChannel& row = pattern.channels[c];
                // Mute wins over solo: a row with both set stays silent, yet its solo still
                // silences the others.
                if (loadRelaxed(row.mute) || (any_solo && !loadRelaxed(row.solo))) {
                    storeRelaxed(s.channel_positions[c], 0);
                    continue;
                }
                const int64_t length = store::Sequence::rowLength(row);
                const uint8_t note = loadRelaxed(row.note);
                // The remainder of a negative n is negative in C++, so the length is added once: n
                // = -1 in a row of 16 gives 15. Each row wraps at its own length, so rows of
                // unequal length drift against each other.
                const int64_t t = ((n % length) + length) % length;
                int32_t v = loadRelaxed(row.steps[t]);
                if (v == 0) {
                    storeRelaxed(s.channel_positions[c], 0);
                    continue;
                }
                if (const uint32_t r = loadRelaxed(row.velocity_rand); r > 1) {
                    s.rng_state = random::xorshift32(s.rng_state);
                    // The odd divisor keeps the spread symmetric: r = 20 draws 0..20 and gives
                    // -10..10. An r of 1 could only give 0 and is skipped above. The clamp starts
                    // at 1 because a note-on with velocity 0 means note-off in MIDI.
                    const int32_t offset = int32_t(s.rng_state % (r | 1u)) - int32_t(r / 2);
                    v = std::clamp(v + offset, 1, 127);
                }
                if (const uint32_t q = loadRelaxed(row.timing_rand); q > 0) {
                    s.rng_state = random::xorshift32(s.rng_state);
                    // The delay only makes notes late, by 0 to 8q frames: q = 10 gives 0..80.
                    s.pending[c] = {.delay = s.rng_state % ((8u * q) | 1u),
                                    .armed = 1,
                                    .pitch = note,
                                    .velocity = uint8_t(v)};
                } else {
                    emit.send(frame, note_on, note, uint8_t(v));
                    s.sounding[c] = true;
                    s.sounding_pitch[c] = note;
                }
                storeRelaxed(s.channel_positions[c], int32_t(t + 1));
            }
            for (size_t c = channels; c < store::max_channels; ++c) storeRelaxed(s.channel_positions[c], 0);
            s.last_step = n;
        }
        // A delayed note fires when its delay has run out: a delay of 0 in the frame that
        // armed it, a delay of k frames k frames later.
        for (size_t c = 0; c < store::max_channels; ++c) {
            Pending& p = s.pending[c];
            if (!p.armed) continue;
            if (p.delay > 0) {
                --p.delay;
                continue;
            }
            emit.send(frame, note_on, p.pitch, p.velocity);
            s.sounding[c] = true;
            s.sounding_pitch[c] = p.pitch;
            p.armed = 0;
        }
    }
    // Negative steps, including the -1 for none yet, show as 0.
    storeRelaxed(s.current_step, uint32_t(s.last_step > 0 ? s.last_step : 0));
}

void onPause(Node& node) {
    State& s = node.data<State>();
    // No buffer is at hand here, so no note-offs are sent; only the bookkeeping is cleared. With
    // last_step at -1, the current step plays again on resuming.
    for (size_t c = 0; c < store::max_channels; ++c) {
        s.sounding[c] = false;
        s.pending[c].armed = 0;
    }
    s.last_step = -1;
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::StepSequencer, definition, init);
    // Only the sequence name is listed for saving; play position, random state and sounding notes
    // belong to the running node.
    registerNodeData<Data>(tables, NodeType::StepSequencer, data_fields);
}

}  // namespace graph::nodes::sequencing::step_sequencer
