// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "job.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

// Signals every process below `root`, each before those below it. A
// process that leaves the keeper's tree meanwhile cannot go far: its
// orphans come to the keeper, the subreaper, and the next round finds them.
static void signal_below(pid_t root, int signal, ended_set *ended)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", static_cast<int>(root));
    DIR *tasks = opendir(path);
    if (tasks == nullptr)
        return;
    while (const dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char children_path[320];
        snprintf(children_path, sizeof children_path, "/proc/%d/task/%s/children",
                 static_cast<int>(root), task->d_name);
        FILE *children = fopen(children_path, "re");
        if (children == nullptr)
            continue;
        int child;
        while (fscanf(children, "%d", &child) == 1) {
            if (signal != SIGTERM || !already_ended(ended, child)) {
                kill(child, signal);
                kill(child, SIGCONT);
            }
            signal_below(child, signal, ended);
        }
        fclose(children);
    }
    closedir(tasks);
}

[[noreturn]] static void start_role(const keeper_spec *spec, const role_spec *role, int report,
                                    sigset_t *blocked)
{
    pid_t keeper = getppid();
    // Should the keeper go, by SIGKILL, what it started goes with it.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (getppid() != keeper)
        _exit(127);
    const int streams[] = {role->input, role->output, role->error};
    for (int fd = 0; fd < 3; fd++)
        if (streams[fd] != fd && dup2(streams[fd], fd) < 0)
            _exit(127);
    const int defaults[] = {SIGPIPE, SIGTTIN, SIGTTOU, SIGINT, SIGTERM, SIGHUP, SIGCHLD};
    for (int sig : defaults)
        signal(sig, SIG_DFL);
    for (const int *sig = spec->ignored_signals; *sig != 0; sig++)
        signal(*sig, SIG_IGN);
    sigprocmask(SIG_UNBLOCK, blocked, nullptr);
    execv(role->path, const_cast<char *const *>(role->argv));
    int error = errno;
    ssize_t written = write(report, &error, sizeof error);
    (void)written;
    _exit(127);
}

// Starts a role's program; its pid, or -1 with *error set when it could
// not be run.
static pid_t start(const keeper_spec *spec, const role_spec *role, sigset_t *blocked, int *error)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) < 0) {
        *error = errno;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
        start_role(spec, role, report[1], blocked);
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
    timespec kill_at;
    ended_set ended;
};

static void reap(const keeper_spec *spec, keeper_state *state, bool *none_left)
{
    for (;;) {
        int status;
        pid_t pid = waitpid(-1, &status, WNOHANG);
        if (pid < 0 && errno == ECHILD)
            *none_left = true;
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
            signal_below(getpid(), state->killing ? SIGKILL : SIGTERM, &state->ended);
    }
}

static void begin_ending(keeper_state *state)
{
    if (state->ending)
        return;
    state->ending = true;
    clock_gettime(CLOCK_MONOTONIC, &state->kill_at);
    state->kill_at.tv_sec += grace_milliseconds / 1000;
    signal_below(getpid(), SIGTERM, &state->ended);
}

static int milliseconds_until(const timespec &when)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left = (when.tv_sec - now.tv_sec) * 1000LL + (when.tv_nsec - now.tv_nsec) / 1000000;
    return left < 0 ? 0 : static_cast<int>(left + 1);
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
        signal(sig, SIG_IGN);
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    sigset_t unblock_in_child;
    sigprocmask(SIG_BLOCK, &blocked, &unblock_in_child);
    // The child unblocks what the gauge blocked as well.
    sigfillset(&unblock_in_child);
    int children = signalfd(-1, &blocked, SFD_CLOEXEC | SFD_NONBLOCK);

    keeper_state state{};
    for (int role = 0; role < role_count; role++) {
        const role_spec *spec_of = &spec->roles[role];
        if (spec_of->path == nullptr)
            continue;
        int error = 0;
        pid_t pid = start(spec, spec_of, &unblock_in_child, &error);
        if (pid > 0) {
            state.pids[role] = pid;
            state.running[role] = error == 0;
        }
        if (error != 0) {
            send_message(spec->events, {message_exec_failed, static_cast<job_role>(role), error});
            break;
        }
    }
    for (int role = 0; role < role_count; role++) {
        const role_spec *spec_of = &spec->roles[role];
        const int streams[] = {spec_of->input, spec_of->output, spec_of->error};
        for (int fd : streams)
            if (fd > 2)
                close(fd);
    }

    bool none_left = false;
    for (;;) {
        pollfd watched[] = {{children, POLLIN, 0}, {spec->commands, POLLIN, 0}};
        nfds_t count = state.gauge_gone ? 1 : 2;
        int timeout = state.ending && !state.killing ? milliseconds_until(state.kill_at) : -1;
        if (poll(watched, count, timeout) < 0 && errno != EINTR)
            break;
        signalfd_siginfo info;
        while (read(children, &info, sizeof info) > 0) {
        }
        reap(spec, &state, &none_left);
        if (state.ending && none_left)
            break;
        if (!state.gauge_gone && (watched[1].revents & (POLLIN | POLLHUP)) != 0) {
            job_message message;
            if (receive_message(spec->commands, &message) < 0) {
                state.gauge_gone = true;
                begin_ending(&state);
            } else if (message.kind == message_end) {
                begin_ending(&state);
            } else if (message.kind == message_signal && message.role >= 0 &&
                       message.role < role_count && state.running[message.role]) {
                kill(state.pids[message.role], message.value);
            }
        }
        if (state.ending && !state.killing && milliseconds_until(state.kill_at) == 0) {
            state.killing = true;
            signal_below(getpid(), SIGKILL, &state.ended);
        }
        if (state.ending) {
            reap(spec, &state, &none_left);
            if (none_left)
                break;
        }
    }
    // The gauge died without ending the job: the terminal is left as it was
    // found, not as a killed display left it.
    if (state.gauge_gone && spec->terminal >= 0)
        tcsetattr(spec->terminal, TCSANOW, spec->terminal_modes);
    _exit(0);
}
