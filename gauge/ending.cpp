// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "ending.h"

#include "notice.h"
#include "output.h"
#include "readers.h"
#include "say.h"
#include "state.h"
#include "terminal.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Continues the keeper where it is stopped: a stopped process takes no
// command. Asked without WNOWAIT's leave, the stop would be taken from the
// keeper's wait status; the keeper is the gauge's child, not yet reaped, so
// its pid is its own.
void wake_keeper(const gauge *g)
{
    siginfo_t info{};
    if (g->pipes.keeper > 0 &&
        waitid(P_PID, static_cast<id_t>(g->pipes.keeper), &info, WSTOPPED | WNOHANG | WNOWAIT) ==
            0 &&
        info.si_pid == g->pipes.keeper)
        (void)kill(g->pipes.keeper, SIGCONT);
}

// Ends the job: the keeper ends whatever still runs, and the gauge waits
// for it to be gone. A keeper that was stopped is continued first, as
// often as it is stopped again: a stopped process takes no command.
void begin_ending(gauge *g, int status)
{
    g->ending.status = status;
    g->phase = phase_ending;
    g->ending.since = g->now;
    g->ending.close_by = {};
    g->reports.due = {};
    end_bar(g);
    command_keeper(g, {message_end, role_filter, 0});
    wake_keeper(g);
    set_deadline(&g->ending.wake_keeper, keeper_wake_milliseconds, g->now);
    const gauge_slot closed[] = {slot_records, slot_filter_input, slot_reports, slot_display_input};
    for (gauge_slot slot : closed)
        close_fd(g, &g->pipes.slots.at[slot].fd);
    g->terminal.keys_awaited = false;
}

// The producer is done and the filter has reported its last record: the
// filter goes, and the display is closed and given time to go.
void begin_closing(gauge *g)
{
    g->phase = phase_closing;
    command_keeper(g, {message_signal, role_filter, SIGTERM});
    int *display = &g->pipes.slots.at[slot_display_input].fd;
    if (display_of(g->display)->closes_at_100 && g->reports.shown == 100 && *display >= 0)
        write_to_display(g, *display, "100\n", 4);
    close_fd(g, display);
    end_bar(g);
    set_deadline(&g->ending.close_by, close_milliseconds, g->now);
}

// The producer's records are all shown: it has exited, its output is read
// to the end, and the filter has reported the last record handed on.
bool records_done(const gauge *g)
{
    return g->ending.producer_exited && g->pipes.slots.at[slot_records].fd < 0 &&
           !g->reports.splitter.fresh && !g->reports.awaiting;
}

// Waits for the keeper to end the job, acting on signals meanwhile. It gives
// up on what is left two graces after it was told to end the job: one that
// takes longer is killed.
void wait_for_keeper(gauge *g)
{
    long long limit = (g->ending.since / 1000) + (3LL * grace_milliseconds);
    bool killed = false;
    int *signals = &g->pipes.slots.at[slot_signals].fd;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(g->pipes.keeper, &status, WNOHANG);
        if (pid == g->pipes.keeper)
            return;
        if (pid < 0 && errno != EINTR) {
            fail_own(g, "cannot wait for the keeper of the job: ", errno);
            return;
        }
        long long now = now_milliseconds();
        if (now >= limit && killed) {
            say("the keeper of the job did not end");
            g->ending.status = status_own_failure;
            return;
        }
        if (now >= limit) {
            (void)kill(g->pipes.keeper, SIGKILL);
            killed = true;
            limit = now + grace_milliseconds;
        }
        // SIGCHLD comes on the signals' descriptor; without one, the gauge
        // looks again every few milliseconds.
        pollfd watched{*signals, POLLIN, 0};
        int wait = *signals >= 0 ? static_cast<int>(limit - now) + 1 : 10;
        if (poll(&watched, 1, wait) > 0)
            read_signals(g);
    }
}

// The gauge's signals, read while it ends what came to it: 1 where one asks
// for SIGKILL at once.
int read_urgent_signals(void *context)
{
    auto *g = static_cast<gauge *>(context);
    int raised = g->ending.raised;
    read_signals(g);
    if (g->pipes.slots.at[slot_signals].fd < 0)
        return -1;
    return g->ending.raised != raised ? 1 : 0;
}

// Writes what the producer wrote on standard error while the display was
// drawn on its terminal, and how much was left out.
void write_kept_errors(gauge *g)
{
    while (g->pipes.slots.at[slot_errors].fd >= 0 && read_errors(g)) {
    }
    write_all(2, g->kept.bytes, g->kept.length);
    if (g->kept.left_out > 0) {
        // A line that the limit cut is ended before the count.
        if (g->kept.length > 0 && g->kept.bytes[g->kept.length - 1] != '\n')
            write_all(2, "\n", 1);
        char digits[24];
        say(number_text(g->kept.left_out, digits),
            " more bytes of the producer's standard error were left out");
    }
}

// Sends a notice of how the job ended, where one can be sent, the job ran
// notice_least_microseconds at the least, and its user did not end it
// (Cancel, a key or a signal): the producer's name, done or failed with its
// status, how long it took, and for a failure the last line of its standard
// error.
void tell_outcome(gauge *g)
{
    gauge_view &view = g->view;
    long long ran = g->now - view.watch.started - view.watch.stopped_for;
    if (!view.notify || g->ending.raised != 0 || g->ending.cancelled ||
        ran < notice_least_microseconds)
        return;
    char took[16];
    format_duration(ran / 1000000, took);
    char name[display_text_capacity];
    (void)repair_utf8(g->producer[0], name, sizeof name);
    char summary[display_text_capacity + 64];
    char body[1024];
    char line[sizeof view.last_error + 1] = {};
    memcpy(line, view.last_error, view.last_error_length);
    if (view.error_line_length > 0) {
        memcpy(line, view.error_line, view.error_line_length);
        line[view.error_line_length] = '\0';
    }
    char repaired[sizeof line];
    (void)repair_utf8(line, repaired, sizeof repaired);
    char markup[sizeof repaired * 5];
    escape_markup(repaired, markup);
    if (g->ending.status == 0) {
        (void)snprintf(summary, sizeof summary, "%s done", name);
        (void)snprintf(body, sizeof body, "took %s", took);
    } else {
        (void)snprintf(summary, sizeof summary, "%s failed with status %d", name, g->ending.status);
        (void)snprintf(body, sizeof body, "took %s%s%.900s", took, *markup != '\0' ? "\n" : "",
                       markup);
    }
    (void)send_notice(view.bus_address, {summary, body});
}

} // namespace

void next_phase(gauge *g)
{
    if (g->phase == phase_ending) {
        if (passed(&g->ending.wake_keeper, g->now)) {
            wake_keeper(g);
            set_deadline(&g->ending.wake_keeper, keeper_wake_milliseconds, g->now);
        }
        return;
    }
    gauge_ending &e = g->ending;
    if (e.raised != 0) {
        begin_ending(g, 128 + e.raised);
    } else if (e.failed) {
        begin_ending(g, status_own_failure);
    } else if (e.not_started != 0 && g->phase == phase_running) {
        begin_ending(g, e.not_started);
    } else if (g->phase == phase_running && e.display_exited) {
        e.cancelled = true;
        begin_ending(g, status_cancelled);
    } else if (g->phase == phase_running && records_done(g)) {
        begin_closing(g);
    }
    // A display that is no program, or has gone, has nothing to close.
    if (g->phase == phase_closing &&
        (!display_of(g->display)->runs_program || e.display_exited || passed(&e.close_by, g->now)))
        begin_ending(g, e.producer_status);
}

bool keeper_gone(gauge *g)
{
    int *events = &g->pipes.slots.at[slot_events].fd;
    if (*events < 0)
        return true;
    siginfo_t info{};
    if (g->phase != phase_ending || g->pipes.keeper <= 0 ||
        waitid(P_PID, static_cast<id_t>(g->pipes.keeper), &info, WEXITED | WNOHANG | WNOWAIT) !=
            0 ||
        info.si_pid != g->pipes.keeper)
        return false;
    // What it told before it went is taken, without a wait on a pipe whose
    // end something else may hold.
    pollfd ready{*events, POLLIN, 0};
    while (*events >= 0 && poll(&ready, 1, 0) > 0)
        read_event(g);
    return true;
}

void finish(gauge *g)
{
    wait_for_keeper(g);
    // What the keeper left, should it have died, came to the gauge, a
    // subreaper too: it is ended here. Where the keeper ended the job,
    // nothing is there.
    ending_watch watch{-1,
                       g->pipes.slots.at[slot_signals].fd,
                       read_urgent_signals,
                       nullptr,
                       g,
                       {nullptr, nullptr, 0}};
    size_t running = 0;
    int error = end_everything_below(watch, &g->ending.ended, grace_milliseconds, false, &running);
    if (error != 0) {
        g->ending.failed = true;
        // What the keeper could not end, it has said; the gauge then fares
        // no better.
        if (error != ending_gave_up || !g->ending.left_told) {
            char text[128];
            say("cannot end every process of the job: ", ending_failure(error, text, running));
        }
    }
    set_terminal_back(g);
    put_screen_back(g);
    write_kept_errors(g);
    if (g->ending.failed)
        g->ending.status = status_own_failure;
    // A failed end is left on the tab, as a failed command's mark.
    g->now = now_microseconds();
    write_tab(g, g->ending.status == 0 && g->ending.raised == 0 ? tab_none : tab_error);
    tell_outcome(g);
    if (g->ending.raised != 0) {
        // As the signal's default action would end it, so that a calling
        // shell stops too.
        (void)signal(g->ending.raised, SIG_DFL);
        sigset_t raised;
        sigemptyset(&raised);
        sigaddset(&raised, g->ending.raised);
        sigprocmask(SIG_UNBLOCK, &raised, nullptr);
        (void)raise(g->ending.raised);
    }
    _exit(g->ending.status);
}
