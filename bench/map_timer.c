// Seconds from exec to the first top-level window mapped on the display, and
// the CPU seconds the program used by then: listens for MapNotify on the root
// window, so no polling steals the CPU. The CPU figure holds up under load.
// Usage: map_timer PROGRAM [ARGS...]   (DISPLAY set, no window manager)
// Prints: WALL CPU
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
    if (argc < 2) {
        fprintf(stderr, "usage: map_timer PROGRAM [ARGS...]\n");
        return 2;
    }
    xcb_connection_t *c = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(c)) {
        fprintf(stderr, "map_timer: cannot open the display\n");
        return 1;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), NULL));

    const double t0 = now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    xcb_generic_event_t *e;
    double t1 = -1;
    while ((e = xcb_wait_for_event(c))) {
        const int type = e->response_type & 0x7f;
        free(e);
        if (type == XCB_MAP_NOTIFY) {
            t1 = now();
            break;
        }
    }
    // Stopped where it stands, so its CPU time is that of the start-up.
    kill(pid, SIGKILL);
    struct rusage usage;
    if (wait4(pid, NULL, 0, &usage) < 0 || t1 < 0)
        return 1;
    const double cpu = (double)usage.ru_utime.tv_sec + (double)usage.ru_utime.tv_usec / 1e6
                       + (double)usage.ru_stime.tv_sec + (double)usage.ru_stime.tv_usec / 1e6;
    printf("%.4f %.4f\n", t1 - t0, cpu);
    return 0;
}
