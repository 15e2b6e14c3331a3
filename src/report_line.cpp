// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"

#include <cstdio>
#include <unistd.h>

std::size_t format_report(double fraction, char *line)
{
    int length = std::snprintf(line, report_line_capacity, report_format, fraction);
    return length < 0 ? 0 : static_cast<std::size_t>(length);
}

void write_report(double fraction)
{
    char line[report_line_capacity];
    std::size_t length = format_report(fraction, line);
    // A pipe or a terminal takes a line this short in one write; keep going
    // only if the kernel ever accepts part of it.
    for (std::size_t done = 0; done < length;) {
        ssize_t written = write(output_descriptor, line + done, length - done);
        if (written <= 0)
            return;
        done += static_cast<std::size_t>(written);
    }
}
