// A stand-in for libjack's client close and client open, loaded ahead of libjack
// (LD_PRELOAD) by the end-to-end tests of a server that stops answering, as libjack's own
// calls have been seen to do on a loaded machine:
// - once the file named by BRAIDWELL_HANG_JACK_CLOSE exists, a close never returns; the
//   file named by BRAIDWELL_HANG_JACK_CLOSE_ONCE hangs one close: the close that finds it
//   removes it;
// - while the file named by BRAIDWELL_HANG_JACK_OPEN exists, a client open never returns.
//   An empty file hangs every open; a file holding a client name on its first line and a
//   number N on its second hangs the opens of clients of that name after the first N of
//   them (counted while the file exists).
// Until then every call goes to libjack.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef struct _jack_client jack_client_t;

// libjack's option bits that bring an argument, in the order it reads them.
enum { server_name_option = 0x04, load_name_option = 0x08, load_init_option = 0x10, session_id_option = 0x20 };

int jack_client_close(jack_client_t* client) {
    const char* marker = getenv("BRAIDWELL_HANG_JACK_CLOSE");
    if (marker != NULL && access(marker, F_OK) == 0) {
        for (;;) pause();
    }
    const char* once = getenv("BRAIDWELL_HANG_JACK_CLOSE_ONCE");
    if (once != NULL && unlink(once) == 0) {
        for (;;) pause();
    }
    int (*real)(jack_client_t*) = (int (*)(jack_client_t*))dlsym(RTLD_NEXT, "jack_client_close");
    return real != NULL ? real(client) : -1;
}

// Whether the open of a client named `name` is one the marker file hangs.
static int opensHang(const char* name) {
    const char* marker = getenv("BRAIDWELL_HANG_JACK_OPEN");
    if (marker == NULL) return 0;
    FILE* file = fopen(marker, "r");
    if (file == NULL) return 0;
    char wanted[256] = "";
    long skip = 0;
    if (fgets(wanted, sizeof wanted, file) != NULL) {
        wanted[strcspn(wanted, "\n")] = '\0';
        if (fscanf(file, "%ld", &skip) != 1) skip = 0;
    }
    fclose(file);
    if (wanted[0] == '\0') return 1;
    if (name == NULL || strcmp(name, wanted) != 0) return 0;
    static long seen = 0;
    return __atomic_fetch_add(&seen, 1, __ATOMIC_SEQ_CST) >= skip;
}

jack_client_t* jack_client_open(const char* name, int options, int* status, ...) {
    if (opensHang(name)) {
        for (;;) pause();
    }
    // The arguments the options bring, passed on in the order libjack reads them.
    const char* arguments[4] = {NULL, NULL, NULL, NULL};
    int count = 0;
    va_list list;
    va_start(list, status);
    for (int bit = server_name_option; bit <= session_id_option; bit <<= 1)
        if (options & bit) arguments[count++] = va_arg(list, const char*);
    va_end(list);
    typedef jack_client_t* (*Open)(const char*, int, int*, ...);
    Open real = (Open)dlsym(RTLD_NEXT, "jack_client_open");
    if (real == NULL) return NULL;
    return real(name, options, status, arguments[0], arguments[1], arguments[2], arguments[3]);
}
