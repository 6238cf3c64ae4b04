/*
 * Builds a complete SoundFont bank in memory, from the innermost records outwards, and writes it
 * to disk in one go. The small helpers append little-endian fields to byte vectors; chunk and list
 * then wrap those vectors into the nested RIFF structure. The preset, bag and generator tables
 * refer to each other by record index, so their entries must be appended in step, and each ends
 * with a terminal record that closes the range of the last real one.
 */
#include "support/sf2_writer.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <numbers>

namespace test_support {

namespace {

using Bytes = std::vector<uint8_t>;

void u8(Bytes& b, uint8_t v) { b.push_back(v); }
void u16(Bytes& b, uint16_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void u32(Bytes& b, uint32_t v) {
    u16(b, uint16_t(v));
    u16(b, uint16_t(v >> 16));
}
void tag(Bytes& b, const char* id) { b.insert(b.end(), id, id + 4); }
// Copying at most 19 bytes into a zeroed field keeps a terminating zero even for a longer name,
// which is cut.
void name20(Bytes& b, const std::string& name) {
    char field[20] = {};
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), 19));
    b.insert(b.end(), field, field + 20);
}
// The size field counts the body without the pad byte: a 5-byte body is stored with size 5 and
// takes 14 bytes in all, so the next chunk starts at an even offset.
void chunk(Bytes& out, const char* id, const Bytes& body) {
    tag(out, id);
    u32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() % 2) out.push_back(0);
}
Bytes list(const char* type, const Bytes& chunks) {
    Bytes body;
    tag(body, type);
    body.insert(body.end(), chunks.begin(), chunks.end());
    return body;
}

// Generator operators.
constexpr uint16_t gen_instrument = 41;
constexpr uint16_t gen_coarse_tune = 51;
constexpr uint16_t gen_sample_id = 53;
constexpr uint16_t gen_sample_modes = 54;

}  // namespace

std::vector<Sf2Preset> threePresets() {
    return {{"Beta", 0, 5, 12}, {"Gamma", 1, 0, 7}, {"Alpha", 0, 1, 0}};
}

void writeSoundFont(const std::filesystem::path& path, const std::vector<Sf2Preset>& presets) {
    // 44 periods of 100 frames; the loop holds 32 whole periods.
    constexpr uint32_t frames = 4400, loop_start = 800, loop_end = 4000;
    Bytes smpl;
    for (uint32_t k = 0; k < frames; ++k) {
        // 440 periods per second at 44000 frames per second make a period exactly 100 frames, so
        // the loop from 800 to 4000 joins without a jump in phase.
        const double v = 0.5 * std::sin(2.0 * std::numbers::pi * sf2_sample_hz * k / sf2_sample_rate);
        u16(smpl, uint16_t(int16_t(std::lround(v * 32767.0))));
    }
    // The format wants at least 46 zero points after a sample. They lie beyond the end given in
    // shdr, so smpl holds 4446 frames while the sample ends at 4400.
    for (int k = 0; k < 46; ++k) u16(smpl, 0);

    Bytes info, ifil, isng, inam;
    u16(ifil, 2);
    u16(ifil, 1);
    const char engine[] = "EMU8000";
    // sizeof counts the terminating zero, which belongs in the chunk: 8 bytes here, 10 for the
    // bank name.
    isng.insert(isng.end(), engine, engine + sizeof engine);
    const char bank_name[] = "Test Bank";
    inam.insert(inam.end(), bank_name, bank_name + sizeof bank_name);
    chunk(info, "ifil", ifil);
    chunk(info, "isng", isng);
    chunk(info, "INAM", inam);

    Bytes sdta;
    chunk(sdta, "smpl", smpl);

    // Each preset: one zone of two generators (coarse tune, instrument 0).
    Bytes phdr, pbag, pmod(10, 0), pgen, inst, ibag, imod(10, 0), igen, shdr;
    uint16_t index = 0;
    for (const Sf2Preset& p : presets) {
        name20(phdr, p.name);
        u16(phdr, p.program);
        u16(phdr, p.bank);
        u16(phdr, index);
        u32(phdr, 0);
        u32(phdr, 0);
        u32(phdr, 0);
        // With two generators per preset, the zones of three presets start at generators 0, 2 and
        // 4, and the terminal bag holds 6.
        u16(pbag, uint16_t(2 * index));
        u16(pbag, 0);
        u16(pgen, gen_coarse_tune);
        u16(pgen, uint16_t(p.coarse_tune));
        // The instrument generator has to be the last one of its zone, so further generators go
        // before it; the sample ID in igen follows the same rule.
        u16(pgen, gen_instrument);
        u16(pgen, 0);
        ++index;
    }
    name20(phdr, "EOP");
    u16(phdr, 0);
    u16(phdr, 0);
    // A preset's zones end where the next record's begin, so this terminal record carries the bag
    // count.
    u16(phdr, index);
    for (int k = 0; k < 12; ++k) u8(phdr, 0);
    u16(pbag, uint16_t(2 * index));
    u16(pbag, 0);
    u32(pgen, 0);

    name20(inst, "Sine");
    u16(inst, 0);
    name20(inst, "EOI");
    u16(inst, 1);
    u16(ibag, 0);
    u16(ibag, 0);
    u16(ibag, 2);
    u16(ibag, 0);
    u16(igen, gen_sample_modes);
    u16(igen, 1);  // loops continuously
    u16(igen, gen_sample_id);
    u16(igen, 0);
    u32(igen, 0);

    name20(shdr, "Sine");
    u32(shdr, 0);
    u32(shdr, frames);
    u32(shdr, loop_start);
    u32(shdr, loop_end);
    u32(shdr, sf2_sample_rate);
    u8(shdr, 69);
    u8(shdr, 0);
    u16(shdr, 0);
    u16(shdr, 1);  // mono
    name20(shdr, "EOS");
    for (int k = 0; k < 26; ++k) u8(shdr, 0);

    Bytes pdta;
    chunk(pdta, "phdr", phdr);
    chunk(pdta, "pbag", pbag);
    chunk(pdta, "pmod", pmod);
    chunk(pdta, "pgen", pgen);
    chunk(pdta, "inst", inst);
    chunk(pdta, "ibag", ibag);
    chunk(pdta, "imod", imod);
    chunk(pdta, "igen", igen);
    chunk(pdta, "shdr", shdr);

    Bytes body;
    tag(body, "sfbk");
    chunk(body, "LIST", list("INFO", info));
    chunk(body, "LIST", list("sdta", sdta));
    chunk(body, "LIST", list("pdta", pdta));
    Bytes file;
    chunk(file, "RIFF", body);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
}

}  // namespace test_support
