// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge's set-up: what runs once, before the loop, and may end the
// gauge with a status of its own: the options, the filter, the display and
// the producer found, the signals taken, the terminal's modes kept, and the
// job's pipes and its keeper made.

#include "state.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The filter's command: PERCENT_FILTER split at blanks, or percent-filter
// beside this program, or on PATH.
int find_filter(job_programs *start)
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

// Whether both descriptors are one terminal.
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

// Whether the signal was ignored when the gauge started; if so, it is
// noted, to stay ignored in the job.
bool ignored_at_start(int sig, job_programs *start, size_t *ignored)
{
    struct sigaction action;
    if (sigaction(sig, nullptr, &action) < 0 || action.sa_handler != SIG_IGN)
        return false;
    start->ignored[(*ignored)++] = sig;
    return true;
}

// The job's ends of its pipes, which the keeper gives its programs; -1
// for a pipe the job has not.
struct job_ends {
    int filter_input = -1;
    int reports = -1;
    int display_input = -1;
    int records = -1;
    int errors = -1;
    int commands = -1;
    int events = -1;
};

// The ends are kept in the gauge's state and in `ends`, which the caller
// hands to the keeper; g++'s analyser does not follow them there and takes
// them for leaked.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wanalyzer-fd-leak"
#endif
// Makes the job's pipes: the gauge's ends in the gauge, the job's in `ends`.
// The producer's standard error has a pipe only where the display is drawn
// on the terminal that it would write on.
void make_pipes(gauge *g, job_ends *ends)
{
    int records[2];
    int filter_input[2];
    int reports[2];
    int commands[2];
    int events[2];
    make_pipe(records, 0);
    make_pipe(filter_input, 1);
    make_pipe(reports, 0);
    make_pipe(commands, -1);
    make_pipe(events, -1);
    g->pipes.watched[slot_records].fd = records[0];
    ends->records = records[1];
    // A larger pipe is room, not memory: its pages are taken as it fills.
    // Where the system refuses it, the pipe keeps its size.
    int size = fcntl(records[0], F_SETPIPE_SZ, records_pipe_size);
    if (size < 0)
        size = fcntl(records[0], F_GETPIPE_SZ);
    if (size > 0)
        g->pace.pipe_size = static_cast<size_t>(size);
    ends->filter_input = filter_input[0];
    g->pipes.filter_input = filter_input[1];
    g->pipes.watched[slot_reports].fd = reports[0];
    ends->reports = reports[1];
    ends->commands = commands[0];
    g->pipes.commands = commands[1];
    g->pipes.watched[slot_events].fd = events[0];
    ends->events = events[1];
    if (g->display != display_bar) {
        int display_input[2];
        make_pipe(display_input, 1);
        ends->display_input = display_input[0];
        g->pipes.display_input = display_input[1];
    }
    bool drawn_on_terminal = g->terminal.fd >= 0 || g->bar.on_terminal;
    if (drawn_on_terminal && same_terminal(1, 2)) {
        int errors[2];
        make_pipe(errors, 0);
        g->pipes.watched[slot_errors].fd = errors[0];
        ends->errors = errors[1];
    }
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic pop
#endif

// The gauge's own descriptors that are open, which the keeper closes,
// ended by -1.
void list_gauge_ends(const gauge *g, int (&open)[slot_count + 4])
{
    size_t count = 0;
    for (const pollfd &slot : g->pipes.watched)
        if (slot.fd >= 0)
            open[count++] = slot.fd;
    const int others[] = {g->pipes.filter_input, g->pipes.display_input, g->pipes.commands};
    for (int fd : others)
        if (fd >= 0)
            open[count++] = fd;
    open[count] = -1;
}

} // namespace

[[noreturn]] void usage_error(const char *message, const char *detail)
{
    say(message, detail);
    write_all(2, usage_text, sizeof usage_text - 1);
    _exit(status_own_failure);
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

// The signals that end the job are taken from a descriptor, set up before
// anything starts, so that one at any moment is acted on; one that was
// ignored at the start stays ignored, in the job too.
void take_signals(gauge *g, job_programs *start)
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
    if (sigprocmask(SIG_BLOCK, &ending, nullptr) == 0)
        g->pipes.watched[slot_signals].fd = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g->pipes.watched[slot_signals].fd < 0) {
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
int find_programs(gauge *g, job_programs *start)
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
        if (found == ENOENT)
            return status_not_found;
        return found == EACCES ? status_cannot_run : status_own_failure;
    }
    return find_filter(start) == 0 ? 0 : status_own_failure;
}

// What the display shows, and its command.
void compose_display(gauge *g)
{
    char text[display_text_capacity];
    (void)snprintf(text, sizeof text, "Running %.1000s", g->producer[0]);
    compose_words(g->display, g->title, text, &g->words);
}

// The terminal that the display draws on: its modes, to be set back, and
// for whiptail, which turns the keys that signal the job off, those keys.
void keep_terminal(gauge *g)
{
    if (display_of(g->display)->on_terminal && tcgetattr(1, &g->terminal.modes) == 0)
        g->terminal.fd = 1;
    g->terminal.keys_awaited = display_of(g->display)->switches_keys_off && g->terminal.fd >= 0;
    g->terminal.keys_awaited_since = now_milliseconds();
    if (g->display == display_bar) {
        g->bar.on_terminal = isatty(1);
        g->bar.tab_progress = g->bar.on_terminal && draws_tab_progress(environ);
    }
}

// Makes the job's pipes and starts the keeper, which starts the rest.
void start_job(gauge *g, job_programs *start)
{
    job_ends ends;
    make_pipes(g, &ends);
    int keeper_closes[slot_count + 4];
    list_gauge_ends(g, keeper_closes);

    keeper_spec spec{};
    spec.roles[role_filter] = {start->filter_argv, start->filter_path, ends.filter_input,
                               ends.reports, 2};
    if (g->display != display_bar)
        spec.roles[role_display] = {g->words.argv, start->display_path, ends.display_input, 1, 2};
    spec.roles[role_producer] = {g->producer, start->producer_path, 0, ends.records,
                                 ends.errors >= 0 ? ends.errors : 2};
    spec.commands = ends.commands;
    spec.events = ends.events;
    spec.gauge_descriptors = keeper_closes;
    spec.terminal = g->terminal.fd;
    spec.terminal_modes = &g->terminal.modes;
    spec.ignored_signals = start->ignored;
    spec.gauge_reaps = start->gauge_reaps;

    g->pipes.keeper = fork();
    if (g->pipes.keeper < 0) {
        say("cannot start the job: ", strerror(errno));
        _exit(status_own_failure);
    }
    if (g->pipes.keeper == 0)
        run_keeper(&spec);
    int *const keepers[] = {&ends.filter_input, &ends.reports,  &ends.display_input, &ends.records,
                            &ends.errors,       &ends.commands, &ends.events};
    for (int *fd : keepers)
        close_fd(g, fd);
}
