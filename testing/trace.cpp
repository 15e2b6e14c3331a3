// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "trace.h"

#include "joined.h"
#include "proc.h"
#include "read_file.h"

#include <csignal>
#include <regex>
#include <sstream>

// Builds the commands that put a program under strace or valgrind, finds and ends the traced
// process, and reads system calls out of strace's log. A process counts as the program when its
// /proc command line equals the given words exactly, each with its NUL, so callers must pass the
// same words they gave the tracer. The log readers build on one another: calls are cut out first,
// then grouped into attempts or reduced to names.
pid_t traced_program(child_process &tracer, const std::vector<std::string> &program,
                     std::chrono::milliseconds timeout)
{
    // /proc/PID/cmdline holds the arguments, each ended by a NUL.
    std::string wanted;
    for (const std::string &word : program)
        wanted.append(word).push_back('\0');
    pid_t found = 0;
    eventually(
        [&] {
            std::vector<pid_t> tree = process_tree(tracer.pid());
            for (std::size_t i = 1; i < tree.size() && found == 0; i++)
                if (read_file(proc_entry(tree[i], "cmdline")) == wanted)
                    found = tree[i];
            // A tracer that has exited ends the wait early, with found still 0.
            return found != 0 || !tracer.running();
        },
        timeout);
    return found;
}

std::vector<std::string> under_strace(const std::string &strace, const temporary_file &log,
                                      const std::vector<std::string> &argv)
{
    // Without -f, strace follows the program alone and puts no process id before a call, which the
    // pattern in calls_from_first_read relies on.
    return joined({strace, "-qq", "-o", log.path()}, argv);
}

std::vector<std::string> under_valgrind(const std::string &valgrind, const temporary_file &log,
                                        const std::vector<std::string> &argv)
{
    return joined({valgrind, "--tool=memcheck", "--log-file=" + log.path()}, argv);
}

bool end_traced_program(child_process &tracer, const std::vector<std::string> &program,
                        std::chrono::milliseconds timeout)
{
    pid_t traced = traced_program(tracer, program, timeout);
    // kill takes 0 as the caller's own process group, so a program that was not found must stop
    // here.
    if (traced <= 0)
        return false;
    if (kill(traced, SIGTERM) != 0)
        return false;
    return eventually([&] { return !tracer.running(); }, timeout);
}

std::vector<std::string> calls_from_first_read(const std::string &log)
{
    std::vector<std::string> calls;
    std::size_t first_read = log.find("read(0, ");
    if (first_read == std::string::npos)
        return calls;
    std::istringstream lines(log.substr(first_read));
    // Lines such as "--- SIGTERM ..." begin with no call name and are dropped.
    static const std::regex call("^[a-z_0-9]+\\(");
    for (std::string line; std::getline(lines, line);)
        if (std::regex_search(line, call))
            calls.push_back(line);
    return calls;
}

std::vector<std::vector<std::string>> attempts_from_first_read(const std::string &log)
{
    std::vector<std::vector<std::string>> attempts;
    for (const std::string &call : calls_from_first_read(log)) {
        if (call.rfind("read(0, ", 0) == 0)
            attempts.emplace_back();
        // An attempt is open by now: the first call returned is the "read(0, " at which the log
        // was cut.
        attempts.back().push_back(call);
    }
    return attempts;
}

bool is_pause(const std::string &call)
{
    return call.starts_with("clock_nanosleep(") || call.starts_with("nanosleep(");
}

std::vector<std::string> call_names(const std::vector<std::string> &calls)
{
    std::vector<std::string> names;
    names.reserve(calls.size());
    for (const std::string &call : calls)
        names.push_back(is_pause(call) ? "pause" : call.substr(0, call.find('(')));
    return names;
}
