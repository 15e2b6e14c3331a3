// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "child_process.h"

#include "built_filter.h"
#include "proc.h"
#include "system_call.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// The variables that a child may take from this process are
// passed_variables, of the generated built_filter.h.
std::vector<std::string> controlled_environment()
{
    // A variable that is unset here is left out, not passed on empty.
    std::vector<std::string> environment;
    for (const char *name : passed_variables)
        if (const char *value = std::getenv(name))
            environment.push_back(std::string(name) + "=" + value);
    return environment;
}

// Setting -1 makes a second close harmless: the destructor closes again what close_input or
// close_output has closed.
void close_fd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

} // namespace

// Starts argv[0], looked up on PATH when it has no slash. Standard error is always a pipe;
// standard input and output are pipes only when asked for, and otherwise in_ or out_ stays -1.
child_process::child_process(const std::vector<std::string> &argv, stdin_from input,
                             stdout_to output, const std::vector<int> &ignored_signals)
{
    // A child that outlives a closed pipe must not take the test with it.
    check(std::signal(SIGPIPE, SIG_IGN) != SIG_ERR, "signal");

    int in[2] = {-1, -1};
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    // O_CLOEXEC keeps the pipes' own descriptors out of the child, where only the copies made by
    // dup2 stay open. A child that held the write end of its own input would not see that input
    // end.
    if (input.from == stdin_from::kind::pipe)
        check(pipe2(in, O_CLOEXEC) == 0, "pipe");
    if (output.to == stdout_to::kind::pipe)
        check(pipe2(out, O_CLOEXEC) == 0, "pipe");
    check(pipe2(err, O_CLOEXEC) == 0, "pipe");

    posix_spawn_file_actions_t actions;
    check_error(posix_spawn_file_actions_init(&actions), "posix_spawn_file_actions_init");
    if (input.from == stdin_from::kind::closed)
        check_error(posix_spawn_file_actions_addclose(&actions, 0), "addclose");
    else
        check_error(posix_spawn_file_actions_adddup2(
                        &actions, input.from == stdin_from::kind::pipe ? in[0] : input.fd, 0),
                    "adddup2");
    check_error(posix_spawn_file_actions_adddup2(
                    &actions, output.to == stdout_to::kind::pipe ? out[1] : output.fd, 1),
                "adddup2");
    check_error(posix_spawn_file_actions_adddup2(&actions, err[1], 2), "adddup2");

    posix_spawnattr_t attributes;
    check_error(posix_spawnattr_init(&attributes), "posix_spawnattr_init");
    // A signal that this process ignores stays ignored across exec unless it
    // is set back to its default action.
    sigset_t defaults;
    sigset_t none;
    check(sigfillset(&defaults) == 0 && sigemptyset(&none) == 0, "sigset");
    // A signal must be ignored in this process for the child to inherit that, and it stays ignored
    // here afterwards. The signals left in `defaults` are reset in the child, SIGPIPE among them
    // unless it is listed.
    for (int signal : ignored_signals) {
        check(std::signal(signal, SIG_IGN) != SIG_ERR, "signal");
        check(sigdelset(&defaults, signal) == 0, "sigdelset");
    }
    check_error(posix_spawnattr_setsigdefault(&attributes, &defaults), "setsigdefault");
    // The empty mask starts the child with no signal blocked, whatever is blocked here.
    check_error(posix_spawnattr_setsigmask(&attributes, &none), "setsigmask");
    check_error(
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK),
        "setflags");

    std::vector<char *> args;
    args.reserve(argv.size() + 1);
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> environment = controlled_environment();
    std::vector<char *> variables;
    variables.reserve(environment.size() + 1);
    // The pointers lead into `environment`, which must stay alive and unchanged until the spawn.
    for (std::string &variable : environment)
        variables.push_back(variable.data());
    variables.push_back(nullptr);
    // The error is returned, not left in errno, and is checked only after the descriptors have
    // been closed or stored.
    int failed = posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), variables.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);

    // While this process held a write end of the output or error pipe, reading it would not reach
    // end of file after the child's exit.
    close_fd(in[0]);
    close_fd(out[1]);
    close_fd(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    check_error(failed, ("posix_spawn " + argv[0]).c_str());
    // Lets error_output take what is there without waiting for the child to end.
    check(fcntl(err_, F_SETFL, O_NONBLOCK) == 0, "fcntl");
}

// A child already reaped is not signalled, since its pid may belong to another process by now.
child_process::~child_process()
{
    if (!reaped_) {
        // Whatever the child started goes too, such as the program a tracer
        // runs, which a killed tracer would leave running. The tree is taken
        // first: a killed tracer's program is no longer its child.
        for (pid_t process : process_tree(pid_))
            kill(process, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
    close_fd(in_);
    close_fd(out_);
    close_fd(err_);
}

void child_process::write_input(const std::string &bytes)
{
    write_all(in_, bytes, "write to child");
}

// The child sees end of file once it has read what is still in the pipe.
void child_process::close_input()
{
    close_fd(in_);
}

void child_process::close_output()
{
    close_fd(out_);
}

// Adds at most one read to out_buffer_. False covers a timeout, end of output and a failed call
// alike. A negative timeout becomes 0, because poll would take it as no limit.
bool child_process::fill_output(std::chrono::milliseconds timeout)
{
    pollfd ready = {out_, POLLIN, 0};
    int left = static_cast<int>(timeout.count());
    if (poll(&ready, 1, left < 0 ? 0 : left) <= 0)
        return false;
    char bytes[4096];
    ssize_t got = read(out_, bytes, sizeof bytes);
    if (got <= 0)
        return false;
    out_buffer_.append(bytes, static_cast<std::size_t>(got));
    return true;
}

// Returns the line with its newline and keeps what follows it for the next call. On a timeout or
// end of output, an unfinished line stays in the buffer.
std::optional<std::string> child_process::read_line(std::chrono::milliseconds timeout)
{
    // The deadline is set once, so output that trickles in does not lengthen the wait.
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        std::size_t end = out_buffer_.find('\n');
        if (end != std::string::npos) {
            std::string line = out_buffer_.substr(0, end + 1);
            out_buffer_.erase(0, end + 1);
            return line;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms || !fill_output(left))
            return std::nullopt;
    }
}

// Output buffered before the call does not count against silence, and bytes that break it stay in
// the buffer for read_line.
bool child_process::silent_for(std::chrono::milliseconds span)
{
    std::size_t before = out_buffer_.size();
    auto deadline = std::chrono::steady_clock::now() + span;
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left <= 0ms)
            return out_buffer_.size() == before;
        // Polling here first tells the two cases apart: after a positive result, a false
        // fill_output(0ms) means a closed or failed pipe, not a timeout.
        pollfd ready = {out_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) > 0) {
            // A closed pipe can bring no more bytes: that is silence too.
            if (!fill_output(0ms))
                return out_buffer_.size() == before;
            if (out_buffer_.size() != before)
                return false;
        }
    }
}

// Also reaps the child once it has ended, keeping its status for the wait methods; reaped_
// prevents a second waitpid on that pid.
bool child_process::running()
{
    if (reaped_)
        return false;
    pid_t done = waitpid(pid_, &status_, WNOHANG);
    if (done == pid_)
        reaped_ = true;
    return !reaped_;
}

// A child that has ended but is not yet reaped still holds its pid, so the signal cannot reach
// another process.
void child_process::send_signal(int signal)
{
    if (!reaped_)
        check(kill(pid_, signal) == 0, "kill");
}

// Empty both when time runs out and when the child exited by itself. The status is kept, so
// wait_for_exit can still be asked afterwards.
std::optional<int> child_process::wait_for_signal(std::chrono::milliseconds timeout)
{
    eventually([this] { return !running(); }, timeout);
    if (reaped_ && WIFSIGNALED(status_))
        return WTERMSIG(status_);
    return std::nullopt;
}

std::optional<int> child_process::wait_for_exit(std::chrono::milliseconds timeout)
{
    eventually([this] { return !running(); }, timeout);
    if (reaped_ && WIFEXITED(status_))
        return WEXITSTATUS(status_);
    return std::nullopt;
}

// Returns everything written since the start, not just what is new. The loop ends at an empty
// pipe, where the non-blocking read gives -1, or at end of file, where it gives 0.
std::string child_process::error_output()
{
    char bytes[4096];
    ssize_t got;
    while ((got = read(err_, bytes, sizeof bytes)) > 0)
        err_buffer_.append(bytes, static_cast<std::size_t>(got));
    return err_buffer_;
}
