// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The tools that watch the filter from outside: running a program under
// strace or valgrind, finding and ending the program that strace traces, and
// reading strace's log of its system calls.
#pragma once

#include "child_process.h"
#include "temporary_file.h"

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

// The command that runs argv under strace, which logs every system call
// into the log file.
std::vector<std::string> under_strace(const std::string &strace, const temporary_file &log,
                                      const std::vector<std::string> &argv);

// The command that runs argv under valgrind's memcheck, which writes its
// report, with the heap summary, into the log file.
std::vector<std::string> under_valgrind(const std::string &valgrind, const temporary_file &log,
                                        const std::vector<std::string> &argv);

// The process below a tracer such as strace that runs the program, the
// command that the tracer was given, once it runs, waiting up to the
// timeout; 0 if it never does. A tracer may fork short-lived children of its
// own first, which still carry the tracer's command line: the program is the
// process whose command line is the program's own.
pid_t traced_program(child_process &tracer, const std::vector<std::string> &program,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

// Ends that program by a termination request, and waits for the tracer to
// finish its log and exit. False if there was no such program or the tracer
// did not exit in time.
bool end_traced_program(child_process &tracer, const std::vector<std::string> &program,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10));

// The lines of an strace log from the filter's first read of standard input
// on, one a system call; empty if it never read.
std::vector<std::string> calls_from_first_read(const std::string &log);

// Those lines cut into the filter's attempts, each from its read of standard
// input up to the next.
std::vector<std::vector<std::string>> attempts_from_first_read(const std::string &log);

// Whether such a line is the filter's pause: clock_nanosleep where the C
// library is glibc, nanosleep where it is musl.
bool is_pause(const std::string &call);

// The names of the system calls in such lines, the pause's named "pause".
std::vector<std::string> call_names(const std::vector<std::string> &calls);
