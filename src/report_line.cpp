// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"

#include <stdio.h>
#include <unistd.h>

size_t format_report(double fraction, char *line)
{
    int length = snprintf(line, report_line_capacity, report_format, fraction);
    // snprintf fails only on an output error, which this format cannot meet.
    return length < 0 ? 0 : static_cast<size_t>(length); // coverage: untaken branch
}

size_t write_output(int fd, const char *bytes, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t written = write(fd, bytes + done, length - done);
        if (written <= 0)
            break;
        done += static_cast<size_t>(written);
    }
    return done;
}
