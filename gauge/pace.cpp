// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The producer's pace, and when its writes are read. While the filter
// pauses, the writes are left in their pipe, which wakes the gauge for each
// one no more, until the filter is due to read, 20 ms at the most, or until
// they would nearly fill the pipe at the pace they came; the pipe is grown
// only as far as that pace needs, or where a read found it full.

#include "percent_gauge.h"

void pace_taken(gauge_pace *pace, long long now, long long at)
{
    // How long ago the filter took it.
    long long ago = now - at;
    pace->last_gathered = pace->gathered;
    pace->last_span = now - pace->gathered_since;
    pace->gathered = 0;
    pace->gathered_since = now;
    // What was judged while the record was awaited is judged again.
    pace->records_at = {};
    set_deadline(&pace->hand_at, pause_milliseconds + hand_margin_milliseconds, now - ago);
}

size_t pace_read(gauge_pace *pace, size_t drained, bool awaiting, long long now)
{
    if (pace->gathered_since == 0)
        pace->gathered_since = now;
    pace->gathered += drained;
    // A read that found the pipe full found the producer waiting on it,
    // whatever its pace was: it is read as it writes, into a larger pipe.
    if (drained >= pace->pipe_size)
        return pace->pipe_size * 2 < largest_records_pipe ? pace->pipe_size * 2
                                                          : largest_records_pipe;
    long long since = now - pace->gathered_since + pace->last_span;
    int wait = milliseconds_left(&pace->hand_at, now);
    if ((!awaiting && wait < 0) || since < pace_sample_milliseconds * 1000LL)
        return pace->pipe_size;
    wait = earlier(wait, most_gather_milliseconds);
    size_t wanted = pace->pipe_size;
    long long taken =
        static_cast<long long>(pace->gathered) + static_cast<long long>(pace->last_gathered);
    if (taken > 0) {
        // Emptied now, the pipe would be full this long from now; it is read
        // 100 ms before then, or half way there where that is sooner.
        auto size = static_cast<long long>(pace->pipe_size);
        long long full = since * size / taken / 1000;
        long long slack =
            full / 2 < gather_slack_milliseconds ? full / 2 : gather_slack_milliseconds;
        wait = earlier(wait, static_cast<int>(full - slack));
        // What comes at that pace over the longest gathering and its slack.
        long long needed = taken * (most_gather_milliseconds + gather_slack_milliseconds) * 1000 /
                           (since > 0 ? since : 1);
        while (static_cast<long long>(wanted) < needed && wanted < largest_records_pipe)
            wanted *= 2;
    }
    // A wait shorter than poll can time is none: so fast a producer is read
    // as it writes.
    if (wait >= least_gather_milliseconds)
        set_deadline(&pace->records_at, wait, now);
    return wanted;
}

int pace_wait(const gauge_pace *pace, long long now, bool fresh)
{
    int wait = milliseconds_left(&pace->records_at, now);
    return fresh ? earlier(wait, milliseconds_left(&pace->hand_at, now)) : wait;
}
