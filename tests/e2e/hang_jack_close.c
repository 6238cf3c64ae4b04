// A stand-in for libjack's client close, loaded ahead of libjack (LD_PRELOAD) by the
// exit test: once the file named by BRAIDWELL_HANG_JACK_CLOSE exists, a close never
// returns, as libjack's own has been seen to do on a loaded machine. The file named by
// BRAIDWELL_HANG_JACK_CLOSE_ONCE hangs one close: the close that finds it removes it.
// Until then every close goes to libjack.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

typedef struct _jack_client jack_client_t;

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
