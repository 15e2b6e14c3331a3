// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "job.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

int send_message(int fd, job_message message)
{
    ssize_t written;
    do
        written = write(fd, &message, sizeof message);
    while (written < 0 && errno == EINTR);
    return written == static_cast<ssize_t>(sizeof message) ? 0 : -1;
}

int receive_message(int fd, job_message *message)
{
    ssize_t count;
    do
        count = read(fd, message, sizeof *message);
    while (count < 0 && errno == EINTR);
    return count == static_cast<ssize_t>(sizeof *message) ? 0 : -1;
}

// The processes of the job that the keeper has sent SIGTERM, so that it
// sends none twice: a producer that traps it would take it twice.
struct ended_set {
    pid_t pids[1024];
    size_t count;
};

static bool already_ended(ended_set *ended, pid_t pid)
{
    for (size_t i = 0; i < ended->count; i++)
        if (ended->pids[i] == pid)
            return true;
    if (ended->count < sizeof ended->pids / sizeof ended->pids[0])
        ended->pids[ended->count++] = pid;
    return false;
}

// A round of signals to the processes below the keeper.
struct signal_round {
    int signal;
    ended_set *ended;
};

// Reads the numbers of a /proc children file into `found` after its
// `count` entries, up to `capacity`; the new count.
static size_t read_children(const char *path, pid_t *found, size_t count, size_t capacity)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return count;
    char text[4096];
    ssize_t length = read(fd, text, sizeof text - 1);
    close(fd);
    if (length <= 0)
        return count;
    pid_t number = 0;
    bool digits = false;
    for (ssize_t i = 0; i < length; i++) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            number = number * 10 + (c - '0');
            digits = true;
            continue;
        }
        if (digits && count < capacity)
            found[count++] = number;
        number = 0;
        digits = false;
    }
    if (digits && count < capacity)
        found[count++] = number;
    return count;
}

// Signals every process below the keeper, each before those below it,
// walking the tree with a list of its own. A process that leaves the tree
// meanwhile cannot go far: its orphans come to the keeper, the subreaper,
// and the next round finds them.
static void signal_below_keeper(signal_round round)
{
    pid_t below[4096];
    size_t count = 0;
    below[count++] = getpid();
    for (size_t next = 0; next < count; next++) {
        pid_t process = below[next];
        if (next > 0 && (round.signal != SIGTERM || !already_ended(round.ended, process))) {
            (void)kill(process, round.signal);
            (void)kill(process, SIGCONT);
        }
        char path[64];
        (void)snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(process));
        DIR *tasks = opendir(path);
        if (tasks == nullptr)
            continue;
        while (const dirent *task = readdir(tasks)) {
            if (task->d_name[0] == '.')
                continue;
            char children[320];
            (void)snprintf(children, sizeof children, "/proc/%d/task/%s/children",
                           static_cast<int>(process), task->d_name);
            count = read_children(children, below, count, sizeof below / sizeof below[0]);
        }
        closedir(tasks);
    }
}

// The program's standard streams are made with dup2 and handed to it by
// exec, which g++'s analyser, not knowing that exec keeps them, takes for
// leaked descriptors.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wanalyzer-fd-leak"
#endif
[[noreturn]] static void start_role(const keeper_spec *spec, const role_spec *role, int report)
{
    pid_t keeper = getppid();
    // Should the keeper go, by SIGKILL, what it started goes with it.
    (void)prctl(PR_SET_PDEATHSIG, SIGTERM, 0UL, 0UL, 0UL);
    if (getppid() != keeper)
        _exit(127);
    const int streams[] = {role->input, role->output, role->error};
    for (int fd = 0; fd < 3; fd++)
        if (streams[fd] != fd && dup2(streams[fd], fd) < 0)
            _exit(127);
    const int defaults[] = {SIGPIPE, SIGTTIN, SIGTTOU, SIGINT, SIGTERM, SIGHUP, SIGCHLD};
    for (int sig : defaults)
        (void)signal(sig, SIG_DFL);
    for (const int *sig = spec->ignored_signals; *sig != 0; sig++)
        (void)signal(*sig, SIG_IGN);
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_UNBLOCK, &all, nullptr);
    execv(role->path, const_cast<char *const *>(role->argv));
    int error = errno;
    (void)!write(report, &error, sizeof error);
    _exit(127);
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic pop
#endif

// Starts a role's program; its pid, or -1, with *error set when it could
// not be run.
static pid_t start(const keeper_spec *spec, const role_spec *role, int *error)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        *error = errno;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
        start_role(spec, role, report[1]);
    close(report[1]);
    *error = pid < 0 ? errno : 0;
    if (pid > 0) {
        ssize_t count;
        do
            count = read(report[0], error, sizeof *error);
        while (count < 0 && errno == EINTR);
        if (count != static_cast<ssize_t>(sizeof *error))
            *error = 0;
    }
    close(report[0]);
    return pid;
}

struct keeper_state {
    pid_t pids[role_count];
    bool running[role_count];
    bool ending;
    bool killing;
    bool gauge_gone;
    bool none_left;
    timespec kill_at;
    ended_set ended;
};

static void signal_round_now(keeper_state *state)
{
    signal_below_keeper({state->killing ? SIGKILL : SIGTERM, &state->ended});
}

// Reaps whatever has ended, telling the gauge of its roles.
static void reap(const keeper_spec *spec, keeper_state *state)
{
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == ECHILD)
            state->none_left = true;
        if (pid <= 0)
            return;
        for (int role = 0; role < role_count; role++) {
            if (state->running[role] && state->pids[role] == pid) {
                state->running[role] = false;
                send_message(spec->events, {message_exited, static_cast<job_role>(role), status});
            }
        }
        // The orphans of what ended are the keeper's now.
        if (state->ending)
            signal_round_now(state);
    }
}

static void begin_ending(keeper_state *state)
{
    if (state->ending)
        return;
    state->ending = true;
    (void)clock_gettime(CLOCK_MONOTONIC, &state->kill_at);
    state->kill_at.tv_sec += grace_milliseconds / 1000;
    signal_round_now(state);
}

static int milliseconds_until(const timespec &when)
{
    timespec now;
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    long long left =
        ((when.tv_sec - now.tv_sec) * 1000LL) + ((when.tv_nsec - now.tv_nsec) / 1000000);
    return left < 0 ? 0 : static_cast<int>(left + 1);
}

// Starts the filter, the display and the producer, in that order, each only
// once the one before it runs; stops at one that cannot be run.
static void start_job(const keeper_spec *spec, keeper_state *state)
{
    for (int role = 0; role < role_count; role++) {
        const role_spec *of = &spec->roles[role];
        if (of->path == nullptr)
            continue;
        int error = 0;
        pid_t pid = start(spec, of, &error);
        if (pid > 0) {
            state->pids[role] = pid;
            state->running[role] = error == 0;
        }
        if (error != 0) {
            send_message(spec->events, {message_exec_failed, static_cast<job_role>(role), error});
            break;
        }
    }
    // The job's ends of its pipes are the job's alone.
    for (const role_spec &of : spec->roles) {
        const int streams[] = {of.input, of.output, of.error};
        for (int fd : streams)
            if (fd > 2)
                close(fd);
    }
}

// Takes the gauge's command, or its end.
static void take_command(const keeper_spec *spec, keeper_state *state)
{
    job_message message;
    if (receive_message(spec->commands, &message) < 0) {
        state->gauge_gone = true;
        begin_ending(state);
    } else if (message.kind == message_end) {
        begin_ending(state);
    } else if (message.kind == message_signal && message.role >= 0 && message.role < role_count &&
               state->running[message.role]) {
        (void)kill(state->pids[message.role], message.value);
    }
}

void run_keeper(const keeper_spec *spec)
{
    for (const int *fd = spec->gauge_descriptors; *fd >= 0; fd++)
        close(*fd);
    // A signal to the whole job, as the terminal's interrupt is, is the
    // gauge's to act on: the keeper ends what is left when told to, or when
    // the gauge is gone.
    const int job_signals[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : job_signals)
        (void)signal(sig, SIG_IGN);
    // prctl takes five arguments, whatever the option: those it does not
    // read are given too, so that none is left unset.
    (void)prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL);
    sigset_t reaped;
    sigemptyset(&reaped);
    sigaddset(&reaped, SIGCHLD);
    sigprocmask(SIG_BLOCK, &reaped, nullptr);
    int children = signalfd(-1, &reaped, SFD_CLOEXEC | SFD_NONBLOCK);

    keeper_state state{};
    start_job(spec, &state);
    while (!(state.ending && state.none_left)) {
        pollfd watched[] = {{children, POLLIN, 0}, {spec->commands, POLLIN, 0}};
        int timeout = state.ending && !state.killing ? milliseconds_until(state.kill_at) : -1;
        if (poll(watched, state.gauge_gone ? 1 : 2, timeout) < 0 && errno != EINTR)
            break;
        signalfd_siginfo info;
        while (read(children, &info, sizeof info) > 0) {
        }
        reap(spec, &state);
        if (!state.gauge_gone && (watched[1].revents & (POLLIN | POLLHUP)) != 0)
            take_command(spec, &state);
        if (state.ending && !state.killing && milliseconds_until(state.kill_at) == 0) {
            state.killing = true;
            signal_round_now(&state);
        }
        if (state.ending)
            reap(spec, &state);
    }
    // The gauge died without ending the job: the terminal is left as it was
    // found, not as a killed display left it.
    if (state.gauge_gone && spec->terminal >= 0)
        (void)tcsetattr(spec->terminal, TCSANOW, spec->terminal_modes);
    _exit(0);
}
