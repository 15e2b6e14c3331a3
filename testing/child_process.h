// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The process harness of the tests and the benchmarks: starts a program with
// its standard streams wired to the caller, reads what it writes with bounded
// waits, and cleans up after itself on every path. A child_process kills the
// child and every process below it when it goes, so a program that a tracer
// started goes with the tracer.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/types.h>

using namespace std::chrono_literals;

// What the child gets as its standard input.
inline constexpr int stdin_from_pipe = -1;
inline constexpr int stdin_closed = -2;
// Where the child's standard output goes: a descriptor, or a pipe if -1.
struct stdout_to {
    int fd = -1;
};

class child_process {
  public:
    // Starts argv[0] (a path, or a name looked up on PATH) with standard
    // input from a pipe, the given descriptor or closed, standard output to
    // a pipe unless a descriptor is given, and standard error to a pipe. The
    // child starts with no blocked signals and default signal actions,
    // except for the signals named as ignored, and with only the variables
    // of the environment that a test needs passed on (PATH, TMPDIR, and
    // the settings of the profile runtime and the sanitizers).
    explicit child_process(const std::vector<std::string> &argv, int stdin_fd = stdin_from_pipe,
                           stdout_to output = {}, const std::vector<int> &ignored_signals = {});
    // Kills the child and every process below it, and reaps the child.
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    pid_t pid() const { return pid_; }
    // The write end of the standard input pipe, or -1.
    int input_fd() const { return in_; }
    void write_input(const std::string &bytes);
    void close_input();
    void close_output();

    // The next line of standard output, or nothing if none is complete
    // within the timeout.
    std::optional<std::string> read_line(std::chrono::milliseconds timeout = 10s);
    // True if standard output stays empty for the whole span.
    bool silent_for(std::chrono::milliseconds span);
    // Everything read from standard output so far that is not yet a line.
    const std::string &pending_output() const { return out_buffer_; }

    bool running();
    void send_signal(int signal);
    // The signal that ended the child, waiting up to the timeout; nothing if
    // it is still running or exited normally.
    std::optional<int> wait_for_signal(std::chrono::milliseconds timeout = 10s);
    // The child's exit status, waiting up to the timeout; nothing if it is
    // still running or a signal ended it.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = 10s);
    // What the child wrote to standard error; complete once it has ended.
    std::string error_output();

  private:
    bool fill_output(std::chrono::milliseconds timeout);
    pid_t pid_ = -1;
    int status_ = 0;
    bool reaped_ = false;
    int in_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string out_buffer_;
    std::string err_buffer_;
};

// The full path of a program on PATH, or nothing.
std::optional<std::string> find_program(const std::string &name);

// A process and every process below it, parents before their children.
std::vector<pid_t> process_tree(pid_t root);

// A field of /proc/PID/status in KiB, such as "VmHWM", or -1.
long status_kib(pid_t pid, const std::string &field);

// The number of the system call a process is blocked in, or -1; nothing if
// /proc does not show it, which takes the right to trace the process.
std::optional<long> current_system_call(pid_t pid);

// The kernel function a process sleeps in, such as "hrtimer_nanosleep", or
// nothing while it runs. Unlike the number of its system call, which for an
// emulated program is the host's, it is the same for both.
std::string kernel_wait_channel(pid_t pid);

// Polls until the predicate holds or the timeout passes; returns its last value.
template <typename predicate> bool eventually(predicate holds, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return holds();
        std::this_thread::sleep_for(10ms);
    }
    return true;
}
