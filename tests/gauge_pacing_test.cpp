// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge's pacing on real pipes: the display sees whole records
// only, the last one included, from producers of every pace, and the
// producer is never held back.
#include "built_filter.h"
#include "child_process.h"
#include "descendants.h"
#include "gauge_job.h"
#include "needed_tool.h"
#include "proc.h"
#include "pty.h"
#include "read_file.h"
#include "system_call.h"
#include "temporary_file.h"
#include "trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace std::string_literals;

namespace {

// The values that the display was given, one a line, with "end of input".
std::vector<int> shown_values(const std::string &notes, bool *ended)
{
    std::vector<int> values;
    std::istringstream lines(notes);
    *ended = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == "end of input")
            *ended = true;
        else
            values.push_back(std::stoi(line));
    }
    return values;
}

struct pacing {
    const char *name;
    const char *count;
    const char *interval_microseconds;
    const char *separator;
};

void PrintTo(const pacing &p, std::ostream *out)
{
    *out << p.name;
}

// Producers of every pace: a burst written at once, four records a second
// as the manual page advises, records a millisecond apart that the filter
// alone, draining 4096 bytes a pause, would read from their middles and
// hold back, and more in each pause than a pipe holds by default, which the
// gauge leaves to gather in the pipe while the filter pauses. (How fast a
// producer that never pauses runs through it is the bench's to measure: on
// a busy machine any reader may be away long enough for its pipe to fill.)
const pacing pacings[] = {
    {.name = "final_burst", .count = "2000", .interval_microseconds = "0", .separator = "lf"},
    {.name = "four_a_second", .count = "11", .interval_microseconds = "250000", .separator = "lf"},
    {.name = "fast_carriage_returns",
     .count = "3000",
     .interval_microseconds = "1000",
     .separator = "cr"},
    {.name = "more_than_a_pipe_holds_in_a_pause",
     .count = "40000",
     .interval_microseconds = "25",
     .separator = "lf"},
};

class gauge_pacing : public testing::TestWithParam<pacing> {};

// Every value shown is a whole record's, so they only ever rise; the last
// is the last record's, 100; and the producer never found its pipe full.
TEST_P(gauge_pacing, shows_whole_records_up_to_the_last_and_never_holds_the_producer_back)
{
    const pacing &p = GetParam();
    process_set seen;
    temporary_file producer_notes;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                   {"--display", "whiptail", "--", record_producer, producer_notes.path(), p.count,
                    p.interval_microseconds, p.separator}),
        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    bool ended = false;
    std::vector<int> values = shown_values(display_notes.contents(), &ended);
    EXPECT_TRUE(ended) << display_notes.contents();
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(100, values.back()) << display_notes.contents();
    for (std::size_t i = 1; i < values.size(); i++)
        EXPECT_LT(values[i - 1], values[i]) << display_notes.contents();
    EXPECT_EQ("full 0\n", producer_notes.contents());
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

INSTANTIATE_TEST_SUITE_P(table, gauge_pacing, ::testing::ValuesIn(pacings),
                         ::testing::PrintToStringParamName());

// The producer's pipe is charged to its user whatever it holds: it is
// grown only for a producer whose pace needs it, and no further than 1 MiB.
// The sizes asked for are read from a trace of the gauge.
TEST(gauge_pacing, grows_the_producers_pipe_only_as_its_pace_needs)
{
    std::optional<std::string> strace = needed_tool("strace");
    if (!strace)
        return;
    const struct {
        const char *name;
        const char *count;
        const char *interval_microseconds;
        // Whether it may grow the pipe.
        bool grown;
    } cases[] = {
        {"four_a_second", "11", "250000", false},
        {"more_than_a_pipe_holds_in_a_pause", "40000", "25", false},
        // Whether one that never pauses finds its pipe full, or is judged
        // fast, depends on how busy the machine is: it may grow it.
        {"flat_out", "100000", "0", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        process_set seen;
        temporary_file log;
        temporary_file producer_notes;
        temporary_file display_notes;
        pty terminal;
        child_process gauge(
            gauge_with(
                {"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                {"--display", "whiptail", "--", record_producer, producer_notes.path(), c.count,
                 c.interval_microseconds, "lf"},
                {*strace, "-f", "-b", "execve", "-qq", "-o", log.path(), "-e", "trace=fcntl"}),
            stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
        EXPECT_EQ(0, gauge_status(gauge, seen, 120s)) << gauge.error_output();
        std::vector<long> sizes;
        std::istringstream lines(log.contents());
        for (std::string line; std::getline(lines, line);)
            if (std::size_t at = line.find("F_SETPIPE_SZ, "); at != std::string::npos)
                sizes.push_back(std::stol(line.substr(at + 14)));
        if (!c.grown) {
            EXPECT_EQ(std::vector<long>{}, sizes) << log.contents();
        }
        for (long size : sizes)
            EXPECT_LE(size, 1L << 20);
        // One that never pauses may find its pipe full while the gauge is
        // merely not scheduled, which no reader can help.
        if (c.interval_microseconds != "0"s) {
            EXPECT_EQ("full 0\n", producer_notes.contents());
        }
        EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
    }
}

// The producer has the gauge's standard input, as in a plain pipeline.
TEST(gauge_producer, reads_the_gauges_standard_input)
{
    process_set seen;
    temporary_file producer_notes;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                   {"--display", "whiptail", "--", noting_producer, producer_notes.path(), "read"}),
        stdin_from::pipe(), stdout_to::descriptor(terminal.terminal));
    gauge.write_input("a line for the producer\n");
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    EXPECT_EQ("read a line for the producer\n", notes_of(producer_notes));
    EXPECT_EQ(std::vector<std::string>{}, processes_left(seen));
}

// A real producer, as the README runs it: rsync's progress reaches 100%,
// and the copy is whole.
TEST(gauge_producer, rsync_copies_a_folder_to_100_percent)
{
    if (missing_tools({"rsync"}))
        return;
    scratch_folder scratch;
    std::filesystem::create_directory(scratch.path / "source");
    for (int i = 0; i < 300; i++)
        std::ofstream(scratch.path / "source" / std::to_string(i)) << std::string(20000, 'x');
    process_set seen;
    temporary_file display_notes;
    pty terminal;
    child_process gauge(
        gauge_with({"NOTING_DISPLAY_NOTES=" + display_notes.path()},
                   {"--display", "whiptail", "--", "rsync", "-a", "-h", "--no-inc-recursive",
                    "--info=progress2", (scratch.path / "source").string() + "/",
                    (scratch.path / "copy").string() + "/"}),
        stdin_from::closed(), stdout_to::descriptor(terminal.terminal));
    EXPECT_EQ(0, gauge_status(gauge, seen)) << gauge.error_output();
    bool ended = false;
    std::vector<int> values = shown_values(display_notes.contents(), &ended);
    EXPECT_TRUE(ended);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(100, values.back()) << display_notes.contents();
    std::size_t copied = 0;
    for (const auto &entry : std::filesystem::directory_iterator(scratch.path / "copy"))
        copied += entry.file_size() == 20000 ? 1 : 0;
    EXPECT_EQ(300u, copied);
}

} // namespace
