// bench_render <W1|W2|W3|W4|one> <seconds> <file.wav>: renders a benchmark patch through the
// audio callback and writes it as a 32-bit float stereo WAV.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "workloads.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <W1|W2|W3|W4|one> <seconds> <file.wav>\n", argv[0]);
        return 2;
    }
    const std::string_view patch = argv[1];
    char* end = nullptr;
    const double seconds = std::strtod(argv[2], &end);
    if (end == argv[2] || *end != '\0' || !(seconds > 0) || seconds > 3600) {
        std::fprintf(stderr, "seconds must be a number above 0 and at most 3600\n");
        return 2;
    }
    test_support::PatchRenderer renderer;
    bool built = false;
    if (patch == "W1") built = bench::buildManySines(renderer);
    else if (patch == "W2") built = bench::buildFilteredSaws(renderer);
    else if (patch == "W3") built = bench::buildSawsIntoReverb(renderer);
    else if (patch == "W4") built = bench::buildGainChain(renderer);
    else if (patch == "one") built = bench::buildOneSine(renderer);
    else {
        std::fprintf(stderr, "unknown patch \"%s\" (W1, W2, W3, W4 or one)\n", argv[1]);
        return 2;
    }
    if (!renderer.ready() || !built) {
        std::fprintf(stderr, "the patch could not be built\n");
        return 1;
    }
    if (!renderer.renderToWav(argv[3], seconds)) {
        std::fprintf(stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    return 0;
}
