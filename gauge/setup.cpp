// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge's set-up: what runs once, before the loop, and may end the
// gauge with a status of its own: the standard streams and the memory
// checked, the options, the filter, the display and the producer found,
// the signals taken, the terminal's modes kept, and the job's pipes and its
// keeper made.

#include "setup.h"

#include "notice.h"
#include "say.h"
#include "state.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

bool same_terminal(int a, int b)
{
    struct stat first;
    struct stat second;
    return isatty(a) && isatty(b) && fstat(a, &first) == 0 && fstat(b, &second) == 0 &&
           first.st_rdev == second.st_rdev;
}

[[noreturn]] void usage_error(const char *message, const char *detail = "")
{
    say(message, detail);
    write_all(2, usage_text, sizeof usage_text - 1);
    _exit(status_own_failure);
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

// The job's pipes, each by the slot of the gauge's end: which end that is,
// and whether the gauge's end is non-blocking. The job's end goes to the
// keeper, which gives it to a program or keeps it.
struct job_pipe {
    gauge_slot slot;
    uint8_t gauge_end;
    bool non_blocking;
};
constexpr job_pipe job_pipes[] = {
    {slot_records, 0, true},   {slot_filter_input, 1, true}, {slot_reports, 0, true},
    {slot_commands, 1, false}, {slot_events, 0, false},      {slot_display_input, 1, true},
    {slot_errors, 0, true},
};

// Whether the job has the pipe: the display's input only where the display
// is a program, and the producer's standard error only where the display
// is drawn on the terminal that it would write on.
bool has_pipe(const gauge *g, gauge_slot slot)
{
    if (slot == slot_display_input)
        return display_of(g->display)->runs_program;
    if (slot == slot_errors)
        return g->kept.keeping || g->view.notify;
    return true;
}

// The ends are kept in the gauge's state and in `job_ends`, which the
// caller hands to the keeper; g++'s analyser does not follow them there and
// takes them for leaked.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wanalyzer-fd-leak"
#endif
// Makes the job's pipes, closed across exec: the gauge's ends in its slots,
// the job's in `job_ends`, by the same slots, -1 for a pipe it has not.
void make_pipes(gauge *g, int (&job_ends)[slot_count])
{
    for (int &fd : job_ends)
        fd = -1;
    for (const job_pipe &made : job_pipes) {
        if (!has_pipe(g, made.slot))
            continue;
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) < 0) {
            say("cannot make a pipe: ", strerror(errno));
            _exit(status_own_failure);
        }
        if (made.non_blocking)
            (void)fcntl(ends[made.gauge_end], F_SETFL, O_NONBLOCK);
        g->pipes.slots.at[made.slot].fd = ends[made.gauge_end];
        job_ends[made.slot] = ends[1 - made.gauge_end];
    }
    // The records pipe is grown as the producer's pace needs, from its size
    // at the start.
    int size = fcntl(g->pipes.slots.at[slot_records].fd, F_GETPIPE_SZ);
    if (size > 0)
        g->pace.pipe_size = static_cast<size_t>(size);
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic pop
#endif

// The gauge's own descriptors that are open, which the keeper closes,
// ended by -1.
void list_gauge_ends(const gauge *g, int (&open)[slot_count + 1])
{
    size_t count = 0;
    for (const pollfd &slot : g->pipes.slots.at)
        if (slot.fd >= 0)
            open[count++] = slot.fd;
    open[count] = -1;
}

// Reads the options into the gauge; the index of the producer's name.
int options_end(gauge *g, int argc, char **argv)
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
        } else if (strcmp(option, "--no-notify") == 0) {
            g->view.notify = false;
        } else {
            usage_error("no such option: ", option);
        }
    }
    return at;
}

} // namespace

void open_standard_streams()
{
    for (int fd = 0; fd < 3; fd++) {
        if (fcntl(fd, F_GETFD) >= 0)
            continue;
        if (errno != EBADF) {
            say("cannot look at the standard streams: ", strerror(errno));
            _exit(status_own_failure);
        }
        int opened = open("/dev/null", O_RDWR);
        if (opened != fd) {
            say("cannot open /dev/null for a closed standard stream: ",
                strerror(opened < 0 ? errno : EBADF));
            _exit(status_own_failure);
        }
    }
}

// Under a limit on memory (ulimit -v), a stack that cannot grow would end
// the gauge by SIGSEGV midway and leave the job running: a limit that
// leaves less room than the gauge may use is refused before anything
// starts.
void check_memory()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) < 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char text[128] = {};
    ssize_t count = read(fd, text, sizeof text - 1);
    (void)close(fd);
    char *end = text;
    unsigned long long pages = count > 0 ? strtoull(text, &end, 10) : 0;
    if (end == text)
        return;
    auto size = pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));
    if (size + memory_headroom <= limit.rlim_cur)
        return;
    char digits[24];
    say("the limit on memory (ulimit -v) leaves too little to run in: ",
        number_text((size + memory_headroom) / 1024, digits), " KiB are needed");
    _exit(status_own_failure);
}

void parse_options(gauge *g, int argc, char **argv)
{
    int at = options_end(g, argc, argv);
    if (at >= argc)
        usage_error("no producer to run");
    if (strlen(g->title) >= display_text_capacity)
        usage_error("the title is too long");
    g->producer = argv + at;
}

void take_subreaper(job_programs *start)
{
    // An emulator that cannot pass the request on refuses it as unknown.
    start->gauge_reaps = prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) == 0;
    if (!start->gauge_reaps && errno != EINVAL) {
        say("cannot become the job's subreaper: ", strerror(errno));
        _exit(status_own_failure);
    }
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
    for (int sig : job_own_signals)
        if (ignored_at_start(sig, start, &ignored) && sig == SIGPIPE)
            g->bar.pipe_signal_ignored = true;
    start->ignored[ignored] = 0;
    if (sigprocmask(SIG_BLOCK, &ending, nullptr) == 0)
        g->pipes.slots.at[slot_signals].fd = signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK);
    if (g->pipes.slots.at[slot_signals].fd < 0) {
        say("cannot wait for signals: ", strerror(errno));
        _exit(status_own_failure);
    }
    // A job run in the background writes on the terminal and sets its modes
    // without being stopped for it; a write to a closed pipe is an error.
    for (int sig : job_own_signals)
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
    if (display_of(g->display)->reads_utf8)
        start->display_locale = utf8_locale_variable(environ);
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
    if (display_of(g->display)->needs == needs_terminal && tcgetattr(1, &g->terminal.modes) == 0)
        g->terminal.fd = 1;
    if (g->terminal.fd >= 0)
        g->terminal.screen_back_length =
            screen_back(g->terminal.screen_back, sizeof g->terminal.screen_back);
    g->terminal.keys_awaited = display_of(g->display)->switches_keys_off && g->terminal.fd >= 0;
    g->terminal.keys_awaited_since = now_microseconds();
    if (!display_of(g->display)->runs_program)
        g->bar.on_terminal = isatty(1);
    bool drawn_on_terminal = g->terminal.fd >= 0 || g->bar.on_terminal;
    g->view.tab_progress = drawn_on_terminal && draws_tab_progress(environ);
    g->kept.keeping = drawn_on_terminal && same_terminal(1, 2);
    g->view.notify =
        g->view.notify && session_bus_address(g->view.bus_address, sizeof g->view.bus_address);
}

// Makes the job's pipes and starts the keeper, which starts the rest.
void start_job(gauge *g, job_programs *start)
{
    int ends[slot_count];
    make_pipes(g, ends);
    int keeper_closes[slot_count + 1];
    list_gauge_ends(g, keeper_closes);

    keeper_spec spec{};
    spec.roles[role_filter] = {start->filter_argv, start->filter_path, ends[slot_filter_input],
                               ends[slot_reports], 2};
    if (display_of(g->display)->runs_program)
        spec.roles[role_display] = {
            g->words.argv,        start->display_path, ends[slot_display_input], 1, 2,
            start->display_locale};
    spec.roles[role_producer] = {g->producer, start->producer_path, 0, ends[slot_records],
                                 ends[slot_errors] >= 0 ? ends[slot_errors] : 2};
    spec.commands = ends[slot_commands];
    spec.events = ends[slot_events];
    spec.gauge_descriptors = keeper_closes;
    spec.terminal = g->terminal.fd;
    spec.terminal_modes = &g->terminal.modes;
    spec.tab_progress = g->view.tab_progress;
    spec.ignored_signals = start->ignored;
    spec.gauge_reaps = start->gauge_reaps;

    g->pipes.keeper = fork();
    if (g->pipes.keeper < 0) {
        say("cannot start the job: ", strerror(errno));
        _exit(status_own_failure);
    }
    if (g->pipes.keeper == 0)
        run_keeper(&spec);
    for (int &fd : ends)
        close_fd(g, &fd);
}
