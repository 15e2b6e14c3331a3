// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The programs that put the filter's lines on a progress gauge: the adapter
// that turns report lines into whole percentages, and the plain terminal bar.
#include "built_filter.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string gauge_percent = std::string(examples_folder) + "/gauge-percent";
const std::string terminal_bar = std::string(examples_folder) + "/terminal-bar";

// Each line is read back before the next is written, with the pipe still
// open, so a line that waits in a buffer fails the test. A line that gives
// nothing is followed by one that does, which must come out alone.
TEST(gauge_percent, gives_one_whole_percentage_per_report_line_at_once)
{
    const struct {
        const char *line;
        const char *percent;
    } cases[] = {
        {"[P 0.226000]", "22"},
        // 0.29 * 100 is 28.999... in binary floating point.
        {"[P 0.290000]", "29"},
        {"[P 0.000000]", "0"},
        {"[P 0.009999]", "0"},
        {"[P 1.000000]", "100"},
        {"[P 1.500000]", "100"},
        {"[P 007.000000]", "100"},
        {"[P 1000000000000000000000000000000.000000]", "100"},
        {"[P -0.030000]", "0"},
        {"[P -0.000000]", "0"},
        {"[P inf]", "100"},
        {"[P -inf]", "0"},
        {"[P nan]", "0"},
        {"[P -nan]", "0"},
        {"status 00:00:01 42%)| 3.1 MiB of 14 MiB", nullptr},
        {"[P 0.5]", nullptr},
        {"[P 1x.000000]", nullptr},
        {"[P .000000]", nullptr},
        {"P 0.220000", nullptr},
        {"", nullptr},
    };
    child_process adapter({gauge_percent});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        adapter.write_input(std::string(c.line) + "\n");
        if (c.percent == nullptr)
            adapter.write_input("[P 0.420000]\n");
        EXPECT_EQ(std::string(c.percent == nullptr ? "42" : c.percent) + "\n", adapter.read_line());
    }
    adapter.close_input();
    EXPECT_TRUE(eventually([&] { return !adapter.running(); }, 10s));
    EXPECT_EQ("", adapter.error_output());
}

TEST(terminal_bar, redraws_its_line_in_place_and_ends_it_at_the_end)
{
    child_process bar({terminal_bar});
    bar.write_input("45\n");
    // The bar has no line feed until the end: what it wrote so far is
    // pending output.
    EXPECT_TRUE(eventually(
        [&] {
            bar.read_line(10ms);
            return bar.pending_output() == "\r[#########...........]  45%";
        },
        10s))
        << bar.pending_output();
    bar.write_input("x\n101\n0\n100\n");
    bar.close_input();
    EXPECT_EQ("\r[#########...........]  45%\r[....................]   0%"
              "\r[####################] 100%\n",
              bar.read_line());
    EXPECT_EQ("", bar.error_output());
}

} // namespace
