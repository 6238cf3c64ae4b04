#pragma once
// What the VST3 test plugin records of the host's calls, read by the tests through the
// plugin's exported "test_vst3_log".
#include <cstdint>

struct TvPoint {
    uint32_t block;  // the process call it came with (1 = the first)
    uint32_t id;
    int32_t offset;
    double value;
};

struct TvEvent {
    uint16_t type;  // 0 note on, 1 note off
    int16_t channel;
    int16_t pitch;
    float velocity;
    int32_t offset;
};

struct TvLog {
    uint32_t blocks;
    uint32_t processing_on;
    uint32_t processing_off;
    uint32_t point_count;
    TvPoint points[4096];
    uint32_t event_count;  // of the last block
    TvEvent events[256];
    uint32_t ctrl_set_count;  // setParamNormalized calls
    TvPoint ctrl_sets[1024];
    int64_t project_time_samples;
    uint32_t context_state;
    double tempo;
    int32_t num_inputs;
    int32_t num_outputs;
    int32_t in_channels;
    int32_t out_channels;
    uint32_t in_extra_nonzero;  // non-zero samples seen on input channels past the second
    int32_t live_objects;       // components and controllers not yet released
    uint32_t connects;
    uint32_t disconnects;
    uint32_t ctrl_state_restored;  // the byte the controller's setState read (0: none)
    uint32_t component_states_set;
};
