// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The built filter as a whole process, on real pipes and files.
#include "filter_process.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <regex>
#include <string>
#include <unistd.h>

namespace {

const std::string filter = PERCENT_FILTER_BINARY;

std::string record(const std::string &percent)
{
    return "status 00:00:01 " + percent + "%)| 3.1 MiB of 14 MiB\n";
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
    child_process child({filter, "--ignored-argument", "-x"});
    child.write_input(record("22"));
    EXPECT_EQ("[P 0.220000]\n", child.read_line());
    expect_clean_termination(child);
}

TEST(filter_process, record_gives_its_line_promptly_in_a_file)
{
    std::FILE *out = std::tmpfile();
    ASSERT_NE(nullptr, out);
    child_process child({filter}, stdin_from_pipe, fileno(out));
    child.write_input(record("22"));
    std::string written;
    EXPECT_TRUE(eventually(
        [&] {
            char bytes[64];
            ssize_t got = pread(fileno(out), bytes, sizeof bytes, 0);
            written.assign(bytes, got > 0 ? static_cast<std::size_t>(got) : 0);
            return written.size() >= 13;
        },
        10s));
    EXPECT_EQ("[P 0.220000]\n", written);
    expect_clean_termination(child);
    std::fclose(out);
}

TEST(filter_process, second_line_comes_no_sooner_than_the_pause)
{
    child_process child({filter});
    auto first_written = std::chrono::steady_clock::now();
    child.write_input(record("10"));
    EXPECT_EQ("[P 0.100000]\n", child.read_line());
    child.write_input(record("20"));
    EXPECT_EQ("[P 0.200000]\n", child.read_line());
    // The first line was written after the first record was; the pause
    // follows it before the second read can begin.
    EXPECT_GE(std::chrono::steady_clock::now() - first_written, 500ms);
    expect_clean_termination(child);
}

TEST(filter_process, stays_alive_and_silent_after_end_of_input)
{
    child_process child({filter});
    child.write_input(record("30"));
    child.close_input();
    EXPECT_EQ("[P 0.300000]\n", child.read_line());
    // Several attempts' worth of pauses, each meeting end of input.
    EXPECT_TRUE(child.silent_for(1600ms));
    EXPECT_TRUE(child.running());
    expect_clean_termination(child);
}

TEST(filter_process, interrupt_ends_it_by_the_default_action)
{
    child_process child({filter});
    child.write_input(record("40"));
    EXPECT_EQ("[P 0.400000]\n", child.read_line());
    child.send_signal(SIGINT);
    EXPECT_EQ(SIGINT, child.wait_for_signal());
    EXPECT_EQ("", child.error_output());
}

TEST(filter_process, closed_output_pipe_ends_it_by_the_default_action)
{
    child_process child({filter});
    child.close_output();
    child.write_input(record("50"));
    EXPECT_EQ(SIGPIPE, child.wait_for_signal());
    EXPECT_EQ("", child.error_output());
}

// Every reporting attempt costs the read, the write of the line and the
// pause, from the first attempt on; a failed one only the read and the pause.
TEST(filter_process, reporting_attempt_makes_three_system_calls)
{
    std::optional<std::string> strace = find_program("strace");
    if (!strace)
        GTEST_SKIP() << "strace is not installed";

    int input = temporary_file_with(padded_chunk(record("10")) + padded_chunk(record("20")) +
                                    padded_chunk(record("30")));
    std::string log_path = temporary_path("strace");
    child_process child({*strace, "-qq", "-o", log_path, filter}, input);
    for (const char *line : {"[P 0.100000]\n", "[P 0.200000]\n", "[P 0.300000]\n"})
        EXPECT_EQ(line, child.read_line());
    // The attempt after the last chunk meets end of input; wait for its pause.
    static const std::regex end_of_input_paused("read\\(0, \"\", 4096\\) += 0\nclock_nanosleep");
    EXPECT_TRUE(eventually(
        [&] { return std::regex_search(read_file(log_path), end_of_input_paused); }, 10s));
    // strace ends when the filter it traces does.
    pid_t traced = first_child_of(child.pid());
    ASSERT_GT(traced, 0);
    kill(traced, SIGTERM);
    EXPECT_TRUE(child.wait_for_signal());

    std::string log = read_file(log_path);
    unlink(log_path.c_str());
    close(input);
    std::vector<std::string> calls = calls_from_first_read(log);
    const std::vector<std::string> expected = {
        "read", "write", "clock_nanosleep", "read", "write",          "clock_nanosleep",
        "read", "write", "clock_nanosleep", "read", "clock_nanosleep"};
    ASSERT_GE(calls.size(), expected.size()) << log;
    EXPECT_EQ(expected, std::vector<std::string>(calls.begin(), calls.begin() + 11)) << log;
    for (std::size_t i = expected.size(); i < calls.size(); i++)
        EXPECT_TRUE(calls[i] == "read" || calls[i] == "clock_nanosleep") << log;
}

} // namespace
