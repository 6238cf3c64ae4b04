// write_test_sf2 PATH: writes the tests' generated SoundFont bank (one looped 440 Hz sine,
// key 69 at 440 Hz on preset 0) for the end-to-end scripts.
#include <cstdio>

#include "support/sf2_writer.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <bank.sf2>\n", argv[0]);
        return 2;
    }
    test_support::writeSoundFont(argv[1], test_support::threePresets());
    return 0;
}
