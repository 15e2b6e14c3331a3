// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// examples/gauge-percent, the adapter that turns the filter's report lines
// into the whole percentages a progress gauge reads, for a pipeline wired by
// hand.
#include "built_filter.h"
#include "child_process.h"
#include "report_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

const std::string gauge_percent = std::string(examples_folder) + "/gauge-percent";

// Each line is read back before the next is written, with the pipe still
// open, so a line that waits in a buffer fails the test. A line that gives
// nothing is followed by one that does, which must come out alone.
TEST(gauge_percent, gives_one_whole_percentage_per_report_line_at_once)
{
    using namespace std::string_literals;
    std::vector<report_line_case> cases = report_line_cases();
    // A line far longer than any report line, and NUL bytes, which the
    // shell's read drops.
    cases.push_back({"[P " + std::string(1000000, '1') + ".000000]", -1});
    cases.push_back({"[P 0.2\0"
                     "5\0"
                     "0000]"s,
                     25});
    child_process adapter({gauge_percent});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line.substr(0, 80));
        adapter.write_input(c.line + "\n");
        if (c.percent < 0)
            adapter.write_input("[P 0.420000]\n");
        EXPECT_EQ(std::to_string(c.percent < 0 ? 42 : c.percent) + "\n", adapter.read_line());
    }
    adapter.close_input();
    EXPECT_TRUE(eventually([&] { return !adapter.running(); }, 10s));
    EXPECT_EQ("", adapter.error_output());
}

} // namespace
