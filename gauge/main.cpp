// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge: one blocking wait on the job's pipes, the keeper's
// messages and the signals, until the earliest of the deadlines that are
// set (a report awaited, the records read or handed on, the display's
// times redrawn, the display's close, the keeper woken in the ending,
// whiptail's modes looked for).
// main takes the set-up's steps (setup.cpp), then runs the loop to the end.

#include "ending.h"
#include "output.h"
#include "readers.h"
#include "say.h"
#include "setup.h"
#include "state.h"
#include "terminal.h"

#include <errno.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// Hands the newest record to the filter when it is due to read it: each of
// its reads is then one whole record, the newest there is, and nothing is
// written into its pipe while the last record is still there.
void feed_filter(gauge *g)
{
    int filter = g->pipes.slots.at[slot_filter_input].fd;
    if (g->phase != phase_running || !g->reports.splitter.fresh || filter < 0 ||
        g->reports.awaiting || is_set(&g->pace.hand_at))
        return;
    ssize_t written = write(filter, g->reports.splitter.newest, g->reports.splitter.newest_length);
    // A filter that has ended is told of by the keeper.
    if (written < 0 && errno != EAGAIN && errno != EINTR && errno != EPIPE)
        fail_own(g, "cannot write to the filter: ", errno);
    if (written < 0)
        return;
    g->reports.splitter.fresh = false;
    g->reports.awaiting = true;
    g->pace.handed_at = g->now;
    g->reports.overdue = 0;
    g->reports.unread = 0;
    // The filter reads these bytes as one chunk: what it reports is known.
    double fraction = 0.0;
    g->reports.expected = -1;
    if (parse_chunk(g->reports.splitter.newest, g->reports.splitter.newest_length, &fraction) ==
        0) {
        char line[report_line_capacity];
        size_t length = format_report(fraction, line);
        if (length > 0 && report_percent(line, length - 1, &g->reports.expected) != 0)
            g->reports.expected = -1;
    }
    set_deadline(&g->reports.due, report_wait_milliseconds, g->now);
}

// The report of a record handed on is late: while the filter has not read
// it, it is waited for another turn, a few at most, or the filter is
// wedged; once read, a record it cannot read is done with, and the report
// of one it can is waited for, a few turns at most on a busy machine.
void awaited_report_late(gauge *g)
{
    g->reports.due = {};
    int queued = 0;
    int filter = g->pipes.slots.at[slot_filter_input].fd;
    if (filter >= 0 && ioctl(filter, FIONREAD, &queued) < 0) {
        fail_own(g, "cannot ask what the filter's pipe holds: ", errno);
        return;
    }
    if (queued > 0 && ++g->reports.unread > unread_turns) {
        char digits[24];
        say("the filter has not read its input in ", number_text(unread_turns, digits), " pauses");
        g->ending.failed = true;
    } else if (queued == 0 && (g->reports.expected < 0 || ++g->reports.overdue > overdue_turns)) {
        // A record that it cannot read, it read when it was handed on.
        record_taken(g, g->reports.expected < 0 ? g->pace.handed_at : g->now);
    } else {
        set_deadline(&g->reports.due, pause_milliseconds, g->now);
    }
}

// The filter is due to read: what the producer has written since is read,
// and its newest record handed on.
void hand_over_due(gauge *g)
{
    g->pace.hand_at = {};
    g->pace.records_at = {};
    if (g->phase == phase_running && g->pipes.slots.at[slot_records].fd >= 0)
        (void)read_records(g);
}

// An output's reader has gone: it is closed, and the keeper tells of the
// program's end.
void reader_gone(gauge *g, gauge_slot slot)
{
    close_fd(g, &g->pipes.slots.at[slot].fd);
}

void take_ready(gauge *g, gauge_slot slot)
{
    switch (slot) {
    case slot_signals:
        read_signals(g);
        break;
    case slot_events:
        read_event(g);
        break;
    case slot_reports:
        read_reports(g);
        break;
    case slot_records:
        (void)read_records(g);
        break;
    case slot_errors:
        (void)read_errors(g);
        break;
    case slot_filter_input:
    case slot_display_input:
    case slot_commands:
        reader_gone(g, slot);
        break;
    case slot_count:
        break;
    }
}

// How long a wait may last: until a deadline, if one is set, and a short
// while only until whiptail has set the terminal's modes.
int wait_milliseconds(const gauge *g)
{
    long long now = g->now;
    int timeout = earlier(milliseconds_left(&g->reports.due, now),
                          milliseconds_left(&g->ending.close_by, now));
    timeout = earlier(timeout, pace_wait(&g->pace, now, g->reports.splitter.fresh));
    if (g->phase == phase_ending)
        timeout = earlier(timeout, milliseconds_left(&g->ending.wake_keeper, now));
    if (g->phase == phase_running)
        timeout = earlier(timeout, milliseconds_left(&g->view.redraw_at, now));
    if (g->terminal.keys_awaited)
        timeout = earlier(timeout, keys_look_milliseconds);
    return timeout;
}

// Waits for the job's descriptors and takes what is ready: false where the
// wait itself failed.
bool take_turn(gauge *g)
{
    g->pipes.slots.at[slot_records].events = is_set(&g->pace.records_at) ? 0 : POLLIN;
    int ready = poll(g->pipes.slots.at, slot_count, wait_milliseconds(g));
    int error = ready < 0 ? errno : 0;
    g->now = now_microseconds();
    if (ready < 0) {
        if (error == EINTR || error == EAGAIN)
            return true;
        fail_own(g, "cannot wait for the job: ", error);
        return false;
    }
    // A slot that an earlier one's reading closed is passed over.
    for (size_t i = 0; i < slot_count; i++)
        if ((g->pipes.slots.at[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            g->pipes.slots.at[i].fd >= 0)
            take_ready(g, static_cast<gauge_slot>(i));
    return true;
}

[[noreturn]] void run(gauge *g)
{
    // A wait that keeps failing ends the job: the keeper is told to, and the
    // gauge waits for it to be done.
    int failed_waits = 0;
    g->now = now_microseconds();
    g->view.watch.started = g->now;
    redraw(g);
    for (;;) {
        next_phase(g);
        if (keeper_gone(g))
            finish(g);
        if (!take_turn(g)) {
            if (++failed_waits >= 3)
                finish(g);
            continue;
        }
        if (g->terminal.keys_awaited)
            give_keys_back(g);
        if (passed(&g->reports.due, g->now))
            awaited_report_late(g);
        if (passed(&g->pace.records_at, g->now))
            g->pace.records_at = {};
        if (passed(&g->pace.hand_at, g->now))
            hand_over_due(g);
        if (g->phase == phase_running && passed(&g->view.redraw_at, g->now))
            redraw(g);
        feed_filter(g);
    }
}

// The state is in memory that the gauge has from its start, not on a stack
// that a limit on memory may keep from growing; main alone takes it.
gauge state;
job_programs start;

} // namespace

int main(int argc, char **argv)
{
    open_standard_streams();
    check_memory();
    parse_options(&state, argc, argv);
    take_signals(&state, &start);
    take_subreaper(&start);
    if (int status = find_programs(&state, &start))
        return status;
    compose_display(&state);
    keep_terminal(&state);
    start_job(&state, &start);
    run(&state);
}
