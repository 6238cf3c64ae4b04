/* "Test Gain": a small user plugin the tests build in several variants (see
 * tests/CMakeLists.txt). Audio in and out, a note input, a smoothed float "Gain"
 * 0..2, an integer choice "Mode", a bool "Bypass", an unsmoothed float "Level", one
 * component of each kind. */
#include <string.h>

#include "braidwell/plugin.h"
#include "test_gain_state.h"

#ifndef TG_ABI
#define TG_ABI BW_PLUGIN_ABI_VERSION
#endif
#ifndef TG_ALIGN
#define TG_ALIGN 16
#endif
#ifndef TG_ID
#define TG_ID "test.gain"
#endif

/* One count for the whole module, shared by its instances; nothing here resets it. */
static uint32_t unload_calls;

static void process(BwPluginHost* host) {
    TestGainState* s = (TestGainState*)host->state;
    s->frames = host->frames;
    s->frames_div4 = host->frames_div4;
    s->sample_rate = host->sample_rate;
    s->process_calls++;
    /* Requests are stored one too high so that a zeroed state asks for nothing: set_param 1 sets
       parameter 0. The call comes before process reads its own parameters. */
    if (s->set_param) host->hostSetParam(host, s->set_param - 1, s->set_value);
    if (s->fetch_all)
        for (uint32_t i = 0; i < 64; ++i) (void)host->hostGetParamBuffer(host, i);
    /* Input 1 is the note port. The list is copied into the state so that a test can read it after
       the block. */
    memcpy(&s->notes, host->hostGetNote(host, 1, false), sizeof s->notes);
    /* The smoothed gain comes as a buffer with one value per frame, while the bypass is read once
       and holds for the whole block. */
    const float* gain = host->hostGetParamBuffer(host, 0);
    const float bypass = host->hostGetParam(host, 2);
    s->bypass_seen = bypass;
    const float* in_l = host->hostGetAudioLR(host, 0, false);
    const float* in_r = host->hostGetAudioRR(host, 0, false);
    float* out_l = host->hostGetAudioLR(host, 0, true);
    float* out_r = host->hostGetAudioRR(host, 0, true);
    for (uint32_t k = 0; k < host->frames; ++k) {
        const float g = bypass >= 0.5f ? 1.0f : gain[k];
        out_l[k] = in_l[k] * g;
        out_r[k] = in_r[k] * g;
    }
    /* The same index is asked for as audio, control, gate and integer, though the plugin declares
       a single output, audio output 0. So write_output 1 overwrites the audio just computed, and
       higher values ask for outputs it does not have. */
    if (s->write_output) {
        float* l = host->hostGetAudioLR(host, s->write_output - 1, true);
        float* r = host->hostGetAudioRR(host, s->write_output - 1, true);
        float* c = host->hostGetControl(host, s->write_output - 1, true);
        uint8_t* g = host->hostGetGate(host, s->write_output - 1, true);
        int16_t* n = host->hostGetInteger(host, s->write_output - 1, true);
        /* Inputs of the wrong kind or out of range, written as a careless plugin would. */
        float* wrong_in = host->hostGetControl(host, 0, false);
        /* Input 0 above is audio, so fetching it as control is the wrong kind; input 5 lies past
           the two declared inputs. */
        uint8_t* wrong_gate = host->hostGetGate(host, 5, false);
        for (uint32_t k = 0; k < host->frames; ++k) {
            l[k] = r[k] = c[k] = 1.0f;
            g[k] = 1;
            n[k] = 1;
            wrong_in[k] = 1.0f;
            wrong_gate[k] = 1;
        }
        /* An unconnected input of the right kind, written too. */
        float* unconnected = host->hostGetAudioLR(host, 0, false);
        /* The gain loop has already read this input. Ones left here would be heard in a later
           block if the host handed out the same buffer unchanged. */
        for (uint32_t k = 0; k < host->frames; ++k) unconnected[k] = 1.0f;
    }
}

static void on_load(BwPluginHost* host) {
    TestGainState* s = (TestGainState*)host->state;
    s->load_calls++;
    /* Shows which gain is already in place when on_load runs; the declared default is 1. */
    s->gain_at_load = host->hostGetParam(host, 0);
}
static void on_unload(BwPluginHost* host) {
    (void)host;
    unload_calls++;
}
static void on_pause(BwPluginHost* host) { ((TestGainState*)host->state)->pause_calls++; }
static void on_play(BwPluginHost* host) { ((TestGainState*)host->state)->play_calls++; }
static void on_connections_changed(BwPluginHost* host) { ((TestGainState*)host->state)->connection_calls++; }

__attribute__((visibility("default"))) uint32_t test_gain_unload_calls(void) { return unload_calls; }

#ifdef TG_PARAM_COUNT
/* Many smoothed float parameters. */
static BwPluginParam params[TG_PARAM_COUNT];
/* Static because params keeps pointers into it. The unwritten bytes are zero and end each name. */
static char param_names[TG_PARAM_COUNT][8];
/* Names have two digits, as P07 or P42, which holds for up to 100 parameters. */
static void fill_params(void) {
    for (int i = 0; i < TG_PARAM_COUNT; ++i) {
        param_names[i][0] = 'P';
        param_names[i][1] = (char)('0' + i / 10);
        param_names[i][2] = (char)('0' + i % 10);
        params[i].name = param_names[i];
        params[i].kind = BW_PARAM_FLOAT;
        params[i].min = 0;
        params[i].max = 2;
        /* Parameter 0 is the gain in process, so 1 leaves the level unchanged. Process also reads
           parameter 2 as the bypass, and its 0.5 here is enough to switch that on. */
        params[i].default_value = i == 0 ? 1.0f : 0.5f;
        params[i].smooth = BW_PARAM_SMOOTH;
    }
}
#else
#ifdef TG_LONG_NAME
#define TG_GAIN_NAME "GainGainGainGainGainGainGainGainGainGain1" /* 41 bytes */
#else
#define TG_GAIN_NAME "Gain"
#endif
#ifdef TG_FLAT_RANGE
/* Minimum and maximum are then both 0, with the default of 1 outside them. */
#define TG_GAIN_MAX 0.0f
#else
#define TG_GAIN_MAX 2.0f
#endif
#ifdef TG_ODD_KIND
#define TG_BYPASS_KIND 7 /* a kind the interface does not define: a boolean to the host */
#else
#define TG_BYPASS_KIND BW_PARAM_BOOL
#endif
/* The row order is the parameter index: process reads 0 as gain and 2 as bypass, and the
   components refer to the same numbers. */
static BwPluginParam params[4] = {
    {TG_GAIN_NAME, BW_PARAM_FLOAT, {0}, 0.0f, TG_GAIN_MAX, 1.0f, BW_PARAM_SMOOTH, {0}},
    {"Mode", BW_PARAM_INT, {0}, -3.0f, 3.0f, 0.0f, 0, {0}},
    {"Bypass", TG_BYPASS_KIND, {0}, 0.0f, 1.0f, 0.0f, 0, {0}},
    {"Level", BW_PARAM_FLOAT, {0}, 0.0f, 1.0f, 0.0f, 0, {0}}, /* not smoothed */
};
#define TG_PARAM_COUNT 4
static void fill_params(void) {}
#endif

/* The host calls number inputs and outputs separately: audio is input 0, notes are input 1, and
   the last row is output 0. */
static const BwPluginPort ports[] = {
    {BW_PORT_INPUT, BW_SIGNAL_AUDIO, {0}, 1.0f, "In"},
    {BW_PORT_INPUT, BW_SIGNAL_NOTE, {0}, 2.0f, "Notes"},
    {BW_PORT_OUTPUT, BW_SIGNAL_AUDIO, {0}, 1.0f, "Out"},
};

static const char* const modes[] = {"Soft", "Hard", "Fold", "Off"};

static BwPluginComponent components[6];
static void fill_components(void) {
    /* Fields not set below stay zero. Positions and sizes must fit the 5.0 by 5.5 face given in
       the descriptor; the slider, for one, ends at 0.5 + 4.0 = 4.5. */
    memset(components, 0, sizeof components);
    components[0].kind = BW_COMPONENT_KNOB;
    components[0].x = 0.5f, components[0].y = 1.0f, components[0].w = 2.0f, components[0].h = 2.0f;
    components[0].param = 0;
    components[0].data.knob.skew = 1.0f;
    components[1].kind = BW_COMPONENT_CHOICE;
    components[1].x = 2.5f, components[1].y = 1.0f, components[1].w = 2.0f, components[1].h = 1.0f;
    components[1].param = 1;
    components[1].data.choice.options = modes;
    /* Must match the number of entries in modes. */
    components[1].data.choice.option_count = 4;
    components[2].kind = BW_COMPONENT_TOGGLE;
    components[2].x = 2.5f, components[2].y = 2.0f, components[2].w = 1.0f, components[2].h = 1.0f;
    components[2].param = 2;
    components[3].kind = BW_COMPONENT_SLIDER;
    components[3].x = 0.5f, components[3].y = 3.0f, components[3].w = 4.0f, components[3].h = 1.0f;
    /* Shares the Mode parameter with the choice above, so two components control one value. */
    components[3].param = 1;
    components[4].kind = BW_COMPONENT_LABEL;
    components[4].x = 0.5f, components[4].y = 4.0f, components[4].w = 4.0f, components[4].h = 1.0f;
    components[4].label = "Test Gain";
    /* A label has no parameter. The -1 is needed because the cleared value 0 would mean the gain. */
    components[4].param = -1;
    components[5].kind = BW_COMPONENT_LIGHT;
    components[5].x = 3.5f, components[5].y = 2.0f, components[5].w = 1.0f, components[5].h = 1.0f;
#ifdef TG_BAD_COMPONENT
    /* Past the end of the standard four parameters. */
    components[5].param = 9;
#else
    components[5].param = 2;
#endif
}

#ifdef TG_LONG_ID
#undef TG_ID
/* 129 bytes */
#define TG_ID "test.gain.long.xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx"
#endif

/* Static, since the caller gets a pointer to it. A repeated call fills it again with the same
   values and returns the same address. */
static BwPluginDescriptor descriptor;

#ifndef TG_NO_ENTRY
__attribute__((visibility("default"))) const BwPluginDescriptor* plugin_get_descriptor(void) {
    fill_params();
    fill_components();
    memset(&descriptor, 0, sizeof descriptor);
#ifdef TG_NULL_ID
    descriptor.id = 0;
#else
    descriptor.id = TG_ID;
#endif
    descriptor.name = "Test Gain";
    descriptor.abi_version = TG_ABI;
    descriptor.tags = BW_TAG_AUDIO_EFFECTS | BW_TAG_UTILITY;
    descriptor.width = 5.0f;
    descriptor.height = 5.5f;
    /* The host provides the block behind host->state from this size and alignment, and the
       callbacks cast it to TestGainState. */
    descriptor.data_size = sizeof(TestGainState);
    descriptor.data_align = TG_ALIGN;
#ifdef TG_NULL_PARAMS
    descriptor.params = 0;
    /* Claims one parameter while giving no table to read it from. */
    descriptor.param_count = 1;
#else
    descriptor.params = params;
    descriptor.param_count = TG_PARAM_COUNT;
#endif
    descriptor.ports = ports;
    /* This count and the component count are written by hand and must follow their arrays. */
    descriptor.port_count = 3;
    descriptor.components = components;
    descriptor.component_count = 6;
    descriptor.process = process;
    descriptor.on_load = on_load;
    descriptor.on_unload = on_unload;
    descriptor.on_pause = on_pause;
    descriptor.on_play = on_play;
    descriptor.on_connections_changed = on_connections_changed;
    return &descriptor;
}
#endif
