/* peer_x_watch: times what a command does to an X screen, for bench/peer/peer-compare.sh. The
 * clock starts just before the command is started (in the background: the watch does not wait
 * for it), and every wait ends at a deadline.
 *   peer_x_watch DEADLINE_MS tray -- COMMAND…
 *       until a window is reparented into another (a tray docking an icon): "docked MS"
 *   peer_x_watch DEADLINE_MS overlay X Y -- COMMAND…
 *       until a window covering the whole screen is mapped ("mapped MS WINDOW"), then until the
 *       pixel at (X, Y) of the screen differs from what it was before the command ("painted MS")
 *   peer_x_watch DEADLINE_MS gone WINDOW -- COMMAND…
 *       until WINDOW is unmapped or destroyed: "gone MS"
 * First lines: "start SECONDS" (since the epoch, when the clock started) and "pid PID" (the
 * command's). A wait that passes its deadline prints "timed out" and exits with status 3. */
#define _POSIX_C_SOURCE 200809L
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <xcb/xcb.h>

static double now_seconds(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

static double start_time;
static double deadline;

static double elapsed_ms(void) { return (now_seconds() - start_time) * 1000.0; }

static void timed_out(void)
{
    printf("timed out\n");
    fflush(stdout);
    exit(3);
}

/* The next event, or NULL once the deadline has passed. */
static xcb_generic_event_t* next_event(xcb_connection_t* connection)
{
    for (;;) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (event)
            return event;
        if (xcb_connection_has_error(connection)) {
            fprintf(stderr, "the X connection failed\n");
            exit(1);
        }
        const double left = deadline - now_seconds();
        if (left <= 0)
            return NULL;
        struct pollfd descriptor = {xcb_get_file_descriptor(connection), POLLIN, 0};
        poll(&descriptor, 1, (int)(left * 1000) + 1);
    }
}

static unsigned pixel_at(xcb_connection_t* connection, xcb_window_t root, int x, int y)
{
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection, xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, (int16_t)x, (int16_t)y, 1, 1, ~0u),
        NULL);
    unsigned pixel = 0;
    if (reply && xcb_get_image_data_length(reply) >= 4)
        memcpy(&pixel, xcb_get_image_data(reply), 4);
    free(reply);
    return pixel & 0xffffffu;
}

static pid_t start_command(char** argv)
{
    start_time = now_seconds();
    const pid_t pid = fork();
    if (pid == 0) {
        /* The command's output goes with the watch's errors: whoever reads the watch's own
         * output (a shell's $(…)) would otherwise wait for the command to end. */
        dup2(2, 1);
        setsid();
        execvp(argv[0], argv);
        fprintf(stderr, "cannot run %s\n", argv[0]);
        _exit(127);
    }
    printf("start %.6f\npid %d\n", start_time, (int)pid);
    fflush(stdout);
    return pid;
}

static int covers_screen(xcb_connection_t* connection, xcb_window_t window, const xcb_screen_t* screen)
{
    xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), NULL);
    const int covers = geometry && geometry->x <= 0 && geometry->y <= 0
        && geometry->x + geometry->width >= screen->width_in_pixels
        && geometry->y + geometry->height >= screen->height_in_pixels;
    free(geometry);
    return covers;
}

int main(int argc, char** argv)
{
    int dashes = 0;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--") == 0) {
            dashes = i;
            break;
        }
    }
    if (argc < 4 || !dashes || dashes + 1 >= argc) {
        fprintf(stderr, "usage: peer_x_watch DEADLINE_MS tray|overlay X Y|gone WINDOW -- COMMAND…\n");
        return 2;
    }
    signal(SIGCHLD, SIG_IGN); /* the command is never waited for */
    const double deadline_ms = atof(argv[1]);
    const char* mode = argv[2];
    char** command = argv + dashes + 1;

    xcb_connection_t* connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "cannot connect to the X server\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);

    if (strcmp(mode, "tray") == 0) {
        xcb_flush(connection);
        start_command(command);
        deadline = start_time + deadline_ms / 1000.0;
        for (;;) {
            xcb_generic_event_t* event = next_event(connection);
            if (!event)
                timed_out();
            const int docked = (event->response_type & 0x7f) == XCB_REPARENT_NOTIFY
                && ((xcb_reparent_notify_event_t*)event)->parent != screen->root;
            free(event);
            if (docked) {
                printf("docked %.1f\n", elapsed_ms());
                return 0;
            }
        }
    }
    if (strcmp(mode, "overlay") == 0 && dashes == 5) {
        const int x = atoi(argv[3]), y = atoi(argv[4]);
        const unsigned before = pixel_at(connection, screen->root, x, y);
        start_command(command);
        deadline = start_time + deadline_ms / 1000.0;
        xcb_window_t overlay = XCB_NONE;
        while (overlay == XCB_NONE) {
            xcb_generic_event_t* event = next_event(connection);
            if (!event)
                timed_out();
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const xcb_window_t window = ((xcb_map_notify_event_t*)event)->window;
                if (covers_screen(connection, window, screen))
                    overlay = window;
            }
            free(event);
        }
        printf("mapped %.1f 0x%x\n", elapsed_ms(), overlay);
        fflush(stdout);
        /* The first frame: the pixel changes once the window's content is drawn (a window with
         * no background shows what was there until then). */
        for (;;) {
            if (now_seconds() > deadline)
                timed_out();
            if (pixel_at(connection, screen->root, x, y) != before) {
                printf("painted %.1f\n", elapsed_ms());
                return 0;
            }
            const struct timespec pause = {0, 500000};
            nanosleep(&pause, NULL);
        }
    }
    if (strcmp(mode, "gone") == 0 && dashes == 4) {
        const xcb_window_t window = (xcb_window_t)strtoul(argv[3], NULL, 0);
        xcb_get_window_attributes_reply_t* attributes =
            xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, window), NULL);
        const int viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        free(attributes);
        start_command(command);
        deadline = start_time + deadline_ms / 1000.0;
        if (!viewable) {
            printf("gone 0.0\n");
            return 0;
        }
        for (;;) {
            xcb_generic_event_t* event = next_event(connection);
            if (!event)
                timed_out();
            const int type = event->response_type & 0x7f;
            const int gone = (type == XCB_UNMAP_NOTIFY && ((xcb_unmap_notify_event_t*)event)->window == window)
                || (type == XCB_DESTROY_NOTIFY && ((xcb_destroy_notify_event_t*)event)->window == window);
            free(event);
            if (gone) {
                printf("gone %.1f\n", elapsed_ms());
                return 0;
            }
        }
    }
    fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
}
