// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

namespace {

// Formats a fraction into a buffer of report_line_capacity and compares the text exactly, taking
// the returned length as the line's end, so no terminating null is needed.
std::string report(double fraction)
{
    char line[report_line_capacity];
    std::size_t length = format_report(fraction, line);
    return std::string(line, length);
}

TEST(format_report, prints_six_decimals_unclamped)
{
    // Neither 0.0000005 nor 0.0000015 is exact in binary, so the stored value decides which way
    // the seventh decimal rounds.
    const struct {
        double fraction;
        const char *line;
    } cases[] = {
        {0.22, "[P 0.220000]\n"},      {1.0, "[P 1.000000]\n"},
        {-0.03, "[P -0.030000]\n"},    {1.0 / 3, "[P 0.333333]\n"},
        {1.5, "[P 1.500000]\n"},       {0.0000005, "[P 0.000000]\n"},
        {0.0000015, "[P 0.000002]\n"}, {HUGE_VAL, "[P inf]\n"},
        {-HUGE_VAL, "[P -inf]\n"},     {NAN, "[P nan]\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.line, report(c.fraction)) << c.fraction;
}

TEST(format_report, holds_every_digit_of_the_largest_values)
{
    for (double fraction : {DBL_MAX, -DBL_MAX}) {
        std::string line = report(fraction);
        std::string digits = line.substr(fraction < 0 ? 4 : 3);
        // With DBL_MAX_10_EXP at 308 this is 309 integer digits, 7 for the point and decimals, and
        // 2 for the bracket and line feed: 318. The negative line adds 4 in front, so the buffer
        // must hold 322.
        EXPECT_EQ(DBL_MAX_10_EXP + 1 + 7 + 2, digits.size()) << line;
        EXPECT_EQ(".000000]\n", line.substr(line.size() - 9));
    }
}

} // namespace
