// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge: one blocking wait on the job's pipes, the keeper's
// messages and the signals, until a deadline only while a report is awaited
// or the display is given its time to close.
// main takes the set-up's steps (setup.cpp), then runs the loop to the end.

#include "state.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

namespace {

// A number as text, in `digits`.
const char *number_text(unsigned long long value, char (&digits)[24])
{
    (void)snprintf(digits, sizeof digits, "%llu", value);
    return digits;
}

void fail_own(gauge *g, const char *what, int error);
void begin_ending(gauge *g, int status);

void set_deadline(deadline *d, int milliseconds)
{
    (void)clock_gettime(CLOCK_MONOTONIC, &d->at);
    long long nanoseconds = d->at.tv_nsec + (milliseconds * 1000000LL);
    d->at.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    d->at.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    d->set = true;
}

// Milliseconds until the deadline, rounded up; -1 for none.
int milliseconds_left(const deadline *d)
{
    if (!d->set)
        return -1;
    timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = ((d->at.tv_sec - now.tv_sec) * 1000000000LL) + (d->at.tv_nsec - now.tv_nsec);
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

bool passed(const deadline *d)
{
    return milliseconds_left(d) == 0;
}

// A command that cannot be sent closes the commands, and their end tells
// the keeper to end the job.
void command_keeper(gauge *g, job_message message)
{
    if (g->pipes.commands >= 0 && send_message(g->pipes.commands, message) < 0)
        close_fd(g, &g->pipes.commands);
}

// Writes to the display, or the bar's reader. A display that has gone is
// told of by the keeper; the bar's reader gone ends the job as SIGPIPE would
// end a program of a pipeline.
void write_to_display(gauge *g, int fd, const char *bytes, size_t length)
{
    int error = write_all(fd, bytes, length);
    if (error == EPIPE && fd == 1 && g->ending.raised == 0) {
        g->ending.raised = SIGPIPE;
        g->ending.reader_gone = true;
    } else if (error != 0 && error != EPIPE) {
        fail_own(g, "cannot write to the display: ", error);
    }
}

// Shows a new whole percentage on the display.
void show(gauge *g, int percent)
{
    if (percent == g->reports.shown)
        return;
    g->reports.shown = percent;
    if (g->display == display_bar) {
        char bar[bar_capacity];
        size_t size = format_bar(percent, g->bar.on_terminal, g->bar.tab_progress, bar);
        write_to_display(g, 1, bar, size);
        g->bar.drawn = true;
        return;
    }
    char line[sizeof g->words.line_text + 64];
    size_t length = percentage_line(g->display, &g->words, percent, line, sizeof line);
    if (g->pipes.display_input >= 0 && length > 0)
        write_to_display(g, g->pipes.display_input, line, length);
}

void end_bar(gauge *g)
{
    if (g->display != display_bar)
        return;
    char end[bar_capacity];
    write_to_display(g, 1, end,
                     format_bar_end(g->bar.on_terminal, g->bar.tab_progress, g->bar.drawn, end));
    g->bar.drawn = false;
    g->bar.tab_progress = false;
}

// Ends the job: the keeper ends whatever still runs, and the gauge waits
// for it to be gone.
void begin_ending(gauge *g, int status)
{
    if (g->phase == phase_ending)
        return;
    g->ending.status = status;
    g->phase = phase_ending;
    g->ending.since = now_milliseconds();
    g->ending.close_by.set = false;
    g->reports.due.set = false;
    end_bar(g);
    command_keeper(g, {message_end, role_filter, 0});
    close_fd(g, &g->pipes.watched[slot_records].fd);
    close_fd(g, &g->pipes.filter_input);
    close_fd(g, &g->pipes.watched[slot_reports].fd);
    close_fd(g, &g->pipes.display_input);
    g->terminal.keys_awaited = false;
}

// A call failed that the job cannot do without: it ends with 125, whatever
// it would have ended with, saying why. The ending begins before the loop's
// next turn, so that a failure while the job is being ended is noted alike.
void fail_own(gauge *g, const char *what, int error)
{
    say(what, strerror(error));
    g->ending.failed = true;
}

// The producer is done and the filter has reported its last record: the
// filter goes, and the display is closed and given time to go.
void begin_closing(gauge *g)
{
    g->phase = phase_closing;
    command_keeper(g, {message_signal, role_filter, SIGTERM});
    if (display_of(g->display)->closes_at_100 && g->reports.shown == 100 &&
        g->pipes.display_input >= 0)
        write_to_display(g, g->pipes.display_input, "100\n", 4);
    close_fd(g, &g->pipes.display_input);
    end_bar(g);
    if (g->display == display_bar || g->display_exited)
        begin_ending(g, g->producer_status);
    else
        set_deadline(&g->ending.close_by, close_milliseconds);
}

// The filter has taken the record handed on at `at`, in now_milliseconds'
// time: it reads again a pause later, and the next record waits for that.
void record_taken(gauge *g, long long at)
{
    long long now = now_microseconds();
    g->pace.last_gathered = g->pace.gathered;
    g->pace.last_span = now - g->pace.gathered_since;
    g->pace.gathered = 0;
    g->pace.gathered_since = now;
    // What was judged while the record was awaited is judged again.
    g->pace.records_at.set = false;
    g->reports.awaiting = false;
    g->reports.due.set = false;
    long long wait = at + pause_milliseconds + hand_margin_milliseconds - (now / 1000);
    set_deadline(&g->pace.hand_at, wait > 0 ? static_cast<int>(wait) : 0);
}

// Hands the newest record to the filter when it is due to read it: each of
// its reads is then one whole record, the newest there is, and nothing is
// written into its pipe while the last record is still there.
void feed_filter(gauge *g)
{
    if (!g->reports.splitter.fresh || g->pipes.filter_input < 0 || g->reports.awaiting ||
        g->pace.hand_at.set)
        return;
    ssize_t written =
        write(g->pipes.filter_input, g->reports.splitter.newest, g->reports.splitter.newest_length);
    // A filter that has ended is told of by the keeper.
    if (written < 0 && errno != EAGAIN && errno != EINTR && errno != EPIPE)
        fail_own(g, "cannot write to the filter: ", errno);
    if (written < 0)
        return;
    g->reports.splitter.fresh = false;
    g->reports.awaiting = true;
    g->pace.handed_at = now_milliseconds();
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
    set_deadline(&g->reports.due, report_wait_milliseconds);
}

// The report of a record handed on is late: while the filter has not read
// it, it is waited for another turn, a few at most, or the filter is
// wedged; once read, a record it cannot read is done with, and the report
// of one it can is waited for, a few turns at most on a busy machine.
void awaited_report_late(gauge *g)
{
    g->reports.due.set = false;
    int queued = 0;
    if (g->pipes.filter_input >= 0 && ioctl(g->pipes.filter_input, FIONREAD, &queued) < 0) {
        fail_own(g, "cannot ask what the filter's pipe holds: ", errno);
        return;
    }
    if (queued > 0 && ++g->reports.unread > unread_turns) {
        char digits[24];
        say("the filter has not read its input in ", number_text(unread_turns, digits), " pauses");
        begin_ending(g, status_own_failure);
    } else if (queued == 0 && (g->reports.expected < 0 || ++g->reports.overdue > overdue_turns)) {
        // A record that it cannot read, it read when it was handed on.
        record_taken(g, g->reports.expected < 0 ? g->pace.handed_at : now_milliseconds());
    } else {
        set_deadline(&g->reports.due, pause_milliseconds);
    }
}

// Begins the ending that a failure or the bar's reader gone asked for.
void begin_due_ending(gauge *g)
{
    if (g->ending.failed)
        begin_ending(g, status_own_failure);
    else if (g->ending.reader_gone)
        begin_ending(g, 128 + SIGPIPE);
}

void feed_filter_or_close(gauge *g)
{
    begin_due_ending(g);
    if (g->phase == phase_running) {
        feed_filter(g);
        if (g->producer_exited && g->pipes.watched[slot_records].fd < 0 &&
            !g->reports.splitter.fresh && !g->reports.awaiting)
            begin_closing(g);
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

void read_reports(gauge *g)
{
    char bytes[chunk_capacity];
    size_t count = read_or_close(g, &g->pipes.watched[slot_reports].fd, bytes, sizeof bytes,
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
                record_taken(g, now_milliseconds());
            show(g, percent);
        }
        g->reports.length = 0;
        g->reports.overlong = false;
    }
}

// While the filter pauses, leaves the producer's writes in their pipe until
// it is due to read, or until, at the pace they came over its last pause
// and since (`drained` bytes the latest), they would nearly fill the pipe.
void pace_records(gauge *g, size_t drained)
{
    long long now = now_microseconds();
    if (g->pace.gathered_since == 0)
        g->pace.gathered_since = now;
    g->pace.gathered += drained;
    long long since = now - g->pace.gathered_since + g->pace.last_span;
    int wait = milliseconds_left(&g->pace.hand_at);
    if ((!g->reports.awaiting && wait < 0) || since < pace_sample_milliseconds * 1000LL)
        return;
    if (wait < 0)
        wait = pause_milliseconds;
    // Emptied now, the pipe would be full this long from now at the pace of
    // what came over the last pause and since; the records are read
    // records_slack_milliseconds before then, room for a wake-up that a busy
    // machine makes late.
    auto size = static_cast<long long>(g->pace.pipe_size);
    auto taken =
        static_cast<long long>(g->pace.gathered) + static_cast<long long>(g->pace.last_gathered);
    if (taken > 0) {
        long long room = (since * size / taken / 1000) - records_slack_milliseconds;
        if (room < wait)
            wait = static_cast<int>(room);
    }
    // A wait shorter than poll can time is none: so fast a producer is
    // read as it writes.
    if (wait >= least_records_wait_milliseconds)
        set_deadline(&g->pace.records_at, wait);
}

// Takes all that the producer has written; false where nothing was there.
bool read_records(gauge *g)
{
    // A quarter of the pipe a call: a fast producer's output is passed over
    // in few calls.
    char bytes[64 * chunk_capacity];
    size_t drained = 0;
    size_t count = sizeof bytes;
    while (count == sizeof bytes && g->pipes.watched[slot_records].fd >= 0) {
        count = read_or_close(g, &g->pipes.watched[slot_records].fd, bytes, sizeof bytes,
                              "cannot read the producer's output: ");
        split_records(&g->reports.splitter, bytes, count);
        drained += count;
    }
    if (g->pipes.watched[slot_records].fd < 0)
        end_records(&g->reports.splitter);
    else
        pace_records(g, drained);
    return drained > 0;
}

// Keeps what the producer wrote on standard error; false once nothing is
// there to read.
bool read_errors(gauge *g)
{
    char bytes[chunk_capacity];
    size_t count = read_or_close(g, &g->pipes.watched[slot_errors].fd, bytes, sizeof bytes,
                                 "cannot read the producer's standard error: ");
    size_t room = kept_capacity - g->kept.length;
    size_t taken = count < room ? count : room;
    memcpy(g->kept.bytes + g->kept.length, bytes, taken);
    g->kept.length += taken;
    g->kept.left_out += count - taken;
    return count > 0;
}

// Whether the terminal's modes are as given.
bool same_modes(const struct termios *a, const struct termios *b)
{
    return a->c_iflag == b->c_iflag && a->c_oflag == b->c_oflag && a->c_cflag == b->c_cflag &&
           a->c_lflag == b->c_lflag && memcmp(a->c_cc, b->c_cc, sizeof a->c_cc) == 0;
}

// Once the display has set the terminal's modes, gives back the keys that
// signal the job, as they were: the terminal then signals the whole job as
// it would a plain pipeline, and keys typed meanwhile stay for the shell.
void give_keys_back(gauge *g)
{
    termios now{};
    if (tcgetattr(g->terminal.fd, &now) < 0) {
        g->terminal.keys_awaited = false;
        return;
    }
    if (same_modes(&now, &g->terminal.modes)) {
        if (now_milliseconds() - g->terminal.keys_awaited_since > keys_awaited_milliseconds)
            g->terminal.keys_awaited = false;
        return;
    }
    g->terminal.keys_awaited = false;
    const int keys[] = {VINTR, VQUIT, VSUSP};
    for (int key : keys)
        now.c_cc[key] = g->terminal.modes.c_cc[key];
    if (tcsetattr(g->terminal.fd, TCSANOW, &now) == 0) {
        g->terminal.display_modes = now;
        g->terminal.keys_given_back = true;
    }
}

// Ctrl-Z stops the job's programs as the signal comes; the gauge sets the
// terminal's modes back first, so that the shell has its terminal as it
// was, and then stops itself as the signal would.
void stop_gauge(gauge *g)
{
    if (g->terminal.fd >= 0)
        (void)tcsetattr(g->terminal.fd, TCSANOW, &g->terminal.modes);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    if (sigprocmask(SIG_UNBLOCK, &stop, nullptr) < 0) {
        fail_own(g, "cannot stop: ", errno);
        return;
    }
    (void)raise(SIGTSTP);
    if (sigprocmask(SIG_BLOCK, &stop, nullptr) < 0)
        fail_own(g, "cannot stop: ", errno);
}

// Continued in the foreground, the gauge gives the display its modes again;
// in the background, the display waits for the terminal as it would.
void continue_gauge(gauge *g)
{
    if (g->terminal.keys_given_back && g->phase != phase_ending &&
        tcgetpgrp(g->terminal.fd) == getpgrp())
        (void)tcsetattr(g->terminal.fd, TCSANOW, &g->terminal.display_modes);
}

// A signal ends the job, and the gauge with it, as the signal would; one
// while the job is ending ends the rest of it at once. SIGCHLD only wakes
// the gauge.
void read_signals(gauge *g)
{
    signalfd_siginfo info;
    ssize_t count;
    while ((count = read(g->pipes.watched[slot_signals].fd, &info, sizeof info)) ==
           static_cast<ssize_t>(sizeof info)) {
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
        if (g->ending.raised == 0) {
            g->ending.raised = sig;
            g->ending.status = 128 + sig;
        }
        if (g->phase == phase_ending)
            command_keeper(g, {message_kill, role_filter, 0});
        else
            begin_ending(g, 128 + sig);
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) {
        int error = errno;
        close_fd(g, &g->pipes.watched[slot_signals].fd);
        fail_own(g, "cannot read the signals: ", error);
    }
}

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
        begin_ending(g, message.value == ENOENT ? status_not_found : status_cannot_run);
    } else {
        say(message.kind == message_exec_failed ? "cannot run " : "cannot start ", name, ": ",
            strerror(message.value));
        begin_ending(g, status_own_failure);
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
    if (message.role >= 0 && message.role <= failure_close)
        fail_own(g, failures[message.role], message.value);
}

// A role's process has ended, with the message's wait status.
void role_exited(gauge *g, job_message message)
{
    int status = message.value;
    switch (message.role) {
    case role_producer:
        g->producer_exited = true;
        g->producer_status = wait_status(status);
        // All it wrote is in the pipe by now: once that is read, its output
        // has ended, even where something it started holds the pipe open.
        while (g->pipes.watched[slot_records].fd >= 0 && read_records(g)) {
        }
        close_fd(g, &g->pipes.watched[slot_records].fd);
        break;
    case role_display:
        g->display_exited = true;
        g->terminal.keys_awaited = false;
        if (g->phase == phase_running)
            begin_ending(g, status_cancelled);
        else if (g->phase == phase_closing)
            begin_ending(g, g->producer_status);
        break;
    case role_filter:
        if (g->phase == phase_running) {
            char digits[24];
            say("the filter ended before the job, with status ",
                number_text(static_cast<unsigned>(wait_status(status)), digits));
            begin_ending(g, status_own_failure);
        }
        break;
    default:
        break;
    }
}

// Takes the keeper's next message; its end, or a message that cannot be
// read, ends the job.
void read_event(gauge *g)
{
    job_message message;
    if (receive_message(g->pipes.watched[slot_events].fd, &message) < 0) {
        int error = errno;
        close_fd(g, &g->pipes.watched[slot_events].fd);
        if (error != 0)
            fail_own(g, "cannot read the keeper's messages: ", error);
        else if (g->phase != phase_ending)
            say("the keeper of the job ended unexpectedly");
        begin_ending(g, status_own_failure);
        return;
    }
    if (message.kind == message_exec_failed || message.kind == message_start_failed)
        role_not_started(g, message);
    else if (message.kind == message_failed)
        keeper_failed(g, message);
    else if (message.kind == message_exited)
        role_exited(g, message);
}

// Waits for the keeper to end the job, acting on signals meanwhile. It gives
// up on what is left two graces after it was told to end the job: one that
// takes longer is killed.
void wait_for_keeper(gauge *g)
{
    long long limit = g->ending.since + (3LL * grace_milliseconds);
    bool killed = false;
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
            // The keeper is the gauge's child, not yet reaped: its pid is its
            // own.
            (void)kill(g->pipes.keeper, SIGKILL);
            killed = true;
            limit = now + grace_milliseconds;
        }
        // SIGCHLD comes on the signals' descriptor; without one, the gauge
        // looks again every few milliseconds.
        pollfd watched{g->pipes.watched[slot_signals].fd, POLLIN, 0};
        int wait = g->pipes.watched[slot_signals].fd >= 0 ? static_cast<int>(limit - now) + 1 : 10;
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
    if (g->pipes.watched[slot_signals].fd < 0)
        return -1;
    return g->ending.raised != raised ? 1 : 0;
}

// The job's statuses and messages once all of it has gone.
[[noreturn]] void finish(gauge *g)
{
    wait_for_keeper(g);
    // What the keeper left, should it have died, came to the gauge, a
    // subreaper too: it is ended here. Where the keeper ended the job,
    // nothing is there.
    ending_watch watch{-1, g->pipes.watched[slot_signals].fd, read_urgent_signals, nullptr, g};
    int error = end_everything_below(watch, &g->ending.ended, grace_milliseconds, false);
    if (error != 0)
        fail_own(g, "cannot end every process of the job: ", error);
    if (g->terminal.fd >= 0)
        (void)tcsetattr(g->terminal.fd, TCSANOW, &g->terminal.modes);
    while (g->pipes.watched[slot_errors].fd >= 0 && read_errors(g)) {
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
    if (g->ending.failed)
        g->ending.status = status_own_failure;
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

// Takes what is ready on one of the gauge's descriptors.
void take_ready(gauge *g, watched_slot slot)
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
        read_records(g);
        break;
    case slot_errors:
        read_errors(g);
        break;
    case slot_count:
        break;
    }
}

// The filter is due to read: what the producer has written since is read,
// and its newest record handed on.
void hand_over_due(gauge *g)
{
    g->pace.hand_at.set = false;
    g->pace.records_at.set = false;
    if (g->phase == phase_running && g->pipes.watched[slot_records].fd >= 0)
        read_records(g);
}

// The earlier of two waits in milliseconds, -1 meaning none.
int earlier(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}

// How long a wait may last: until a deadline, if one is set, and a short
// while only until whiptail has set the terminal's modes.
int wait_milliseconds(const gauge *g)
{
    int timeout =
        earlier(milliseconds_left(&g->reports.due), milliseconds_left(&g->ending.close_by));
    timeout = earlier(timeout, milliseconds_left(&g->pace.records_at));
    if (g->reports.splitter.fresh)
        timeout = earlier(timeout, milliseconds_left(&g->pace.hand_at));
    if (g->terminal.keys_awaited)
        timeout = earlier(timeout, keys_look_milliseconds);
    return timeout;
}

// Waits for the job's descriptors and takes what is ready: false where the
// wait itself failed.
bool take_turn(gauge *g)
{
    g->pipes.watched[slot_records].events = g->pace.records_at.set ? 0 : POLLIN;
    if (poll(g->pipes.watched, slot_count, wait_milliseconds(g)) < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return true;
        fail_own(g, "cannot wait for the job: ", errno);
        return false;
    }
    // A slot that an earlier one's reading closed is passed over.
    for (size_t i = 0; i < slot_count; i++)
        if ((g->pipes.watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 &&
            g->pipes.watched[i].fd >= 0)
            take_ready(g, static_cast<watched_slot>(i));
    return true;
}

void run(gauge *g)
{
    // A wait that keeps failing ends the job: the keeper is told to, and the
    // gauge waits for it to be done.
    int failed_waits = 0;
    for (;;) {
        begin_due_ending(g);
        if (g->pipes.watched[slot_events].fd < 0)
            finish(g);
        if (!take_turn(g)) {
            if (++failed_waits >= 3)
                finish(g);
            continue;
        }
        if (g->terminal.keys_awaited)
            give_keys_back(g);
        if (passed(&g->reports.due))
            awaited_report_late(g);
        if (passed(&g->pace.records_at))
            g->pace.records_at.set = false;
        if (passed(&g->pace.hand_at))
            hand_over_due(g);
        if (passed(&g->ending.close_by))
            begin_ending(g, g->producer_status);
        feed_filter_or_close(g);
    }
}

} // namespace

// Writes a message of its own, its parts joined, on standard error, in one
// write; a part that holds a control character is quoted, so that a name
// cannot send the terminal an escape.
void say(const char *first, const char *second, const char *third, const char *fourth)
{
    char parts[4][512];
    const char *texts[] = {first, second, third, fourth};
    for (size_t i = 0; i < 4; i++)
        quote_controls(texts[i], parts[i], sizeof parts[i]);
    char message[1024];
    int length = snprintf(message, sizeof message, "percent-gauge: %s%s%s%s\n", parts[0], parts[1],
                          parts[2], parts[3]);
    if (length < 0)
        return;
    size_t size =
        static_cast<size_t>(length) < sizeof message ? static_cast<size_t>(length) : sizeof message;
    message[size - 1] = '\n';
    (void)!write(2, message, size);
}

// Writes all the bytes: 0, or the errno of the write that failed.
int write_all(int fd, const char *bytes, size_t length)
{
    errno = 0;
    if (write_output(fd, bytes, length) == length)
        return 0;
    return errno != 0 ? errno : EIO;
}

// Closes one of the gauge's ends of the job's pipes, -1 from then on. One
// that stayed open would keep the program at its other end waiting for
// the pipe's end: a failure ends the job with 125. (Linux frees the
// descriptor when close is interrupted.)
void close_fd(gauge *g, int *fd)
{
    if (*fd >= 0 && close(*fd) < 0 && errno != EINTR) {
        int error = errno;
        *fd = -1;
        fail_own(g, "cannot close a pipe of the job: ", error);
    }
    *fd = -1;
}

int main(int argc, char **argv)
{
    // Descriptors 0 to 2 are open from here on, so that no pipe takes one.
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        if (errno != EBADF) {
            say("cannot look at the standard streams: ", strerror(errno));
            return status_own_failure;
        }
        int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            say("cannot open /dev/null for a closed standard stream: ",
                strerror(opened < 0 ? errno : EBADF));
            return status_own_failure;
        }
    }

    gauge state;
    int first = parse_options(&state, argc, argv);
    if (first >= argc)
        usage_error("no producer to run");
    if (strlen(state.title) >= display_text_capacity)
        usage_error("the title is too long");
    state.producer = argv + first;

    job_programs start{};
    take_signals(&state, &start);
    // Should the keeper die, what it leaves comes to the gauge, which ends
    // it. An emulator that cannot pass the request on refuses it as unknown.
    bool reaps = prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
    if (!reaps && errno != EINVAL) {
        say("cannot become the job's subreaper: ", strerror(errno));
        return status_own_failure;
    }
    if (int status = find_programs(&state, &start))
        return status;
    compose_display(&state);
    keep_terminal(&state);
    start.gauge_reaps = reaps;
    start_job(&state, &start);
    run(&state);
}
