// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "output.h"

#include "say.h"
#include "state.h"

#include <errno.h>
#include <signal.h>

void write_to_display(gauge *g, int fd, const char *bytes, size_t length)
{
    int error = write_all(fd, bytes, length);
    if (error == EPIPE && fd == 1 && g->ending.raised == 0)
        g->ending.raised = SIGPIPE;
    else if (error != 0 && error != EPIPE)
        fail_own(g, "cannot write to the display: ", error);
}

void show(gauge *g, int percent)
{
    if (percent == g->reports.shown)
        return;
    g->reports.shown = percent;
    if (!display_of(g->display)->runs_program) {
        char bar[bar_capacity];
        size_t size = format_bar(percent, g->bar.on_terminal, g->bar.tab_progress, bar);
        write_to_display(g, 1, bar, size);
        g->bar.drawn = true;
        return;
    }
    char line[sizeof g->words.line_text + 64];
    size_t length = percentage_line(g->display, &g->words, percent, line, sizeof line);
    int fd = g->pipes.slots[slot_display_input].fd;
    if (fd >= 0 && length > 0)
        write_to_display(g, fd, line, length);
}

void end_bar(gauge *g)
{
    if (display_of(g->display)->runs_program)
        return;
    char end[bar_capacity];
    write_to_display(g, 1, end,
                     format_bar_end(g->bar.on_terminal, g->bar.tab_progress, g->bar.drawn, end));
    g->bar.drawn = false;
    g->bar.tab_progress = false;
}

void command_keeper(gauge *g, job_message message)
{
    int *commands = &g->pipes.slots[slot_commands].fd;
    if (*commands >= 0 && send_message(*commands, message) < 0)
        close_fd(g, commands);
}
