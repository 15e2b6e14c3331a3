// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The gauge's one clock: CLOCK_MONOTONIC in microseconds, read once a turn,
// and the deadlines it waits for, in the same unit.
#pragma once

#include <time.h>

inline long long now_microseconds()
{
    timespec now{};
    (void)clock_gettime(CLOCK_MONOTONIC, &now);
    return (static_cast<long long>(now.tv_sec) * 1000000) + (now.tv_nsec / 1000);
}

// The endings count in whole milliseconds.
inline long long now_milliseconds()
{
    return now_microseconds() / 1000;
}

// A time the gauge waits until, in now_microseconds' time; 0 for none.
struct deadline {
    long long at = 0;
};

inline void set_deadline(deadline *d, long long milliseconds, long long now)
{
    d->at = now + (milliseconds * 1000);
    // The clock starts at boot, never at 0, but a deadline of 0 is none.
    if (d->at == 0)
        d->at = 1;
}

inline bool is_set(const deadline *d)
{
    return d->at != 0;
}

// Milliseconds until the deadline, rounded up; -1 for none.
inline int milliseconds_left(const deadline *d, long long now)
{
    if (d->at == 0)
        return -1;
    long long left = d->at - now;
    return left <= 0 ? 0 : static_cast<int>((left + 999) / 1000);
}

inline bool passed(const deadline *d, long long now)
{
    return d->at != 0 && now >= d->at;
}

// The earlier of two waits in milliseconds, -1 meaning none.
inline int earlier(int a, int b)
{
    if (a < 0)
        return b;
    if (b < 0)
        return a;
    return a < b ? a : b;
}
