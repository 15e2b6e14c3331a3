// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"

#include <unistd.h>

// Runs until a signal ends it: end of input is not a reason to stop, the
// next attempt simply fails again.
int main()
{
    double fraction = 0.0;
    // The last report line begun; bytes `written` to `length` of it are
    // still to go. A line is finished before another is begun, so the
    // output only ever holds whole lines; a line of which nothing was
    // written is dropped.
    char line[report_line_capacity];
    size_t length = 0;
    size_t written = 0;
    for (;;) {
        int sampled = sample_percentage(&fraction);
        written += write_output(output_descriptor, line + written, length - written);
        if (written == length && sampled == 0) {
            length = format_report(fraction, line);
            written = write_output(output_descriptor, line, length);
            if (written == 0)
                length = 0;
        }
        usleep(pause_microseconds);
    }
}
