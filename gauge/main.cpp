// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge: one blocking wait on the job's pipes, the keeper's
// messages and the signals, and a deadline only while an ending needs one.

#include "displays.h"
#include "job.h"
#include "percent_gauge.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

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
constexpr size_t kept_capacity = 64 * 1024;
constexpr int pause_milliseconds = static_cast<int>(pause_microseconds / 1000);
constexpr int close_milliseconds = 2000;
// The filter's turn may come late on a busy machine: it is waited for a
// tenth of a pause longer.
constexpr int report_wait_milliseconds = pause_milliseconds + pause_milliseconds / 10;

enum phase_kind { phase_running, phase_closing, phase_ending };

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
    int keys;
    pid_t keeper;
    // The terminal that the display draws on, and its modes at the start.
    int terminal;
    struct termios modes;
    // Where the job is.
    phase_kind phase;
    bool producer_exited;
    bool display_exited;
    bool awaiting_report;
    bool report_read;
    bool deadline_set;
    timespec deadline;
    int producer_status;
    int status;
    int raised;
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
    // What the display says, in its own forms.
    char title_option[text_capacity + 16];
    char text[text_capacity];
    char zenity_text[text_capacity * 5 + 16];
    char zenity_line_text[text_capacity * 2];
};

void say(const char *format, ...) __attribute__((format(printf, 1, 2)));
void say(const char *format, ...)
{
    char message[1024];
    int length = snprintf(message, sizeof message, "percent-gauge: ");
    va_list arguments;
    va_start(arguments, format);
    length += vsnprintf(message + length, sizeof message - static_cast<size_t>(length), format,
                        arguments);
    va_end(arguments);
    if (static_cast<size_t>(length) >= sizeof message - 1)
        length = static_cast<int>(sizeof message - 2);
    message[length++] = '\n';
    ssize_t written = write(2, message, static_cast<size_t>(length));
    (void)written;
}

void write_all(int fd, const char *bytes, size_t length)
{
    while (length > 0) {
        ssize_t written = write(fd, bytes, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        bytes += written;
        length -= static_cast<size_t>(written);
    }
}

void close_fd(int *fd)
{
    if (*fd >= 0)
        close(*fd);
    *fd = -1;
}

void set_deadline(gauge *g, int milliseconds)
{
    clock_gettime(CLOCK_MONOTONIC, &g->deadline);
    long long nanoseconds = g->deadline.tv_nsec + milliseconds * 1000000LL;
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
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left =
        (g->deadline.tv_sec - now.tv_sec) * 1000000000LL + (g->deadline.tv_nsec - now.tv_nsec);
    return left <= 0 ? 0 : static_cast<int>((left + 999999) / 1000000);
}

void command_keeper(gauge *g, job_message message)
{
    if (g->commands >= 0)
        send_message(g->commands, message);
}

// Shows a new whole percentage on the display.
void show(gauge *g, int percent)
{
    if (percent == g->shown)
        return;
    g->shown = percent;
    char line[text_capacity * 2 + 64];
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
        write_all(1, bar, size);
        g->bar_drawn = true;
        return;
    }
    }
    if (g->display_input >= 0 && length > 0)
        write_all(g->display_input, line, static_cast<size_t>(length));
}

void end_bar(gauge *g)
{
    if (g->display != display_bar)
        return;
    char end[bar_capacity];
    write_all(1, end, format_bar_end(g->bar_on_terminal, g->bar_tab_progress, g->bar_drawn, end));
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
    g->deadline_set = false;
    end_bar(g);
    command_keeper(g, {message_end, role_filter, 0});
    close_fd(&g->records);
    close_fd(&g->filter_input);
    close_fd(&g->reports);
    close_fd(&g->display_input);
    close_fd(&g->keys);
}

// The producer is done and the filter has reported its last record: the
// filter goes, and the display is closed and given time to go.
void begin_closing(gauge *g)
{
    g->phase = phase_closing;
    command_keeper(g, {message_signal, role_filter, SIGTERM});
    if (g->display == display_zenity && g->shown == 100 && g->display_input >= 0)
        write_all(g->display_input, "100\n", 4);
    close_fd(&g->display_input);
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
    if (ioctl(g->filter_input, FIONREAD, &queued) < 0 || queued > 0)
        return;
    ssize_t written = write(g->filter_input, g->splitter.newest, g->splitter.newest_length);
    if (written < 0)
        return;
    g->splitter.fresh = false;
    g->awaiting_report = true;
    g->report_read = false;
    set_deadline(g, report_wait_milliseconds);
}

// The deadline of a record handed on has passed with no report: while the
// filter has not read it, it is waited for another turn; once read, one
// more turn for its report, and then it is taken as one the filter cannot
// read.
void report_overdue(gauge *g)
{
    g->deadline_set = false;
    int queued = 0;
    if (g->filter_input >= 0 && ioctl(g->filter_input, FIONREAD, &queued) == 0 && queued > 0) {
        set_deadline(g, pause_milliseconds);
    } else if (!g->report_read) {
        g->report_read = true;
        set_deadline(g, pause_milliseconds);
    } else {
        g->awaiting_report = false;
    }
}

void advance(gauge *g)
{
    if (g->phase == phase_running) {
        feed_filter(g);
        if (g->producer_exited && g->records < 0 && !g->splitter.fresh && !g->awaiting_report)
            begin_closing(g);
    }
}

void read_reports(gauge *g)
{
    char bytes[chunk_capacity];
    ssize_t count = read(g->reports, bytes, sizeof bytes);
    if (count <= 0) {
        if (count == 0 || (errno != EAGAIN && errno != EINTR))
            close_fd(&g->reports);
        return;
    }
    for (ssize_t i = 0; i < count; i++) {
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
            g->awaiting_report = false;
            if (g->phase == phase_running)
                g->deadline_set = false;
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
    ssize_t count = read(g->records, bytes, sizeof bytes);
    if (count > 0)
        split_records(&g->splitter, bytes, static_cast<size_t>(count));
    else if (count == 0 || (errno != EAGAIN && errno != EINTR))
        close_fd(&g->records);
    return count > 0;
}

// Keeps what the producer wrote on standard error; false once nothing is
// there to read.
bool read_messages(gauge *g)
{
    char bytes[chunk_capacity];
    ssize_t count = read(g->messages, bytes, sizeof bytes);
    if (count <= 0) {
        if (count == 0 || (errno != EAGAIN && errno != EINTR))
            close_fd(&g->messages);
        return false;
    }
    size_t room = kept_capacity - g->kept_length;
    size_t taken = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
    memcpy(g->kept + g->kept_length, bytes, taken);
    g->kept_length += taken;
    g->left_out += static_cast<size_t>(count) - taken;
    return true;
}

// whiptail's gauge turns the terminal's interrupt character off: the gauge
// reads the terminal meanwhile and takes that character as the interrupt.
void read_keys(gauge *g)
{
    char keys[256];
    ssize_t count = read(g->keys, keys, sizeof keys);
    if (count <= 0) {
        if (count == 0 || (errno != EAGAIN && errno != EINTR))
            close_fd(&g->keys);
        return;
    }
    cc_t interrupt = g->modes.c_cc[VINTR];
    if (interrupt != _POSIX_VDISABLE && memchr(keys, interrupt, static_cast<size_t>(count))) {
        g->raised = SIGINT;
        begin_ending(g, 128 + SIGINT);
    }
}

void read_signals(gauge *g)
{
    signalfd_siginfo info;
    while (read(g->signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        if (g->phase == phase_ending)
            continue;
        int sig = static_cast<int>(info.ssi_signo);
        g->raised = sig;
        begin_ending(g, 128 + sig);
    }
}

int wait_status(int status)
{
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void read_event(gauge *g)
{
    job_message message;
    if (receive_message(g->events, &message) < 0) {
        close_fd(&g->events);
        if (g->phase != phase_ending) {
            say("the keeper of the job ended unexpectedly");
            begin_ending(g, status_own_failure);
        }
        return;
    }
    if (message.kind == message_exec_failed) {
        if (message.role == role_producer) {
            say("cannot run %s: %s", g->producer[0], strerror(message.value));
            begin_ending(g, message.value == ENOENT ? status_not_found : status_cannot_run);
        } else {
            say("cannot run %s: %s",
                message.role == role_filter ? "the filter" : display_name(g->display),
                strerror(message.value));
            begin_ending(g, status_own_failure);
        }
        return;
    }
    if (message.kind != message_exited)
        return;
    switch (message.role) {
    case role_producer:
        g->producer_exited = true;
        g->producer_status = wait_status(message.value);
        // All it wrote is in the pipe by now: once that is read, its output
        // has ended, even where something it started holds the pipe open.
        while (g->records >= 0 && read_records(g)) {
        }
        close_fd(&g->records);
        break;
    case role_display:
        g->display_exited = true;
        close_fd(&g->keys);
        if (g->phase == phase_running)
            begin_ending(g, status_cancelled);
        else if (g->phase == phase_closing)
            begin_ending(g, g->producer_status);
        break;
    case role_filter:
        if (g->phase == phase_running) {
            say("the filter ended before the job, with status %d", wait_status(message.value));
            begin_ending(g, status_own_failure);
        }
        break;
    case role_count:
        break;
    }
}

// The job's statuses and messages once all of it has gone.
[[noreturn]] void finish(gauge *g)
{
    int status = 0;
    while (waitpid(g->keeper, &status, 0) < 0 && errno == EINTR) {
    }
    if (g->terminal >= 0)
        tcsetattr(g->terminal, TCSANOW, &g->modes);
    while (g->messages >= 0 && read_messages(g)) {
    }
    write_all(2, g->kept, g->kept_length);
    if (g->left_out > 0)
        say("%llu more bytes of the producer's standard error were left out", g->left_out);
    if (g->raised != 0) {
        // As the signal's default action would end it, so that a calling
        // shell stops too.
        signal(g->raised, SIG_DFL);
        sigset_t raised;
        sigemptyset(&raised);
        sigaddset(&raised, g->raised);
        sigprocmask(SIG_UNBLOCK, &raised, nullptr);
        raise(g->raised);
    }
    _exit(g->status);
}

void run(gauge *g)
{
    for (;;) {
        pollfd watched[8];
        int *owners[8];
        nfds_t count = 0;
        int *const watchable[] = {&g->signals, &g->events,  &g->keys,
                                  &g->reports, &g->records, &g->messages};
        for (int *fd : watchable) {
            if (*fd < 0)
                continue;
            watched[count] = {*fd, POLLIN, 0};
            owners[count++] = fd;
        }
        if (g->events < 0)
            finish(g);
        if (poll(watched, count, milliseconds_left(g)) < 0 && errno != EINTR)
            finish(g);
        // Signals first, so that the terminal's interrupt, which reaches the
        // whole job, is taken as such rather than as the display's end.
        for (nfds_t i = 0; i < count; i++) {
            if ((watched[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0 || *owners[i] < 0)
                continue;
            int *fd = owners[i];
            if (fd == &g->signals)
                read_signals(g);
            else if (fd == &g->events)
                read_event(g);
            else if (fd == &g->keys)
                read_keys(g);
            else if (fd == &g->reports)
                read_reports(g);
            else if (fd == &g->records)
                read_records(g);
            else
                read_messages(g);
        }
        if (g->deadline_set && milliseconds_left(g) == 0) {
            if (g->phase == phase_running)
                report_overdue(g);
            else if (g->phase == phase_closing)
                begin_ending(g, g->producer_status);
        }
        advance(g);
    }
}

// The filter's command: PERCENT_FILTER split at blanks, or percent-filter
// beside this program, or on PATH.
int find_filter(char *words, const char **argv, size_t capacity, char *path)
{
    const char *chosen = getenv("PERCENT_FILTER");
    if (chosen != nullptr && *chosen != '\0') {
        if (strlen(chosen) >= text_capacity) {
            say("PERCENT_FILTER is too long");
            return -1;
        }
        strcpy(words, chosen);
        size_t count = 0;
        for (char *word = strtok(words, " \t\n"); word != nullptr && count + 1 < capacity;
             word = strtok(nullptr, " \t\n"))
            argv[count++] = word;
        argv[count] = nullptr;
        if (count == 0 || find_command(argv[0], path) != 0) {
            say("cannot run the filter that PERCENT_FILTER names: %s", chosen);
            return -1;
        }
        return 0;
    }
    argv[0] = "percent-filter";
    argv[1] = nullptr;
    ssize_t length = readlink("/proc/self/exe", path, path_capacity - 16);
    if (length > 0) {
        path[length] = '\0';
        char *slash = strrchr(path, '/');
        if (slash != nullptr) {
            strcpy(slash + 1, "percent-filter");
            if (access(path, X_OK) == 0)
                return 0;
        }
    }
    if (find_command("percent-filter", path) == 0)
        return 0;
    say("cannot find percent-filter beside this program or on PATH; set PERCENT_FILTER to its "
        "command");
    return -1;
}

// zenity's text is markup.
void escape_markup(const char *text, char *out)
{
    for (; *text != '\0'; text++) {
        switch (*text) {
        case '&':
            out = stpcpy(out, "&amp;");
            break;
        case '<':
            out = stpcpy(out, "&lt;");
            break;
        case '>':
            out = stpcpy(out, "&gt;");
            break;
        default:
            *out++ = *text;
        }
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
            *out++ = *text == '\\' ? '\\' : *text == '\n' ? 'n' : 'r';
        } else {
            *out++ = *text;
        }
    }
    *out = '\0';
}

[[noreturn]] void usage_error(const char *format, const char *detail)
{
    char message[256];
    snprintf(message, sizeof message, format, detail);
    say("%s", message);
    write_all(2, usage_text, sizeof usage_text - 1);
    _exit(status_own_failure);
}

// Makes a pipe whose ends are closed across exec; the gauge's end is also
// non-blocking.
void make_pipe(int ends[2], int gauge_end)
{
    if (pipe2(ends, O_CLOEXEC) < 0) {
        say("cannot make a pipe: %s", strerror(errno));
        _exit(status_own_failure);
    }
    if (gauge_end >= 0)
        fcntl(ends[gauge_end], F_SETFL, O_NONBLOCK);
}

bool same_terminal(int a, int b)
{
    struct stat first;
    struct stat second;
    return isatty(a) && isatty(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

} // namespace

int main(int argc, char **argv)
{
    // Descriptors 0 to 2 are open from here on, so that no pipe takes one.
    for (int fd = 0; fd < 3; fd++)
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
            return status_own_failure;

    gauge job{};
    gauge *g = &job;
    g->display = display_none;
    g->title = "percent-gauge";
    int first = 1;
    while (first < argc && argv[first][0] == '-') {
        const char *option = argv[first];
        if (strcmp(option, "--") == 0) {
            first++;
            break;
        }
        if (strcmp(option, "--help") == 0) {
            write_all(1, usage_text, sizeof usage_text - 1);
            return 0;
        }
        if (strcmp(option, "--version") == 0) {
            write_all(1, "percent-gauge " PERCENT_FILTER_VERSION "\n",
                      sizeof("percent-gauge " PERCENT_FILTER_VERSION "\n") - 1);
            return 0;
        }
        const char *value = nullptr;
        bool display =
            strncmp(option, "--display", 9) == 0 && (option[9] == '\0' || option[9] == '=');
        bool title = strncmp(option, "--title", 7) == 0 && (option[7] == '\0' || option[7] == '=');
        if (!display && !title)
            usage_error("no such option: %s", option);
        const char *equals = strchr(option, '=');
        if (equals != nullptr) {
            value = equals + 1;
        } else if (first + 1 < argc) {
            value = argv[++first];
        } else {
            usage_error("%s needs a value", option);
        }
        if (display) {
            g->display = display_named(value);
            if (g->display == display_none)
                usage_error("no such display: %s", value);
        } else {
            g->title = value;
        }
        first++;
    }
    if (first >= argc)
        usage_error("%s", "no producer to run");
    if (strlen(g->title) >= text_capacity)
        usage_error("%s", "the title is too long");
    g->producer = argv + first;

    // The signals that end the job are taken from a descriptor, set up
    // before anything starts, so that one at any moment is acted on; one
    // that was ignored at the start stays ignored, in the job too.
    int ignored[8] = {};
    size_t ignored_count = 0;
    sigset_t ending;
    sigemptyset(&ending);
    const int inherited[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGTTOU, SIGTTIN};
    for (int sig : inherited) {
        struct sigaction action;
        sigaction(sig, nullptr, &action);
        if (action.sa_handler == SIG_IGN)
            ignored[ignored_count++] = sig;
        else if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP)
            sigaddset(&ending, sig);
    }
    sigprocmask(SIG_BLOCK, &ending, nullptr);
    g->signals = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    // A job run in the background writes on the terminal and sets its modes
    // without being stopped for it; a write to a closed pipe is an error.
    const int ignored_here[] = {SIGTTOU, SIGTTIN, SIGPIPE};
    for (int sig : ignored_here)
        signal(sig, SIG_IGN);

    // The display: one that cannot start is found before the producer is.
    char display_path[path_capacity];
    char reason[512];
    if (g->display == display_none)
        g->display = default_display(display_path);
    else if (display_can_start(g->display, display_path, reason, sizeof reason) != 0) {
        say("cannot use the display %s: %s", display_name(g->display), reason);
        return status_own_failure;
    }
    char producer_path[path_capacity];
    int found = find_command(g->producer[0], producer_path);
    if (found != 0) {
        say("cannot run %s: %s", g->producer[0],
            found == ENOENT ? "command not found" : strerror(found));
        return found == ENOENT ? status_not_found : status_cannot_run;
    }
    char filter_words[text_capacity];
    const char *filter_argv[32];
    char filter_path[path_capacity];
    if (find_filter(filter_words, filter_argv, sizeof filter_argv / sizeof filter_argv[0],
                    filter_path) != 0)
        return status_own_failure;

    // What the display shows.
    snprintf(g->text, sizeof g->text, "Running %.1000s", g->producer[0]);
    escape_line(g->text, g->zenity_line_text);
    char markup[text_capacity * 5];
    escape_markup(g->text, markup);
    snprintf(g->zenity_text, sizeof g->zenity_text, "--text=%s", markup);
    snprintf(g->title_option, sizeof g->title_option, "--title=%s", g->title);
    const char *whiptail_argv[] = {"whiptail", "--title", g->title, "--gauge", "--",
                                   g->text,    "7",       "60",     "0",       nullptr};
    const char *dialog_argv[] = {"dialog", "--no-nl-expand", "--title", g->title, "--gauge",
                                 "--",     g->text,          "7",       "60",     "0",
                                 nullptr};
    const char *zenity_argv[] = {"zenity",        "--progress",   "--auto-close",
                                 g->title_option, g->zenity_text, nullptr};
    const char *const *display_argv = g->display == display_whiptail ? whiptail_argv
                                      : g->display == display_dialog ? dialog_argv
                                                                     : zenity_argv;

    g->terminal = -1;
    g->keys = -1;
    g->messages = -1;
    g->display_input = -1;
    g->shown = -1;
    bool on_terminal = g->display == display_whiptail || g->display == display_dialog ||
                       (g->display == display_bar && isatty(1));
    if ((g->display == display_whiptail || g->display == display_dialog) &&
        tcgetattr(1, &g->modes) == 0)
        g->terminal = 1;
    if (g->display == display_whiptail && g->terminal >= 0)
        g->keys = open("/dev/tty", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (g->display == display_bar) {
        g->bar_on_terminal = isatty(1);
        g->bar_tab_progress = g->bar_on_terminal && draws_tab_progress(environ);
    }

    int records[2], filter_in[2], reports[2], display_in[2] = {-1, -1}, messages[2] = {-1, -1};
    int commands[2], events[2];
    make_pipe(records, 0);
    make_pipe(filter_in, 1);
    make_pipe(reports, 0);
    make_pipe(commands, -1);
    make_pipe(events, -1);
    if (g->display != display_bar)
        make_pipe(display_in, 1);
    if (on_terminal && same_terminal(1, 2))
        make_pipe(messages, 0);
    g->records = records[0];
    g->filter_input = filter_in[1];
    g->reports = reports[0];
    g->display_input = display_in[1];
    g->messages = messages[0];
    g->commands = commands[1];
    g->events = events[0];

    const int gauge_descriptors[] = {
        g->records,  g->filter_input, g->reports, g->display_input, g->messages,
        g->commands, g->events,       g->signals, g->keys,          -1};
    // The keeper closes those that are open.
    int keeper_closes[sizeof gauge_descriptors / sizeof gauge_descriptors[0]];
    size_t closes = 0;
    for (int fd : gauge_descriptors)
        if (fd >= 0)
            keeper_closes[closes++] = fd;
    keeper_closes[closes] = -1;
    ignored[ignored_count] = 0;

    keeper_spec spec{};
    spec.roles[role_filter] = {filter_argv, filter_path, filter_in[0], reports[1], 2};
    if (g->display != display_bar)
        spec.roles[role_display] = {display_argv, display_path, display_in[0], 1, 2};
    spec.roles[role_producer] = {g->producer, producer_path, 0, records[1],
                                 messages[1] >= 0 ? messages[1] : 2};
    spec.commands = commands[0];
    spec.events = events[1];
    spec.gauge_descriptors = keeper_closes;
    spec.terminal = g->terminal;
    spec.terminal_modes = &g->modes;
    spec.ignored_signals = ignored;

    g->keeper = fork();
    if (g->keeper < 0) {
        say("cannot start the job: %s", strerror(errno));
        return status_own_failure;
    }
    if (g->keeper == 0)
        run_keeper(&spec);
    const int keepers_ends[] = {filter_in[0], reports[1],  display_in[0], records[1],
                                messages[1],  commands[0], events[1]};
    for (int fd : keepers_ends)
        if (fd >= 0)
            close(fd);
    g->phase = phase_running;
    run(g);
}
