/*
 * Runs one ORCA frame over a patch's grid and turns what the frame asks for into note events,
 * sounding notes and control values. `runFrame` scans the cells row by row, left to right, and
 * `dispatch` hands each glyph to its operator, which reads operands and writes results through
 * `Cells`. All operators work in place on the same grid, so one sees what those before it in the
 * scan wrote, and the flags keep cells from being run as operators later in the frame. Note and
 * control operators only queue requests in `OrcaFrameOutput`; `applyRequests` then carries them
 * into the patch's events, notes and control table.
 */
#include "graph/stores/orca_vm.h"

#include <algorithm>

#include "graph/core/shared_field.h"

namespace graph::orca_vm {

namespace {

// Cell access relative to the operator under evaluation. Outside the grid a cell reads
// '.', and writes and marks are skipped.
struct Cells {
    OrcaCellContext& c;

    // Works in signed numbers so that a step left of column 0 or above row 0 comes out negative
    // and is refused before the unsigned compare with the size.
    bool inside(int64_t dx, int64_t dy) const {
        const int64_t x = int64_t(c.x) + dx, y = int64_t(c.y) + dy;
        return x >= 0 && y >= 0 && uint64_t(x) < c.width && uint64_t(y) < c.height;
    }
    // Valid only after `inside` has accepted the offset: at width 40, one step right of column 39
    // would give index 40, the first cell of the next row.
    size_t index(int64_t dx, int64_t dy) const { return size_t((int64_t(c.y) + dy) * int64_t(c.width) + int64_t(c.x) + dx); }
    char get(int64_t dx, int64_t dy) const { return inside(dx, dy) ? loadRelaxed(c.cells[index(dx, dy)]) : '.'; }
    uint8_t val(int64_t dx, int64_t dy) const { return value(get(dx, dy)); }
    void set(int64_t dx, int64_t dy, char ch) const {
        if (inside(dx, dy)) storeRelaxed(c.cells[index(dx, dy)], ch);
    }
    // Bits are added to those already there, so a cell that serves several operators in one frame
    // keeps the marks of each.
    void mark(int64_t dx, int64_t dy, uint8_t bits) const {
        if (!inside(dx, dy)) return;
        uint8_t& f = c.flags[index(dx, dy)];
        storeRelaxed(f, uint8_t(loadRelaxed(f) | bits));
    }
    // A result cell: marked and written.
    void put(int64_t dx, int64_t dy, uint8_t bits, char ch) const {
        mark(dx, dy, bits);
        set(dx, dy, ch);
    }
};

// A result value written with the case of the right operand: upper case beside an
// upper-case letter, lower case otherwise; digits stay digits.
char withCase(uint64_t v, char right) {
    // Letters are first brought to upper case, then take bit 32 from the right operand: beside 'C'
    // (67) an 'A' stays 'A', beside 'c' (99) it becomes 'a'. Digits and '.' have that bit set too,
    // so they give lower case, and a digit result already carries it and does not change.
    char ch = output_alphabet[v % 36];
    if (ch >= 'a') ch = char(ch - 32);
    return char(ch | (right & 32));
}

constexpr char bang = '*';
constexpr char empty = '.';

bool banged(const Cells& g) {
    return g.get(1, 0) == bang || g.get(-1, 0) == bang || g.get(0, 1) == bang || g.get(0, -1) == bang;
}

// A step or rate taken from the left operand: 1 when that cell is empty or a bang.
uint64_t leftOrOne(const Cells& g) {
    // Only '.' and '*' become 1; any other cell passes its value on unchanged, so callers must
    // cope with a step of zero.
    const char left = g.get(-1, 0);
    return left == empty || left == bang ? 1 : value(left);
}

// The operators with a left operand a, a right operand b and a result below.
void twoOperand(const Cells& g, char op) {
    // The operands are marked before the check below, so an operator on the bottom row still marks
    // them although it has no cell for a result.
    g.mark(-1, 0, mark_param);
    g.mark(1, 0, mark_operand);
    if (!g.inside(0, 1)) return;
    const char left = g.get(-1, 0), right = g.get(1, 0);
    const uint64_t a = value(left), b = value(right);
    const uint64_t frame = g.c.frame;
    uint8_t result_mark = mark_result;
    char result = empty;
    switch (op) {
    case 'A': result = withCase((a + b) % 36, right); break;
    case 'B': result = withCase(a > b ? a - b : b - a, right); break;
    // The left operand slows the count and the right one wraps it, 0 standing for 8. With 2 and 4,
    // frames 0 and 1 give 0, frames 2 and 3 give 1, and frame 8 is back at 0.
    case 'C': {
        const uint64_t rate = a <= 1 ? 1 : a, modulus = b == 0 ? 8 : b;
        result = withCase((frame / rate) % modulus, right);
        break;
    }
    // Same defaults as the clock above: with 2 on the left and 4 on the right it bangs on frames
    // 0, 8, 16 and so on.
    case 'D': {
        const uint64_t rate = a <= 1 ? 1 : a, modulus = b == 0 ? 8 : b;
        result = frame % (modulus * rate) == 0 ? bang : empty;
        break;
    }
    // Compares the glyphs, not their values: 'a' and 'A' differ, and two empty cells are equal and
    // bang.
    case 'F': result = left == right ? bang : empty; break;
    // The cell below is both the state and the result, so the count lives in the grid from frame
    // to frame: step 1, modulus 4 and a 3 below give 0.
    case 'I': {
        const uint64_t step = leftOrOne(g), modulus = b == 0 ? 36 : b;
        result = withCase((step + value(g.get(0, 1))) % modulus, right);
        result_mark = mark_read_result;
        break;
    }
    case 'L': result = left == empty || right == empty ? empty : withCase(std::min(a, b), right); break;
    case 'M': result = withCase((a * b) % 36, right); break;
    // Draws from the lower operand up to but not including the higher one, in whichever order they
    // stand: 3 and 8 give 3 to 7. Equal operands are handled first because the span `high - low`
    // would be zero in the modulo.
    case 'R': {
        const uint64_t top = b == 0 ? 36 : b;
        if (a == top) {
            result = output_alphabet[a];
        } else {
            const uint64_t low = std::min(a, top), high = std::max(a, top);
            const uint64_t h = frameHash(g.c.x, g.c.y, g.c.width, frame, g.c.seed);
            result = withCase(low + h % (high - low), right);
        }
        break;
    }
    // Spreads `step` bangs evenly over `max` frames. With 3 and 8, frame 0 gives 21 % 8 + 3 = 8, a
    // bang; frame 1 gives 0 + 3, none; the bangs fall on frames 0, 3 and 6 of each 8. A step of
    // `max` or more bangs on every frame.
    case 'U': {
        const uint64_t step = leftOrOne(g), max = b == 0 ? 8 : b;
        result = ((frame + max - 1) * step) % max + step >= max ? bang : empty;
        break;
    }
    // Moves the value below towards the right operand without overshooting: rate 3 and target 8
    // take 0 to 3, 6, then 8, where it stays. Signed numbers are needed because `target - rate`
    // can be negative.
    case 'Z': {
        const int64_t rate = int64_t(leftOrOne(g)), target = int64_t(b), now = value(g.get(0, 1));
        const int64_t next = now <= target - rate ? now + rate : now >= target + rate ? now - rate : target;
        result = withCase(uint64_t(next), right);
        result_mark = mark_read_result;
        break;
    }
    default: return;
    }
    g.put(0, 1, result_mark, result);
}

// E, W, S, N: one step when the cell there is empty, else a bang in place.
void move(const Cells& g, int64_t dx, int64_t dy) {
    // The glyph moves with its own case. The written flag stops a move right or down from being
    // run again when the scan reaches the new cell, which would carry it across the grid in one
    // frame.
    if (g.inside(dx, dy) && g.get(dx, dy) == empty) {
        g.set(dx, dy, char(g.c.op));
        g.set(0, 0, empty);
        g.mark(dx, dy, flag_written);
    } else {
        g.set(0, 0, bang);
    }
}

// G, X: a copied operand lands as an output and is not run again this frame.
void writeMoved(const Cells& g, int64_t dx, int64_t dy, char ch) {
    if (!g.inside(dx, dy)) return;
    g.put(dx, dy, flag_output, ch);
    g.mark(dx, dy, flag_written);
}

// Operand i, counted from 1, goes to column offset x + i - 1 in a row at least one below, so the
// copies never overwrite operands still to be read. With x 2, y 0 and length 3 they land at
// offsets 2, 3 and 4 of the next row.
void generator(const Cells& g) {
    const int64_t x = g.val(-3, 0), y = g.val(-2, 0), length = g.val(-1, 0);
    for (int64_t dx = -3; dx <= -1; ++dx) g.mark(dx, 0, mark_param);
    for (int64_t i = 1; i <= length; ++i) {
        g.mark(i, 0, mark_operand);
        writeMoved(g, x + i - 1, y + 1, g.get(i, 0));
    }
}

// J and Y: the operand copied past a run of stacked copies of the operator.
constexpr int64_t max_jump = 256;
// An operand equal to `stop` means that this operator sits inside a stack, so it leaves the work
// to the one at the start. That one walks over the copies, flags them as written so they do not
// run this frame, and puts the value in the first different cell; a run that reaches the edge
// writes nothing.
void jump(const Cells& g, int64_t dx, int64_t dy, char stop) {
    const char v = g.get(-dx, -dy);
    if (v == stop) return;
    g.mark(-dx, -dy, mark_operand);
    for (int64_t step = 1; step <= max_jump; ++step) {
        const int64_t tx = dx * step, ty = dy * step;
        if (!g.inside(tx, ty)) return;
        if (g.get(tx, ty) != char(g.c.op)) {
            g.put(tx, ty, mark_result, v);
            return;
        }
        g.mark(tx, ty, flag_written);
    }
}

// Takes at least one name even when the length is 0. An empty name leaves the cell below it alone,
// while a name not yet stored this frame writes '.'.
void konkat(const Cells& g) {
    const int64_t length = std::max<int64_t>(g.val(-1, 0), 1);
    g.mark(-1, 0, mark_param);
    for (int64_t i = 1; i <= length; ++i) {
        g.mark(i, 0, mark_operand);
        const char name = g.get(i, 0);
        if (name != empty) g.put(i, 1, mark_result, g.c.variables[value(name)]);
    }
}

// The column offset is x + 1, so x 0 with y 0 reads the right neighbour and the operator never
// reads itself. A position outside the grid gives '.'.
void read(const Cells& g) {
    const int64_t x = g.val(-2, 0), y = g.val(-1, 0);
    g.mark(-2, 0, mark_param);
    g.mark(-1, 0, mark_param);
    g.mark(x + 1, y, mark_operand);
    g.put(0, 1, mark_result, g.get(x + 1, y));
}

// Writes one of `length` slots that begin directly below the operator: key 5 with length 4 writes
// slot 1. The other slots keep their glyphs, and all are locked so that stored letters do not run.
// Length 0 must return before the modulo.
void push(const Cells& g) {
    const int64_t key = g.val(-2, 0), length = g.val(-1, 0);
    g.mark(-2, 0, mark_param);
    g.mark(-1, 0, mark_param);
    g.mark(1, 0, mark_operand);
    if (length == 0) return;
    for (int64_t i = 0; i < length; ++i) g.mark(i, 1, flag_locked);
    g.put(key % length, 1, mark_result, g.get(1, 0));
}

// Results are aligned to end below the operator: length 3 fills offsets -2, -1 and 0. Sources
// start at offset 1, so reading and writing never overlap.
void query(const Cells& g) {
    const int64_t x = g.val(-3, 0), y = g.val(-2, 0), length = g.val(-1, 0);
    for (int64_t dx = -3; dx <= -1; ++dx) g.mark(dx, 0, mark_param);
    for (int64_t i = 0; i < length; ++i) {
        g.mark(x + 1 + i, y, mark_operand);
        const char ch = g.get(x + 1 + i, y);
        g.put(-length + 1 + i, 1, mark_result, ch);
    }
}

// Picks one of the `length` cells to the right, which are locked as data: key 5 with length 4
// reads offset 2. Length 0 must return before the modulo.
void track(const Cells& g) {
    const int64_t key = g.val(-2, 0), length = g.val(-1, 0);
    g.mark(-2, 0, mark_param);
    g.mark(-1, 0, mark_param);
    if (length == 0) return;
    for (int64_t i = 1; i <= length; ++i) g.mark(i, 0, flag_locked);
    const int64_t p = key % length + 1;
    g.mark(p, 0, mark_operand);
    g.put(0, 1, mark_result, g.get(p, 0));
}

// A name on the left makes this a store, and the right cell is then kept as a glyph, even '.'.
// Only with an empty left does it read, and it finds just what operators earlier in this frame's
// scan have stored.
void variable(const Cells& g) {
    const char write = g.get(-1, 0), read = g.get(1, 0);
    g.mark(-1, 0, mark_param);
    g.mark(1, 0, mark_operand);
    if (write != empty) g.c.variables[value(write)] = read;
    else if (read != empty) g.put(0, 1, mark_result, g.c.variables[value(read)]);
}

void write(const Cells& g) {
    const int64_t x = g.val(-2, 0), y = g.val(-1, 0);
    g.mark(-2, 0, mark_param);
    g.mark(-1, 0, mark_param);
    g.mark(1, 0, mark_operand);
    writeMoved(g, x, y + 1, g.get(1, 0));
}

}  // namespace

// The result depends on the arguments alone, so the same cell, width, seed and frame number repeat
// the same draw after the frame counter restarts. The arithmetic wraps in 64 bits.
uint64_t frameHash(uint64_t x, uint64_t y, uint64_t width, uint64_t frame, uint64_t seed) {
    uint64_t h = (x + width * y + seed) ^ (frame << 16);
    h = h ^ (h >> 16) ^ 61;
    h *= 9;
    h ^= h >> 4;
    h *= 0x27d4eb2dull;
    h ^= h >> 15;
    return h;
}

// Locks the cells up to and including the closing '#', which therefore does not open a comment of
// its own. Without one, the lock runs to the row's end or 254 cells.
void opComment(OrcaCellContext& context) {
    const Cells g{context};
    constexpr int64_t max_locked = 254;
    for (int64_t i = 1; i <= max_locked && g.inside(i, 0); ++i) {
        g.mark(i, 0, flag_locked);
        if (g.get(i, 0) == '#') break;
    }
}

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The velocity a cell asks for: "." full, a digit or letter v as 8v - 1 up to 127;
// 0 (no note) for "0" and any other sign.
uint8_t noteVelocity(char c) {
    if (c == empty) return 127;
    if (c == '0' || !(isLetter(c) || (c >= '1' && c <= '9'))) return 0;
    // Value 1 gives 7, 8 gives 63 and 16 gives 127; larger values are cut to 127.
    return uint8_t(std::min(8 * int(value(c)) - 1, 127));
}

constexpr uint8_t max_channel = 15;
constexpr uint8_t max_octave = 9;
constexpr int64_t max_message = 16;  // cells of a ";" message

}  // namespace

void opMidi(OrcaCellContext& context) {
    const Cells g{context};
    for (int64_t dx = 1; dx <= 5; ++dx) g.mark(dx, 0, mark_operand);
    // The operands are marked on every frame, but a request is made only on a bang. The operator's
    // own mark follows once octave, note and velocity are valid, even if the request list is full
    // and the note is dropped.
    if (!banged(g)) return;
    const char octave = g.get(2, 0), note = g.get(3, 0);
    if (octave == empty || !isLetter(note)) return;
    const uint8_t velocity = noteVelocity(g.get(4, 0));
    if (velocity == 0) return;
    g.mark(0, 0, mark_result);
    OrcaFrameOutput& out = *context.output;
    if (out.note_request_count >= max_requests) return;
    out.note_requests[out.note_request_count++] = {
        .channel = std::min(g.val(1, 0), max_channel),
        .octave = std::min(value(octave), max_octave),
        .note = noteSemitones(note),
        .velocity = velocity,
        .length = g.val(5, 0),
        .mono = uint8_t(context.op == '%'),
    };
}

void opMidiCc(OrcaCellContext& context) {
    const Cells g{context};
    for (int64_t dx = 1; dx <= 3; ++dx) g.mark(dx, 0, mark_operand);
    if (!banged(g)) return;
    const char channel = g.get(1, 0), control = g.get(2, 0);
    // A channel above 15 is refused here, whereas `opMidi` brings it down to 15.
    if (channel == empty || control == empty || value(channel) > max_channel) return;
    g.mark(0, 0, mark_result);
    OrcaFrameOutput& out = *context.output;
    if (out.control_request_count >= max_requests) return;
    // The value scales 0 to 35 onto 0 to 127 with integer division: 17 gives 2159 / 35 = 61, and
    // 35 gives 127.
    out.control_requests[out.control_request_count++] = {
        .channel = value(channel),
        .control = value(control),
        .value = uint8_t(g.val(3, 0) * 127 / 35),
    };
}

void opMidiPb(OrcaCellContext& context) {
    const Cells g{context};
    for (int64_t dx = 1; dx <= 3; ++dx) g.mark(dx, 0, mark_operand);
    if (!banged(g)) return;
    const char channel = g.get(1, 0);
    if (channel != empty && !(isLetter(channel) && value(channel) > max_channel)) g.mark(0, 0, mark_result);
}

void opUdp(OrcaCellContext& context) {
    const Cells g{context};
    // The message ends at the first empty cell, the grid's edge or 16 cells; its glyphs are locked
    // so that they are not run as operators.
    for (int64_t dx = 1; dx <= max_message && g.inside(dx, 0) && g.get(dx, 0) != empty; ++dx) g.mark(dx, 0, flag_locked);
    if (banged(g)) g.mark(0, 0, mark_result);
}

void opOsc(OrcaCellContext& context) {
    const Cells g{context};
    g.mark(1, 0, mark_param);
    g.mark(2, 0, mark_param);
    const char count = g.get(2, 0);
    if ((count >= '1' && count <= '9') || isLetter(count)) {
        for (int64_t i = 0; i < value(count); ++i) g.mark(3 + i, 0, mark_operand);
    }
    if (banged(g) && g.get(1, 0) != empty) g.mark(0, 0, mark_result);
}

// Needs a block of at least one sample and an offset inside it that fits 16 bits. Requests are
// taken in queue order, so a later one can end a note that an earlier one of the same frame
// started.
void applyRequests(orca_store::Patch& patch, const OrcaFrameOutput& output, uint64_t offset, uint64_t block_length,
                   uint64_t samples_per_frame) {
    const uint16_t at = uint16_t(offset);
    // The note-off of a note that is not tracked comes one sample later, or on the same sample
    // when the note starts on the block's last: offset 63 of 64 stays 63.
    const uint16_t next = uint16_t(std::min(offset + 1, block_length - 1));
    const size_t note_requests = std::min<uint64_t>(output.note_request_count, max_requests);
    for (size_t k = 0; k < note_requests; ++k) {
        const OrcaNoteRequest& request = output.note_requests[k];
        const uint8_t pitch = uint8_t(std::min(12 * request.octave + request.note, 127));
        // A mono request ends every note on its channel, any other only the same pitch. The
        // note-offs enter the list before the new note-on, and a channel and pitch never hold two
        // entries in `notes`.
        for (size_t i = 0; i < patch.note_count;) {
            const orca_store::ActiveNote& sounding = patch.notes[i];
            if (sounding.channel == request.channel && (request.mono || sounding.pitch == pitch)) {
                patch.endNote(i, at);  // the last note moved into slot i is looked at next
            } else {
                ++i;
            }
        }
        patch.appendEvent({.frame_offset = at, .channel = request.channel, .pitch = pitch,
                           .velocity = request.velocity, .on = 1});
        uint64_t remaining = 0;
        // A product too large for 64 bits becomes the longest possible length instead of wrapping
        // to a short one.
        if (__builtin_mul_overflow(samples_per_frame, uint64_t(request.length), &remaining)) remaining = UINT64_MAX;
        // A note of length 0, or one that finds the table of 64 full, is given its note-off now,
        // since no countdown would ever end it.
        if (request.length == 0 || patch.note_count >= orca_store::max_active_notes) {
            patch.appendEvent({.frame_offset = next, .channel = request.channel, .pitch = pitch});
        } else {
            patch.notes[patch.note_count++] = {.remaining = remaining, .channel = request.channel, .pitch = pitch};
        }
    }
    const size_t control_requests = std::min<uint64_t>(output.control_request_count, max_requests);
    for (size_t k = 0; k < control_requests; ++k) {
        const OrcaControlRequest& request = output.control_requests[k];
        if (request.control < orca_store::control_count) patch.cc[request.control] = request.value;
    }
}

void dispatch(OrcaCellContext& context, char c) {
    // Keeps the glyph with its case, because `move` writes it back, `jump` compares cells with it
    // and `opMidi` tells '%' from ':' by it.
    context.op = uint8_t(c);
    switch (c) {
    case ':':
    case '%': opMidi(context); return;
    case '!': opMidiCc(context); return;
    case '?': opMidiPb(context); return;
    case ';': opUdp(context); return;
    case '=': opOsc(context); return;
    case '#': opComment(context); return;
    // A bang lasts until the scan reaches it; operators later in the scan no longer see it. The
    // index needs no check because x and y come from the scan itself.
    case bang: storeRelaxed(context.cells[context.y * context.width + context.x], empty); return;
    default: break;
    }
    const bool lower = c >= 'a' && c <= 'z';
    if (!lower && !(c >= 'A' && c <= 'Z')) return;
    const Cells g{context};
    // An upper-case letter runs on every frame, a lower-case one only beside a bang. The signs
    // above test for a bang themselves where they need one.
    if (lower && !banged(g)) return;
    const char op = lower ? char(c - 32) : c;
    switch (op) {
    case 'E': move(g, 1, 0); break;
    case 'W': move(g, -1, 0); break;
    case 'S': move(g, 0, 1); break;
    case 'N': move(g, 0, -1); break;
    case 'G': generator(g); break;
    case 'H': g.mark(0, 1, mark_param); break;
    case 'J': jump(g, 0, 1, 'J'); break;
    case 'Y': jump(g, 1, 0, 'Y'); break;
    case 'K': konkat(g); break;
    case 'O': read(g); break;
    case 'P': push(g); break;
    case 'Q': query(g); break;
    case 'T': track(g); break;
    case 'V': variable(g); break;
    case 'X': write(g); break;
    default: twoOperand(g, op); break;
    }
}

// The caller passes the size so that one width and height hold for the whole frame, whatever the
// editor stores meanwhile. Flags are cleared before the scan because operators mark cells ahead of
// it, and those marks decide what is skipped.
void runFrame(orca_store::Patch& patch, orca_store::GridSize size, OrcaFrameOutput& output) {
    output.note_request_count = 0;
    output.control_request_count = 0;
    const uint64_t frame = loadRelaxed(patch.frame);
    // Caps the size so that width times height cannot exceed the arrays' capacity.
    const uint64_t width = std::min(size.width, orca_store::max_width);
    const uint64_t height = std::min(size.height, orca_store::max_height);
    const size_t count = size_t(width * height);
    for (size_t i = 0; i < count; ++i) storeRelaxed(patch.flags[i], uint8_t(0));
    char variables[variable_count];
    // Variables start empty each frame, so nothing stored in one frame is seen in the next.
    std::fill(std::begin(variables), std::end(variables), empty);

    OrcaCellContext context{
        .cells = {patch.cells, count},
        .flags = {patch.flags, count},
        .height = height,
        .width = width,
        .frame = frame,
        .variables = variables,
        .output = &output,
    };
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
            const size_t i = y * width + x;
            // Cell and flags are read when the scan arrives, not from a copy, so a glyph written
            // ahead by an earlier operator runs in this frame unless it was flagged as locked or
            // written.
            const char c = loadRelaxed(patch.cells[i]);
            if (c == empty || (loadRelaxed(patch.flags[i]) & (flag_locked | flag_written)) != 0) continue;
            context.x = x;
            context.y = y;
            dispatch(context, c);
        }
    }
    // Stored after the scan, so all operators of a frame work with the same number and the first
    // frame after a reset sees 0.
    storeRelaxed(patch.frame, frame + 1);
}

// Both cases of a letter find the same entry. The pointer leads into the table itself and is null
// for a glyph without an entry, so callers must test it.
const OperatorInfo* findOperator(char c) {
    const char key = c >= 'a' && c <= 'z' ? char(c - 32) : c;
    for (const OperatorInfo& info : operator_table) {
        if (info.glyph == key) return &info;
    }
    return nullptr;
}

}  // namespace graph::orca_vm
