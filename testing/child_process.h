// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The process harness of the tests and the benchmarks: starts a program with
// its standard streams wired to the caller, reads what it writes with bounded
// waits, and cleans up after itself on every path. A child_process kills the
// child and every process below it when it goes, so a program that a tracer
// started goes with the tracer.
#pragma once

#include "eventually.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

// What the child gets as its standard input: a pipe that the caller writes,
// a descriptor of the caller's, or nothing at all.
struct stdin_from {
    enum class kind : std::uint8_t { pipe, descriptor, closed };
    kind from = kind::pipe;
    int fd = -1;

    static stdin_from pipe() { return {}; }
    static stdin_from descriptor(int fd) { return {kind::descriptor, fd}; }
    static stdin_from closed() { return {kind::closed, -1}; }
};
// Where the child's standard output goes: a pipe that the caller reads, or
// a descriptor of the caller's.
struct stdout_to {
    enum class kind : std::uint8_t { pipe, descriptor };
    kind to = kind::pipe;
    int fd = -1;

    static stdout_to pipe() { return {}; }
    static stdout_to descriptor(int fd) { return {kind::descriptor, fd}; }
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
    // This process ignores SIGPIPE from then on, so that a child that
    // outlives a closed pipe cannot end it, and each signal named as the
    // child's ignored one too: a signal ignored here stays ignored in the
    // child across exec.
    explicit child_process(const std::vector<std::string> &argv, stdin_from input = {},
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
    std::optional<std::string>
    read_line(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // True if standard output stays empty for the whole span.
    bool silent_for(std::chrono::milliseconds span);
    // Everything read from standard output so far that is not yet a line.
    const std::string &pending_output() const { return out_buffer_; }

    bool running();
    void send_signal(int signal);
    // The signal that ended the child, waiting up to the timeout; nothing if
    // it is still running or exited normally.
    std::optional<int>
    wait_for_signal(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The child's exit status, waiting up to the timeout; nothing if it is
    // still running or a signal ended it.
    std::optional<int> wait_for_exit(std::chrono::milliseconds timeout = std::chrono::seconds(10));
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
