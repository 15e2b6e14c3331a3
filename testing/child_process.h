// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The process harness of the tests and the benchmarks: starts a program with
// its standard streams wired to the caller, reads what it writes with bounded
// waits, and cleans up after itself on every path. A child_process kills the
// child and every process below it when it goes, so a program that a tracer
// started goes with the tracer; a flooding_producer stops and is joined when
// it goes; a temporary_file has no name in any folder, so that nothing is
// left behind even when the process is killed.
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

class child_process {
  public:
    // Starts argv[0] (a path, or a name looked up on PATH) with standard
    // input from a pipe, the given descriptor or closed, standard output to
    // a pipe unless a descriptor is given, and standard error to a pipe. The
    // child starts with no blocked signals and default signal actions,
    // except for the signals named as ignored.
    explicit child_process(const std::vector<std::string> &argv, int stdin_fd = stdin_from_pipe,
                           int stdout_fd = -1, const std::vector<int> &ignored_signals = {});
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

// A thread that writes a record to a descriptor over and over, as fast as
// it is taken, until it is destroyed or the descriptor fails.
class flooding_producer {
  public:
    flooding_producer(int fd, std::string record);

  private:
    std::jthread thread_;
};

// A new, empty file that is removed from /tmp as soon as it is made. It
// lives on through the descriptor, which children inherit, and is reached
// by its path in /dev/fd; it is gone when this and every child that holds
// the descriptor are.
class temporary_file {
  public:
    temporary_file();
    ~temporary_file();
    temporary_file(const temporary_file &) = delete;
    temporary_file &operator=(const temporary_file &) = delete;

    int fd() const { return fd_; }
    // Such as /dev/fd/5, for this process and its children alike.
    std::string path() const;
    std::string contents() const;

  private:
    int fd_ = -1;
};

// A status record as a producer writes it: the 16-byte lead-in, the figure
// and "%)|", then the rest of the record.
std::string sample_record(const std::string &percent = "42");

// The bytes padded with blanks to one full 4096-byte chunk.
std::string padded_chunk(std::string bytes);

// An unlinked temporary file holding the bytes, positioned at its start;
// the caller closes the descriptor.
int temporary_file_with(const std::string &bytes);

// The full path of a program on PATH, or nothing.
std::optional<std::string> find_program(const std::string &name);

// The command that runs argv under strace, which logs every system call
// into the log file.
std::vector<std::string> under_strace(const std::string &strace, const temporary_file &log,
                                      const std::vector<std::string> &argv);

// The program that a tracer such as strace started, once it runs, waiting up
// to the timeout; 0 if it never does. A tracer may fork short-lived children
// of its own first: the program is the child that has left the tracer's
// image for its own.
pid_t traced_program(child_process &tracer, std::chrono::milliseconds timeout = 10s);

// Ends the program that a tracer started, by a termination request, and
// waits for the tracer to finish its log and exit. False if there was no
// such program or the tracer did not exit in time.
bool end_traced_program(child_process &tracer, std::chrono::milliseconds timeout = 10s);

// A process and every process below it, parents before their children.
std::vector<pid_t> process_tree(pid_t root);

// The lines of an strace log from the filter's first read of standard input
// on, one a system call; empty if it never read.
std::vector<std::string> calls_from_first_read(const std::string &log);

// Those lines cut into the filter's attempts, each from its read of standard
// input up to the next.
std::vector<std::vector<std::string>> attempts_from_first_read(const std::string &log);

// The names of the system calls in such lines.
std::vector<std::string> call_names(const std::vector<std::string> &calls);

// A field of /proc/PID/status in KiB, such as "VmHWM", or -1.
long status_kib(pid_t pid, const std::string &field);

// The number of the system call a process is blocked in, or -1.
long current_system_call(pid_t pid);

// The whole contents of a file.
std::string read_file(const std::string &path);

// A report line as the filter writes it: six decimals, inf or nan.
bool is_report_line(const std::string &line);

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
