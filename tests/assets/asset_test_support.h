#pragma once
// A running sample store for one test, with a folder for the files the test makes.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "assets/asset_manager.h"
#include "assets/sample_slot.h"
#include "support/temp_dir.h"
#include "support/wav_fixture.h"

namespace test_support {

struct StoreFixture : ::testing::Test {
    TempDir dir;
    assets::AssetManager& store = assets::asset_manager;

    void SetUp() override { ASSERT_TRUE(store.init().has_value()); }
    void TearDown() override {
        store.waitIdle();
        EXPECT_EQ(store.entryCount(), 0u) << "every reference must have been released";
        store.deinit();
    }

    std::string path(const std::string& name) const { return (dir / name).string(); }

    // A mono float WAV of `frames` frames of a sine with the given period in frames.
    std::string sineFile(const std::string& name, size_t frames, float period = 50.0f, uint32_t rate = 44100,
                         float amplitude = 0.5f) const {
        std::vector<float> v(frames);
        for (size_t i = 0; i < frames; ++i) v[i] = amplitude * std::sin(6.2831853f * float(i) / period);
        writeWavFloat(dir / name, 1, rate, v);
        return path(name);
    }

    // Polls until the slot publishes (the worker decodes meanwhile); null on timeout.
    assets::Sample* pollUntilPublished(assets::SampleSlot& slot) {
        for (int i = 0; i < 2000; ++i) {
            if (assets::Sample* s = slot.poll()) return s;
            store.waitIdle();
        }
        return nullptr;
    }
};

}  // namespace test_support
