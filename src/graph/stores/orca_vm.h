#pragma once
// One ORCA frame: a row-major scan of a patch's grid in which every live operator cell
// reads the cells around it and writes cells near it.
//
// Values are base-36 digits ("0"-"9", then letters of either case as 10-35; anything
// else 0); results are written from "0123456789abcdefghijklmnopqrstuvwxyz", upper-cased
// when the operator's right operand is an upper-case letter. An upper-case letter runs
// whenever the scan reaches it; a lower-case letter only beside a "*" (right, left,
// below or above), and otherwise leaves no mark at all. Cells outside the grid read as
// "." and are never written or marked.
//
// Cell flags, rebuilt every frame: 1 input, 2 output, 4 param, 8 locked (not run for
// the rest of the frame), 16 written (received a moved or written operator; not run for
// the rest of the frame). Operands to the left get 13, to the right 9, a result 10 (11
// when the operator also reads it).
//
// The frame runs on the audio thread: the context, the variables and the request record
// are the caller's locals, nothing is allocated, and cells and flags are read and
// written through relaxed atomic accesses because the editor writes them meanwhile.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "graph/stores/orca_store.h"

namespace graph::orca_vm {

inline constexpr uint8_t flag_input = 1;
inline constexpr uint8_t flag_output = 2;
inline constexpr uint8_t flag_param = 4;
inline constexpr uint8_t flag_locked = 8;
inline constexpr uint8_t flag_written = 16;

inline constexpr uint8_t mark_param = flag_locked | flag_param | flag_input;     // 13
inline constexpr uint8_t mark_operand = flag_locked | flag_input;                // 9
inline constexpr uint8_t mark_result = flag_locked | flag_output;                // 10
inline constexpr uint8_t mark_read_result = flag_locked | flag_output | flag_input;  // 11

inline constexpr size_t variable_count = 36;
inline constexpr size_t max_requests = 64;
inline constexpr std::string_view output_alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";

// A note asked for by ":" or "%" during a frame.
struct OrcaNoteRequest {
    uint8_t channel = 0;   // 0 to 15
    uint8_t octave = 0;    // 0 to 9
    uint8_t note = 0;      // semitones above the octave's C
    uint8_t velocity = 0;  // 7 to 127
    uint8_t length = 0;    // in frames
    uint8_t mono = 0;      // 1 from "%"
};

// A control value set by "!" during a frame.
struct OrcaControlRequest {
    uint8_t channel = 0;
    uint8_t control = 0;  // 0 to 35
    uint8_t value = 0;    // 0 to 127
};

// The requests of one frame, in scan order; cleared when a frame starts.
struct OrcaFrameOutput {
    uint64_t note_request_count = 0;
    uint64_t control_request_count = 0;
    OrcaNoteRequest note_requests[max_requests];
    OrcaControlRequest control_requests[max_requests];
};

// What one evaluated cell sees.
struct OrcaCellContext {
    std::span<char> cells;     // width x height, row stride width
    std::span<uint8_t> flags;  // same layout
    uint64_t height = 0;
    uint64_t width = 0;
    uint64_t y = 0;
    uint64_t x = 0;
    uint64_t frame = 0;  // the frame counter before this frame's increment
    char* variables = nullptr;  // 36 cells, "." at the start of each frame
    OrcaFrameOutput* output = nullptr;
    uint64_t seed = 1;  // mixed into the random hash
    uint8_t op = 0;     // the character of the cell under evaluation
};

// The base-36 value of a cell character.
constexpr uint8_t value(char c) {
    if (c >= '0' && c <= '9') return uint8_t(c - '0');
    if (c >= 'A' && c <= 'Z') return uint8_t(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return uint8_t(c - 'a' + 10);
    return 0;
}

// The semitones above its octave's C that a note letter stands for: C D E F G A B, then
// H and I as A and B again, J to P an octave up, Q to W two, X to Z three; a lower-case
// letter is a semitone higher. 0 for anything but a letter.
constexpr uint8_t noteSemitones(char c) {
    const bool lower = c >= 'a' && c <= 'z';
    const char upper = lower ? char(c - 32) : c;
    if (upper < 'A' || upper > 'Z') return 0;
    constexpr uint8_t scale[7] = {0, 2, 4, 5, 7, 9, 11};
    const int index = upper == 'A' ? 5 : upper == 'B' ? 6 : upper - 'C';
    return uint8_t(scale[index % 7] + 12 * (index / 7) + (lower ? 1 : 0));
}

// R's value for a cell and frame: Thomas Wang's integer hash, wrapping in 64 bits.
uint64_t frameHash(uint64_t x, uint64_t y, uint64_t width, uint64_t frame, uint64_t seed = 1);

// Evaluates the cell at the context's position as the operator `c`.
void dispatch(OrcaCellContext& context, char c);

// The output operators. They lock their operands every frame, banged or not; only when
// banged do they light their own cell and add what they ask for to the frame's requests
// (at most 64 of each kind; more are dropped). ":" and "%" ask for a note (channel,
// octave, note letter, velocity, length in frames), "!" sets a control value (channel,
// control number, value scaled to 0..127). "?", ";" and "=" send nothing.
void opMidi(OrcaCellContext& context);
void opMidiCc(OrcaCellContext& context);
void opMidiPb(OrcaCellContext& context);
void opUdp(OrcaCellContext& context);
void opOsc(OrcaCellContext& context);
// "#": locks the rest of its row up to and including the next "#".
void opComment(OrcaCellContext& context);

// Runs one frame of `patch` at `size` (read once per block by the caller): clears the
// requests, the flags and the variables, scans the grid, and counts the frame. Audio
// thread.
void runFrame(orca_store::Patch& patch, orca_store::GridSize size, OrcaFrameOutput& output);

// A frame's requests turned into the patch's events at sample `offset` of a block of
// `block_length` samples: each note first releases the sounding notes it replaces (its
// channel and pitch; "%" its whole channel), then sounds for `samples_per_frame` x its
// length, or ends on the next sample when its length is 0 or 64 notes already sound.
// Control requests then set the control table, the later one winning. Events past 256
// in the block are dropped; the sounding list changes all the same. Audio thread.
void applyRequests(orca_store::Patch& patch, const OrcaFrameOutput& output, uint64_t offset, uint64_t block_length,
                   uint64_t samples_per_frame);

// What the editor shows for an operator.
struct OperatorInfo {
    char glyph;  // upper case for letters
    std::string_view name;
    std::string_view operands;  // labels separated by spaces; empty for none
    std::string_view help;
};

inline constexpr std::array<OperatorInfo, 34> operator_table = {{
    {'A', "add", "a b", "Outputs sum of inputs"},
    {'B', "subtract", "a b", "Outputs difference of inputs"},
    {'C', "clock", "rate mod", "Outputs modulo of frame"},
    {'D', "delay", "rate mod", "Bangs on modulo of frame"},
    {'E', "east", "", "Moves eastward, or bangs"},
    {'F', "if", "a b", "Bangs if inputs are equal"},
    {'G', "generator", "x y len", "Writes operands with offset"},
    {'H', "halt", "", "Halts southward operand"},
    {'I', "increment", "step mod", "Increments southward operand"},
    {'J', "jumper", "val", "Outputs northward operand"},
    {'K', "konkat", "len", "Reads multiple variables"},
    {'L', "lesser", "a b", "Outputs smallest of inputs"},
    {'M', "multiply", "a b", "Outputs product of inputs"},
    {'N', "north", "", "Moves northward, or bangs"},
    {'O', "read", "x y", "Reads operand with offset"},
    {'P', "push", "key len val", "Writes eastward operand"},
    {'Q', "query", "x y len", "Reads operands with offset"},
    {'R', "random", "min max", "Outputs random value"},
    {'S', "south", "", "Moves southward, or bangs"},
    {'T', "track", "key len val", "Reads eastward operand"},
    {'U', "uclid", "step max", "Bangs on Euclidean rhythm"},
    {'V', "variable", "write read", "Reads and writes variable"},
    {'W', "west", "", "Moves westward, or bangs"},
    {'X', "write", "x y val", "Writes operand with offset"},
    {'Y', "jymper", "val", "Outputs westward operand"},
    {'Z', "lerp", "rate target", "Transitions operand to input"},
    {'*', "bang", "", "Bangs neighboring operands"},
    {'#', "comment", "", "Halts line (until the next #)"},
    {':', "midi", "ch oct note vel len", "Note -> Orca node Notes"},
    {'%', "mono", "ch oct note vel len", "Monophonic note per channel"},
    {'!', "cc", "ch ctrl val", "Control -> Orca node CV (Ctrl knob)"},
    {'?', "pb", "ch msb lsb", "Pitch bend (not routed)"},
    {';', "udp", "", "UDP string (not routed)"},
    {'=', "osc", "path", "OSC message (not routed)"},
}};

// The entry for a cell character (a lower-case letter finds its upper-case entry);
// null for digits, "." and anything else.
const OperatorInfo* findOperator(char c);

}  // namespace graph::orca_vm
