// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The job's processes. The gauge starts one process of its own, the keeper,
// which starts the filter, the display and the producer, reaps them and
// whatever they leave behind (it is a child subreaper), signals them when
// the gauge asks, and ends every one of them when the gauge ends or dies.
// The keeper is in a process group of its own, which neither the terminal's
// keys nor a signal to the job's group reach; the gauge is a subreaper too,
// and ends whatever comes to it should the keeper die. The two speak in
// messages of a fixed size over pipes.
//
// Neither process installs a signal handler: the gauge blocks its signals
// and reads them from a signalfd, the keeper blocks SIGCHLD and ignores the
// rest. So no call of either returns EINTR, and where one is tested for, it
// is a guard only.
#pragma once

#include <signal.h>
#include <stdint.h>
#include <sys/types.h>
#include <termios.h>

enum job_role : uint8_t { role_filter, role_display, role_producer, role_count };

enum message_kind : uint8_t {
    // To the keeper: signal `value` to a role's process, if it still runs.
    message_signal,
    // To the keeper: end everything, SIGTERM and then SIGKILL, and exit.
    message_end,
    // To the keeper: end what is left with SIGKILL, now.
    message_kill,
    // From the keeper: a role's process ended with wait status `value`.
    message_exited,
    // From the keeper: a role's program could not be run; `value` is errno.
    message_exec_failed,
    // From the keeper: a role's process could not be made ready to run its
    // program (a fork, a pipe, its streams); `value` is errno.
    message_start_failed,
    // From the keeper: a call of its own failed; `role` holds the
    // keeper_failure, `value` errno. The keeper is ending the job.
    message_failed,
};

enum keeper_failure : uint8_t {
    failure_signals,
    failure_subreaper,
    failure_group,
    failure_wait,
    failure_ending,
    failure_close,
    // The ending gave up: `value` is how many processes /proc still shows.
    failure_left,
};

// Three whole words, so that no byte of one is padding.
struct job_message {
    int32_t kind;
    int32_t role;
    int32_t value;
};

// What one role runs, and its standard streams; a role with no program
// is not started.
struct role_spec {
    const char *const *argv;
    const char *path;
    int input;
    int output;
    int error;
    // The locale variable set to C.UTF-8 for the program, or nullptr.
    const char *utf8_locale_variable = nullptr;
};

struct keeper_spec {
    role_spec roles[role_count];
    // The ends of the pipes between the gauge and the keeper that the keeper
    // keeps: commands come in on one, messages go out on the other.
    int commands;
    int events;
    // Every descriptor of the gauge's own, closed in the keeper; -1 ends it.
    const int *gauge_descriptors;
    // The terminal's modes, restored if the gauge dies first, and whether
    // its own progress on standard output is to be taken off then.
    int terminal;
    const struct termios *terminal_modes;
    bool tab_progress;
    // The signals that were ignored when the gauge started, and stay so in
    // the job's programs.
    const int *ignored_signals;
    // The gauge is a subreaper too, and ends what a dead keeper leaves.
    bool gauge_reaps;
};

// The signals that end the whole job: the gauge takes them, the terminal's
// interrupt and quit keys among them, and the keeper ignores them, leaving
// them to the gauge.
inline constexpr int job_ending_signals[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The signals that the gauge and the keeper ignore for themselves and set
// back for the job's programs: a write to a closed pipe, and a terminal
// written to or read from in the background.
inline constexpr int job_own_signals[] = {SIGPIPE, SIGTTIN, SIGTTOU};

// How long what is ended with SIGTERM has before SIGKILL.
inline constexpr int grace_milliseconds = 2000;

// Runs the keeper in the process just forked; never returns.
[[noreturn]] void run_keeper(const keeper_spec *spec);

// Writes or reads one message whole; 0 or -1, with errno set, or 0 where
// the pipe has ended.
int send_message(int fd, job_message message);
int receive_message(int fd, job_message *message);
