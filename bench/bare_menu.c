/* The second baseline of the start-up benchmark: the least a program needs to draw a
 * five-item menu box with ncursesw (locale for wide characters, colours, a bordered box
 * with a title, the first item highlighted, two buttons), then wait for a key. Like
 * velmora_tui it writes its start-up marks to $VELMORA_STARTUP_TRACE once the first frame
 * is out, so the benchmark can break both down the same way. */
#define _POSIX_C_SOURCE 200809L
#include <curses.h>
#include <fcntl.h>
#include <locale.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double marks[4];

static double now(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

__attribute__((constructor(101))) static void mark_init(void) {
    marks[0] = now();
}

static void write_marks(void) {
    static const char* names[4] = {"init", "main", "setup_done", "first_frame"};
    const char* path = getenv("VELMORA_STARTUP_TRACE");
    if (path == NULL || *path == '\0') {
        return;
    }
    char buf[256];
    int len = 0;
    for (int i = 0; i < 4; ++i) {
        len += snprintf(buf + len, sizeof buf - (size_t)len, "%s %.6f\n", names[i], marks[i]);
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
        if (write(fd, buf, (size_t)len) < 0) {
            /* nothing to do: the benchmark then reports no breakdown */
        }
        close(fd);
    }
}

int main(void) {
    static const char* items[5] = {"Install", "Upgrade", "Express", "Update Repo", "Quit"};
    marks[1] = now();
    setlocale(LC_CTYPE, "");
    initscr();
    raw();
    noecho();
    keypad(stdscr, TRUE);
    curs_set(0);
    if (has_colors()) {
        start_color();
        use_default_colors();
        init_pair(1, COLOR_WHITE, COLOR_BLUE);
        init_pair(2, COLOR_BLACK, COLOR_WHITE);
    }
    const int h = 15;
    const int w = 50;
    WINDOW* box_win = newwin(h, w, (LINES - h) / 2, (COLS - w) / 2);
    wbkgd(box_win, COLOR_PAIR(2));
    box(box_win, 0, 0);
    mvwaddstr(box_win, 0, (w - 19) / 2, " Velmora Installer ");
    for (int i = 0; i < 5; ++i) {
        if (i == 0) {
            wattron(box_win, A_REVERSE);
        }
        mvwprintw(box_win, 3 + i, 12, " %d  %-20s", i + 1, items[i]);
        if (i == 0) {
            wattroff(box_win, A_REVERSE);
        }
    }
    mvwaddstr(box_win, h - 2, 12, "<  OK  >");
    mvwaddstr(box_win, h - 2, 28, "<Cancel>");
    bkgd(COLOR_PAIR(1));
    wnoutrefresh(stdscr);
    wnoutrefresh(box_win);
    marks[2] = now();
    doupdate();
    marks[3] = now();
    write_marks();
    wgetch(box_win);
    delwin(box_win);
    endwin();
    return 0;
}
