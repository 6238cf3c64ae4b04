/*
 * Turns the set of held keys into a stream that sounds one note at a time. For each block,
 * process() first applies the key events to the held list, then handles transport jumps and stops,
 * then walks the frames and calls step() on each clock edge or beat tick. step() plays the
 * position stored in Data and only then works out the next one, so a change of mode shows from the
 * note after the coming one. Stepping needs at least one held key, which process() ensures by
 * returning early on an empty list.
 */
#include "graph/nodes/notes/arpeggiator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "graph/core/pools.h"
#include "graph/nodes/clock/clock_common.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"

namespace graph::nodes::notes::arpeggiator {

namespace {

namespace gc = graph::global_context;
using clock::boundedValue;

// The order must match input_notes, input_clock and output_notes, which index the node's ports.
constexpr PortDef ports[] = {
    inputPort("Notes", 1, SignalKind::Note, 6, true, true),
    inputPort("Clock", 2, SignalKind::Gate),
    outputPort("Notes", 1.5f, SignalKind::Note),
};

constexpr ParamDef params[] = {
    {.key = "mode",
     .kind = ParamDefKind::Select,
     .payload = {.options = mode_options},
     .placed = true,
     .label = "",
     .rect = ParamRect{0, 2.5f, 6, 1}},
    {.key = "octaves", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Oct", .rect = ParamRect{0, 0, 2, 2.5f}},
    {.key = "rate_num", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Rate N", .rect = ParamRect{2, 0, 2, 2.5f}},
    {.key = "rate_den", .kind = ParamDefKind::IntKnob, .placed = true, .label = "Rate D", .rect = ParamRect{4, 0, 2, 2.5f}},
};

// Only the four settings are listed; the position, held keys and transport counters are running
// state and stay out.
constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, mode),
    NODE_PARAM(Data, octaves),
    NODE_PARAM(Data, rate_num),
    NODE_PARAM(Data, rate_den),
};

constexpr NodeDef definition{
    .name = "Arpeggiator",
    .description = "Sequences held notes in Up, Down, Up-Down, or Random order",
    .flags = node_flags::Note | node_flags::MIDI | node_flags::Sequencer,
    .ports = ports,
    .params = params,
    .width = 6,
    .height = 3.5f,
};

// Callers divide by rate_den and count on at least one octave, so they rely on the result lying
// within the param's own range.
int32_t setValue(const ModIntParam& param) { return boundedValue(param, loadRelaxed(param.value)); }

// Plays the step at `frame` and moves on to the next one.
void step(Data& d, NoteBuffer& out, uint64_t frame, int32_t octaves) {
    const uint8_t n = d.held.count;
    if (d.note_is_on) out.push(noteOff(frame, d.last_pitch));
    // Releases can leave d.step at or past the end of a shorter list, so it is folded into 0 to
    // n-1; n must not be 0.
    const uint8_t pos = uint8_t(d.step % n);
    // The sum is taken in 32 bits and capped before narrowing: pitch 100 three octaves up is 136
    // and plays as 127.
    const uint8_t pitch = uint8_t(std::min(12 * int32_t(d.octave_index) + int32_t(d.held.pitches[pos]), 127));
    out.push(noteOn(frame, pitch, d.held.velocities[pos]));
    d.last_pitch = pitch;
    d.note_is_on = true;

    const uint8_t o = uint8_t(octaves);
    switch (Mode(loadRelaxed(d.mode.value))) {
        case Mode::Up:
            if (++d.step >= n) {
                d.step = 0;
                // The >= also brings the index back to 0 when the octave setting was lowered below
                // it.
                d.octave_index = d.octave_index + 1 >= o ? 0 : uint8_t(d.octave_index + 1);
            }
            break;
        case Mode::Down:
            if (d.step > 0) {
                --d.step;
            } else {
                // Below the lowest note of octave 0 the walk wraps to the top one. With 3 keys and
                // 2 octaves, position 0 of octave 0 is followed by position 2 of octave 1.
                d.octave_index = uint8_t((d.octave_index == 0 ? o : d.octave_index) - 1);
                d.step = uint8_t(n - 1);
            }
            break;
        case Mode::UpDown: {
            // The ends are played once per turn: 0, 1, ..., t-1, t-2, ..., 1, 0, 1, ...
            const int32_t t = (int32_t(n) * octaves) % 256;
            // A single note has no neighbour to move to, and t - 2 would be negative.
            if (t < 2) break;
            // Octave and position are joined into one index over the whole span, then split again
            // below. With 3 keys, octave 1 and position 1 give 4; moving up gives 5, which is
            // position 2 of octave 1.
            int32_t v = int32_t(d.octave_index) * n + d.step;
            if (d.direction == direction_down) {
                if (v == 0) {
                    v = 1;
                    d.direction = direction_up;
                } else {
                    --v;
                }
            } else if (v + 1 >= t) {
                v = t - 2;
                d.direction = direction_down;
            } else {
                ++v;
            }
            d.step = uint8_t(v % n);
            d.octave_index = uint8_t(v / n);
            break;
        }
        case Mode::Random:
            seedFromClockOnce(d.rng);
            d.step = d.rng.drawBelow(n);
            d.octave_index = o < 2 ? 0 : d.rng.drawBelow(o);
            break;
        default: break;  // a mode only a file can hold: the same note repeats
    }
}

// The held list after this block's input events.
void followKeys(const Node& node, Data& d) {
    // The early return also leaves the position alone, so a replugged input carries on from there.
    if (node.inputs[input_notes].connection_count == 0) {
        d.held.count = 0;  // nobody holds a key on an unplugged input
        return;
    }
    const int32_t octaves = setValue(d.octaves);
    // All events of the block are applied before any step, whatever their frame, so a key pressed
    // and released within one block is never played.
    for (const NoteEvent& e : inputEvents(node, input_notes)) {
        if ((e.kind & 1) == 0) {
            d.held.press(e.pitch, e.velocity);
        } else if (d.held.release(e.pitch)) {
            const int32_t span = (int32_t(d.held.count) * octaves) % 256;
            // The position restarts only when it lies beyond the whole span. At step 2, going from
            // three keys to two restarts with one octave (span 2), but not with two (span 4),
            // where step() folds 2 to 0. With no key left the position is kept.
            if (span != 0 && d.step >= span) {
                d.step = 0;
                d.octave_index = 0;
            }
        }
    }
}

}  // namespace

void HeldChord::press(uint8_t pitch, uint8_t velocity) {
    uint8_t* const end = pitches + std::min(count, capacity);
    uint8_t* const at = std::lower_bound(pitches, end, pitch);
    const size_t i = size_t(at - pitches);
    // Tested before the capacity check, so a key already held can take a new velocity even when
    // the list is full.
    if (at != end && *at == pitch) {
        velocities[i] = velocity;
        return;
    }
    if (count >= capacity) return;
    // Both arrays shift together to keep each velocity beside its pitch. Pressing 64 with 60 and
    // 67 held gives i = 1 and moves one entry, leaving 60, 64, 67.
    std::memmove(pitches + i + 1, pitches + i, count - i);
    std::memmove(velocities + i + 1, velocities + i, count - i);
    pitches[i] = pitch;
    velocities[i] = velocity;
    ++count;
}

bool HeldChord::release(uint8_t pitch) {
    const uint8_t n = std::min(count, capacity);
    uint8_t* const at = std::find(pitches, pitches + n, pitch);
    if (at == pitches + n) return false;
    const size_t i = size_t(at - pitches);
    // Closing the gap keeps the list ascending, as the binary search in press() needs; for the
    // last entry the length is 0.
    std::memmove(pitches + i, pitches + i + 1, n - i - 1);
    std::memmove(velocities + i, velocities + i + 1, n - i - 1);
    count = uint8_t(n - 1);
    return true;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    return makeNoteNode<Data>(id, arena, pool, NodeType::Arpeggiator, ports, params, process);
}

void process(Node& node) {
    Data& d = node.data<Data>();
    // The held keys follow the input even while nothing listens, so a cable plugged in
    // later finds only the keys still down.
    followKeys(node, d);
    NoteBuffer* out = listenedOutput(node, output_notes);
    if (!out) return;
    const auto end_note = [&](uint64_t frame) {
        if (d.note_is_on) out->push(noteOff(frame, d.last_pitch));
        d.note_is_on = false;
    };
    // Comparing for inequality makes several jumps since the last look count as one restart. The
    // note-off goes out at frame 0, ahead of any note this block starts.
    if (const uint32_t jumps = gc::transport_jump_count.load(std::memory_order_relaxed); jumps != d.seen_jump_count) {
        d.seen_jump_count = jumps;
        d.step = 0;
        d.octave_index = 0;
        d.direction = direction_up;
        d.last_tick = -1;
        end_note(0);
    }
    // A stop silences the note but keeps the position, unlike a jump.
    if (const uint32_t stops = gc::transport_stop_count.load(std::memory_order_relaxed); stops != d.seen_stop_count) {
        d.seen_stop_count = stops;
        end_note(0);
    }

    const int32_t octaves = setValue(d.octaves);
    const SignalDataPool& pool = *node.pool;
    const uint64_t frames = pool.blockLength();
    const Port& clock_port = node.inputs[input_clock];
    const uint8_t* gate = clock_port.connection_count > 0 ? pool.gate(clock_port.buffer_index) : nullptr;
    const double start = gc::beat_position.load(std::memory_order_relaxed);
    const double per_frame = gc::beats_per_frame.load(std::memory_order_relaxed);
    // Converted before dividing, since 1 / 4 in integers would be 0. The default 1/4 gives 0.25
    // beats per step, so beat 2.0 is tick 8 and beat 2.25 is tick 9.
    const double beats_per_step = double(setValue(d.rate_num)) / double(setValue(d.rate_den));
    const auto tick_at = [&](uint64_t i) {
        return int64_t(std::floor((start + per_frame * double(i)) / beats_per_step));
    };

    if (d.held.count == 0) {
        end_note(0);
        // The edge state keeps following the clock without keys, so a later key waits for the next
        // edge or tick instead of reacting to an old one.
        if (gate) d.last_clock = gate[frames - 1];
        else d.last_tick = tick_at(frames - 1);
        return;
    }
    for (uint64_t i = 0; i < frames; ++i) {
        bool steps;
        if (gate) {
            steps = clock::isRising(gate[i], d.last_clock);
            d.last_clock = gate[i];
        } else {
            // After a transport jump (last tick -1) the first frame steps at once.
            const int64_t tick = tick_at(i);
            // Inequality rather than greater-than lets a beat position that moved backwards step
            // as well.
            steps = tick != d.last_tick;
            d.last_tick = tick;
        }
        if (steps) step(d, *out, i, octaves);
    }
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::Arpeggiator, definition, init);
    registerNodeData<Data>(tables, NodeType::Arpeggiator, data_fields);
}

}  // namespace graph::nodes::notes::arpeggiator
