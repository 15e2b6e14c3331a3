// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge with one of its system calls failing: every call that the
// gauge and its keeper make over a real job, taken from a trace of one so
// that a new call joins the table by itself, made to fail at its first call
// and at a later one. Each job either completes, status 0 with the last
// record shown, or ends with 125 and a message; it ends within a few seconds,
// leaves no process behind and leaves the terminal's modes as they were.
// And the gauge under a limit on its memory: it runs, or refuses to start
// with 125, and never crashes midway.
#include "built_filter.h"
#include "child_process.h"
#include "descendants.h"
#include "eventually.h"
#include "gauge_job.h"
#include "needed_tool.h"
#include "pty.h"
#include "temporary_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <termios.h>

using namespace std::chrono_literals;

namespace {

// A job of the table: five records a tenth of a second apart, through the
// filter into the test display on a terminal; or the bar's, whose producer
// leaves three sleepers behind (in the background, in a session of its
// own, and one whose parent has gone) that must be ended with it.
struct faulted_kind {
    const char *display;
    bool leaves_children;
};

constexpr faulted_kind faulted_kinds[] = {{"whiptail", false}, {"bar", true}};

std::vector<std::string> faulted_job(const std::string &strace,
                                     const std::vector<std::string> &strace_options,
                                     faulted_kind kind, const temporary_file &producer_notes,
                                     const temporary_file &display_notes)
{
    std::vector<std::string> command = {"env", "PATH=" + std::string(noting_displays_folder) + ":" +
                                                   std::getenv("PATH")};
    for (const std::string &variable : job_variables())
        command.push_back(variable);
    command.push_back("NOTING_DISPLAY_NOTES=" + display_notes.path());
    // Traced until it runs a program: the job's programs are not the gauge.
    command.insert(command.end(), {strace, "-f", "-b", "execve", "-qq"});
    command.insert(command.end(), strace_options.begin(), strace_options.end());
    for (const std::string &word : gauge_command())
        command.push_back(word);
    command.insert(command.end(), {"--display", kind.display, "--"});
    if (kind.leaves_children)
        command.insert(command.end(), {noting_producer, producer_notes.path(), "exit", "0"});
    else
        command.insert(command.end(),
                       {record_producer, producer_notes.path(), "5", "100000", "lf"});
    return command;
}

// The system calls in an strace log of a job, each with how many times the
// gauge made it before its own code began: its C library's start-up, whose
// failures are not the gauge's, is passed over by failing a later call.
// Those that cannot fail or return are left out: the exits, and exec, which
// ends the tracing.
std::map<std::string, int> calls_in(const std::string &log)
{
    static const std::regex call(R"(^(\d+)\s+([a-z0-9_]+)\((.*))");
    std::map<std::string, int> calls;
    std::istringstream lines(log);
    std::string gauge;
    bool started = false;
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_search(line, match, call))
            continue;
        if (gauge.empty())
            gauge = match[1];
        // The gauge's first call of its own asks whether descriptor 0 is
        // open.
        if (match[1] == gauge && match[2] == "fcntl" && match[3].str().rfind("0, F_GETFD", 0) == 0)
            started = true;
        int &before = calls[match[2]];
        if (!started && match[1] == gauge)
            before++;
    }
    for (const char *left_out : {"execve", "exit", "exit_group"})
        calls.erase(left_out);
    return calls;
}

// A failure of a call at its first or third use, or at every use from
// the first or the third on.
struct failure_mode {
    int later;
    bool persists;
};

constexpr failure_mode failure_modes[] = {{1, false}, {3, false}, {1, true}, {3, true}};

// What a job that ended with 125 says when `call` fails: a line of the
// gauge's with the injected error's words as the gauge's C library has
// them, or, where the failure kept /proc from being read, that the job's
// processes could not be seen there. getppid cannot fail: a value that is
// not the keeper's pid is the keeper gone. musl's isatty takes every failure
// for "not a terminal".
std::regex reason_of(const std::string &call)
{
    std::string why = percent_filter_musl ? "I/O error" : strerror(EIO);
    if (call == "getppid")
        why = strerror(ESRCH);
    if (call == "ioctl" && percent_filter_musl)
        why += "|standard output is none";
    return std::regex("(^|\\n)percent-gauge: [^\\n]*(" + why +
                      "|cannot see the job's processes in /proc)\\n");
}

// A row of the table: the call, when it fails, and the job.
struct faulted_row {
    std::string call;
    std::string when;
    bool persists;
    faulted_kind kind;
};

// Runs a row's job: it completes, or ends with 125 and says why; it leaves
// the terminal's modes as they were and nothing running but, where /proc
// could not be read, what the producer left.
void run_row(const std::string &strace, const faulted_row &row)
{
    SCOPED_TRACE(row.call + " failing at call " + row.when + " under " + row.kind.display);
    temporary_file producer_notes;
    temporary_file display_notes;
    pty terminal;
    termios before{};
    ASSERT_EQ(0, tcgetattr(terminal.terminal, &before));
    process_set seen;
    std::string inject = std::string("inject=").append(row.call).append(":error=EIO:when=");
    child_process gauge(
        faulted_job(strace,
                    {"-o", "/dev/null", "-e", "trace=" + row.call, "-e", inject.append(row.when)},
                    row.kind, producer_notes, display_notes),
        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    int status = gauge_status(gauge, seen, 30s);
    std::string said = gauge.error_output();
    termios after{};
    ASSERT_EQ(0, tcgetattr(terminal.terminal, &after));
    EXPECT_TRUE(same_modes(before, after));
    if (status == 0 && row.kind.leaves_children) {
        EXPECT_NE(std::string::npos, terminal.written().find("100%"));
    } else if (status == 0) {
        EXPECT_NE(std::string::npos, display_notes.contents().find("100\nend of input\n"))
            << display_notes.contents();
    } else {
        EXPECT_EQ(125, status) << said;
        // Where every write fails, nothing can be said.
        if (row.call != "write" || !row.persists) {
            EXPECT_TRUE(std::regex_search(said, reason_of(row.call))) << said;
        }
    }
    // Where /proc cannot be read, what the producer left cannot be found,
    // and the gauge says so; the programs it started it ends all the same.
    if (said.find("cannot see the job's processes") == std::string::npos) {
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    } else {
        std::vector<std::string> left;
        EXPECT_TRUE(eventually(
            [&] {
                left = living(seen);
                return std::all_of(left.begin(), left.end(), [](const std::string &p) {
                    return p.find(": sleep 1000 ") != std::string::npos;
                });
            },
            10s))
            << testing::PrintToString(left);
    }
    end_living(seen);
}

// The rows are shared among a few tests, which ctest runs side by side.
constexpr int shards = 8;

class gauge_fault : public testing::TestWithParam<int> {};

TEST_P(gauge_fault, each_failed_call_ends_the_job_whole_or_with_125)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;
    if constexpr (percent_filter_sanitize)
        GTEST_SKIP() << "the sanitizers' runtime makes calls of its own, whose failures end it";
    // The calls of both jobs: only a job that leaves processes behind has
    // them signalled through pidfds.
    std::map<std::string, int> calls;
    for (faulted_kind kind : faulted_kinds) {
        temporary_file log;
        temporary_file producer_notes;
        temporary_file display_notes;
        pty terminal;
        process_set seen;
        child_process gauge(
            faulted_job(*strace, {"-o", log.path()}, kind, producer_notes, display_notes),
            stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
        ASSERT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
        calls.merge(calls_in(log.contents()));
    }
    // A trace that missed the keeper would leave the table half empty: the
    // keeper alone takes a process group. (A C library may fork with fork
    // or with clone.)
    for (const char *expected :
         {"poll", "wait4", "signalfd4", "setpgid", "ioctl", "pidfd_open", "pidfd_send_signal"})
        ASSERT_EQ(1u, calls.count(expected)) << expected << " is not in the trace";
    int row = 0;
    for (const auto &[name, earlier] : calls)
        for (faulted_kind kind : faulted_kinds)
            for (failure_mode mode : failure_modes)
                if (row++ % shards == GetParam())
                    run_row(*strace,
                            {name,
                             std::to_string(earlier + mode.later) + (mode.persists ? "+" : ""),
                             mode.persists, kind});
}

INSTANTIATE_TEST_SUITE_P(shard, gauge_fault, testing::Range(0, shards));

// A job under a limit on memory (ulimit -v) of so many KiB: its status, with
// what was said, and nothing left of it.
struct limited_job {
    int status;
    std::string said;
};

limited_job job_under_limit(long kib)
{
    process_set seen;
    child_process gauge(
        gauge_with({},
                   {"--display", "bar", "--", "printf",
                    "status 00:00:01  50%%)| x\nstatus 00:00:02 100%%)| y\n"},
                   {"sh", "-c", "ulimit -v \"$0\" && exec \"$@\"", std::to_string(kib)}),
        stdin_from::closed());
    int status = gauge_status(gauge, seen);
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen)) << kib;
    return {status, gauge.error_output()};
}

// Under a limit too small to run in, the gauge says so and gives 125 before
// anything starts, or the C library's loader gives 127 before the gauge
// runs; under any other, the
// job runs to its end. The limits are swept finely around the smallest that
// the job takes, where a stack that cannot grow would end the gauge midway.
TEST(gauge_under_a_memory_limit, runs_or_refuses_and_never_crashes)
{
    if constexpr (percent_filter_sanitize)
        GTEST_SKIP() << "a sanitized build reserves more memory than a limit here leaves";
    if (filter_is_emulated())
        GTEST_SKIP() << "left out under emulation: the emulator takes memory of its own under "
                        "the limit";
    long low = 256;
    long high = 1L << 20;
    ASSERT_EQ(0, job_under_limit(high).status);
    while (high - low > 16) {
        long middle = (low + high) / 2;
        (job_under_limit(middle).status == 0 ? high : low) = middle;
    }
    for (long kib = high - 512; kib <= high + 512; kib += 16) {
        SCOPED_TRACE(kib);
        limited_job job = job_under_limit(kib);
        if (job.status == 125) {
            EXPECT_NE(std::string::npos, job.said.find("percent-gauge: the limit on memory"))
                << job.said;
        } else if (job.status == 127) {
            // The loader's, before the gauge runs.
            EXPECT_EQ(std::string::npos, job.said.find("percent-gauge: ")) << job.said;
        } else {
            EXPECT_EQ(0, job.status) << job.said;
        }
    }
}

} // namespace
