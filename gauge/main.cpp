// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge: one blocking wait on the job's pipes, the keeper's
// messages and the signals, and a deadline only while an ending needs one.

#include "displays.h"
#include "job.h"
#include "percent_gauge.h"
#include "process_tree.h"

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

// The statuses of its own, as a program that runs another has them.
constexpr int status_own_failure = 125;
constexpr int status_cannot_run = 126;
constexpr int status_not_found = 127;
constexpr int status_cancelled = 1;

constexpr char usage_text[] =
    "usage: percent-gauge [--display whiptail|dialog|zenity|bar] [--title TEXT] [--] PRODUCER "
    "[ARG...]\n";
constexpr size_t text_capacity = 4096;
constexpr size_t kept_capacity = size_t{64} * 1024;
constexpr int pause_milliseconds = static_cast<int>(pause_microseconds / 1000);
constexpr int close_milliseconds = 2000;
// The filter's turn may come late on a busy machine: it is waited for a
// tenth of a pause longer.
constexpr int report_wait_milliseconds = pause_milliseconds + (pause_milliseconds / 10);
// How many turns the report of a record that the filter has read is waited
// for, and how many a record is left unread before the filter is taken to
// be wedged.
constexpr int overdue_turns = 10;
constexpr int unread_turns = 10;
// How often the gauge looks for whiptail's modes until it has set them.
constexpr int keys_look_milliseconds = 20;

enum phase_kind : uint8_t { phase_running, phase_closing, phase_ending };

// Everything the gauge knows of its job, in one place.
struct gauge {
    // What was asked.
    display_kind display;
    const char *title;
    char *const *producer;
    // The gauge's ends of the job's pipes, -1 once closed.
    int records;
    int messages;
    int filter_input;
    int reports;
    int display_input;
    int signals;
    int commands;
    int events;
    pid_t keeper;
    // The terminal that the display draws on, and its modes at the start.
    int terminal;
    struct termios modes;
    // whiptail turns the terminal's interrupt, quit and suspend keys off:
    // until it has set its modes, the gauge looks for them every turn
    // (keys_awaited); then it gives those keys back, and keeps the modes so
    // made to set again when the job is continued after a stop.
    bool keys_awaited;
    bool keys_given_back;
    struct termios display_modes;
    // Where the job is.
    phase_kind phase;
    bool producer_exited;
    bool display_exited;
    // The record last handed to the filter awaits its report, whose whole
    // percentage is `expected` (the filter's own parse of the same bytes),
    // or -1 for a record the filter cannot read; `overdue` counts the turns
    // waited since it was read.
    bool awaiting_report;
    int expected;
    int overdue;
    int unread;
    bool deadline_set;
    timespec deadline;
    int producer_status;
    int status;
    int raised;
    // A call of the gauge's own failed: the job ends with 125. The bar's
    // reader has gone: it ends as SIGPIPE would end it. Either ending
    // begins before the loop's next turn.
    bool failed;
    bool reader_gone;
    // When the keeper was told to end the job, in CLOCK_MONOTONIC's
    // milliseconds.
    long long ending_since;
    // The records and the reports.
    record_splitter splitter;
    char report[longest_report + 2];
    size_t report_length;
    bool report_overlong;
    int shown;
    // The plain bar.
    bool bar_on_terminal;
    bool bar_tab_progress;
    bool bar_drawn;
    // The producer's standard error while the display is drawn on its
    // terminal, and how much of it there was no room for.
    char kept[kept_capacity];
    size_t kept_length;
    unsigned long long left_out;
    // The processes that came to the gauge and were sent SIGTERM.
    ended_set ended;
    // What the display says, in its own forms.
    char title_option[text_capacity + 16];
    char text[text_capacity];
    char zenity_text[(text_capacity * 5) + 16];
    char zenity_line_text[text_capacity * 2];
};

// Writes a message of its own, its parts joined, on standard error, in one
// write; a part that holds a control character is quoted, so that a name
// cannot send the terminal an escape.
void say(const char *first, const char *second = "", const char *third = "",
         const char *fourth = "")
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

// A number as text, in `digits`.
const char *number_text(unsigned long long value, char (&digits)[24])
{
    (void)snprintf(digits, sizeof digits, "%llu", value);
    return digits;
}

// Writes all the bytes: 0, or the errno of the write that failed.
int write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return written < 0 ? errno : EIO;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

void fail_own(gauge *g, const char *what, int error);
void begin_ending(gauge *g, int status);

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

void set_deadline(gauge *g, int milliseconds)
{
    (void)clock_gettime(CLOCK_MONOTONIC, &g->deadline);
    long long nanoseconds = g->deadline.tv_nsec + (milliseconds * 1000000LL);
    g->deadline.tv_sec += static_cast<time_t>(nanoseconds / 1000000000);
    g->deadline.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
    g->deadline_set = true;
}

// Milliseconds until the deadline, rounded up; -1 for none.
int milliseconds_left(const gauge *g)
{
    if (!g->deadline_set)
        return -1;
    timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    long long left =
        ((g->deadline.tv_sec - now.tv_sec) * 1000000000LL) + (g->deadline.tv_nsec - now.tv_nsec);
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

// A command that cannot be sent closes the commands, and their end tells
// the keeper to end the job.
void command_keeper(gauge *g, job_message message)
{
    if (g->commands >= 0 && send_message(g->commands, message) < 0)
        close_fd(g, &g->commands);
}

// Writes to the display, or the bar's reader. A display that has gone is
// told of by the keeper; the bar's reader gone ends the job as SIGPIPE would
// end a program of a pipeline.
void write_to_display(gauge *g, int fd, const char *bytes, size_t length)
{
    int error = write_all(fd, bytes, length);
    if (error == EPIPE && fd == 1 && g->raised == 0) {
        g->raised = SIGPIPE;
        g->reader_gone = true;
    } else if (error != 0 && error != EPIPE) {
        fail_own(g, "cannot write to the display: ", error);
    }
}

// Shows a new whole percentage on the display.
void show(gauge *g, int percent)
{
    if (percent == g->shown)
        return;
    g->shown = percent;
    char line[(text_capacity * 2) + 64];
    int length = 0;
    switch (g->display) {
    case display_whiptail:
    case display_dialog:
        length = snprintf(line, sizeof line, "%d\n", percent);
        break;
    case display_zenity:
        // zenity closes itself at 100, which would look like a Cancel while
        // the producer finishes: it is shown 100 only at the end.
        length = snprintf(line, sizeof line, "%d\n# %s: %d%%\n", percent < 100 ? percent : 99,
                          g->zenity_line_text, percent);
        break;
    case display_bar:
    case display_none: {
        char bar[bar_capacity];
        size_t size = format_bar(percent, g->bar_on_terminal, g->bar_tab_progress, bar);
        write_to_display(g, 1, bar, size);
        g->bar_drawn = true;
        return;
    }
    }
    if (g->display_input >= 0 && length > 0)
        write_to_display(g, g->display_input, line, static_cast<size_t>(length));
}

void end_bar(gauge *g)
{
    if (g->display != display_bar)
        return;
    char end[bar_capacity];
    write_to_display(g, 1, end,
                     format_bar_end(g->bar_on_terminal, g->bar_tab_progress, g->bar_drawn, end));
    g->bar_drawn = false;
    g->bar_tab_progress = false;
}

// Ends the job: the keeper ends whatever still runs, and the gauge waits
// for it to be gone.
void begin_ending(gauge *g, int status)
{
    if (g->phase == phase_ending)
        return;
    g->status = status;
    g->phase = phase_ending;
    g->ending_since = now_milliseconds();
    g->deadline_set = false;
    end_bar(g);
    command_keeper(g, {message_end, role_filter, 0});
    close_fd(g, &g->records);
    close_fd(g, &g->filter_input);
    close_fd(g, &g->reports);
    close_fd(g, &g->display_input);
    g->keys_awaited = false;
}

// A call failed that the job cannot do without: it ends with 125, whatever
// it would have ended with, saying why. The ending begins before the loop's
// next turn, so that a failure while the job is being ended is noted alike.
void fail_own(gauge *g, const char *what, int error)
{
    say(what, strerror(error));
    g->failed = true;
}

// The producer is done and the filter has reported its last record: the
// filter goes, and the display is closed and given time to go.
void begin_closing(gauge *g)
{
    g->phase = phase_closing;
    command_keeper(g, {message_signal, role_filter, SIGTERM});
    if (g->display == display_zenity && g->shown == 100 && g->display_input >= 0)
        write_to_display(g, g->display_input, "100\n", 4);
    close_fd(g, &g->display_input);
    end_bar(g);
    if (g->display == display_bar || g->display_exited)
        begin_ending(g, g->producer_status);
    else
        set_deadline(g, close_milliseconds);
}

// Hands the newest record to the filter once its pipe is empty, so that
// each read of the filter's is one whole record.
void feed_filter(gauge *g)
{
    if (!g->splitter.fresh || g->filter_input < 0)
        return;
    int queued = 0;
    if (ioctl(g->filter_input, FIONREAD, &queued) < 0) {
        fail_own(g, "cannot ask what the filter's pipe holds: ", errno);
        return;
    }
    if (queued > 0)
        return;
    ssize_t written = write(g->filter_input, g->splitter.newest, g->splitter.newest_length);
    // A filter that has ended is told of by the keeper.
    if (written < 0 && errno != EAGAIN && errno != EINTR && errno != EPIPE)
        fail_own(g, "cannot write to the filter: ", errno);
    if (written < 0)
        return;
    g->splitter.fresh = false;
    g->awaiting_report = true;
    g->overdue = 0;
    g->unread = 0;
    // The filter reads these bytes as one chunk: what it reports is known.
    double fraction = 0.0;
    g->expected = -1;
    if (parse_chunk(g->splitter.newest, g->splitter.newest_length, &fraction) == 0) {
        char line[report_line_capacity];
        size_t length = format_report(fraction, line);
        if (length > 0 && report_percent(line, length - 1, &g->expected) != 0)
            g->expected = -1;
    }
    set_deadline(g, report_wait_milliseconds);
}

// The deadline of a record handed on has passed with no report: while the
// filter has not read it, it is waited for another turn, a few at most, or
// the filter is wedged; once read, a record it cannot read is done with,
// and the report of one it can is waited for, a few turns at most on a busy
// machine.
void report_overdue(gauge *g)
{
    g->deadline_set = false;
    int queued = 0;
    if (g->filter_input >= 0 && ioctl(g->filter_input, FIONREAD, &queued) < 0) {
        fail_own(g, "cannot ask what the filter's pipe holds: ", errno);
        return;
    }
    if (queued > 0 && ++g->unread > unread_turns) {
        char digits[24];
        say("the filter has not read its input in ", number_text(unread_turns, digits), " pauses");
        begin_ending(g, status_own_failure);
    } else if (queued == 0 && (g->expected < 0 || ++g->overdue > overdue_turns)) {
        g->awaiting_report = false;
    } else {
        set_deadline(g, pause_milliseconds);
    }
}

// Begins the ending that a failure or the bar's reader gone asked for.
void begin_due_ending(gauge *g)
{
    if (g->failed)
        begin_ending(g, status_own_failure);
    else if (g->reader_gone)
        begin_ending(g, 128 + SIGPIPE);
}

void advance(gauge *g)
{
    begin_due_ending(g);
    if (g->phase == phase_running) {
        feed_filter(g);
        if (g->producer_exited && g->records < 0 && !g->splitter.fresh && !g->awaiting_report)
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
    size_t count =
        read_or_close(g, &g->reports, bytes, sizeof bytes, "cannot read the filter's reports: ");
    for (size_t i = 0; i < count; i++) {
        char c = bytes[i];
        if (c != '\n') {
            if (g->report_length < sizeof g->report)
                g->report[g->report_length++] = c;
            else
                g->report_overlong = true;
            continue;
        }
        int percent;
        if (!g->report_overlong && report_percent(g->report, g->report_length, &percent) == 0) {
            // A late report of an earlier record is shown, but it is not the
            // report the last record awaits.
            if (g->awaiting_report && percent == g->expected) {
                g->awaiting_report = false;
                if (g->phase == phase_running)
                    g->deadline_set = false;
            }
            show(g, percent);
        }
        g->report_length = 0;
        g->report_overlong = false;
    }
}

// Takes what the producer wrote; false once nothing is there to read.
bool read_records(gauge *g)
{
    char bytes[16 * chunk_capacity];
    size_t count =
        read_or_close(g, &g->records, bytes, sizeof bytes, "cannot read the producer's output: ");
    split_records(&g->splitter, bytes, count);
    if (g->records < 0)
        end_records(&g->splitter);
    return count > 0;
}

// Keeps what the producer wrote on standard error; false once nothing is
// there to read.
bool read_messages(gauge *g)
{
    char bytes[chunk_capacity];
    size_t count = read_or_close(g, &g->messages, bytes, sizeof bytes,
                                 "cannot read the producer's standard error: ");
    size_t room = kept_capacity - g->kept_length;
    size_t taken = count < room ? count : room;
    memcpy(g->kept + g->kept_length, bytes, taken);
    g->kept_length += taken;
    g->left_out += count - taken;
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
    if (tcgetattr(g->terminal, &now) < 0) {
        g->keys_awaited = false;
        return;
    }
    if (same_modes(&now, &g->modes))
        return;
    g->keys_awaited = false;
    const int keys[] = {VINTR, VQUIT, VSUSP};
    for (int key : keys)
        now.c_cc[key] = g->modes.c_cc[key];
    if (tcsetattr(g->terminal, TCSANOW, &now) == 0) {
        g->display_modes = now;
        g->keys_given_back = true;
    }
}

// Ctrl-Z stops the job's programs as the signal comes; the gauge sets the
// terminal's modes back first, so that the shell has its terminal as it
// was, and then stops itself as the signal would.
void stop_gauge(gauge *g)
{
    if (g->terminal >= 0)
        (void)tcsetattr(g->terminal, TCSANOW, &g->modes);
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
    if (g->keys_given_back && g->phase != phase_ending && tcgetpgrp(g->terminal) == getpgrp())
        (void)tcsetattr(g->terminal, TCSANOW, &g->display_modes);
}

// A signal ends the job, and the gauge with it, as the signal would; one
// while the job is ending ends the rest of it at once. SIGCHLD only wakes
// the gauge.
void read_signals(gauge *g)
{
    signalfd_siginfo info;
    ssize_t count;
    while ((count = read(g->signals, &info, sizeof info)) == static_cast<ssize_t>(sizeof info)) {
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
        if (g->raised == 0) {
            g->raised = sig;
            g->status = 128 + sig;
        }
        if (g->phase == phase_ending)
            command_keeper(g, {message_kill, role_filter, 0});
        else
            begin_ending(g, 128 + sig);
    }
    if (count < 0 && errno != EAGAIN && errno != EINTR) {
        int error = errno;
        close_fd(g, &g->signals);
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
    const char *name = message.role == role_producer ? g->producer[0]
                       : message.role == role_filter ? "the filter"
                                                     : display_name(g->display);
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
        while (g->records >= 0 && read_records(g)) {
        }
        close_fd(g, &g->records);
        break;
    case role_display:
        g->display_exited = true;
        g->keys_awaited = false;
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
    if (receive_message(g->events, &message) < 0) {
        int error = errno;
        close_fd(g, &g->events);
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
    long long limit = g->ending_since + (3LL * grace_milliseconds);
    bool killed = false;
    for (;;) {
        int status = 0;
        pid_t pid = waitpid(g->keeper, &status, WNOHANG);
        if (pid == g->keeper)
            return;
        if (pid < 0 && errno != EINTR) {
            fail_own(g, "cannot wait for the keeper of the job: ", errno);
            return;
        }
        long long now = now_milliseconds();
        if (now >= limit && killed) {
            say("the keeper of the job did not end");
            g->status = status_own_failure;
            return;
        }
        if (now >= limit) {
            // The keeper is the gauge's child, not yet reaped: its pid is its
            // own.
            (void)kill(g->keeper, SIGKILL);
            killed = true;
            limit = now + grace_milliseconds;
        }
        // SIGCHLD comes on the signals' descriptor; without one, the gauge
        // looks again every few milliseconds.
        pollfd watched{g->signals, POLLIN, 0};
        int wait = g->signals >= 0 ? static_cast<int>(limit - now) + 1 : 10;
        if (poll(&watched, 1, wait) > 0)
            read_signals(g);
    }
}

// The gauge's signals, read while it ends what came to it: 1 where one asks
// for SIGKILL at once.
int read_urgent_signals(void *context)
{
    auto *g = static_cast<gauge *>(context);
    int raised = g->raised;
    read_signals(g);
    if (g->signals < 0)
        return -1;
    return g->raised != raised ? 1 : 0;
}

// The job's statuses and messages once all of it has gone.
[[noreturn]] void finish(gauge *g)
{
    wait_for_keeper(g);
    // What the keeper left, should it have died, came to the gauge, a
    // subreaper too: it is ended here. Where the keeper ended the job,
    // nothing is there.
    ending_watch watch{-1, g->signals, read_urgent_signals, nullptr, g};
    int error = end_everything_below(watch, &g->ended, grace_milliseconds, false);
    if (error != 0)
        fail_own(g, "cannot end every process of the job: ", error);
    if (g->terminal >= 0)
        (void)tcsetattr(g->terminal, TCSANOW, &g->modes);
    while (g->messages >= 0 && read_messages(g)) {
    }
    write_all(2, g->kept, g->kept_length);
    if (g->left_out > 0) {
        // A line that the limit cut is ended before the count.
        if (g->kept_length > 0 && g->kept[g->kept_length - 1] != '\n')
            write_all(2, "\n", 1);
        char digits[24];
        say(number_text(g->left_out, digits),
            " more bytes of the producer's standard error were left out");
    }
    if (g->failed)
        g->status = status_own_failure;
    if (g->raised != 0) {
        // As the signal's default action would end it, so that a calling
        // shell stops too.
        (void)signal(g->raised, SIG_DFL);
        sigset_t raised;
        sigemptyset(&raised);
        sigaddset(&raised, g->raised);
        sigprocmask(SIG_UNBLOCK, &raised, nullptr);
        (void)raise(g->raised);
    }
    _exit(g->status);
}

// Takes what is ready on one of the gauge's descriptors.
void take_ready(gauge *g, const int *fd)
{
    if (fd == &g->signals)
        read_signals(g);
    else if (fd == &g->events)
        read_event(g);
    else if (fd == &g->reports)
        read_reports(g);
    else if (fd == &g->records)
        read_records(g);
    else
        read_messages(g);
}

void deadline_passed(gauge *g)
{
    if (g->phase == phase_running)
        report_overdue(g);
    else if (g->phase == phase_closing)
        begin_ending(g, g->producer_status);
}

// How long a wait may last: until the deadline, if any, and a short while
// only until whiptail has set the terminal's modes.
int wait_milliseconds(const gauge *g)
{
    int timeout = milliseconds_left(g);
    if (g->keys_awaited && (timeout < 0 || timeout > keys_look_milliseconds))
        timeout = keys_look_milliseconds;
    return timeout;
}

// Waits for the job's descriptors and takes what is ready: false where the
// wait itself failed.
bool take_turn(gauge *g)
{
    pollfd watched[8];
    int *owners[8];
    nfds_t count = 0;
    // Signals first, so that the terminal's interrupt, which reaches the
    // whole job, is taken as such rather than as the display's end.
    int *const watchable[] = {&g->signals, &g->events, &g->reports, &g->records, &g->messages};
    for (int *fd : watchable) {
        if (*fd < 0)
            continue;
        watched[count] = {*fd, POLLIN, 0};
        owners[count++] = fd;
    }
    if (poll(watched, count, wait_milliseconds(g)) < 0) {
        if (errno == EINTR || errno == EAGAIN)
            return true;
        fail_own(g, "cannot wait for the job: ", errno);
        return false;
    }
    for (nfds_t i = 0; i < count; i++)
        if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && *owners[i] >= 0)
            take_ready(g, owners[i]);
    return true;
}

void run(gauge *g)
{
    // A wait that keeps failing ends the job: the keeper is told to, and the
    // gauge waits for it to be done.
    int failed_waits = 0;
    for (;;) {
        begin_due_ending(g);
        if (g->events < 0)
            finish(g);
        if (!take_turn(g)) {
            if (++failed_waits >= 3)
                finish(g);
            continue;
        }
        if (g->keys_awaited)
            give_keys_back(g);
        if (g->deadline_set && milliseconds_left(g) == 0)
            deadline_passed(g);
        advance(g);
    }
}

// What the job is started with, beside what the gauge keeps.
struct job_start {
    char display_path[path_capacity];
    char producer_path[path_capacity];
    char filter_path[path_capacity];
    char filter_words[text_capacity];
    const char *filter_argv[32];
    const char *display_argv[12];
    // The signals ignored at the start, ended by 0.
    int ignored[12];
    bool gauge_reaps;
};

// The filter's command: PERCENT_FILTER split at blanks, or percent-filter
// beside this program, or on PATH.
int find_filter(job_start *start)
{
    const char *chosen = getenv("PERCENT_FILTER");
    if (chosen != nullptr && *chosen != '\0') {
        size_t length = strlen(chosen);
        if (length >= sizeof start->filter_words) {
            say("PERCENT_FILTER is too long");
            return -1;
        }
        memcpy(start->filter_words, chosen, length + 1);
        size_t count = 0;
        const size_t capacity = sizeof start->filter_argv / sizeof start->filter_argv[0];
        char *rest = nullptr;
        for (char *word = strtok_r(start->filter_words, " \t\n", &rest);
             word != nullptr && count + 1 < capacity; word = strtok_r(nullptr, " \t\n", &rest))
            start->filter_argv[count++] = word;
        start->filter_argv[count] = nullptr;
        int found = count == 0 ? ENOENT : find_command(start->filter_argv[0], start->filter_path);
        if (found != 0) {
            say("cannot run the filter that PERCENT_FILTER names (", chosen,
                "): ", found == ENOENT ? "command not found" : strerror(found));
            return -1;
        }
        return 0;
    }
    static constexpr char filter_name[] = "percent-filter";
    start->filter_argv[0] = filter_name;
    start->filter_argv[1] = nullptr;
    char *path = start->filter_path;
    ssize_t length = readlink("/proc/self/exe", path, path_capacity - sizeof filter_name);
    if (length > 0) {
        path[length] = '\0';
        char *slash = strrchr(path, '/');
        if (slash != nullptr) {
            memcpy(slash + 1, filter_name, sizeof filter_name);
            if (access(path, X_OK) == 0)
                return 0;
        }
    }
    if (find_command(filter_name, path) == 0)
        return 0;
    say("cannot find percent-filter beside this program or on PATH; set PERCENT_FILTER to its "
        "command");
    return -1;
}

// zenity's text is markup.
void escape_markup(const char *text, char *out)
{
    for (; *text != '\0'; text++) {
        const char *entity = nullptr;
        if (*text == '&')
            entity = "&amp;";
        else if (*text == '<')
            entity = "&lt;";
        else if (*text == '>')
            entity = "&gt;";
        if (entity == nullptr) {
            *out++ = *text;
            continue;
        }
        size_t length = strlen(entity);
        memcpy(out, entity, length);
        out += length;
    }
    *out = '\0';
}

// zenity reads a "#" line's text with C's escapes, and a line ends at CR
// or LF.
void escape_line(const char *text, char *out)
{
    for (; *text != '\0'; text++) {
        if (*text == '\\' || *text == '\n' || *text == '\r') {
            *out++ = '\\';
            if (*text == '\\')
                *out++ = '\\';
            else
                *out++ = *text == '\n' ? 'n' : 'r';
        } else {
            *out++ = *text;
        }
    }
    *out = '\0';
}

[[noreturn]] void usage_error(const char *message, const char *detail = "")
{
    say(message, detail);
    write_all(2, usage_text, sizeof usage_text - 1);
    _exit(status_own_failure);
}

// Makes a pipe whose ends are closed across exec; the gauge's end is also
// non-blocking.
void make_pipe(int ends[2], int gauge_end)
{
    if (pipe2(ends, O_CLOEXEC) < 0) {
        say("cannot make a pipe: ", strerror(errno));
        _exit(status_own_failure);
    }
    if (gauge_end >= 0)
        (void)fcntl(ends[gauge_end], F_SETFL, O_NONBLOCK);
}

bool same_terminal(int a, int b)
{
    struct stat first;
    struct stat second;
    return isatty(a) && isatty(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

// The value of an option, "--name VALUE" or "--name=VALUE", or nothing if
// the argument is not that option.
const char *option_value(int argc, char **argv, int *at, const char *name)
{
    const char *option = argv[*at];
    if (option == nullptr)
        return nullptr;
    size_t length = strlen(name);
    if (strncmp(option, name, length) != 0)
        return nullptr;
    if (option[length] == '=')
        return option + length + 1;
    if (option[length] != '\0')
        return nullptr;
    if (*at + 1 >= argc)
        usage_error(name, " needs a value");
    return argv[++*at];
}

// Reads the options into the gauge; the index of the producer's name.
int parse_options(gauge *g, int argc, char **argv)
{
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; at++) {
        const char *option = argv[at];
        if (strcmp(option, "--") == 0)
            return at + 1;
        if (strcmp(option, "--help") == 0) {
            write_all(1, usage_text, sizeof usage_text - 1);
            _exit(0);
        }
        if (strcmp(option, "--version") == 0) {
            static constexpr char version[] = "percent-gauge " PERCENT_FILTER_VERSION "\n";
            write_all(1, version, sizeof version - 1);
            _exit(0);
        }
        if (const char *value = option_value(argc, argv, &at, "--display")) {
            g->display = display_named(value);
            if (g->display == display_none)
                usage_error("no such display: ", value);
        } else if (const char *title = option_value(argc, argv, &at, "--title")) {
            g->title = title;
        } else {
            usage_error("no such option: ", option);
        }
    }
    return at;
}

// Whether the signal was ignored when the gauge started; if so, it is
// noted, to stay ignored in the job.
bool ignored_at_start(int sig, job_start *start, size_t *ignored)
{
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) < 0 || action.sa_handler != SIG_IGN)
        return false;
    start->ignored[(*ignored)++] = sig;
    return true;
}

// The signals that end the job are taken from a descriptor, set up before
// anything starts, so that one at any moment is acted on; one that was
// ignored at the start stays ignored, in the job too.
void take_signals(gauge *g, job_start *start)
{
    size_t ignored = 0;
    sigset_t ending;
    sigemptyset(&ending);
    // The job's processes are waited for: none may be reaped unseen.
    (void)signal(SIGCHLD, SIG_DFL);
    sigaddset(&ending, SIGCHLD);
    for (int sig : job_ending_signals)
        if (!ignored_at_start(sig, start, &ignored))
            sigaddset(&ending, sig);
    // Ctrl-Z is the gauge's to pass on too: it sets the terminal's modes back
    // before it stops, and the display's again when it is continued.
    if (!ignored_at_start(SIGTSTP, start, &ignored))
        sigaddset(&ending, SIGTSTP);
    sigaddset(&ending, SIGCONT);
    const int left[] = {SIGPIPE, SIGTTOU, SIGTTIN};
    for (int sig : left)
        (void)ignored_at_start(sig, start, &ignored);
    start->ignored[ignored] = 0;
    if (sigprocmask(SIG_BLOCK, &ending, nullptr) < 0 ||
        (g->signals = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK)) < 0) {
        say("cannot wait for signals: ", strerror(errno));
        _exit(status_own_failure);
    }
    // A job run in the background writes on the terminal and sets its modes
    // without being stopped for it; a write to a closed pipe is an error.
    const int ignored_here[] = {SIGTTOU, SIGTTIN, SIGPIPE};
    for (int sig : ignored_here)
        (void)signal(sig, SIG_IGN);
}

// Finds the display, the producer and the filter before anything starts:
// 0, or the status to exit with.
int find_programs(gauge *g, job_start *start)
{
    display_check check{};
    if (g->display == display_none) {
        g->display = default_display(&check);
    } else if (display_can_start(g->display, &check) != 0) {
        say("cannot use the display ", display_name(g->display), ": ", check.reason);
        return status_own_failure;
    }
    memcpy(start->display_path, check.path, sizeof start->display_path);
    int found = find_command(g->producer[0], start->producer_path);
    if (found != 0) {
        say(found == ENOENT || found == EACCES ? "cannot run " : "cannot look for ", g->producer[0],
            ": ", found == ENOENT ? "command not found" : strerror(found));
        return found == ENOENT   ? status_not_found
               : found == EACCES ? status_cannot_run
                                 : status_own_failure;
    }
    return find_filter(start) == 0 ? 0 : status_own_failure;
}

// What the display shows, and its command.
void compose_display(gauge *g, job_start *start)
{
    (void)snprintf(g->text, sizeof g->text, "Running %.1000s", g->producer[0]);
    // zenity refuses text that is not UTF-8: there, a byte that begins no
    // character is shown as U+FFFD, and a title too long then is cut.
    char repaired[text_capacity];
    (void)repair_utf8(g->text, repaired, sizeof repaired);
    escape_line(repaired, g->zenity_line_text);
    char markup[text_capacity * 5];
    escape_markup(repaired, markup);
    (void)snprintf(g->zenity_text, sizeof g->zenity_text, "--text=%s", markup);
    (void)repair_utf8(g->title, repaired, sizeof repaired);
    (void)snprintf(g->title_option, sizeof g->title_option, "--title=%s", repaired);
    const char *const whiptail_argv[] = {"whiptail", "--title", g->title, "--gauge", "--",
                                         g->text,    "7",       "60",     "0",       nullptr};
    const char *const dialog_argv[] = {"dialog", "--no-nl-expand", "--title", g->title, "--gauge",
                                       "--",     g->text,          "7",       "60",     "0",
                                       nullptr};
    const char *const zenity_argv[] = {"zenity",        "--progress",   "--auto-close",
                                       g->title_option, g->zenity_text, nullptr};
    const char *const *chosen = zenity_argv;
    if (g->display == display_whiptail)
        chosen = whiptail_argv;
    else if (g->display == display_dialog)
        chosen = dialog_argv;
    for (size_t i = 0; i < sizeof start->display_argv / sizeof start->display_argv[0]; i++) {
        start->display_argv[i] = chosen[i];
        if (chosen[i] == nullptr)
            break;
    }
}

// The terminal that the display draws on: its modes, to be set back, and
// for whiptail, which turns the keys that signal the job off, those keys.
void open_terminal(gauge *g)
{
    if ((g->display == display_whiptail || g->display == display_dialog) &&
        tcgetattr(1, &g->modes) == 0)
        g->terminal = 1;
    g->keys_awaited = g->display == display_whiptail && g->terminal >= 0;
    if (g->display == display_bar) {
        g->bar_on_terminal = isatty(1);
        g->bar_tab_progress = g->bar_on_terminal && draws_tab_progress(environ);
    }
}

// Makes the job's pipes and starts the keeper, which starts the rest.
void start_job(gauge *g, job_start *start)
{
    int records[2];
    int filter_in[2];
    int reports[2];
    int display_in[2] = {-1, -1};
    int messages[2] = {-1, -1};
    int commands[2];
    int events[2];
    make_pipe(records, 0);
    make_pipe(filter_in, 1);
    make_pipe(reports, 0);
    make_pipe(commands, -1);
    make_pipe(events, -1);
    if (g->display != display_bar)
        make_pipe(display_in, 1);
    bool drawn_on_terminal = g->terminal >= 0 || g->bar_on_terminal;
    if (drawn_on_terminal && same_terminal(1, 2))
        make_pipe(messages, 0);
    g->records = records[0];
    g->filter_input = filter_in[1];
    g->reports = reports[0];
    g->display_input = display_in[1];
    g->messages = messages[0];
    g->commands = commands[1];
    g->events = events[0];

    // The keeper closes the gauge's own descriptors that are open.
    const int gauge_descriptors[] = {g->records,  g->filter_input, g->reports, g->display_input,
                                     g->messages, g->commands,     g->events,  g->signals};
    int keeper_closes[(sizeof gauge_descriptors / sizeof gauge_descriptors[0]) + 1];
    size_t closes = 0;
    for (int fd : gauge_descriptors)
        if (fd >= 0)
            keeper_closes[closes++] = fd;
    keeper_closes[closes] = -1;

    keeper_spec spec{};
    spec.roles[role_filter] = {start->filter_argv, start->filter_path, filter_in[0], reports[1], 2};
    if (g->display != display_bar)
        spec.roles[role_display] = {start->display_argv, start->display_path, display_in[0], 1, 2};
    spec.roles[role_producer] = {g->producer, start->producer_path, 0, records[1],
                                 messages[1] >= 0 ? messages[1] : 2};
    spec.commands = commands[0];
    spec.events = events[1];
    spec.gauge_descriptors = keeper_closes;
    spec.terminal = g->terminal;
    spec.terminal_modes = &g->modes;
    spec.ignored_signals = start->ignored;
    spec.gauge_reaps = start->gauge_reaps;

    g->keeper = fork();
    if (g->keeper < 0) {
        say("cannot start the job: ", strerror(errno));
        _exit(status_own_failure);
    }
    if (g->keeper == 0)
        run_keeper(&spec);
    int keepers_ends[] = {filter_in[0], reports[1],  display_in[0], records[1],
                          messages[1],  commands[0], events[1]};
    for (int &fd : keepers_ends)
        close_fd(g, &fd);
}

} // namespace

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

    gauge job{};
    gauge *g = &job;
    g->display = display_none;
    g->title = "percent-gauge";
    g->terminal = -1;
    g->shown = -1;
    int first = parse_options(g, argc, argv);
    if (first >= argc)
        usage_error("no producer to run");
    if (strlen(g->title) >= text_capacity)
        usage_error("the title is too long");
    g->producer = argv + first;

    job_start start{};
    take_signals(g, &start);
    // Should the keeper die, what it leaves comes to the gauge, which ends
    // it. An emulator that cannot pass the request on refuses it as unknown.
    bool reaps = prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
    if (!reaps && errno != EINVAL) {
        say("cannot become the job's subreaper: ", strerror(errno));
        return status_own_failure;
    }
    if (int status = find_programs(g, &start))
        return status;
    compose_display(g, &start);
    open_terminal(g);
    start.gauge_reaps = reaps;
    start_job(g, &start);
    g->phase = phase_running;
    run(g);
}
