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

std::size_t write_output(const char *bytes, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        ssize_t written = write(output_descriptor, bytes + done, length - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    return done;
}
