// A sample file decoded by the sample store as a sampler's file, an audio clip or a
// project's sample is decoded (at once, on the calling thread). A sample that decodes
// must hold as many values as its frames and channels say, and a peak table within
// 0..1; releasing it must leave the store empty.
#include <cmath>
#include <string>

#include "fuzz_support.h"
#include "assets/asset_manager.h"
#include "assets/sample.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    (void)fuzz::startEditor();
    auto& store = assets::asset_manager;
    const std::string path = fuzz::putScratchFile("fuzzed.wav", fuzz::text(data, size));
    const size_t before = store.entryCount();
    const uint32_t id = store.acquirePathNow(path);
    if (id == 0) return 0;
    if (store.state(id) == assets::AssetState::Ready) {
        const assets::Sample* sample = store.getSample(id);
        fuzz::check(sample != nullptr, "a ready sample has no data");
        fuzz::check(sample->channels > 0 && sample->value_count == sample->frameCount() * sample->channels,
                    "{} values for {} frames of {} channels", sample->value_count, sample->frameCount(),
                    sample->channels);
        for (const float peak : sample->peaks)
            fuzz::check(peak >= 0.0f && peak <= 1.0f, "a peak of {} in the waveform table", peak);
    }
    store.release(id);
    fuzz::check(store.entryCount() == before, "a released sample stays in the store");
    return 0;
}
