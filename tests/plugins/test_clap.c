/* A CLAP plugin library for the tests: two working plugins.
 *   "Test Gain" (test.clap.gain): stereo in and out, one parameter "Gain" 0..2 (default 1,
 *     modulatable) scaling the input, its gain and a byte blob in its state, an X11 editor
 *     (test_clap_editor.c), and a log of every event it receives (test_clap_events) that
 *     the tests read.
 *   "Test Sine" (test.clap.sine): one note input, stereo out, a sine at the last held note.
 * Built in variants:
 *   catalogue scans: TC_MAJOR0, TC_INIT_FALSE (the entry), TC_NO_FACTORY, TC_NO_PLUGINS,
 *     TC_NO_ENTRY, TC_CRASH, TC_HANG, TC_HELPER (the entry starts a helper process that keeps
 *     the scan's descriptors open for 5 s)
 *   hosting: TC_NO_AUDIO_PORTS, TC_MONO_OUT, TC_PLUGIN_INIT_FALSE, TC_ACTIVATE_FALSE,
 *     TC_TIMERS (a timer from init and from activate, an fd on a pipe), TC_LOG_ALL (logs at
 *     every severity from process), TC_PARAMS256 (256 parameters, the even ones modulatable)
 *   TC_SYNTH (Test Gain named as a long synthesizer, with parameters as synthesizers
 *     have them: "Gain", a stepped "Wave" of four steps in module "Osc", and the same four
 *     names "A", "D", "S", "R" in the modules "Env/Amp" and "Env/Filter")
 *   editors: TC_GUI_FLOATING_ONLY, TC_GUI_PREFER_FLOATING, TC_GUI_ZERO_SIZE
 *   missing functions: TC_NULL_CREATE (the factory's create_plugin), TC_NULL_PROCESS,
 *     TC_NULL_DESTROY (the plugin's)
 * Everything the tests read lives in the library's globals, which outlive every instance;
 * process allocates nothing. */
#include <math.h>
#include <signal.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "clap/entry.h"
#include "clap/ext/audio-ports.h"
#include "clap/ext/gui.h"
#include "clap/ext/log.h"
#include "clap/ext/note-ports.h"
#include "clap/ext/params.h"
#include "clap/ext/posix-fd-support.h"
#include "clap/ext/state.h"
#include "clap/ext/timer-support.h"
#include "clap/factory/plugin-factory.h"

/* The host takes the entry symbol, asks get_factory for the plugin factory, and create builds one
   heap instance per call, whose function table leads the host to everything else. Parameter and
   note events reach an instance through plugin_process, which logs them, stores them in values,
   mods or held_key, and then renders the whole block from what is stored. params_value and the
   state functions work on the same values array, so they see what process last stored. The
   exported globals are shared by all instances and hold the latest writer's data, so a test that
   reads them must know which instance ran last. */
#define EXPORT __attribute__((visibility("default")))

/* The editor (test_clap_editor.c). */
extern const clap_plugin_gui_t test_clap_gui_ext;
int test_clap_editor_on_timer(const clap_plugin_t* p, clap_id id);
int test_clap_editor_on_fd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags);
void test_clap_editor_forget(const clap_plugin_t* p);

/* How often the entry's deinit ran; the tests read it to see the host called it. */
EXPORT int test_clap_deinit_calls = 0;

/* One received event, as the tests compare it. */
typedef struct {
    uint16_t type;
    /* For a transport event, flags holds the transport's own flags in place of the header's. */
    uint32_t size, time, flags;
    clap_id param_id;
    double value;  /* a parameter's value or amount; a note's velocity; the tempo */
    /* Zero for an event type that record does not unpack, since it clears the entry first. */
    int16_t key, channel, port_index;
    int32_t note_id;
    /* CLAP's fixed-point numbers, copied raw so that tests can compare them exactly; one beat is
       2^31. */
    int64_t song_pos_beats, song_pos_seconds;
    uint16_t tsig_num, tsig_denom;
} test_clap_event;

/* Once the log is full, record drops further events and the count stays at 4096. */
#define TC_MAX_EVENTS 4096
EXPORT test_clap_event test_clap_events[TC_MAX_EVENTS];
/* Entries below this index are filled; record writes the next one here and then advances it. */
EXPORT uint32_t test_clap_event_count = 0;
EXPORT uint32_t test_clap_process_calls = 0;
EXPORT uint32_t test_clap_last_frames = 0;
EXPORT uint32_t test_clap_last_inputs = 0, test_clap_last_outputs = 0;
/* Raised in create and lowered in plugin_destroy, so a count above zero means instances the host
   has not destroyed. */
EXPORT uint32_t test_clap_live_instances = 0;
/* The unmodulated value, refreshed by each Test Gain process call and by a successful state load. */
EXPORT double test_clap_gain = 1.0;  /* the last Test Gain instance's gain */
/* The first test_clap_blob_len bytes are what a state save writes and a state load replaces. */
EXPORT unsigned char test_clap_blob[64];
EXPORT uint32_t test_clap_blob_len = 0;
EXPORT uint64_t test_clap_padding = 0;         /* bytes of padding the next state saves */
EXPORT uint64_t test_clap_padding_loaded = 0;  /* the padding the last state load read */
EXPORT int test_clap_timer_calls = 0, test_clap_fd_calls = 0;
EXPORT uint32_t test_clap_start_calls = 0, test_clap_stop_calls = 0;
EXPORT int test_clap_save_answers = 1;  /* 0: Test Gain's state save answers false */
/* -1 until set. For the two timers, 0 means that the host lacks the extension or refused. For the
   descriptor, 1 or 0 is the host's answer, and -1 also covers a missing extension or a failed
   pipe. */
EXPORT int test_clap_timer_from_init = -1, test_clap_timer_from_activate = -1, test_clap_fd_from_init = -1;
EXPORT const clap_host_t* test_clap_last_host = NULL;

#ifdef TC_PARAMS256
#define TC_PARAM_COUNT 256
#elif defined(TC_SYNTH)
/* Gain, Wave and two envelopes of four stages: 1 + 1 + 2 * 4 = 10. */
#define TC_PARAM_COUNT 10
#else
#define TC_PARAM_COUNT 1
#endif
#define TC_GAIN_ID 7 /* not the index, so the host must send ids */

/* CLAP reads the feature list up to a null pointer, so an empty list still needs its terminator. */
static const char* const no_features[] = {NULL};

#ifdef TC_SYNTH
#define TC_GAIN_NAME "Test Expression Synth With Two Envelopes"
#else
#define TC_GAIN_NAME "Test Gain"
#endif
/* The order matters: create turns the index of the matching entry into is_sine, so the sine must
   stay at index 1. The factory's count and descriptor rely on there being two. */
static const clap_plugin_descriptor_t descriptors[2] = {
    {CLAP_VERSION_INIT, "test.clap.gain", TC_GAIN_NAME, "Braidwell tests", "", "", "", "1.0", "", no_features},
    {CLAP_VERSION_INIT, "test.clap.sine", "Test Sine", "Braidwell tests", "", "", "", "1.0", "", no_features},
};

/* One allocation holds both the struct handed to the host and the plugin's own data. The host's
   pointer leads back here through plugin_data, so the two live and die together. */
typedef struct {
    clap_plugin_t plugin;
    const clap_host_t* host;
    /* Null until plugin_init has run, and after it when the host offers no log. */
    const clap_host_log_t* log;
    int is_sine;
    /* Indexed by param_index, not by the parameter id the host sends. */
    double values[TC_PARAM_COUNT];
    /* Kept apart from values, so modulation changes the sound but neither what params_value
       reports nor what a state saves. */
    double mods[TC_PARAM_COUNT];
    double rate, phase, freq;
    /* The key now sounding, or -1 for silence. */
    int held_key;
    /* Both -1 unless plugin_init made a pipe, which plugin_destroy reads as nothing to close. */
    int pipe_fds[2];
} instance;

static instance* self(const clap_plugin_t* plugin) { return (instance*)plugin->plugin_data; }

/* Copies the event out because the host's event memory need not outlast the process call. The
   entry is cleared first, so fields that the type does not have read as zero, even where an older
   entry was overwritten. */
static void record(const clap_event_header_t* h) {
    if (test_clap_event_count >= TC_MAX_EVENTS) return;
    test_clap_event* e = &test_clap_events[test_clap_event_count++];
    memset(e, 0, sizeof *e);
    e->type = h->type;
    e->size = h->size;
    e->time = h->time;
    e->flags = h->flags;
    if (h->type == CLAP_EVENT_PARAM_VALUE || h->type == CLAP_EVENT_PARAM_MOD) {
        const clap_event_param_value_t* p = (const clap_event_param_value_t*)h;
        e->param_id = p->param_id;
        e->value = p->value;  /* the amount sits at the same place in a modulation */
        e->key = p->key;
        e->channel = p->channel;
        e->port_index = p->port_index;
        e->note_id = p->note_id;
    } else if (h->type == CLAP_EVENT_NOTE_ON || h->type == CLAP_EVENT_NOTE_OFF) {
        const clap_event_note_t* n = (const clap_event_note_t*)h;
        e->value = n->velocity;
        e->key = n->key;
        e->channel = n->channel;
        e->port_index = n->port_index;
        e->note_id = n->note_id;
    } else if (h->type == CLAP_EVENT_TRANSPORT) {
        const clap_event_transport_t* t = (const clap_event_transport_t*)h;
        /* Replaces the header flags copied above; a transport's own flags say which of its fields
           are valid. */
        e->flags = t->flags;
        e->value = t->tempo;
        e->song_pos_beats = t->song_pos_beats;
        e->song_pos_seconds = t->song_pos_seconds;
        e->tsig_num = t->tsig_num;
        e->tsig_denom = t->tsig_denom;
    }
}

/* Turns a host's id into an index into values and mods, or -1 for an unknown id, which callers
   must check before indexing. With 10 parameters, id 7 gives 0, id 109 gives 9 and id 110 gives
   -1. */
static int param_index(clap_id id) {
    if (id == TC_GAIN_ID) return 0;
    if (id >= 100 && id < 100 + TC_PARAM_COUNT) return (int)(id - 100);
    return -1;
}
/* The inverse for a valid index: 0 gives 7, 1 gives 101, 255 gives 355. */
static clap_id param_id(uint32_t index) { return index == 0 ? TC_GAIN_ID : 100 + index; }

/* --- params --- */
static uint32_t params_count(const clap_plugin_t* p) { (void)p; return TC_PARAM_COUNT; }
/* Describes one parameter to the host. The ranges and defaults here must agree with the starting
   values that create stores, or a fresh instance would not sit at its defaults. */
static bool params_info(const clap_plugin_t* p, uint32_t index, clap_param_info_t* info) {
    if (self(p)->is_sine || index >= TC_PARAM_COUNT) return false;
    /* Leaves the module name empty for parameters that set none below. */
    memset(info, 0, sizeof *info);
    info->id = param_id(index);
    /* Even indexes, the gain at 0 among them, accept modulation; odd ones can only be automated. */
    info->flags = CLAP_PARAM_IS_AUTOMATABLE | (index % 2 == 0 ? CLAP_PARAM_IS_MODULATABLE : 0);
    /* A distinct non-null cookie per parameter, such as 0x1003 for index 3. plugin_process finds
       parameters by id and does not read it. */
    info->cookie = (void*)(uintptr_t)(0x1000 + index);
    if (index == 0) snprintf(info->name, sizeof info->name, "Gain");
    else snprintf(info->name, sizeof info->name, "P%u", index);
    info->min_value = 0;
    info->max_value = index == 0 ? 2 : 1;
    info->default_value = index == 0 ? 1 : 0.5;
#ifdef TC_SYNTH
    if (index == 1) {
        snprintf(info->name, sizeof info->name, "Wave");
        snprintf(info->module, sizeof info->module, "Osc");
        info->flags |= CLAP_PARAM_IS_STEPPED;
        /* A stepped parameter takes whole values, so 0 to 3 makes the four steps. */
        info->max_value = 3;
        info->default_value = 0;
    } else if (index >= 2) {
        static const char* const stages[4] = {"A", "D", "S", "R"};
        /* Indexes 2 to 5 are the amp's stages and 6 to 9 the filter's. Index 7 gives (7 - 2) % 4 =
           1, so "D" in "Env/Filter". Only the module tells the equal names apart. */
        snprintf(info->name, sizeof info->name, "%s", stages[(index - 2) % 4]);
        snprintf(info->module, sizeof info->module, "%s", index < 6 ? "Env/Amp" : "Env/Filter");
    }
#endif
    return true;
}
/* An unknown id answers false and leaves *out untouched. */
static bool params_value(const clap_plugin_t* p, clap_id id, double* out) {
    const int i = param_index(id);
    if (i < 0) return false;
    *out = self(p)->values[i];
    return true;
}
static bool params_text(const clap_plugin_t* p, clap_id id, double v, char* out, uint32_t n) {
    (void)p, (void)id;
    /* The shortest form without a unit: 1.0 becomes "1" and 0.5 stays "0.5". snprintf cuts the
       text to the host's buffer of n bytes. */
    snprintf(out, n, "%g", v);
    return true;
}
static bool params_parse(const clap_plugin_t* p, clap_id id, const char* text, double* out) {
    (void)p, (void)id;
    *out = atof(text);
    return true;
}
static void params_flush(const clap_plugin_t* p, const clap_input_events_t* in, const clap_output_events_t* out) {
    (void)p, (void)in, (void)out;
}
static const clap_plugin_params_t params_ext = {params_count, params_info, params_value, params_text, params_parse,
                                                params_flush};
/* The sine still offers the params extension but reports an empty list, so a host meets both a
   plugin without the extension's contents and one with them. params_info refuses each index for it
   as well. */
static uint32_t sine_params_count(const clap_plugin_t* p) { (void)p; return 0; }
static const clap_plugin_params_t sine_params_ext = {sine_params_count, params_info, params_value, params_text,
                                                     params_parse, params_flush};

/* --- audio and note ports --- */
static uint32_t audio_count(const clap_plugin_t* p, bool is_input) { return is_input && self(p)->is_sine ? 0 : 1; }
static bool audio_get(const clap_plugin_t* p, uint32_t index, bool is_input, clap_audio_port_info_t* info) {
    if (index != 0 || (is_input && self(p)->is_sine)) return false;
    memset(info, 0, sizeof *info);
    /* Input and output carry different ids although each is index 0 in its own direction. */
    info->id = is_input ? 0 : 1;
#ifdef TC_MONO_OUT
    info->channel_count = is_input ? 2 : 1;
#else
    info->channel_count = 2;
#endif
    /* No port is paired for in-place work, so a host should not expect input and output to share a
       buffer. */
    info->in_place_pair = CLAP_INVALID_ID;
    return true;
}
/* unused in the variant without audio ports */
static const clap_plugin_audio_ports_t audio_ports_ext __attribute__((unused)) = {audio_count, audio_get};
/* Only the sine takes notes, on a single input port; neither plugin sends any. */
static uint32_t note_count(const clap_plugin_t* p, bool is_input) { return is_input && self(p)->is_sine ? 1 : 0; }
static bool note_get(const clap_plugin_t* p, uint32_t index, bool is_input, clap_note_port_info_t* info) {
    if (index != 0 || !is_input || !self(p)->is_sine) return false;
    memset(info, 0, sizeof *info);
    info->supported_dialects = CLAP_NOTE_DIALECT_CLAP;
    info->preferred_dialect = CLAP_NOTE_DIALECT_CLAP;
    return true;
}
static const clap_plugin_note_ports_t note_ports_ext = {note_count, note_get};

/* --- state: "TCG1", the gain (double), the blob length (u32), the blob, then
 * test_clap_padding bytes of padding (byte i is i % 251), written and read in pieces so
 * that a state of any size costs the plugin no memory --- */
static unsigned char padding_byte(uint64_t i) { return (unsigned char)(i % 251); }
static bool state_save(const clap_plugin_t* p, const clap_ostream_t* stream) {
    /* Refuses before the first write, so the host's stream stays empty. */
    if (!test_clap_save_answers) return false;
    unsigned char bytes[4 + 8 + 4 + sizeof test_clap_blob];
    memcpy(bytes, "TCG1", 4);
    /* The fields are copied in the machine's own byte order to the offsets that state_load reads:
       4 for the gain, 12 for the length and 16 for the blob. */
    memcpy(bytes + 4, &self(p)->values[0], 8);
    memcpy(bytes + 12, &test_clap_blob_len, 4);
    memcpy(bytes + 16, test_clap_blob, test_clap_blob_len);
    /* A blob of 5 bytes gives 16 + 5 = 21 bytes before the padding. */
    const uint64_t total = 16 + test_clap_blob_len;
    uint64_t done = 0;
    while (done < total) {  /* the host may take fewer bytes than offered */
        const int64_t n = stream->write(stream, bytes + done, total - done);
        if (n <= 0) return false;
        done += (uint64_t)n;
    }
    unsigned char piece[65536];
    /* A padding of 70000 bytes goes out as pieces of 65536 and 4464. The pattern runs on across
       them: the second piece starts with 65536 % 251 = 25, so a repeated or misplaced piece fails
       the check in state_load. */
    for (uint64_t at = 0; at < test_clap_padding;) {
        const uint64_t n = test_clap_padding - at < sizeof piece ? test_clap_padding - at : sizeof piece;
        for (uint64_t k = 0; k < n; ++k) piece[k] = padding_byte(at + k);
        uint64_t put = 0;
        /* A short write resumes at the first byte not yet taken; zero or an error ends the save
           with false. */
        while (put < n) {
            const int64_t w = stream->write(stream, piece + put, n - put);
            if (w <= 0) return false;
            put += (uint64_t)w;
        }
        at += n;
    }
    return true;
}
/* Reads exactly `size` bytes unless the stream ends first; the bytes read. */
static uint64_t read_some(const clap_istream_t* stream, unsigned char* into, uint64_t size) {
    uint64_t got = 0;
    while (got < size) {
        const int64_t n = stream->read(stream, into + got, size - got);
        /* Zero is the end of the stream and a negative number an error. Both stop the loop, and
           the caller sees them as a short count. */
        if (n <= 0) break;
        got += (uint64_t)n;
    }
    return got;
}
/* Reads and checks the whole stream before changing anything, so a bad header, a blob cut short or
   wrong padding leaves the gain and the globals as they were. */
static bool state_load(const clap_plugin_t* p, const clap_istream_t* stream) {
    unsigned char bytes[4 + 8 + 4 + sizeof test_clap_blob];
    if (read_some(stream, bytes, 16) != 16 || memcmp(bytes, "TCG1", 4) != 0) return false;
    uint32_t blob_len = 0;
    memcpy(&blob_len, bytes + 12, 4);
    /* The length comes from the stream, so it is checked against the buffer before it is used as a
       read size. */
    if (blob_len > sizeof test_clap_blob || read_some(stream, bytes + 16, blob_len) != blob_len) return false;
    uint64_t padding = 0;
    unsigned char piece[65536];
    for (;;) {
        /* read_some fills the piece unless the stream ends, so a short piece is the last one.
           Padding of exactly 65536 bytes takes a second round that reads 0. */
        const uint64_t n = read_some(stream, piece, sizeof piece);
        for (uint64_t k = 0; k < n; ++k)
            if (piece[k] != padding_byte(padding + k)) return false;
        padding += n;
        if (n < sizeof piece) break;
    }
    /* From here on nothing can fail, and the loaded values are taken over together. */
    memcpy(&self(p)->values[0], bytes + 4, 8);
    test_clap_gain = self(p)->values[0];
    memcpy(test_clap_blob, bytes + 16, blob_len);
    test_clap_blob_len = blob_len;
    test_clap_padding_loaded = padding;
    return true;
}
static const clap_plugin_state_t state_ext = {state_save, state_load};

/* --- timers and fds --- */
static void on_timer(const clap_plugin_t* p, clap_id id) {
    ++test_clap_timer_calls;
    (void)test_clap_editor_on_timer(p, id);
}
static const clap_plugin_timer_support_t timer_ext = {on_timer};
/* Counts all descriptor calls, and lets the editor drain its pipe when fd belongs to it. */
static void on_fd(const clap_plugin_t* p, int fd, clap_posix_fd_flags_t flags) {
    ++test_clap_fd_calls;
    (void)test_clap_editor_on_fd(p, fd, flags);
}
static const clap_plugin_posix_fd_support_t fd_ext = {on_fd};

#ifdef TC_TIMERS
/* Asks the host for a 10 ms timer and returns its id, or 0 when the host has no timer support or
   refuses. */
static int register_timer(const instance* in) {
    const clap_host_timer_support_t* t = in->host->get_extension(in->host, CLAP_EXT_TIMER_SUPPORT);
    clap_id id = CLAP_INVALID_ID;
    return t && t->register_timer(in->host, 10, &id) ? (int)id : 0;
}
#endif

/* --- the editor's way to its host --- */
const clap_host_t* test_clap_host_of(const clap_plugin_t* p) { return self(p)->host; }

/* --- the plugin --- */
static bool plugin_init(const clap_plugin_t* p) {
    instance* in = self(p);
    in->log = in->host->get_extension(in->host, CLAP_EXT_LOG);
#ifdef TC_PLUGIN_INIT_FALSE
    return false;
#endif
#ifdef TC_TIMERS
    test_clap_timer_from_init = register_timer(in);
    const clap_host_posix_fd_support_t* fds = in->host->get_extension(in->host, CLAP_EXT_POSIX_FD_SUPPORT);
    /* Clears the result of an earlier instance, so a missing extension or a failed pipe shows as
       -1. */
    test_clap_fd_from_init = -1;
    if (fds && pipe(in->pipe_fds) == 0)
        test_clap_fd_from_init = fds->register_fd(in->host, in->pipe_fds[0], CLAP_POSIX_FD_READ);
#endif
    return true;
}
static void plugin_destroy(const clap_plugin_t* p) {
    instance* in = self(p);
    /* Must come before the free: the editor table knows its owner by address, and a later instance
       placed at the same address would otherwise find this one's editor. */
    test_clap_editor_forget(p);
#ifdef TC_TIMERS
    if (in->pipe_fds[0] >= 0) close(in->pipe_fds[0]), close(in->pipe_fds[1]);
#endif
    --test_clap_live_instances;
    free(in);
}
static bool plugin_activate(const clap_plugin_t* p, double rate, uint32_t min_frames, uint32_t max_frames) {
    (void)min_frames, (void)max_frames;
    self(p)->rate = rate;
#ifdef TC_TIMERS
    /* Comes before the failing return, so a build with both variants still registers the timer. */
    test_clap_timer_from_activate = register_timer(self(p));
#endif
#ifdef TC_ACTIVATE_FALSE
    return false;
#endif
    return true;
}
static void plugin_deactivate(const clap_plugin_t* p) { (void)p; }
static bool plugin_start(const clap_plugin_t* p) { (void)p; ++test_clap_start_calls; return true; }
static void plugin_stop(const clap_plugin_t* p) { (void)p; ++test_clap_stop_calls; }
static void plugin_reset(const clap_plugin_t* p) { (void)p; }

/* Logs and applies all the block's events first, then renders. An event's time is therefore logged
   but does not shift its effect: a gain change at frame 100 of 256 holds from frame 0. */
static clap_process_status plugin_process(const clap_plugin_t* p, const clap_process_t* process) {
    instance* in = self(p);
    ++test_clap_process_calls;
    test_clap_last_frames = process->frames_count;
    test_clap_last_inputs = process->audio_inputs_count;
    test_clap_last_outputs = process->audio_outputs_count;
#ifdef TC_LOG_ALL
    if (in->log) {
        static const char* const texts[8] = {"debug", "info", "warning", "error", "fatal", "host misbehaving",
                                             "plugin misbehaving", "unknown"};
        /* The index is the CLAP severity, from debug at 0 to plugin misbehaving at 6; 7 lies
           outside CLAP's list. */
        for (int s = 0; s < 8; ++s) in->log->log(in->host, s, texts[s]);
    }
#endif
    /* The transport, when the host gives one, comes before the block's other events in the log. */
    if (process->transport) record(&process->transport->header);
    const uint32_t n = process->in_events ? process->in_events->size(process->in_events) : 0;
    for (uint32_t i = 0; i < n; ++i) {
        const clap_event_header_t* h = process->in_events->get(process->in_events, i);
        if (!h) continue;
        record(h);
        /* Type numbers have meaning only within their event space, so an event of another space is
           logged but not applied. */
        if (h->space_id != CLAP_CORE_EVENT_SPACE_ID) continue;
        if (h->type == CLAP_EVENT_PARAM_VALUE) {
            const clap_event_param_value_t* e = (const clap_event_param_value_t*)h;
            const int k = param_index(e->param_id);
            /* Events for unknown ids are logged above and otherwise ignored. */
            if (k >= 0) in->values[k] = e->value;
        } else if (h->type == CLAP_EVENT_PARAM_MOD) {
            const clap_event_param_mod_t* e = (const clap_event_param_mod_t*)h;
            const int k = param_index(e->param_id);
            if (k >= 0) in->mods[k] = e->amount;
        } else if (h->type == CLAP_EVENT_NOTE_ON) {
            const clap_event_note_t* e = (const clap_event_note_t*)h;
            in->held_key = e->key;
            /* Equal temperament around key 69 at 440 Hz: key 81 gives 880 Hz and key 60 about
               261.6 Hz. */
            in->freq = 440.0 * pow(2.0, (e->key - 69) / 12.0);
        } else if (h->type == CLAP_EVENT_NOTE_OFF) {
            const clap_event_note_t* e = (const clap_event_note_t*)h;
            /* Only releasing the key that sounds brings silence. After 60 and then 64, releasing
               60 changes nothing, and releasing 64 does not bring 60 back. */
            if (e->key == in->held_key) in->held_key = -1;
        }
    }
    /* Comes before the return for no outputs, so a block without audio still reports a changed
       gain. */
    if (!in->is_sine) test_clap_gain = in->values[0];
    if (process->audio_outputs_count == 0) return CLAP_PROCESS_CONTINUE;
    const clap_audio_buffer_t* out = &process->audio_outputs[0];
    const uint32_t frames = process->frames_count;
    if (in->is_sine) {
        /* The phase advance per frame, about 0.0576 for 440 Hz at 48000. A rate of zero, as before
           activation, gives no advance instead of a division by zero. */
        const double step = in->rate > 0 ? 2.0 * M_PI * in->freq / in->rate : 0;
        for (uint32_t f = 0; f < frames; ++f) {
            const float s = in->held_key >= 0 ? (float)(0.5 * sin(in->phase)) : 0.0f;
            /* The phase is kept within one turn so that it loses no precision over a long note,
               and it carries over from block to block, which avoids a click at each boundary. */
            if (in->held_key >= 0) in->phase = fmod(in->phase + step, 2.0 * M_PI);
            for (uint32_t c = 0; c < out->channel_count; ++c) out->data32[c][f] = s;
        }
        return CLAP_PROCESS_CONTINUE;
    }
    double g = in->values[0] + in->mods[0];
    /* The sum can leave the parameter's range although both parts are legal: 1.5 plus 1 is held at
       2, and 0.5 minus 0.75 at 0. */
    g = g < 0 ? 0 : g > 2 ? 2 : g;
    const clap_audio_buffer_t* src = process->audio_inputs_count ? &process->audio_inputs[0] : NULL;
    for (uint32_t c = 0; c < out->channel_count; ++c) {
        /* An output channel without its own input channel takes channel 0, so a mono input reaches
           both sides. */
        const float* x = src && src->channel_count ? src->data32[c < src->channel_count ? c : 0] : NULL;
        /* Without an input the output is still written, as silence, because the host's buffer may
           hold old samples. */
        for (uint32_t f = 0; f < frames; ++f) out->data32[c][f] = x ? (float)(x[f] * g) : 0.0f;
    }
    return CLAP_PROCESS_CONTINUE;
}

/* Decides what each plugin shows the host: the sine has no state and no editor, and gets the empty
   parameter list. A null answer means unsupported. */
static const void* plugin_extension(const clap_plugin_t* p, const char* id) {
    const instance* in = self(p);
    if (strcmp(id, CLAP_EXT_PARAMS) == 0) return in->is_sine ? &sine_params_ext : &params_ext;
#ifndef TC_NO_AUDIO_PORTS
    if (strcmp(id, CLAP_EXT_AUDIO_PORTS) == 0) return &audio_ports_ext;
#endif
    if (strcmp(id, CLAP_EXT_NOTE_PORTS) == 0) return &note_ports_ext;
    if (strcmp(id, CLAP_EXT_STATE) == 0) return in->is_sine ? NULL : &state_ext;
    if (strcmp(id, CLAP_EXT_GUI) == 0) return in->is_sine ? NULL : &test_clap_gui_ext;
    if (strcmp(id, CLAP_EXT_TIMER_SUPPORT) == 0) return &timer_ext;
    if (strcmp(id, CLAP_EXT_POSIX_FD_SUPPORT) == 0) return &fd_ext;
    return NULL;
}
static void plugin_main_thread(const clap_plugin_t* p) { (void)p; }

static uint32_t count(const clap_plugin_factory_t* factory) {
    (void)factory;
#ifdef TC_NO_PLUGINS
    return 0;
#else
    return 2;
#endif
}

/* An index past the end gives null. */
static const clap_plugin_descriptor_t* descriptor(const clap_plugin_factory_t* factory, uint32_t index) {
    (void)factory;
    return index < 2 ? &descriptors[index] : NULL;
}

#ifdef TC_NULL_DESTROY
EXPORT void* test_clap_undestroyable = NULL;
#endif
/* Answers null for an unknown id, a null host or failed memory, and counts the instance only once
   it exists. The host owns the result and gives it back through the plugin's destroy. */
__attribute__((unused)) static const clap_plugin_t* create(const clap_plugin_factory_t* factory, const clap_host_t* host, const char* id) {
    (void)factory;
    int which = -1;
    for (int i = 0; i < 2; ++i)
        if (strcmp(id, descriptors[i].id) == 0) which = i;
    if (which < 0 || !host) return NULL;
    /* Zeroed memory gives no modulation, no rate, phase zero and no log until the later calls set
       them. */
    instance* in = calloc(1, sizeof *in);
    if (!in) return NULL;
    /* Positional: the order must match clap_plugin_t's members. The second is plugin_data, which
       self reads. */
    in->plugin = (clap_plugin_t){&descriptors[which], in, plugin_init, plugin_destroy, plugin_activate,
                                 plugin_deactivate, plugin_start, plugin_stop, plugin_reset, plugin_process,
                                 plugin_extension, plugin_main_thread};
    in->host = host;
    in->is_sine = which == 1;
    in->held_key = -1;
    in->pipe_fds[0] = in->pipe_fds[1] = -1;
    for (int i = 0; i < TC_PARAM_COUNT; ++i) in->values[i] = i == 0 ? 1.0 : 0.5;
#ifdef TC_SYNTH
    /* The loop above gave Wave 0.5, but params_info declares 0 as its default. */
    in->values[1] = 0;
#endif
    test_clap_last_host = host;
    ++test_clap_live_instances;
#ifdef TC_NULL_PROCESS
    /* Overwrites the finished table, so the remaining functions still work in this variant. */
    in->plugin.process = NULL;
#endif
#ifdef TC_NULL_DESTROY
    in->plugin.destroy = NULL;
    test_clap_undestroyable = in;  /* a host cannot free it: kept reachable */
#endif
    return &in->plugin;
}

/* unused in the variant without a factory */
#ifdef TC_NULL_CREATE
static const clap_plugin_factory_t factory __attribute__((unused)) = {count, descriptor, NULL};
#else
static const clap_plugin_factory_t factory __attribute__((unused)) = {count, descriptor, create};
#endif

static bool entry_init(const char* path) {
    (void)path;
#if defined(TC_HELPER)
    /* A helper process that inherits every open descriptor and outlives the listing. */
    if (fork() == 0) {
        sleep(5);
        /* Leaves without running the exit handlers and stdio flushes inherited from the parent. */
        _exit(0);
    }
#endif
#if defined(TC_CRASH)
    __builtin_trap();
#elif defined(TC_HANG)
    /* pause returns after a handled signal, so the loop is what keeps the call from ever ending. */
    for (;;) pause();
#elif defined(TC_INIT_FALSE)
    return false;
#endif
    return true;
}

static void entry_deinit(void) { ++test_clap_deinit_calls; }

/* An id other than the plugin factory's gets null, as CLAP asks for unknown factories. */
static const void* get_factory(const char* id) {
#ifdef TC_NO_FACTORY
    (void)id;
    return NULL;
#else
    return strcmp(id, CLAP_PLUGIN_FACTORY_ID) == 0 ? &factory : NULL;
#endif
}

#ifdef TC_MAJOR0
/* CLAP treats major version 0 as incompatible, so a host that checks the version turns this
   library away. */
#define TC_VERSION {0, 9, 0}
#else
#define TC_VERSION CLAP_VERSION_INIT
#endif

#ifdef TC_NO_ENTRY
/* The same entry under another name, so the library loads but a lookup of clap_entry finds
   nothing. */
EXPORT const clap_plugin_entry_t not_the_entry = {TC_VERSION, entry_init, entry_deinit, get_factory};
#else
EXPORT const clap_plugin_entry_t clap_entry = {TC_VERSION, entry_init, entry_deinit, get_factory};
#endif
