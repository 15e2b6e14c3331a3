// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "readers.h"

#include "output.h"
#include "say.h"
#include "state.h"
#include "terminal.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int wait_status(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A role's program could not be run, or its process made ready.
void role_not_started(gauge *g, job_message message)
{
    const char *name = display_name(g->display);
    if (message.role == role_producer)
        name = g->producer[0];
    else if (message.role == role_filter)
        name = "the filter";
    if (message.kind == message_exec_failed && message.role == role_producer) {
        say("cannot run ", name, ": ", strerror(message.value));
        g->ending.not_started = message.value == ENOENT ? status_not_found : status_cannot_run;
    } else {
        say(message.kind == message_exec_failed ? "cannot run " : "cannot start ", name, ": ",
            strerror(message.value));
        g->ending.failed = true;
    }
}

// A call of the keeper's own failed; it is ending the job.
void keeper_failed(gauge *g, job_message message)
{
    static constexpr const char *failures[] = {
        "the keeper cannot wait for signals: ",
        "the keeper cannot become the job's subreaper: ",
        "the keeper cannot take a process group of its own: ",
        "the keeper cannot wait for the job: ",
        "the keeper cannot end every process of the job: ",
        "the keeper cannot close a pipe of the job: ",
    };
    static_assert(sizeof failures / sizeof failures[0] == failure_close + 1);
    if (message.role == failure_left) {
        char text[128];
        say("the keeper cannot end every process of the job: ",
            ending_failure(ending_gave_up, text, static_cast<size_t>(message.value)));
        g->ending.failed = true;
        g->ending.left_told = true;
    } else if (message.role >= 0 && message.role <= failure_close) {
        fail_own(g, failures[message.role], message.value);
    }
}

// A role's process has ended, with the message's wait status.
void role_exited(gauge *g, job_message message)
{
    int status = message.value;
    switch (message.role) {
    case role_producer:
        g->ending.producer_exited = true;
        g->ending.producer_status = wait_status(status);
        // All it wrote is in the pipe by now: once that is read, its output
        // has ended, even where something it started holds the pipe open,
        // and what it wrote after its last separator is its last record.
        while (g->pipes.slots.at[slot_records].fd >= 0 && read_records(g)) {
        }
        close_fd(g, &g->pipes.slots.at[slot_records].fd);
        end_records(&g->reports.splitter);
        break;
    case role_display:
        g->ending.display_exited = true;
        g->ending.display_killed = WIFSIGNALED(status);
        g->terminal.keys_awaited = false;
        break;
    case role_filter:
        if (g->phase == phase_running) {
            char digits[24];
            say("the filter ended before the job, with status ",
                number_text(static_cast<unsigned>(wait_status(status)), digits));
            g->ending.failed = true;
        }
        break;
    default:
        break;
    }
}

// Reads what is there on *fd, closing it at its end or on an error, which
// ends the job where `what` names the pipe: how many bytes were read, or 0.
size_t read_or_close(gauge *g, int *fd, char *bytes, size_t size, const char *what)
{
    ssize_t count = read(*fd, bytes, size);
    if (count > 0)
        return static_cast<size_t>(count);
    if (count < 0 && (errno == EAGAIN || errno == EINTR))
        return 0;
    if (count < 0 && what != nullptr)
        fail_own(g, what, errno);
    close_fd(g, fd);
    return 0;
}

// Notes the last whole line of the producer's standard error that is not
// empty, and the line being written, cut to fit.
void note_error_lines(gauge_view *view, const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (bytes[i] != '\n' && bytes[i] != '\r') {
            if (view->error_line_length + 1 < sizeof view->error_line)
                view->error_line[view->error_line_length++] = bytes[i];
            continue;
        }
        if (view->error_line_length > 0) {
            memcpy(view->last_error, view->error_line, view->error_line_length);
            view->last_error_length = view->error_line_length;
        }
        view->error_line_length = 0;
    }
}

} // namespace

void read_signals(gauge *g)
{
    signalfd_siginfo info;
    ssize_t count;
    int *signals = &g->pipes.slots.at[slot_signals].fd;
    while ((count = read(*signals, &info, sizeof info)) == static_cast<ssize_t>(sizeof info)) {
        int sig = static_cast<int>(info.ssi_signo);
        if (sig == SIGCHLD)
            continue;
        if (sig == SIGTSTP) {
            stop_gauge(g);
            continue;
        }
        if (sig == SIGCONT) {
            continue_gauge(g);
            continue;
        }
        // A second signal, or one in the ending, asks for the end at once.
        if (g->phase == phase_ending || g->ending.raised != 0)
            command_keeper(g, {message_kill, role_filter, 0});
        if (g->ending.raised == 0)
            g->ending.raised = sig;
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) {
        int error = errno;
        close_fd(g, signals);
        fail_own(g, "cannot read the signals: ", error);
    }
}

void read_event(gauge *g)
{
    job_message message;
    int *events = &g->pipes.slots.at[slot_events].fd;
    if (receive_message(*events, &message) < 0) {
        int error = errno;
        close_fd(g, events);
        if (error != 0) {
            fail_own(g, "cannot read the keeper's messages: ", error);
        } else if (g->phase != phase_ending) {
            say("the keeper of the job ended unexpectedly");
            g->ending.failed = true;
        }
        return;
    }
    if (message.kind == message_exec_failed || message.kind == message_start_failed)
        role_not_started(g, message);
    else if (message.kind == message_failed)
        keeper_failed(g, message);
    else if (message.kind == message_exited)
        role_exited(g, message);
}

void record_taken(gauge *g, long long at)
{
    g->reports.awaiting = false;
    g->reports.due = {};
    pace_taken(&g->pace, g->now, at);
}

void read_reports(gauge *g)
{
    char bytes[chunk_capacity];
    size_t count = read_or_close(g, &g->pipes.slots.at[slot_reports].fd, bytes, sizeof bytes,
                                 "cannot read the filter's reports: ");
    for (size_t i = 0; i < count; i++) {
        char c = bytes[i];
        if (c != '\n') {
            if (g->reports.length < sizeof g->reports.line)
                g->reports.line[g->reports.length++] = c;
            else
                g->reports.overlong = true;
            continue;
        }
        int percent;
        if (!g->reports.overlong &&
            report_percent(g->reports.line, g->reports.length, &percent) == 0) {
            // A late report of an earlier record is shown, but it is not the
            // report the last record awaits.
            if (g->reports.awaiting && percent == g->reports.expected)
                record_taken(g, g->now);
            show(g, percent);
        }
        g->reports.length = 0;
        g->reports.overlong = false;
    }
}

bool read_records(gauge *g)
{
    int *records = &g->pipes.slots.at[slot_records].fd;
    size_t drained = 0;
    size_t count = sizeof g->records_read;
    while (count == sizeof g->records_read && *records >= 0) {
        count = read_or_close(g, records, g->records_read, sizeof g->records_read,
                              "cannot read the producer's output: ");
        split_records(&g->reports.splitter, g->records_read, count);
        drained += count;
    }
    if (*records < 0) {
        end_records(&g->reports.splitter);
        return drained > 0;
    }
    size_t wanted = pace_read(&g->pace, drained, g->reports.awaiting, g->now);
    // The pipe is grown only as far as the producer's pace needs: its size
    // is charged to the user's share of pipe pages whether it is used or
    // not. Where the system refuses, the pipe keeps its size.
    if (wanted > g->pace.pipe_size) {
        int size = fcntl(*records, F_SETPIPE_SZ, static_cast<int>(wanted));
        if (size > 0)
            g->pace.pipe_size = static_cast<size_t>(size);
    }
    return drained > 0;
}

bool read_errors(gauge *g)
{
    char bytes[chunk_capacity];
    size_t count = read_or_close(g, &g->pipes.slots.at[slot_errors].fd, bytes, sizeof bytes,
                                 "cannot read the producer's standard error: ");
    note_error_lines(&g->view, bytes, count);
    if (!g->kept.keeping) {
        // Standard error is all there is to tell a failure to write on it.
        (void)write_all(2, bytes, count);
        return count > 0;
    }
    size_t room = kept_capacity - g->kept.length;
    size_t taken = count < room ? count : room;
    memcpy(g->kept.bytes + g->kept.length, bytes, taken);
    g->kept.length += taken;
    g->kept.left_out += count - taken;
    return count > 0;
}
