/* Braidwell user plugin interface.
 *
 * A user plugin is a shared library (".so" on Linux) that exports one C function,
 * plugin_get_descriptor, returning a pointer to a BwPluginDescriptor. The descriptor and
 * everything it points to must stay valid and unchanged while the library is loaded:
 * the host keeps the pointers and never copies the tables.
 *
 * Every record below has a fixed little-endian layout with 8-byte pointers; the sizes
 * and offsets are part of the interface and are checked at compile time.
 *
 * Copyright the Braidwell authors. GPL-3.0-or-later.
 */
#ifndef BRAIDWELL_PLUGIN_H
#define BRAIDWELL_PLUGIN_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <stdbool.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define BW_PLUGIN_ABI_VERSION 6u
#define BW_PLUGIN_MAX_PARAMS 64
#define BW_PLUGIN_MAX_PORTS 32
#define BW_PLUGIN_MAX_COMPONENTS 64
#define BW_PLUGIN_MAX_NOTES 32

/* Parameter kinds. */
enum { BW_PARAM_FLOAT = 0, BW_PARAM_INT = 1, BW_PARAM_BOOL = 2 };
/* BwPluginParam.smooth: float values glide over 8 ms. */
#define BW_PARAM_SMOOTH 1u

/* Port directions and signal kinds. */
enum { BW_PORT_INPUT = 0, BW_PORT_OUTPUT = 1 };
enum { BW_SIGNAL_AUDIO = 0, BW_SIGNAL_CONTROL = 1, BW_SIGNAL_GATE = 2, BW_SIGNAL_INTEGER = 3, BW_SIGNAL_NOTE = 4 };

/* Component kinds (5 and above: indicator light). */
enum {
    BW_COMPONENT_KNOB = 0,
    BW_COMPONENT_TOGGLE = 1,
    BW_COMPONENT_CHOICE = 2,
    BW_COMPONENT_SLIDER = 3,
    BW_COMPONENT_LABEL = 4,
    BW_COMPONENT_LIGHT = 5
};

/* Category tags: the browser lists the plugin under each category whose bit is set. */
enum {
    BW_TAG_AUDIO_EFFECTS = 0x0002,
    BW_TAG_OSCILLATORS = 0x0004,
    BW_TAG_ENVELOPES = 0x0008,
    BW_TAG_SEQUENCERS = 0x0010,
    BW_TAG_CLOCK = 0x0020,
    BW_TAG_HARMONY = 0x0040,
    BW_TAG_LOGIC = 0x0080,
    BW_TAG_MATH = 0x0100,
    BW_TAG_MIDI = 0x0200,
    BW_TAG_UTILITY = 0x0400,
    BW_TAG_CONTROL = 0x0800,
    BW_TAG_CONVERTERS = 0x1000,
    BW_TAG_RANDOM = 0x2000,
    BW_TAG_INSTRUMENT = 0x4000
};

typedef struct BwPluginNoteList BwPluginNoteList;
typedef struct BwPluginHost BwPluginHost;

/* Every callback takes the host context of this one call. */
typedef void (*BwPluginCallback)(BwPluginHost* host);

/* The note events of one block: up to 32 events of 3 bytes, then the count. */
struct BwPluginNoteList {
    struct {
        uint8_t offset;   /* frame within the block; 255 for any frame beyond 255 */
        uint8_t pitch;    /* MIDI note number */
        uint8_t velocity; /* 0: note-off */
    } events[BW_PLUGIN_MAX_NOTES];
    uint8_t count;
};

/* The context of one callback, valid only during that call. `port` counts inputs (when
 * `output` is false) or outputs separately, in declaration order; the inputs go on
 * after the declared ones with one control input per float parameter. */
struct BwPluginHost {
    void* state;          /* the plugin's zeroed private block, 16-byte aligned */
    uint32_t frames;      /* frames in this block, at most 1024 */
    uint32_t frames_div4; /* frames / 4, rounded down */
    float sample_rate;    /* Hz */
    uint32_t reserved0;
    float (*hostGetParam)(BwPluginHost* host, uint32_t index);
    void (*hostSetParam)(BwPluginHost* host, uint32_t index, float value);
    const float* (*hostGetParamBuffer)(BwPluginHost* host, uint32_t index);
    float* (*hostGetAudioLR)(BwPluginHost* host, uint32_t port, bool output);
    float* (*hostGetAudioRR)(BwPluginHost* host, uint32_t port, bool output);
    float* (*hostGetControl)(BwPluginHost* host, uint32_t port, bool output);
    uint8_t* (*hostGetGate)(BwPluginHost* host, uint32_t port, bool output);
    int16_t* (*hostGetInteger)(BwPluginHost* host, uint32_t port, bool output);
    const BwPluginNoteList* (*hostGetNote)(BwPluginHost* host, uint32_t port, bool output);
    uint16_t (*hostGetConnectionCount)(BwPluginHost* host, uint32_t port, bool output);
    void* node; /* the host's; never used by the plugin */
};

typedef struct BwPluginParam {
    const char* name; /* the key values are saved under, and the label; null: not saved */
    uint8_t kind;     /* BW_PARAM_FLOAT, BW_PARAM_INT or BW_PARAM_BOOL */
    uint8_t reserved0[3];
    float min;
    float max;
    float default_value;
    uint8_t smooth; /* BW_PARAM_SMOOTH */
    uint8_t reserved1[7];
} BwPluginParam;

typedef struct BwPluginPort {
    uint8_t direction; /* 0 input, anything else output */
    uint8_t kind;      /* BW_SIGNAL_* */
    uint8_t reserved0[2];
    float position;   /* grid units along its side */
    const char* name; /* null: shown as "?" */
} BwPluginPort;

typedef struct BwPluginComponent {
    uint8_t kind; /* BW_COMPONENT_* */
    uint8_t reserved0[3];
    float x, y, w, h; /* grid units inside the node */
    uint32_t reserved1;
    const char* label; /* null: the bound parameter's name */
    int32_t param;     /* bound parameter; negative: none */
    uint32_t reserved2;
    union {
        struct {
            float skew; /* curve exponent of the bound float parameter; 1 is linear */
            uint8_t show_value;
        } knob;
        struct {
            uint8_t vertical;
            uint8_t show_value;
        } slider;
        struct {
            const char* const* options;
            uint8_t option_count;
        } choice;
        uint32_t label_value;
        uint8_t bytes[16];
    } data;
} BwPluginComponent;

typedef struct BwPluginDescriptor {
    const char* id;   /* unique id, stored in projects (at most 128 bytes); required */
    const char* name; /* display name, or null */
    const void* reserved0;
    const void* reserved1;
    uint32_t abi_version; /* BW_PLUGIN_ABI_VERSION */
    uint32_t tags;        /* BW_TAG_* bits */
    float width;          /* node size in grid units */
    float height;
    uint64_t data_size;  /* bytes of the private state block (0 counts as 1) */
    uint64_t data_align; /* at most 16 */
    const BwPluginParam* params;
    uint8_t param_count; /* at most 64 */
    uint8_t reserved2[7];
    const BwPluginPort* ports;
    uint8_t port_count; /* at most 32 */
    uint8_t reserved3[7];
    const BwPluginComponent* components;
    uint8_t component_count; /* at most 64 */
    uint8_t reserved4[7];
    BwPluginCallback process; /* once per block; null: the node produces nothing */
    BwPluginCallback on_load; /* after creation, and again after saved values were restored */
    BwPluginCallback on_unload;
    BwPluginCallback on_pause;
    BwPluginCallback on_play;
    BwPluginCallback on_connections_changed;
} BwPluginDescriptor;

/* The one symbol a plugin exports. */
typedef const BwPluginDescriptor* (*BwPluginGetDescriptorFn)(void);
#define BW_PLUGIN_ENTRY_SYMBOL "plugin_get_descriptor"

#ifdef __cplusplus
#define BW_STATIC_ASSERT static_assert
#else
#define BW_STATIC_ASSERT _Static_assert
#endif
BW_STATIC_ASSERT(sizeof(void*) == 8, "the plugin interface has 8-byte pointers");
BW_STATIC_ASSERT(sizeof(BwPluginDescriptor) == 160, "descriptor size");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, abi_version) == 32, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, tags) == 36, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, width) == 40, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, height) == 44, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, data_size) == 48, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, data_align) == 56, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, params) == 64, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, param_count) == 72, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, ports) == 80, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, port_count) == 88, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, components) == 96, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, component_count) == 104, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, process) == 112, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, on_load) == 120, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, on_unload) == 128, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, on_pause) == 136, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, on_play) == 144, "descriptor layout");
BW_STATIC_ASSERT(offsetof(BwPluginDescriptor, on_connections_changed) == 152, "descriptor layout");
BW_STATIC_ASSERT(sizeof(BwPluginParam) == 32, "parameter size");
BW_STATIC_ASSERT(offsetof(BwPluginParam, kind) == 8, "parameter layout");
BW_STATIC_ASSERT(offsetof(BwPluginParam, min) == 12, "parameter layout");
BW_STATIC_ASSERT(offsetof(BwPluginParam, max) == 16, "parameter layout");
BW_STATIC_ASSERT(offsetof(BwPluginParam, default_value) == 20, "parameter layout");
BW_STATIC_ASSERT(offsetof(BwPluginParam, smooth) == 24, "parameter layout");
BW_STATIC_ASSERT(sizeof(BwPluginPort) == 16, "port size");
BW_STATIC_ASSERT(offsetof(BwPluginPort, kind) == 1, "port layout");
BW_STATIC_ASSERT(offsetof(BwPluginPort, position) == 4, "port layout");
BW_STATIC_ASSERT(offsetof(BwPluginPort, name) == 8, "port layout");
BW_STATIC_ASSERT(sizeof(BwPluginComponent) == 56, "component size");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, x) == 4, "component layout");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, h) == 16, "component layout");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, label) == 24, "component layout");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, param) == 32, "component layout");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, data) == 40, "component layout");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, data.knob.show_value) == 44, "component layout");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, data.slider.show_value) == 41, "component layout");
BW_STATIC_ASSERT(offsetof(BwPluginComponent, data.choice.option_count) == 48, "component layout");
BW_STATIC_ASSERT(sizeof(BwPluginHost) == 112, "host context size");
BW_STATIC_ASSERT(offsetof(BwPluginHost, sample_rate) == 16, "host context layout");
BW_STATIC_ASSERT(offsetof(BwPluginHost, hostGetParam) == 24, "host context layout");
BW_STATIC_ASSERT(offsetof(BwPluginHost, hostGetConnectionCount) == 96, "host context layout");
BW_STATIC_ASSERT(offsetof(BwPluginHost, node) == 104, "host context layout");
BW_STATIC_ASSERT(sizeof(BwPluginNoteList) == 97, "note list size");
BW_STATIC_ASSERT(offsetof(BwPluginNoteList, count) == 96, "note list layout");
#undef BW_STATIC_ASSERT

#ifdef __cplusplus
}
#endif

#endif /* BRAIDWELL_PLUGIN_H */
