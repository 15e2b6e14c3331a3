// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Report lines as the filter writes them and as it never does, with the
// whole percentage that a reader of them gives, or -1 for a line that is
// not a report line. The gauge and examples/gauge-percent both read them
// so; each test adds the rows in which its reader differs (NUL bytes, a line
// longer than the gauge ever holds).
#pragma once

#include <string>
#include <vector>

struct report_line_case {
    std::string line;
    int percent;
};

inline std::vector<report_line_case> report_line_cases()
{
    return {
        {"[P 0.226000]", 22},
        // 0.29 * 100 is 28.999... in binary floating point.
        {"[P 0.290000]", 29},
        {"[P 0.000000]", 0},
        {"[P 0.009999]", 0},
        {"[P 1.000000]", 100},
        {"[P 1.500000]", 100},
        {"[P 007.000000]", 100},
        {"[P 000.420000]", 42},
        {"[P 1000000000000000000000000000000.000000]", 100},
        {"[P -0.030000]", 0},
        {"[P -0.000000]", 0},
        {"[P inf]", 100},
        {"[P -inf]", 0},
        {"[P nan]", 0},
        {"[P -nan]", 0},
        // The longest report line, -DBL_MAX's, and one a character longer.
        {"[P -1" + std::string(308, '0') + ".000000]", 0},
        {"[P 1" + std::string(310, '0') + ".000000]", -1},
        {"status 00:00:01 42%)| 3.1 MiB of 14 MiB", -1},
        {"[P 0.5]", -1},
        {"[P 1x.000000]", -1},
        {"[P .000000]", -1},
        {"[P -.000000]", -1},
        {"P 0.220000", -1},
        {"[P ]", -1},
        {"", -1},
    };
}
