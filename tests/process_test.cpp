// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The built filter as a whole process, on real pipes and files.
#include "child_process.h"
#include "filter_command.h"
#include "joined.h"
#include "needed_tool.h"
#include "records.h"
#include "temporary_file.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const std::vector<std::string> filter = filter_command();

// Every pause among the traced calls asks for exactly half a second.
void expect_half_second_pauses(const std::vector<std::string> &calls)
{
    for (const std::string &call : calls)
        if (is_pause(call)) {
            EXPECT_NE(std::string::npos, call.find("{tv_sec=0, tv_nsec=500000000}")) << call;
        }
}

// Ends the filter by a termination request and checks that it went by the
// default action and said nothing on standard error.
void expect_clean_termination(child_process &child)
{
    child.send_signal(SIGTERM);
    EXPECT_EQ(SIGTERM, child.wait_for_signal());
    EXPECT_EQ("", child.error_output());
}

TEST(filter_process, record_gives_its_line_promptly_on_a_pipe)
{
    child_process child(joined(filter, {"--ignored-argument", "-x"}));
    child.write_input(sample_record("22"));
    EXPECT_EQ(std::string("[P 0.220000]\n"), child.read_line());
    expect_clean_termination(child);
}

TEST(filter_process, record_gives_its_line_promptly_in_a_file)
{
    temporary_file out;
    child_process child(filter, stdin_from::pipe(), stdout_to::descriptor(out.fd()));
    child.write_input(sample_record("22"));
    std::string written;
    EXPECT_TRUE(eventually(
        [&] {
            char bytes[64];
            ssize_t got = pread(out.fd(), bytes, sizeof bytes, 0);
            written.assign(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
            return written.size() >= short_report_line_size;
        },
        10s));
    EXPECT_EQ("[P 0.220000]\n", written);
    expect_clean_termination(child);
}

TEST(filter_process, second_line_comes_no_sooner_than_the_pause)
{
    child_process child(filter);
    auto first_written = std::chrono::steady_clock::now();
    child.write_input(sample_record("10"));
    EXPECT_EQ(std::string("[P 0.100000]\n"), child.read_line());
    child.write_input(sample_record("20"));
    EXPECT_EQ(std::string("[P 0.200000]\n"), child.read_line());
    // The first line was written after the first record was; the pause
    // follows it before the second read can begin.
    EXPECT_GE(std::chrono::steady_clock::now() - first_written, 500ms);
    expect_clean_termination(child);
}

TEST(filter_process, stays_alive_and_silent_after_end_of_input)
{
    child_process child(filter);
    child.write_input(sample_record("30"));
    child.close_input();
    EXPECT_EQ(std::string("[P 0.300000]\n"), child.read_line());
    // Several attempts' worth of pauses, each meeting end of input.
    EXPECT_TRUE(child.silent_for(1600ms));
    EXPECT_TRUE(child.running());
    expect_clean_termination(child);
}

TEST(filter_process, interrupt_ends_it_by_the_default_action)
{
    child_process child(filter);
    child.write_input(sample_record("40"));
    EXPECT_EQ(std::string("[P 0.400000]\n"), child.read_line());
    child.send_signal(SIGINT);
    EXPECT_EQ(SIGINT, child.wait_for_signal());
    EXPECT_EQ("", child.error_output());
}

TEST(filter_process, closed_output_pipe_ends_it_by_the_default_action)
{
    child_process child(filter);
    child.close_output();
    child.write_input(sample_record("50"));
    EXPECT_EQ(SIGPIPE, child.wait_for_signal());
    EXPECT_EQ("", child.error_output());
}

// Every reporting attempt costs the read, the write of the line and the
// pause, from the first attempt on; a failed one only the read and the pause.
// Every pause asks for exactly half a second.
TEST(filter_process, reporting_attempt_makes_three_system_calls_and_pauses_half_a_second)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;

    int input =
        temporary_file_with(padded_chunk(sample_record("10")) + padded_chunk(sample_record("20")) +
                            padded_chunk(sample_record("30")));
    temporary_file log;
    child_process child(under_strace(*strace, log, filter), stdin_from::descriptor(input));
    close(input);
    for (const char *line : {"[P 0.100000]\n", "[P 0.200000]\n", "[P 0.300000]\n"})
        EXPECT_EQ(std::string(line), child.read_line());
    // The attempt after the last chunk meets end of input; wait for its pause.
    static const std::regex end_of_input_paused("read\\(0, \"\", " + std::to_string(chunk_size) +
                                                "\\) += 0\n(clock_)?nanosleep\\(");
    EXPECT_TRUE(
        eventually([&] { return std::regex_search(log.contents(), end_of_input_paused); }, 10s));
    ASSERT_TRUE(end_traced_program(child, filter));

    std::vector<std::string> calls = calls_from_first_read(log.contents());
    std::vector<std::string> names = call_names(calls);
    const std::vector<std::string> expected = {"read", "write", "pause", "read", "write", "pause",
                                               "read", "write", "pause", "read", "pause"};
    ASSERT_GE(names.size(), expected.size()) << log.contents();
    EXPECT_EQ(expected, std::vector<std::string>(
                            names.begin(), names.begin() + static_cast<long>(expected.size())))
        << log.contents();
    for (std::size_t i = expected.size(); i < calls.size(); i++)
        EXPECT_TRUE(names[i] == "read" || names[i] == "pause") << calls[i];
    expect_half_second_pauses(calls);
}

// The filter under strace with standard input from a pipe that the test
// writes one record at a time, each once the last one's attempt is over.
struct traced_filter {
    temporary_file log;
    child_process child;

    traced_filter(const std::string &strace, stdout_to output, const std::vector<int> &ignored)
        : child(under_strace(strace, log, filter), stdin_from::pipe(), output, ignored)
    {
    }

    // Writes records for the percentages, each after the attempt that took
    // the one before it, fed here or earlier, has paused; false if an
    // attempt never paused.
    bool feed(const std::vector<std::string> &percents)
    {
        for (const std::string &percent : percents) {
            child.write_input(sample_record(percent));
            auto paused = [&] {
                auto attempts = attempts_from_first_read(log.contents());
                return attempts.size() > fed && is_pause(attempts[fed].back());
            };
            if (!eventually(paused, 10s))
                return false;
            fed++;
        }
        return true;
    }

  private:
    std::size_t fed = 0;
};

// Each attempt's calls by name.
std::vector<std::vector<std::string>> attempt_names(const std::string &log)
{
    std::vector<std::vector<std::string>> names;
    for (const auto &attempt : attempts_from_first_read(log))
        names.push_back(call_names(attempt));
    return names;
}

struct failing_output_case {
    const char *name;
    // Opens the filter's standard output; none for a pipe whose reader is
    // gone.
    int (*open_output)();
    const char *error;
};

void PrintTo(const failing_output_case &c, std::ostream *out)
{
    *out << c.name;
}

class failed_write : public ::testing::TestWithParam<failing_output_case> {};

// The result of a write is ignored: a line that cannot be written is dropped
// with its one write, and the filter goes on at its pace, silently.
TEST_P(failed_write, is_made_once_and_the_filter_goes_on_at_its_pace)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;

    int output = GetParam().open_output != nullptr ? GetParam().open_output() : -1;
    ASSERT_TRUE(GetParam().open_output == nullptr || output >= 0) << std::strerror(errno);
    traced_filter traced(*strace, output >= 0 ? stdout_to::descriptor(output) : stdout_to::pipe(),
                         {SIGPIPE});
    if (output >= 0)
        close(output);
    else
        traced.child.close_output();

    ASSERT_TRUE(traced.feed({"10", "20", "30"})) << traced.log.contents();
    EXPECT_TRUE(traced.child.running());
    ASSERT_TRUE(end_traced_program(traced.child, filter));
    EXPECT_EQ("", traced.child.error_output());

    const std::vector<std::string> reporting = {"read", "write", "pause"};
    std::string log = traced.log.contents();
    expect_half_second_pauses(calls_from_first_read(log));
    auto attempts = attempt_names(log);
    ASSERT_GE(attempts.size(), 3u) << log;
    for (std::size_t i = 0; i < 3; i++)
        EXPECT_EQ(reporting, attempts[i]) << log;
    for (std::size_t i = 3; i < attempts.size(); i++)
        EXPECT_EQ(std::vector<std::string>({"read"}), attempts[i]) << log;
    std::size_t failed = 0;
    for (const std::string &call : calls_from_first_read(log))
        failed += call.starts_with("write(1, ") && call.find(GetParam().error) != std::string::npos;
    EXPECT_EQ(3u, failed) << log;
}

const failing_output_case failing_outputs[] = {
    {"device_full", [] { return open("/dev/full", O_WRONLY | O_CLOEXEC); }, "= -1 ENOSPC"},
    {"reader_gone_with_sigpipe_ignored", nullptr, "= -1 EPIPE"},
};

INSTANTIATE_TEST_SUITE_P(table, failed_write, ::testing::ValuesIn(failing_outputs),
                         ::testing::PrintToStringParamName());

// The traced filter's soft limit on the size of a file it writes, set once
// it waits in its first read, when what it writes at start-up (a coverage
// build's profile) is written. Only the soft limit, which an ordinary user
// may raise again.
::testing::AssertionResult limit_file_size(traced_filter &traced, rlim_t soft)
{
    pid_t filter_pid = traced_program(traced.child, filter);
    if (filter_pid <= 0)
        return ::testing::AssertionFailure() << "no filter under strace";
    if (!eventually([&] { return traced.log.contents().find("read(0, ") != std::string::npos; },
                    10s))
        return ::testing::AssertionFailure() << "no first read: " << traced.log.contents();
    rlimit file_size = {soft, RLIM_INFINITY};
    if (prlimit(filter_pid, RLIMIT_FSIZE, &file_size, nullptr) != 0)
        return ::testing::AssertionFailure() << "prlimit: " << std::strerror(errno);
    return ::testing::AssertionSuccess();
}

struct short_write_case {
    const char *name;
    // How far the output file may grow at first: one line and part of the
    // next.
    rlim_t file_size_limit;
    // The second attempt's two writes, as strace logs them: the line cut
    // short, and the rest of it refused.
    const char *cut_short;
    const char *rest_refused;
};

void PrintTo(const short_write_case &c, std::ostream *out)
{
    *out << c.name;
}

class short_write : public ::testing::TestWithParam<short_write_case> {};

// A file that takes only part of a line: the rest is written from where the
// short write stopped, on that turn and on every later one until the file
// takes it, and no other line is begun before it is whole. The output holds
// only whole lines.
TEST_P(short_write, is_finished_before_another_line_begins)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;

    const short_write_case &c = GetParam();
    temporary_file output;
    traced_filter traced(*strace, stdout_to::descriptor(output.fd()), {SIGXFSZ});
    ASSERT_TRUE(limit_file_size(traced, c.file_size_limit));
    ASSERT_TRUE(traced.feed({"10", "20", "30"})) << traced.log.contents();
    // The file takes writes again.
    ASSERT_TRUE(limit_file_size(traced, RLIM_INFINITY));
    ASSERT_TRUE(traced.feed({"40"})) << traced.log.contents();
    EXPECT_TRUE(traced.child.running());
    ASSERT_TRUE(end_traced_program(traced.child, filter));
    EXPECT_EQ("", traced.child.error_output());
    EXPECT_EQ("[P 0.100000]\n[P 0.200000]\n[P 0.400000]\n", output.contents());

    std::string log = traced.log.contents();
    auto attempts = attempts_from_first_read(log);
    ASSERT_GE(attempts.size(), 4u) << log;
    const std::vector<std::vector<std::string>> expected = {{"read", "write", "pause"},
                                                            {"read", "write", "write", "pause"},
                                                            {"read", "write", "pause"},
                                                            {"read", "write", "write", "pause"}};
    expect_half_second_pauses(calls_from_first_read(log));
    auto names = attempt_names(log);
    ASSERT_EQ(expected, std::vector(names.begin(), names.begin() + 4)) << log;
    const std::string tail = std::string(R"(^write\(1, ")") + c.rest_refused;
    EXPECT_TRUE(std::regex_search(attempts[1][1], std::regex(c.cut_short))) << attempts[1][1];
    EXPECT_TRUE(std::regex_search(attempts[1][2], std::regex(tail + " += -1 EFBIG ")))
        << attempts[1][2];
    // The third record's line is not begun while the second's tail is refused.
    EXPECT_TRUE(std::regex_search(attempts[2][1], std::regex(tail + " += -1 EFBIG ")))
        << attempts[2][1];
    EXPECT_TRUE(std::regex_search(attempts[3][1], std::regex(tail + " += [0-9]+$")))
        << attempts[3][1];
    EXPECT_TRUE(std::regex_search(attempts[3][2],
                                  std::regex(R"(^write\(1, "\[P 0\.400000\]\\n", 13\) += 13$)")))
        << attempts[3][2];
}

// The rest of the line is named as strace quotes it, with its length.
const short_write_case short_writes[] = {
    {"seven_bytes_taken", 20, R"(^write\(1, "\[P 0\.200000\]\\n", 13\) += 7$)",
     R"(0000\]\\n", 6\))"},
    {"one_byte_taken", 14, R"(^write\(1, "\[P 0\.200000\]\\n", 13\) += 1$)",
     R"(P 0\.200000\]\\n", 12\))"},
};

INSTANTIATE_TEST_SUITE_P(table, short_write, ::testing::ValuesIn(short_writes),
                         ::testing::PrintToStringParamName());

// A line of which nothing is written is dropped, not kept for later: the
// file is full exactly at the first line's end, then takes writes again, and
// the refused line never appears while the next turn's line does.
TEST(refused_line, is_dropped_and_the_next_turns_line_written)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;

    temporary_file output;
    traced_filter traced(*strace, stdout_to::descriptor(output.fd()), {SIGXFSZ});
    ASSERT_TRUE(limit_file_size(traced, short_report_line_size));
    ASSERT_TRUE(traced.feed({"10", "20"})) << traced.log.contents();
    ASSERT_TRUE(limit_file_size(traced, RLIM_INFINITY));
    ASSERT_TRUE(traced.feed({"30"})) << traced.log.contents();
    ASSERT_TRUE(end_traced_program(traced.child, filter));
    EXPECT_EQ("[P 0.100000]\n[P 0.300000]\n", output.contents());

    std::string log = traced.log.contents();
    auto attempts = attempts_from_first_read(log);
    ASSERT_GE(attempts.size(), 3u) << log;
    const std::vector<std::vector<std::string>> expected = {
        {"read", "write", "pause"}, {"read", "write", "pause"}, {"read", "write", "pause"}};
    auto names = attempt_names(log);
    ASSERT_EQ(expected, std::vector(names.begin(), names.begin() + 3)) << log;
    EXPECT_TRUE(std::regex_search(
        attempts[1][1], std::regex(R"(^write\(1, "\[P 0\.200000\]\\n", 13\) += -1 EFBIG )")))
        << attempts[1][1];
    EXPECT_TRUE(std::regex_search(attempts[2][1],
                                  std::regex(R"(^write\(1, "\[P 0\.300000\]\\n", 13\) += 13$)")))
        << attempts[2][1];
}

} // namespace
