// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "output.h"

#include "say.h"
#include "state.h"

#include <errno.h>
#include <signal.h>

void write_to_display(gauge *g, int fd, const char *bytes, size_t length)
{
    // The bar's reader gone is told of once.
    if (fd == 1 && g->bar.reader_gone)
        return;
    int error = write_all(fd, bytes, length);
    bool reader_gone = error == EPIPE && fd == 1;
    if (reader_gone)
        g->bar.reader_gone = true;
    if (reader_gone && !g->bar.pipe_signal_ignored) {
        if (g->ending.raised == 0)
            g->ending.raised = SIGPIPE;
    } else if (error != 0 && (reader_gone || error != EPIPE)) {
        fail_own(g, "cannot write to the display: ", error);
    }
}

namespace {

// The tab's state now: indeterminate before the first figure, paused in a
// stall or while the job is stopped, and the figure otherwise.
tab_state tab_now(const gauge *g)
{
    if (g->reports.shown < 0)
        return tab_indeterminate;
    if (g->view.watch.stopped_since != 0 || progress_stalled(&g->view.watch, g->now) != 0)
        return tab_paused;
    return tab_progress;
}

// Draws the figure and the job's times on the display.
void draw(gauge *g)
{
    char times[times_capacity];
    format_times(&g->view.watch, g->now, times);
    if (!display_of(g->display)->runs_program) {
        char bar[bar_capacity];
        size_t size = format_bar(g->reports.shown, g->bar.on_terminal, times, bar);
        write_to_display(g, 1, bar, size);
        g->bar.drawn = true;
        return;
    }
    char line[sizeof g->words.line_text + 128];
    size_t length =
        percentage_line(g->display, &g->words, g->reports.shown, times, line, sizeof line);
    int fd = g->pipes.slots.at[slot_display_input].fd;
    if (fd >= 0 && length > 0)
        write_to_display(g, fd, line, length);
}

// A log is written to at each change and when a stall begins, and at no
// other time: the bar where its output is no terminal.
bool is_log(const gauge *g)
{
    return !display_of(g->display)->runs_program && !g->bar.on_terminal;
}

// A drawn display's times are redrawn each second; a log is woken only for
// the stall that would begin, where it is yet to be told.
void schedule_redraw(gauge *g)
{
    long long stall = progress_stall_starts(&g->view.watch);
    if (!is_log(g))
        set_deadline(&g->view.redraw_at, redraw_milliseconds, g->now);
    else if (stall != 0 && !g->view.stall_told)
        g->view.redraw_at.at = stall;
    else
        g->view.redraw_at = {};
}

} // namespace

void write_tab(gauge *g, tab_state state)
{
    if (!g->view.tab_progress)
        return;
    char progress[tab_progress_capacity];
    write_to_display(g, 1, progress, format_tab_progress(state, g->reports.shown, progress));
    g->view.tab_written = state;
    g->view.tab_written_at = g->now;
}

void show(gauge *g, int percent)
{
    if (percent == g->reports.shown)
        return;
    g->reports.shown = percent;
    progress_changed(&g->view.watch, g->now, percent);
    g->view.stall_told = false;
    draw(g);
    write_tab(g, tab_now(g));
    schedule_redraw(g);
}

void redraw(gauge *g)
{
    tab_state state = tab_now(g);
    if (state != g->view.tab_written ||
        g->now - g->view.tab_written_at >= tab_rewrite_milliseconds * 1000LL)
        write_tab(g, state);
    bool stalled = progress_stalled(&g->view.watch, g->now) != 0;
    if (g->reports.shown >= 0 && (!is_log(g) || (stalled && !g->view.stall_told)))
        draw(g);
    g->view.stall_told = stalled;
    schedule_redraw(g);
}

void end_bar(gauge *g)
{
    if (display_of(g->display)->runs_program)
        return;
    char end[bar_capacity];
    write_to_display(g, 1, end, format_bar_end(g->bar.on_terminal, g->bar.drawn, end));
    g->bar.drawn = false;
}

void command_keeper(gauge *g, job_message message)
{
    int *commands = &g->pipes.slots.at[slot_commands].fd;
    if (*commands >= 0 && send_message(*commands, message) < 0)
        close_fd(g, commands);
}
