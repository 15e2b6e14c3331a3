// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The keeper: the one process the gauge starts. It starts the job's
// programs in the gauge's process group, where the terminal's keys reach
// them, then takes a group of its own, which neither those keys nor a
// signal to the job's group reach. A child subreaper, it reaps the programs
// and whatever they leave, tells the gauge of each program's end, signals
// one when told to, and ends everything below it when the gauge says so or
// is gone. It takes SIGCHLD from a signalfd and ignores the signals that
// end the job, which are the gauge's (no call is interrupted: see job.h).

#include "job.h"
#include "process_tree.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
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
    if (count == static_cast<ssize_t>(sizeof *message))
        return 0;
    // A message is written whole, in one write: anything else is the end.
    if (count >= 0)
        errno = 0;
    return -1;
}

// The program's standard streams are made with dup2 and handed to it by
// exec, which g++'s analyser, not knowing that exec keeps them, takes for
// leaked descriptors.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wanalyzer-fd-leak"
#endif
// What a role's process says on its close-on-exec pipe when its program
// cannot be run: the stage that failed and errno. A program that runs closes
// the pipe unwritten.
enum start_stage : uint8_t { stage_exec, stage_setup };

// Why a role's program does not run: the stage that failed and errno, or
// no error.
struct start_failure {
    int32_t stage;
    int32_t error;
};

[[noreturn]] static void fail_start(int exec_status, start_stage stage)
{
    const int32_t words[2] = {stage, errno};
    (void)!write(exec_status, words, sizeof words);
    _exit(127);
}

[[noreturn]] static void exec_role(const keeper_spec *spec, const role_spec *role, int exec_status)
{
    pid_t keeper = getppid();
    // Should the keeper go, by SIGKILL, what it started comes to the gauge,
    // which ends it; where the gauge cannot be a subreaper, it goes with
    // the keeper. Not both: a producer that traps SIGTERM would take it
    // twice.
    if (!spec->gauge_reaps && prctl(PR_SET_PDEATHSIG, SIGTERM, 0UL, 0UL, 0UL) < 0)
        fail_start(exec_status, stage_setup);
    // Gone already: the program is not run.
    if (getppid() != keeper) {
        errno = ESRCH;
        fail_start(exec_status, stage_setup);
    }
    const int streams[] = {role->input, role->output, role->error};
    for (int fd = 0; fd < 3; fd++)
        if (streams[fd] != fd && dup2(streams[fd], fd) < 0)
            fail_start(exec_status, stage_setup);
    for (int sig : job_own_signals)
        if (signal(sig, SIG_DFL) == SIG_ERR)
            fail_start(exec_status, stage_setup);
    for (int sig : job_ending_signals)
        if (signal(sig, SIG_DFL) == SIG_ERR)
            fail_start(exec_status, stage_setup);
    if (signal(SIGCHLD, SIG_DFL) == SIG_ERR)
        fail_start(exec_status, stage_setup);
    for (const int *sig = spec->ignored_signals; *sig != 0; sig++)
        if (signal(*sig, SIG_IGN) == SIG_ERR)
            fail_start(exec_status, stage_setup);
    sigset_t all;
    sigfillset(&all);
    if (sigprocmask(SIG_UNBLOCK, &all, nullptr) < 0)
        fail_start(exec_status, stage_setup);
    // This process has one thread, and nothing else holds the environment.
    if (role->utf8_locale_variable != nullptr &&
        setenv(role->utf8_locale_variable, "C.UTF-8", 1) < 0)
        fail_start(exec_status, stage_setup);
    execv(role->path, const_cast<char *const *>(role->argv));
    fail_start(exec_status, stage_exec);
}
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 13
#pragma GCC diagnostic pop
#endif

// Starts a role's program: its pid, or -1; where it could not be run,
// *failed says why. The child writes why on a close-on-exec pipe: where
// exec succeeds, the pipe closes unwritten, and the read returns 0.
static pid_t fork_program(const keeper_spec *spec, const role_spec *role, start_failure *failed)
{
    *failed = {stage_setup, 0};
    int exec_status[2];
    if (pipe2(exec_status, O_CLOEXEC) < 0) {
        failed->error = errno;
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0)
        exec_role(spec, role, exec_status[1]);
    if (pid < 0)
        failed->error = errno;
    // The keeper would wait for ever for the end of a pipe whose writing end
    // it still held.
    if (close(exec_status[1]) < 0 && errno != EINTR && pid > 0) {
        failed->error = errno;
    } else if (pid > 0) {
        int32_t words[2];
        ssize_t count;
        do
            count = read(exec_status[0], words, sizeof words);
        while (count < 0 && errno == EINTR);
        if (count == static_cast<ssize_t>(sizeof words)) {
            *failed = {words[0], words[1] != 0 ? words[1] : EIO};
        } else if (count != 0) {
            // Whether the program runs is not known: the job cannot go on.
            failed->error = count < 0 ? errno : EIO;
        }
    }
    // A reading end left open holds nothing up.
    (void)close(exec_status[0]);
    return pid;
}

struct keeper_state {
    const keeper_spec *spec;
    // Each role's process, whether it runs still (it is not yet reaped, so
    // that its pid is its own), and whether it is not yet reaped, as one
    // whose program could not be run, or may not have been, is not.
    pid_t pids[role_count];
    bool running[role_count];
    bool unreaped[role_count];
    // Told to end the job, or the gauge is gone, or a call failed: the
    // keeper's loop ends, and the ending begins.
    bool ending;
    // Told to end it with SIGKILL at once, not after the grace.
    bool kill_now;
    // The gauge's end of the commands is closed: no message goes out.
    bool gauge_gone;
    // The processes sent SIGTERM, each once.
    ended_set ended;
};

static void tell_gauge(keeper_state *state, job_message message)
{
    if (!state->gauge_gone)
        (void)send_message(state->spec->events, message);
}

// Tells the gauge of a call that failed, and ends the job.
static void fail(keeper_state *state, keeper_failure failure, int error)
{
    tell_gauge(state, {message_failed, failure, error});
    state->ending = true;
}

static void reaped(void *context, reaped_child child)
{
    auto *state = static_cast<keeper_state *>(context);
    for (int role = 0; role < role_count; role++) {
        if (!state->unreaped[role] || state->pids[role] != child.pid)
            continue;
        // A role that runs is not yet reaped.
        state->unreaped[role] = false;
        if (state->running[role]) {
            state->running[role] = false;
            tell_gauge(state, {message_exited, static_cast<job_role>(role), child.status});
        }
    }
}

// Reaps whatever has ended while the job runs.
static void reap(keeper_state *state)
{
    bool any = false;
    int error = reap_children(reaped, state, &any);
    if (error != 0 && error != ECHILD)
        fail(state, failure_wait, error);
}

// Starts the filter, the display and the producer, in that order, each only
// once the one before it runs; stops at one that cannot be run.
static void start_job_programs(keeper_state *state)
{
    const keeper_spec *spec = state->spec;
    for (int role = 0; role < role_count; role++) {
        const role_spec *program = &spec->roles[role];
        if (program->path == nullptr)
            continue;
        start_failure failed{};
        pid_t pid = fork_program(spec, program, &failed);
        if (pid > 0) {
            state->pids[role] = pid;
            state->running[role] = failed.error == 0;
            state->unreaped[role] = true;
        }
        if (failed.error != 0) {
            tell_gauge(state,
                       {failed.stage == stage_exec ? message_exec_failed : message_start_failed,
                        static_cast<job_role>(role), failed.error});
            state->ending = true;
            break;
        }
    }
    // The job's ends of its pipes are the job's alone: one left open here
    // would keep the program at its other end waiting for its end.
    for (const role_spec &program : spec->roles) {
        const int streams[] = {program.input, program.output, program.error};
        for (int fd : streams)
            if (fd > 2 && close(fd) < 0 && errno != EINTR)
                fail(state, failure_close, errno);
    }
}

// Takes the gauge's command, or its end: 1 where it asks for SIGKILL at
// once, -1 where the gauge is gone, or 0.
static int take_command(keeper_state *state)
{
    job_message message;
    if (receive_message(state->spec->commands, &message) < 0) {
        state->gauge_gone = true;
        state->ending = true;
        return -1;
    }
    if (message.kind == message_end) {
        state->ending = true;
    } else if (message.kind == message_kill) {
        state->ending = true;
        state->kill_now = true;
        return 1;
    } else if (message.kind == message_signal && message.role >= 0 && message.role < role_count &&
               state->running[message.role]) {
        // A role's process is not reaped while it runs: its pid is its own.
        (void)kill(state->pids[message.role], message.value);
    }
    return 0;
}

static int read_command(void *context)
{
    return take_command(static_cast<keeper_state *>(context));
}

// Makes the keeper what it must be before anything starts: a subreaper,
// taking SIGCHLD from a descriptor. Returns
// that descriptor, or -1 with the gauge told what failed.
static int prepare(keeper_state *state)
{
    // A signal to the whole job, as the terminal's interrupt is, is the
    // gauge's to act on: the keeper ends what is left when told to, or when
    // the gauge is gone.
    for (int sig : job_ending_signals)
        (void)signal(sig, SIG_IGN);
    // prctl takes five arguments, whatever the option: those it does not
    // read are given too, so that none is left unset. An emulator that
    // cannot pass the request on refuses it as unknown.
    if (prctl(PR_SET_CHILD_SUBREAPER, 1UL, 0UL, 0UL, 0UL) < 0 && errno != EINVAL)
        fail(state, failure_subreaper, errno);
    sigset_t reaped_signals;
    sigemptyset(&reaped_signals);
    sigaddset(&reaped_signals, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &reaped_signals, nullptr) < 0) {
        fail(state, failure_signals, errno);
        return -1;
    }
    int children = signalfd(-1, &reaped_signals, SFD_CLOEXEC | SFD_NONBLOCK);
    if (children < 0)
        fail(state, failure_signals, errno);
    return children;
}

void run_keeper(const keeper_spec *spec)
{
    keeper_state state{};
    state.spec = spec;
    // The gauge's own ends of the pipes are the gauge's: one left open here
    // would keep a program, or the keeper itself, waiting for its end.
    for (const int *fd = spec->gauge_descriptors; *fd >= 0; fd++)
        if (close(*fd) < 0 && errno != EINTR)
            fail(&state, failure_close, errno);
    int children = prepare(&state);
    if (!state.ending)
        start_job_programs(&state);
    // The job's programs are started in the gauge's process group, which
    // the terminal's keys and a signal to the job's group reach; the keeper
    // then takes one of its own, which they do not.
    if (setpgid(0, 0) < 0)
        fail(&state, failure_group, errno);
    while (!state.ending) {
        pollfd watched[] = {{children, POLLIN, 0}, {spec->commands, POLLIN, 0}};
        if (poll(watched, 2, -1) < 0) {
            if (errno != EINTR && errno != EAGAIN)
                fail(&state, failure_wait, errno);
            continue;
        }
        signalfd_siginfo info;
        while (read(children, &info, sizeof info) > 0) {
        }
        reap(&state);
        if ((watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0)
            (void)take_command(&state);
    }
    ending_watch watch{children, state.gauge_gone ? -1 : spec->commands,  read_command, reaped,
                       &state,   {state.pids, state.unreaped, role_count}};
    size_t running = 0;
    int error =
        end_everything_below(watch, &state.ended, grace_milliseconds, state.kill_now, &running);
    if (error == ending_gave_up)
        tell_gauge(&state, {message_failed, failure_left, static_cast<int32_t>(running)});
    else if (error != 0)
        tell_gauge(&state, {message_failed, failure_ending, error});
    // The gauge died without ending the job: the terminal is left as it was
    // found, not as a killed display left it.
    if (state.gauge_gone && spec->terminal >= 0)
        (void)tcsetattr(spec->terminal, TCSANOW, spec->terminal_modes);
    // And the terminal's own progress, which the gauge set, is taken off, as
    // the gauge would have on a good end. A write that fails has no one to
    // tell.
    static constexpr char no_progress[] = "\033]9;4;0\033\\";
    if (state.gauge_gone && spec->tab_progress)
        (void)!write(1, no_progress, sizeof no_progress - 1);
    _exit(error == 0 ? 0 : 1);
}
