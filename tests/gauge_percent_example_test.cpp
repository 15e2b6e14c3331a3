// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// examples/gauge-percent, the adapter that turns the filter's report lines
// into the whole percentages a progress gauge reads, for a pipeline wired by
// hand.
#include "built_filter.h"
#include "child_process.h"

#include <gtest/gtest.h>

#include <string>

using namespace std::chrono_literals;

namespace {

const std::string gauge_percent = std::string(examples_folder) + "/gauge-percent";

// Each line is read back before the next is written, with the pipe still
// open, so a line that waits in a buffer fails the test. A line that gives
// nothing is followed by one that does, which must come out alone.
TEST(gauge_percent, gives_one_whole_percentage_per_report_line_at_once)
{
    using namespace std::string_literals;
    const struct {
        std::string line;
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
        // The longest report line, -DBL_MAX's, and a line one character
        // longer.
        {"[P -1" + std::string(308, '0') + ".000000]", "0"},
        {"[P 1" + std::string(310, '0') + ".000000]", nullptr},
        {"[P " + std::string(1000000, '1') + ".000000]", nullptr},
        // The shell's read drops NUL bytes.
        {"[P 0.2\0"
         "5\0"
         "0000]"s,
         "25"},
        {"status 00:00:01 42%)| 3.1 MiB of 14 MiB", nullptr},
        {"[P 0.5]", nullptr},
        {"[P 1x.000000]", nullptr},
        {"[P .000000]", nullptr},
        {"P 0.220000", nullptr},
        {"", nullptr},
    };
    child_process adapter({gauge_percent});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        adapter.write_input(c.line + "\n");
        if (c.percent == nullptr)
            adapter.write_input("[P 0.420000]\n");
        EXPECT_EQ(std::string(c.percent == nullptr ? "42" : c.percent) + "\n", adapter.read_line());
    }
    adapter.close_input();
    EXPECT_TRUE(eventually([&] { return !adapter.running(); }, 10s));
    EXPECT_EQ("", adapter.error_output());
}

} // namespace
