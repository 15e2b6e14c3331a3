// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Starts a program with its standard streams wired to the test, and reads
// what it writes with bounded waits.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

using namespace std::chrono_literals;

// What the child gets as its standard input.
inline constexpr int stdin_from_pipe = -1;
inline constexpr int stdin_closed = -2;

class child_process {
  public:
    // Starts argv[0] (a path, or a name looked up on PATH) with standard
    // input from a pipe, the given descriptor or closed, standard output to a
    // pipe unless a descriptor is given, and standard error to a pipe. The
    // child starts with default signal actions and no blocked signals.
    explicit child_process(const std::vector<std::string> &argv, int stdin_fd = stdin_from_pipe,
                           int stdout_fd = -1);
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

// The full path of a program on PATH, or nothing.
std::optional<std::string> find_program(const std::string &name);

// The first child of a process, such as the program a tracer started, or 0.
pid_t first_child_of(pid_t parent);

// A field of /proc/PID/status in KiB, such as "VmHWM", or -1.
long status_kib(pid_t pid, const std::string &field);

// The number of the system call a process is blocked in, or -1.
long current_system_call(pid_t pid);

// The whole contents of a file.
std::string read_file(const std::string &path);

// The path of a new, empty file in /tmp whose name begins with the given
// word; the caller unlinks it.
std::string temporary_path(const std::string &name);

// The bytes padded with blanks to one full 4096-byte chunk.
std::string padded_chunk(std::string bytes);

// An unlinked temporary file holding the bytes, positioned at its start;
// the caller closes the descriptor.
int temporary_file_with(const std::string &bytes);

// The names of the system calls in an strace log, from the filter's first
// read of standard input on; empty if it never read.
std::vector<std::string> calls_from_first_read(const std::string &log);

// A report line as the filter writes it: six decimals, inf or nan.
bool is_report_line(const std::string &line);

// Polls until the predicate holds or the timeout passes; returns its last value.
template <typename predicate> bool eventually(predicate holds, std::chrono::milliseconds timeout)
{
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!holds()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return holds();
        struct timespec tick = {0, 10'000'000};
        nanosleep(&tick, nullptr);
    }
    return true;
}
