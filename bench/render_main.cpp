// bench_render <workload> <seconds> <file.wav>: renders one of the workloads the peer
// engines render (W0 to W4; W2/<n> for n voices, W4/<n> for a chain of
// n Gains; see peer_workloads.h; D1:<sample.wav> for the Drum Rack's 16 voices at 48 kHz,
// S1:<bank.sf2> for the SoundFont Player's 64 voices at 48 kHz, the test bank written there
// when missing; GR1:<sample.wav> and SF1:<sample.wav> for Granular's 64 grains and Spectral
// Freeze at 48 kHz, the file written there when missing; Y1:<sample.wav>, Y2 to Y5, MS1,
// EP1 and MD1 for the synthesizers' 16 voices at 48 kHz, the sample written there when missing; V1
// for 16 voices of plain nodes; see sampler_workloads.h, synth_workloads.h and voice_workloads.h)
// through the audio callback and writes it, block by block as it
// is rendered, as a 32-bit float stereo WAV. Timed as a whole process beside the peers.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "peer_workloads.h"
#include "sampler_workloads.h"
#include "synth_workloads.h"
#include "voice_workloads.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <W0|W1|W2|W3|W4|W2/n|W4/n|D1:sample.wav|S1:bank.sf2|GR1:sample.wav|SF1:sample.wav|Y1:sample.wav|Y2|Y3|Y4|Y5|MS1|EP1|MD1|V1> <seconds> <file.wav>\n", argv[0]);
        return 2;
    }
    const std::string_view workload = argv[1];
    char* end = nullptr;
    const double seconds = std::strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0' || !(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "seconds must be a number above 0 and at most 3600\n");
        return 2;
    }
    test_support::RenderSettings settings;
    settings.config = bench::peer::configFor(workload);
    const bool drums = workload.starts_with("D1:");
    const bool fonts = workload.starts_with("S1:");
    const bool grains = workload.starts_with("GR1:"), freeze = workload.starts_with("SF1:");
    if (drums) settings.sample_rate = bench::drums::sample_rate;
    if (grains || freeze) settings.sample_rate = bench::grains::sample_rate;
    if (fonts) settings.sample_rate = bench::soundfont::sample_rate;
    const bool sampler_synths = workload.starts_with("Y1:");
    const bool resonators = workload == "MS1" || workload == "EP1" || workload == "MD1";
    const bool synths = sampler_synths || resonators || workload == "Y2" || workload == "Y3" || workload == "Y4" ||
                        workload == "Y5";
    if (synths) settings.sample_rate = bench::synths::sample_rate;
    test_support::PatchRenderer renderer(settings);
    if (!renderer.ready()) {
        std::fprintf(stderr, "the Graph could not be built\n");
        return 1;
    }
    const std::string bank = fonts ? std::string(workload.substr(3)) : std::string();
    if (fonts && !std::filesystem::exists(bank) && !bench::soundfont::writeBank(bank)) {
        std::fprintf(stderr, "cannot write the bank %s\n", bank.c_str());
        return 1;
    }
    const std::string grain_file = grains || freeze ? std::string(workload.substr(4)) : std::string();
    if ((grains || freeze) && !std::filesystem::exists(grain_file) && !bench::grains::writeGrainWav(grain_file)) {
        std::fprintf(stderr, "cannot write the sample %s\n", grain_file.c_str());
        return 1;
    }
    const std::string sample = sampler_synths ? std::string(workload.substr(3)) : std::string();
    if (sampler_synths && !std::filesystem::exists(sample) && !bench::synths::writeSynthWav(sample)) {
        std::fprintf(stderr, "cannot write the sample %s\n", sample.c_str());
        return 1;
    }
    const bool built = grains             ? bench::grains::buildGranular(renderer, grain_file)
                       : freeze           ? bench::grains::buildSpectralFreeze(renderer, grain_file)
                       : drums            ? bench::drums::buildDrumRack(renderer, std::string(workload.substr(3)))
                       : fonts            ? bench::soundfont::buildPlayer(renderer, bank)
                       : sampler_synths   ? bench::synths::buildSamplerSynths(renderer, sample)
                       : workload == "Y2" ? bench::synths::buildSimpSynths(renderer)
                       : workload == "Y3" ? bench::synths::buildFMSynths(renderer)
                       : workload == "Y4" ? bench::synths::buildCS80s(renderer, false)
                       : workload == "Y5" ? bench::synths::buildCS80s(renderer, true)
                       : workload == "MS1" ? bench::synths::buildModalSynths(renderer)
                       : workload == "EP1" ? bench::synths::buildElectricPianos(renderer)
                       : workload == "MD1" ? bench::synths::buildModalDesigners(renderer)
                       : workload == "V1" ? bench::voices::buildPlainVoices(renderer)
                                          : bench::peer::build(workload, renderer);
    if (!built) {
        std::fprintf(stderr, "unknown workload \"%s\", or its patch could not be built (W0 to W4, W2/n, W4/n, D1:sample.wav, S1:bank.sf2, GR1:sample.wav, SF1:sample.wav, Y1:sample.wav, Y2 to Y5, MS1, EP1, MD1, V1)\n",
                     argv[1]);
        return 2;
    }
    if (!renderer.renderToWav(argv[3], seconds)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    // The file is complete and closed: the process ends without taking the Graph apart
    // page by page, as a render tool may (the system takes the memory back at once).
    std::fflush(nullptr);
    std::_Exit(0);
}
