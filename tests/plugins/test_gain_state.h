/* The private state block of the test plugin "Test Gain": what the tests ask of it
 * and what it records of each call. */
#ifndef TEST_GAIN_STATE_H
#define TEST_GAIN_STATE_H
#include <stdint.h>

#include "braidwell/plugin.h"

typedef struct TestGainState {
    /* Set by a test. */
    uint32_t write_output;    /* non-zero: process writes 1.0 through audio output (write_output - 1) */
    uint32_t set_param;       /* non-zero: process calls hostSetParam(set_param - 1, set_value) */
    float set_value;
    uint32_t fetch_all;       /* non-zero: process fetches every parameter's buffer */
    /* Recorded by the plugin. */
    uint32_t frames;
    uint32_t frames_div4;
    float sample_rate;
    uint32_t process_calls;
    uint32_t pause_calls;
    uint32_t play_calls;
    uint32_t connection_calls;
    uint32_t load_calls;
    float gain_at_load;       /* hostGetParam(0) during the last on_load */
    BwPluginNoteList notes;   /* hostGetNote(1, false) of the last block */
    float bypass_seen;
} TestGainState;

/* Calls to on_unload, counted outside the state block (freed right after). */
typedef uint32_t (*TestGainUnloadCountFn)(void);
#endif
