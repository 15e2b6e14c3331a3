// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The job's times as its watcher sees them: how long it has run, about how
// long is left at the pace of the last 30 s, and how long the figure has
// not moved once that is a stall.

#include "percent_gauge.h"

#include <stdio.h>
#include <string.h>

namespace {

constexpr long long second = 1'000'000;

// The job's own time: the clock's, less the time it was stopped.
long long job_time(const progress_watch *watch, long long now)
{
    long long stopped = watch->stopped_for;
    if (watch->stopped_since != 0)
        stopped += now - watch->stopped_since;
    return now - stopped;
}

// Keeps the changes within the window, and the newest one before it, from
// which the window's pace is taken.
void drop_old(progress_watch *watch, long long now)
{
    size_t old = 0;
    while (old + 1 < watch->count && watch->changes[old + 1].at <= now - estimate_window)
        old++;
    memmove(watch->changes, watch->changes + old, (watch->count - old) * sizeof watch->changes[0]);
    watch->count -= old;
}

long long rounded(long long seconds)
{
    long long step = 1;
    if (seconds >= 3600)
        step = 300;
    else if (seconds >= 600)
        step = 60;
    else if (seconds >= 60)
        step = 10;
    return (seconds + (step / 2)) / step * step;
}

} // namespace

void progress_stopped(progress_watch *watch, long long now)
{
    if (watch->stopped_since == 0)
        watch->stopped_since = now;
}

void progress_continued(progress_watch *watch, long long now)
{
    if (watch->stopped_since != 0)
        watch->stopped_for += now - watch->stopped_since;
    watch->stopped_since = 0;
}

void progress_changed(progress_watch *watch, long long now, int percent)
{
    now = job_time(watch, now);
    if (watch->percent >= 0 && now - watch->last_change > watch->longest_wait)
        watch->longest_wait = now - watch->last_change;
    // A figure that falls back starts the estimate again.
    if (percent < watch->percent) {
        watch->count = 0;
        watch->changes_seen = 0;
    }
    watch->percent = percent;
    watch->last_change = now;
    if (watch->changes_seen++ == 0)
        watch->counted_since = now;
    drop_old(watch, now);
    if (watch->count == sizeof watch->changes / sizeof watch->changes[0]) {
        memmove(watch->changes, watch->changes + 1, (watch->count - 1) * sizeof watch->changes[0]);
        watch->count--;
    }
    watch->changes[watch->count++] = {now, percent};
}

long long progress_stalled(const progress_watch *watch, long long now)
{
    now = job_time(watch, now);
    if (watch->percent < 0 || watch->percent >= 100)
        return 0;
    long long since = now - watch->last_change;
    long long least = stall_times_longest_wait * watch->longest_wait;
    return since >= (least > stall_least ? least : stall_least) ? since : 0;
}

long long progress_stall_starts(const progress_watch *watch)
{
    if (watch->percent < 0 || watch->percent >= 100)
        return 0;
    long long least = stall_times_longest_wait * watch->longest_wait;
    return watch->last_change + (least > stall_least ? least : stall_least) + watch->stopped_for;
}

long long progress_left(const progress_watch *watch, long long now)
{
    if (watch->count == 0 || watch->percent >= 100 || progress_stalled(watch, now) != 0)
        return -1;
    now = job_time(watch, now);
    // The first change counted is where the figure was at the start, or
    // where it fell back to: the pace is that of the changes after it.
    const progress_change &first = watch->changes[0];
    long long span = now - first.at;
    int moved = watch->percent - first.percent;
    // The figure has moved twice since the first counted, and 3 s have
    // passed since.
    if (watch->changes_seen <= estimate_least_changes || moved <= 0 ||
        now - watch->counted_since < estimate_least_span)
        return -1;
    long long left = (100 - watch->percent) * span / moved;
    return rounded((left + (second / 2)) / second);
}

size_t format_duration(long long seconds, char *out)
{
    // 9999:59:59 at the most, some 416 days.
    constexpr long long longest = (9999LL * 3600) + 3599;
    long long bounded = seconds < 0 ? 0 : seconds;
    bounded = bounded > longest ? longest : bounded;
    auto total = static_cast<unsigned>(bounded);
    unsigned hours = total / 3600;
    unsigned minutes = total / 60 % 60;
    int written = hours > 0 ? snprintf(out, 16, "%u:%02u:%02u", hours, minutes, total % 60)
                            : snprintf(out, 16, "%u:%02u", minutes, total % 60);
    return written > 0 ? static_cast<size_t>(written) : 0; // coverage: untaken branch
}

size_t format_times(const progress_watch *watch, long long now, char *out)
{
    char elapsed[16];
    format_duration((job_time(watch, now) - watch->started) / second, elapsed);
    char other[16];
    int written = 0;
    if (long long stalled = progress_stalled(watch, now)) {
        format_duration(stalled / second, other);
        written = snprintf(out, times_capacity, "%s elapsed, no progress for %s", elapsed, other);
    } else if (long long left = progress_left(watch, now); left >= 0) {
        format_duration(left, other);
        written = snprintf(out, times_capacity, "%s elapsed, about %s left", elapsed, other);
    } else {
        written = snprintf(out, times_capacity, "%s elapsed", elapsed);
    }
    return written > 0 ? static_cast<size_t>(written) : 0; // coverage: untaken branch
}
