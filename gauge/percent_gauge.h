// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// percent-gauge: runs a producer with its progress on a display, through
// percent-filter, and ends the whole job when either end is done. This
// header holds its pure parts, each a function over bytes or over the
// time it is given: cutting the producer's output into records, judging
// the producer's pace, reading the filter's report lines, and drawing the
// plain bar.
#pragma once

#include "clock.h"
#include "percent_filter.h"

#include <stddef.h>
#include <stdint.h>

// The records.

// The producer's output cut into records at each CR and LF, and every
// chunk_capacity bytes where neither comes. Only the newest whole record is
// kept, with the separator that ended it; that is what the filter is given.
// It is found from the end of each read, so that only it and the part of a
// record that a read cut (`partial`) are copied.
struct record_splitter {
    char partial[chunk_capacity];
    size_t partial_length;
    char newest[chunk_capacity];
    size_t newest_length;
    // True while the newest record has not been handed on.
    bool fresh;
};

// Takes `count` more bytes of the producer's output.
void split_records(record_splitter *splitter, const char *bytes, size_t count);

// The producer's output has ended: what it wrote after its last separator
// is its last record.
void end_records(record_splitter *splitter);

// The pace.

inline constexpr int pause_milliseconds = static_cast<int>(pause_microseconds / 1000);
// The filter waits in its next read this long after its pause at the
// latest, on a machine that is not overloaded.
inline constexpr int hand_margin_milliseconds = 5;
// The producer's writes are left to gather in their pipe for 20 ms at the
// most, so that a burst after a slow pace waits no longer than that; for
// 2 ms at the least, or they are read as they come; and they are read
// 100 ms before they would fill the pipe at the pace they came, room for a
// wake-up that a busy machine makes late, or half way to that where it is
// sooner, so that a fast producer's writes are still read in few calls.
inline constexpr int most_gather_milliseconds = 20;
inline constexpr int least_gather_milliseconds = 2;
inline constexpr int gather_slack_milliseconds = 100;
// The pace is judged on what came over this long at the least: over the
// filter's last pause and since.
inline constexpr int pace_sample_milliseconds = 10;
// The producer's pipe is grown, as its pace needs, up to this size.
inline constexpr size_t largest_records_pipe = size_t{1} << 20;

// When the producer's records are read, and the newest handed on. The
// filter reads again a pause after its last read, which its report marks:
// the newest record is handed on then (hand_at), when the filter waits in
// that read, and not before, so that it is the newest there is. Meanwhile
// the producer's writes gather in its pipe until records_at. Times are
// now_microseconds'.
struct gauge_pace {
    deadline hand_at;
    deadline records_at;
    // The records pipe's size; how much came since the filter's last read,
    // from when; and how much came in the pause before, over how long.
    size_t pipe_size = 65536;
    size_t gathered = 0;
    long long gathered_since = 0;
    size_t last_gathered = 0;
    long long last_span = 0;
    // When the record last handed on was written to the filter.
    long long handed_at = 0;
};

// The filter has taken the record handed on at `at`: what came since its
// last read is its last pause's, and the next record is handed on a pause
// after `at`.
void pace_taken(gauge_pace *pace, long long now, long long at);

// `drained` bytes of records were read at `now`, while a record awaits its
// report or not. Sets when they are read next (records_at), or leaves them
// to be read as they come; returns the pipe size that their pace needs,
// never less than the pipe's.
size_t pace_read(gauge_pace *pace, size_t drained, bool awaiting, long long now);

// How long the gauge may wait for the pace's sake: -1 for as long as it
// likes. The hand-over counts only while a record is there to hand on.
int pace_wait(const gauge_pace *pace, long long now, bool fresh);

// The job's times: how long it has run, about how long is left, and a
// stall. Each function is given now_microseconds' time, which a suspend of
// the machine does not advance; the time the job was stopped (Ctrl-Z) is
// taken off it.

// The time left is judged over the figure's changes of the last 30 s, and
// told once the figure has changed twice over 3 s since the start, or
// since it last fell back. The figure stalls once it has not moved for
// 10 s, or for three times the longest wait between its changes so far.
inline constexpr long long estimate_window = 30'000'000;
inline constexpr long long estimate_least_span = 3'000'000;
inline constexpr int estimate_least_changes = 2;
inline constexpr long long stall_least = 10'000'000;
inline constexpr int stall_times_longest_wait = 3;

struct progress_change {
    long long at;
    int percent;
};

struct progress_watch {
    long long started = 0;
    // The whole percentage shown, -1 before the first.
    int percent = -1;
    // The changes since the start or the last fall back, the oldest first,
    // those older than the window but the newest of them dropped.
    progress_change changes[64] = {};
    size_t count = 0;
    // How many figures there were since the start or the last fall back,
    // and when the first of them came.
    int changes_seen = 0;
    long long counted_since = 0;
    long long last_change = 0;
    long long longest_wait = 0;
    // How long the job was stopped, and since when it is, or 0.
    long long stopped_for = 0;
    long long stopped_since = 0;
};

// The job is stopped, or continued, at `now`.
void progress_stopped(progress_watch *watch, long long now);
void progress_continued(progress_watch *watch, long long now);

// The figure shown has changed to `percent` at `now`.
void progress_changed(progress_watch *watch, long long now, int percent);

// About how many seconds are left, rounded so that it does not flicker
// (to the second under a minute, to 10 s under 10 minutes, to the minute
// under an hour, and to 5 minutes above); -1 where it cannot be told yet,
// at 100%, or in a stall.
long long progress_left(const progress_watch *watch, long long now);

// How long the figure has not moved, in microseconds, where that is a
// stall; 0 where it is not.
long long progress_stalled(const progress_watch *watch, long long now);

// When, in now_microseconds' time, the figure will stall if it does not
// move, while the job runs on; 0 before the first figure and at 100%.
long long progress_stall_starts(const progress_watch *watch);

// Seconds as M:SS, or H:MM:SS past an hour, 9999:59:59 at the most, into
// `out` (16 bytes at the least): its length.
size_t format_duration(long long seconds, char *out);

// What the watcher is told of the job's times, into `out` (times_capacity
// bytes): "1:02 elapsed", "1:02 elapsed, about 1:15 left" or "1:02
// elapsed, no progress for 0:12". Its length.
inline constexpr size_t times_capacity = 64;
size_t format_times(const progress_watch *watch, long long now, char *out);

// The report lines.

// The longest report line without its line feed: the filter's longest line,
// less its line feed and the NUL after it.
inline constexpr size_t longest_report = report_line_capacity - 2;

// Reads one report line (without its line feed) as the whole percentage a
// gauge shows: the fraction times 100, cut, worked out on the digits so that
// no rounding turns 0.29 into 28; above 100 and inf give 100, a negative
// figure and nan give 0. Returns 0 with *percent stored, or -1 for a line
// that is not a report line, leaving *percent alone.
int report_percent(const char *line, size_t length, int *percent);

// The plain bar: "[#########...........]  45%  1:02 elapsed, about 1:15
// left".

inline constexpr int bar_width = 20;
// A redraw on a terminal is this wide, so that it covers the last.
inline constexpr int bar_line_width = 72;
inline constexpr size_t bar_capacity = 128;

// Formats the bar for `percent` (0 to 100) and the job's `times` into `out`
// (bar_capacity bytes) and returns its length. On a terminal it is redrawn
// in place after a carriage return; elsewhere it is a line of its own.
size_t format_bar(int percent, bool on_terminal, const char *times, char *out);

// What ends the bar (into bar_capacity bytes): the line ended on a terminal
// once drawn.
size_t format_bar_end(bool on_terminal, bool drawn, char *out);

// The states of a terminal's own progress, in its tab or taskbar (OSC 9;4).
enum tab_state : uint8_t {
    tab_none = 0,
    tab_progress = 1,
    tab_error = 2,
    tab_indeterminate = 3,
    tab_paused = 4,
};

// ESC ] 9 ; 4 ; STATE ; PERCENT ESC \, without the percentage for none and
// indeterminate, into `out` (tab_progress_capacity bytes): its length.
inline constexpr size_t tab_progress_capacity = 32;
size_t format_tab_progress(tab_state state, int percent, char *out);

// The value of `name` in the environment (as `environ` is laid out), or "".
const char *environment_value(const char *const *environment, const char *name);

// True where the environment names a terminal
// that draws OSC 9;4 progress in its tab or taskbar, and no tmux or screen,
// which swallow or garble it, stands between.
bool draws_tab_progress(const char *const *environment);

// The text it writes.

// Copies `text` into `out` (`capacity` bytes, NUL-ended, cut to fit) as it
// may be written on a terminal: as it stands where it holds no control
// character, and otherwise quoted as bash quotes one, $'...', with \E, \a,
// \b, \t, \n, \v, \f, \r, \\, \' and \NNN for the other controls, so
// that no escape sequence reaches the terminal. Returns the length.
size_t quote_controls(const char *text, char *out, size_t capacity);

// Copies `text` into `out` (`capacity` bytes, NUL-ended, cut at a whole
// character) as valid UTF-8, each byte that begins no valid sequence
// replaced by U+FFFD. Returns the length.
size_t repair_utf8(const char *text, char *out, size_t capacity);

// The locale variable that gives a program UTF-8 as its character set
// (C.UTF-8 its value) where the environment's locale names another or none:
// LC_ALL where that is set, or else LC_CTYPE; nullptr where the locale that
// LC_ALL, LC_CTYPE or LANG names, the first that is set, is UTF-8.
const char *utf8_locale_variable(const char *const *environment);

// Text as markup: & < > as entities; and a line's text with \, line feed
// and carriage return escaped as C writes them. Each returns the length
// written to `out`, which has room for five, or two, bytes a byte.
size_t escape_markup(const char *text, char *out);
size_t escape_line(const char *text, char *out);
