// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"

#include <unistd.h>

// Runs until a signal ends it: end of input is not a reason to stop, the
// next attempt simply fails again.
int main()
{
    double fraction = 0.0;
    for (;;) {
        if (sample_percentage(&fraction) == 0)
            write_report(fraction);
        usleep(pause_microseconds);
    }
}
