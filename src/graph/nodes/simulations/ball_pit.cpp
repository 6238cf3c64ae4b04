/*
 * Simulates balls in a unit box and turns their impacts into notes and per-ball lists. Each block,
 * process bounds the parameters, moves note countdowns into a Block and runs the sub-steps: send
 * due note-offs, move, resolve walls, resolve pairs. Walls and pairs both go through trigger,
 * which ends a ball's old note before starting the new one. The results then go to the view for
 * display and to the five list outputs. State keeps motion and countdowns between blocks; init
 * takes the list buffers from the pool and deinit returns them.
 */
#include "graph/nodes/simulations/ball_pit.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "graph/core/engine_globals.h"
#include "graph/core/pools.h"
#include "graph/nodes/notes/note_common.h"
#include "graph/nodes/simulations/simulation_common.h"
#include "graph/registry/node_tables.h"
#include "graph/saved/node_data.h"
#include "graph/services/global_context.h"

namespace graph::nodes::simulations::ball_pit {

namespace {

using notes::noteOff;
using notes::noteOn;

// The output_ constants index this order, and process reaches the lists as output_pitch + k, so
// Pitch, Gate, X, Y and Size must stay consecutive.
constexpr PortDef ports[] = {
    inputPort("Pitches", 4.0f, SignalKind::IntegerList), outputPort("Notes", 1.0f, SignalKind::Note),
    outputPort("Pitch", 2.75f, SignalKind::IntegerList), outputPort("Gate", 4.5f, SignalKind::GateList),
    outputPort("X", 6.25f, SignalKind::ControlList),     outputPort("Y", 8.0f, SignalKind::ControlList),
    outputPort("Size", 9.75f, SignalKind::ControlList),
};

// setupGUI pairs these with its own pointer array by position, so a change of order here must be
// made there as well. The eight knobs of width 2 fill the row under the 16 x 8 display.
constexpr ParamDef params[] = {
    {.key = "speed", .placed = true, .label = "Speed", .rect = ParamRect{0, 8, 2, 2.5f}},
    {.key = "gravity", .placed = true, .label = "Gravity", .rect = ParamRect{2, 8, 2, 2.5f}},
    {.key = "turbulence", .placed = true, .label = "Turb", .rect = ParamRect{4, 8, 2, 2.5f}},
    {.key = "bounce", .placed = true, .label = "Bounce", .rect = ParamRect{6, 8, 2, 2.5f}},
    {.key = "min_size", .placed = true, .label = "Min", .rect = ParamRect{8, 8, 2, 2.5f}},
    {.key = "max_size", .placed = true, .label = "Max", .rect = ParamRect{10, 8, 2, 2.5f}},
    {.key = "ball_count",
     .kind = ParamDefKind::IntKnob,
     .placed = true,
     .label = "Balls",
     .rect = ParamRect{12, 8, 2, 2.5f}},
    {.key = "note_length_ms", .placed = true, .label = "Length", .rect = ParamRect{14, 8, 2, 2.5f}},
};

constexpr json::FieldDesc data_fields[] = {
    NODE_PARAM(Data, speed),      NODE_PARAM(Data, gravity),        NODE_PARAM(Data, bounce),
    NODE_PARAM(Data, turbulence), NODE_PARAM(Data, min_size),       NODE_PARAM(Data, max_size),
    NODE_PARAM(Data, ball_count), NODE_PARAM(Data, note_length_ms),
};

constexpr NodeDef definition{
    .name = "Ball Pit",
    .description = "Bouncing balls trigger their own note on every collision",
    .flags = node_flags::Simulation | node_flags::MIDI,
    .ports = ports,
    .params = params,
    .width = 16,
    .height = 10.5f,
};

// In radians, about 137.5 degrees. Multiples of it spread directions around the circle without
// repeating, so the balls start on differing courses.
constexpr float golden_angle = 2.39996323f;

// A note velocity from a speed: |v| x 90 + 40, truncated, within 1..127 (the bounds
// taken before the conversion, so no speed can overflow it).
uint8_t velocityFromSpeed(float speed) {
    const float v = speed * 90.0f + 40.0f;
    // Written as a negated comparison so that a NaN speed also ends up as 1 and never reaches the
    // conversion.
    if (!(v >= 1.0f)) return 1;
    return uint8_t(std::min(v, 127.0f));
}

// Serves deinit and also init after a failed allocation, when the later arrays have not been
// filled.
void freeBallBuffers(State& state, SignalDataPool& pool) {
    pool.freeBuffers(SignalKind::Integer, state.pitch_buffers);
    pool.freeBuffers(SignalKind::Gate, state.gate_buffers);
    pool.freeBuffers(SignalKind::Control, state.x_buffers);
    pool.freeBuffers(SignalKind::Control, state.y_buffers);
    pool.freeBuffers(SignalKind::Control, state.size_buffers);
}

// One block's settings and outputs.
struct Block {
    State& state;
    SignalDataPool& pool;
    NoteBuffer* notes;          // null: nothing is written
    const ListBuffer* pitches;  // null: no pitch source
    uint64_t frames;
    size_t n;
    // Here dt is the simulated time of one sub-step. The gravity field already includes it and is
    // added straight to the velocity, while turbulence is multiplied by dt where it is used.
    float bounce, rmin, rmax, range, dt, gravity, turbulence;
    uint32_t note_frames;
    // Per ball: the frame in this block where its note runs out, -1 for none. Ends are
    // sent as the sub-steps reach them, so the note output stays in frame order, and a
    // hit before its end ends the note at the hit instead.
    int32_t ends_at[ball_count];

    // Sends the note-offs due at or before `frame`, earliest first (ties by ball).
    void endNotesUpTo(int64_t frame) {
        // Each round picks the smallest due frame, sends it and clears it, so the loop ends after
        // at most one round per ball. The strict comparison leaves ties to the lower ball: ends of
        // 40, 12 and 12 with a limit of 42 go out as balls 1, 2, 0.
        for (;;) {
            size_t next = ball_count;
            for (size_t i = 0; i < ball_count; ++i) {
                if (ends_at[i] >= 0 && ends_at[i] <= frame && (next == ball_count || ends_at[i] < ends_at[next])) next = i;
            }
            if (next == ball_count) return;
            if (notes) notes->push(noteOff(uint64_t(ends_at[next]), state.sounding_pitches[next]));
            ends_at[next] = -1;
        }
    }

    // The pitch of ball `i` at `frame`: its own element, or the only one; 60 without.
    uint8_t pitchOf(size_t i, uint32_t frame) const {
        if (!pitches) return unpitched;
        const uint8_t k = pitches->elementCount();
        // A list of one element serves all balls. With three elements, balls 0 to 2 have their own
        // pitch and ball 3 falls back to 60.
        if (k == 0 || (k > 1 && i >= k)) return unpitched;
        const uint16_t buffer = pitches->elementAt(k == 1 ? 0 : uint8_t(i), frame);
        return notes::pitchFromSignal(pool.integer(buffer)[frame]);
    }

    void trigger(size_t i, uint32_t frame, uint8_t velocity) {
        const uint8_t pitch = pitchOf(i, frame);
        // A note can sound in two ways: its countdown runs beyond this block, or its end lies
        // later in this block. That end is cancelled, otherwise it would cut the new note short.
        // The note-off uses the stored pitch, so sounding_pitches may be overwritten only
        // afterwards.
        const bool sounding = state.countdowns[i] != 0 || ends_at[i] >= 0;
        ends_at[i] = -1;
        if (notes) {
            if (sounding) notes->push(noteOff(frame, state.sounding_pitches[i]));
            notes->push(noteOn(frame, pitch, velocity));
        }
        state.sounding_pitches[i] = pitch;
        state.countdowns[i] = note_frames;
        storeRelaxed(state.view.flashes[i], 1.0f);
    }

    void jitter(size_t i) {
        if (!(range > 0.0f)) return;
        const float u = drawUnitFloat(state.prng);
        // A hit changes the radius by at most a fifth of the range: 0.012 for sizes 0.03 to 0.09.
        // The clamp here is also what brings a ball inside newly set sizes, so a turned size knob
        // shows at the ball's next hit.
        state.radii[i] = std::clamp(state.radii[i] + (2.0f * u - 1.0f) * range * 0.2f, rmin, rmax);
    }

    void move() {
        for (size_t i = 0; i < n; ++i) {
            Vec2& v = state.velocities[i];
            // Velocity is updated before position, so each sub-step moves with the new velocity.
            // The turbulence kicks are centred on zero and drawn separately for each axis.
            v.y += gravity;
            if (turbulence > 0.0f) {
                const float u1 = drawUnitFloat(state.prng);
                const float u2 = drawUnitFloat(state.prng);
                v.x += (2.0f * u1 - 1.0f) * turbulence * 6.0f * dt;
                v.y += (2.0f * u2 - 1.0f) * turbulence * 6.0f * dt;
            }
            state.positions[i].x += v.x * dt;
            state.positions[i].y += v.y * dt;
        }
    }

    void walls(uint32_t frame) {
        for (size_t i = 0; i < n; ++i) {
            Vec2& p = state.positions[i];
            Vec2& v = state.velocities[i];
            const float r = state.radii[i];
            bool hit = false;
            // The ball is put back on the wall and its velocity is set from the absolute value, so
            // it leaves inward whatever its direction was. A plain sign flip could send a ball
            // that is already returning out again.
            if (p.x < r) {
                p.x = r;
                v.x = bounce * std::fabs(v.x);
                hit = true;
            } else if (p.x + r > 1.0f) {
                p.x = 1.0f - r;
                v.x = -bounce * std::fabs(v.x);
                hit = true;
            }
            if (p.y < r) {
                p.y = r;
                v.y = bounce * std::fabs(v.y);
                hit = true;
            } else if (p.y + r > 1.0f) {
                p.y = 1.0f - r;
                v.y = -bounce * std::fabs(v.y);
                hit = true;
            }
            if (!hit) continue;  // a corner counts once
            // The speed is taken after the bounce, so restitution also softens the note: a
            // straight hit at 1.0 with bounce 0.5 leaves 0.5 and gives velocity 85.
            trigger(i, frame, velocityFromSpeed(std::sqrt(v.x * v.x + v.y * v.y)));
            jitter(i);
        }
    }

    void collide(uint32_t frame) {
        for (size_t i = 0; i + 1 < n; ++i) {
            for (size_t j = i + 1; j < n; ++j) {
                Vec2& pi = state.positions[i];
                Vec2& pj = state.positions[j];
                const float dx = pj.x - pi.x, dy = pj.y - pi.y;
                const float q = dx * dx + dy * dy;
                const float reach = state.radii[i] + state.radii[j];
                // Squares are compared so that the root is taken only for touching pairs. The
                // lower bound leaves out nearly coincident centres, whose direction would come
                // from a division by almost zero.
                if (!(q >= 1e-7f && q < reach * reach)) continue;
                const float length = std::sqrt(q);
                const float ux = dx / length, uy = dy / length;
                // Each ball gives way by half the overlap: two radii of 0.05 at distance 0.08 move
                // 0.01 each. This happens even when they are separating already. A ball pushed
                // through a wall here is put back by walls in a later sub-step.
                const float push = (reach - length) / 2.0f;
                pi.x -= ux * push;
                pi.y -= uy * push;
                pj.x += ux * push;
                pj.y += uy * push;
                Vec2& vi = state.velocities[i];
                Vec2& vj = state.velocities[j];
                // These are the speeds along the line from i to j. The balls count as equally
                // heavy, so they swap these parts, scaled by bounce, and keep their sideways
                // motion. With a = 0.5, b = 0 and bounce 0.5, i ends at 0 and j at 0.25; both
                // notes get velocity 85 from the closing speed of 0.5 before the bounce.
                const float a = vi.x * ux + vi.y * uy;
                const float b = vj.x * ux + vj.y * uy;
                if (a - b <= 0.0f) continue;  // already separating
                vi.x += (bounce * b - a) * ux;
                vi.y += (bounce * b - a) * uy;
                vj.x += (bounce * a - b) * ux;
                vj.y += (bounce * a - b) * uy;
                const uint8_t velocity = velocityFromSpeed(a - b);
                trigger(i, frame, velocity);
                trigger(j, frame, velocity);
                jitter(i);
                jitter(j);
            }
        }
    }
};

}  // namespace

uint64_t wallClockMs() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
    return ms > 0 ? uint64_t(ms) : 0;
}

Result<Node> init(uint16_t id, allocators::MemorySource& arena, pools::SignalDataPool& pool) {
    auto made =
        makeSimulation<State>(NodeType::BallPit, ports, {}, process, id, arena, pool, [&](State& state) -> Status {
            // Mixing in the id gives nodes created in the same millisecond different random
            // sequences.
            state.prng.seed(seed_clock() ^ id);
            // The node is not created unless all 80 ball buffers could be had.
            Status taken = pool.allocateBuffers(SignalKind::Integer, state.pitch_buffers);
            if (taken) taken = pool.allocateBuffers(SignalKind::Gate, state.gate_buffers);
            if (taken) taken = pool.allocateBuffers(SignalKind::Control, state.x_buffers);
            if (taken) taken = pool.allocateBuffers(SignalKind::Control, state.y_buffers);
            if (taken) taken = pool.allocateBuffers(SignalKind::Control, state.size_buffers);
            if (!taken) {
                // The node gets its deinit only after it has been made, so on failure the buffers
                // already taken must be returned here.
                freeBallBuffers(state, pool);
                return taken;
            }
            // A 4 x 4 grid, each ball heading a golden angle further round; the radii between
            // the default sizes, 0.03 to 0.09 (a saved record is applied only after this).
            for (size_t k = 0; k < ball_count; ++k) {
                // Centres run from 0.15 to 0.84, 0.23 apart. At the largest starting radius of
                // 0.09 no ball touches a wall or a neighbour. All 16 are placed whatever the Balls
                // setting, so raising it brings in balls that already have a position.
                state.positions[k] = {0.15f + 0.23f * float(k % 4), 0.15f + 0.23f * float(k / 4)};
                const float angle = float(k) * golden_angle;
                const float speed = 0.35f + 0.05f * float(k % 3);
                state.velocities[k] = {std::cos(angle) * speed, std::sin(angle) * speed};
                state.radii[k] = 0.03f + 0.06f * drawUnitFloat(state.prng);
            }
            return {};
        });
    if (made) made->deinit = deinit;
    return made;
}

void deinit(Node& node) { freeBallBuffers(node.data<State>(), *node.pool); }

void process(Node& node) {
    State& state = node.data<State>();
    SignalDataPool& pool = *node.pool;
    const Data& data = state.data;
    const uint64_t frames = blockFrames(node);
    const float rate = sampleRate();

    NoteBuffer* notes = nullptr;
    if (const Port& out = node.outputs[output_notes]; out.connection_count > 0) {
        notes = &pool.note(out.buffer_index);
        notes->clear();
    }
    const Port& in = node.inputs[input_pitches];

    // Sounding notes end at frame 0 of the block after the transport stopped.
    const uint32_t stops = global_context::transport_stop_count.load(std::memory_order_relaxed);
    if (stops != state.seen_stop_count) {
        state.seen_stop_count = stops;
        // Goes over all 16 balls, since one beyond the current count may still sound. It runs
        // before the countdowns are turned into ends below, so no note is ended twice.
        for (size_t i = 0; i < ball_count; ++i) {
            if (state.countdowns[i] == 0) continue;
            if (notes) notes->push(noteOff(0, state.sounding_pitches[i]));
            state.countdowns[i] = 0;
        }
    }
    // Stored values are kept as saved and bounded here, so that no position becomes
    // infinite and no note length overflows its countdown.
    const float speed = withinRange(data.speed, data.speed.setValue());
    const float rmin = std::clamp(loadRelaxed(data.min_size.value), 0.005f, 0.3f);
    // Crossed knobs cannot invert the range: a minimum of 0.1 and a maximum of 0.05 both become
    // 0.1. Radii then stop changing and the Size output stays at 0.5.
    const float rmax = std::max(rmin, std::clamp(loadRelaxed(data.max_size.value), 0.005f, 0.3f));
    // At speed 1, a block of 256 frames at 48000 Hz lasts 5.33 ms, so each of the six sub-steps
    // covers about 0.89 ms.
    const float dt = speed * (float(frames) / rate) / float(sub_steps);
    const float length_ms = withinRange(data.note_length_ms, data.note_length_ms.setValue());
    Block b{.state = state,
            .pool = pool,
            .notes = notes,
            .pitches = in.connection_count > 0 ? &pool.list(in.buffer_index) : nullptr,
            .frames = frames,
            .n = size_t(std::clamp(loadRelaxed(data.ball_count.value), 1, int32_t(ball_count))),
            .bounce = std::clamp(loadRelaxed(data.bounce.value), 0.0f, 1.0f),
            .rmin = rmin,
            .rmax = rmax,
            .range = rmax - rmin,
            .dt = dt,
            .gravity = withinRange(data.gravity, data.gravity.setValue()) * 2.5f * dt,
            .turbulence = withinRange(data.turbulence, data.turbulence.setValue()),
            .note_frames = uint32_t(std::max(rate * length_ms / 1000.0f, 1.0f)),
            .ends_at = {}};
    for (size_t i = 0; i < ball_count; ++i) {
        b.ends_at[i] = -1;
        uint32_t& c = state.countdowns[i];
        if (c == 0) continue;
        // A default note of 80 ms is 3840 frames at 48000 Hz. With blocks of 256, fourteen later
        // blocks each take off 256, and the fifteenth finds 256 left and sets the end at frame
        // 255. A countdown of 1 ends at frame 0.
        if (c > frames) {
            c -= uint32_t(frames);
        } else {
            b.ends_at[i] = int32_t(c - 1);  // sent when the sub-steps reach it
            c = 0;
        }
    }

    // With 256 frames the sub-steps fall at 0, 42, 84, 126, 168 and 210. Blocks shorter than six
    // frames have a step of 0 and put them all at frame 0.
    const uint64_t step = frames / sub_steps;
    for (uint32_t s = 0; s < sub_steps; ++s) {
        const uint32_t frame = uint32_t(std::min(s * step, frames - 1));
        // Must come before the hits of this sub-step, as a later note-off with an earlier frame
        // would break the buffer's order.
        b.endNotesUpTo(frame);
        b.move();
        b.walls(frame);
        if (b.n >= 2) b.collide(frame);
    }
    // Sends the ends that lie after the last sub-step, such as frames 211 to 255 of a 256-frame
    // block.
    b.endNotesUpTo(int64_t(frames));

    BallPitView& view = state.view;
    storeRelaxed(view.count, uint64_t(b.n));
    for (size_t i = 0; i < b.n; ++i) {
        storeRelaxed(view.positions[i].x, state.positions[i].x);
        storeRelaxed(view.positions[i].y, state.positions[i].y);
        storeRelaxed(view.radii[i], state.radii[i]);
        // The view gets the pitch the list offers now, while the Pitch output below holds the
        // pitch of the ball's last note.
        storeRelaxed(view.pitches[i], b.pitchOf(i, 0));
    }

    ListBuffer* lists[5];
    for (uint8_t k = 0; k < 5; ++k) lists[k] = &pool.list(node.outputs[output_pitch + k].buffer_index);
    for (size_t i = 0; i < b.n; ++i) {
        // Scales the radius to 0..1 between the two sizes: 0.045 between 0.03 and 0.09 gives 0.25.
        // The clamp covers balls whose radius predates a change of the knobs.
        const float size = b.range > 1e-5f ? std::clamp((state.radii[i] - rmin) / b.range, 0.0f, 1.0f) : 0.5f;
        std::fill_n(pool.integer(state.pitch_buffers[i]), frames, int16_t(state.sounding_pitches[i]));
        // All five values are constant over the block and taken at its end, so a note that runs
        // out in this block without a new hit already reads as gate 0 from the first frame.
        std::fill_n(pool.gate(state.gate_buffers[i]), frames, uint8_t(state.countdowns[i] != 0 ? 1 : 0));
        std::fill_n(pool.control(state.x_buffers[i]), frames, 2.0f * state.positions[i].x - 1.0f);
        std::fill_n(pool.control(state.y_buffers[i]), frames, 2.0f * state.positions[i].y - 1.0f);
        std::fill_n(pool.control(state.size_buffers[i]), frames, size);
        const uint64_t* buffers[5] = {state.pitch_buffers, state.gate_buffers, state.x_buffers, state.y_buffers,
                                      state.size_buffers};
        for (uint8_t k = 0; k < 5; ++k) lists[k]->setElement(uint8_t(i), uint16_t(buffers[k][i]));
    }
    // The count follows the elements, so each list covers just the active balls, whose buffers
    // were filled above.
    for (ListBuffer* list : lists) list->element_count = uint8_t(b.n);
}

void registerNodes(NodeTables& tables) {
    tables.add(NodeType::BallPit, definition, init);
    registerNodeData<Data>(tables, NodeType::BallPit, data_fields, offsetof(State, data));
}

}  // namespace graph::nodes::simulations::ball_pit
