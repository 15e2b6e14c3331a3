// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The gauge's state, in one place, and what its set-up (setup.cpp), which
// runs once and may exit with a status of its own, shares with its loop
// (main.cpp).
#pragma once

#include "displays.h"
#include "job.h"
#include "percent_gauge.h"
#include "process_tree.h"

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <termios.h>
#include <time.h>

// The statuses of its own, as a program that runs another has them.
inline constexpr int status_own_failure = 125;
inline constexpr int status_cannot_run = 126;
inline constexpr int status_not_found = 127;
inline constexpr int status_cancelled = 1;

inline constexpr char usage_text[] =
    "usage: percent-gauge [--display whiptail|dialog|zenity|bar] [--title TEXT] [--] PRODUCER "
    "[ARG...]\n";
// The longest PERCENT_FILTER, with its NUL.
inline constexpr size_t filter_words_capacity = 4096;
inline constexpr size_t kept_capacity = size_t{64} * 1024;
inline constexpr int pause_milliseconds = static_cast<int>(pause_microseconds / 1000);
// A display has as long to close as a process has to end after SIGTERM.
inline constexpr int close_milliseconds = grace_milliseconds;
// The filter's turn may come late on a busy machine: it is waited for a
// tenth of a pause longer.
inline constexpr int report_wait_milliseconds = pause_milliseconds + (pause_milliseconds / 10);
// How many turns the report of a record that the filter has read is waited
// for, and how many a record is left unread before the filter is taken to
// be wedged.
inline constexpr int overdue_turns = 10;
inline constexpr int unread_turns = 10;
// The filter waits in its next read this long after its pause at the
// latest, on a machine that is not overloaded.
inline constexpr int hand_margin_milliseconds = 5;
// The pipe that the producer writes into is made this large where the
// system lets it, so that its writes gather there while the filter pauses.
inline constexpr int records_pipe_size = 1 << 20;
// The producer's writes are left to gather for this long at the least, or
// they are read as they come; and they are read this long before they
// would fill their pipe, at the pace they came.
inline constexpr int least_records_wait_milliseconds = 2;
inline constexpr int records_slack_milliseconds = 100;
// The producer's pace is judged on what came over this long at the least:
// over the filter's last pause and since.
inline constexpr int pace_sample_milliseconds = 10;
// How often the gauge looks for whiptail's modes until it has set them,
// and for how long: a display that never sets them (a stand-in of the same
// name) is not looked at for the whole job.
inline constexpr int keys_look_milliseconds = 20;
inline constexpr int keys_awaited_milliseconds = 10000;

// What the gauge waits for, in the order it takes what is ready: signals
// first, so that the terminal's interrupt, which reaches the whole job, is
// taken as such rather than as the display's end; then the keeper's
// messages, the filter's reports, the producer's records and the producer's
// standard error.
enum watched_slot : uint8_t {
    slot_signals,
    slot_events,
    slot_reports,
    slot_records,
    slot_errors,
    slot_count
};

// A time the gauge waits until, in CLOCK_MONOTONIC's time, where one is set.
struct deadline {
    bool set = false;
    timespec at = {};
};

// Where the job is, and what moves it on:
// - running: the producer's records go to the filter, the filter's reports
//   to the display. Once the producer has ended and the report of its last
//   record is in, feed_filter_or_close calls begin_closing.
// - closing: the filter is told to go, the display's input is closed, and
//   the display has close_milliseconds to close itself (close_by).
// - ending: begin_ending has told the keeper to end whatever is left. It
//   comes from running when the display ends first (status 1), from
//   closing when the display has closed or close_by has passed (the
//   producer's status), and from either on a signal (the signal's), a
//   failure of the gauge's own, or a filter that ends or stops reading
//   (125).
// - finished: the keeper has gone, and finish exits with the job's status.
enum phase_kind : uint8_t { phase_running, phase_closing, phase_ending };

// The gauge's ends of the job's pipes, and the keeper at their other end.
struct gauge_pipes {
    // What the gauge waits for, a slot each, -1 until opened and once
    // closed, which poll passes over.
    static_assert(slot_count == 5, "a closed slot for each");
    pollfd watched[slot_count] = {
        {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
    int filter_input = -1;
    int display_input = -1;
    int commands = -1;
    pid_t keeper = -1;
};

// The terminal that the display draws on, and its modes at the start.
// whiptail turns the terminal's interrupt, quit and suspend keys off: until
// it has set its modes, the gauge looks for them every turn (keys_awaited),
// for keys_look_milliseconds at the most; then it gives those keys back,
// and keeps the modes so made to set again when the job is continued after
// a stop.
struct gauge_terminal {
    int fd = -1;
    termios modes = {};
    bool keys_awaited = false;
    long long keys_awaited_since = 0;
    bool keys_given_back = false;
    termios display_modes = {};
};

// How the job ends: its status, the signal that ended the gauge, and what
// asked for the ending before the loop's next turn.
struct gauge_ending {
    int status = 0;
    int raised = 0;
    // A call of the gauge's own failed: the job ends with 125. The bar's
    // reader has gone: it ends as SIGPIPE would end it.
    bool failed = false;
    bool reader_gone = false;
    // When the display must have closed, while the job is closing.
    deadline close_by;
    // When the keeper was told to end the job, in now_milliseconds' time.
    long long since = 0;
    // The processes that came to the gauge and were sent SIGTERM.
    ended_set ended = {};
};

// The records handed to the filter, and its reports.
struct gauge_reports {
    record_splitter splitter = {};
    // The record last handed to the filter awaits its report, whose whole
    // percentage is `expected` (the filter's own parse of the same bytes),
    // or -1 for a record the filter cannot read, until `due`; `unread`
    // counts the turns waited while the filter has not read it, `overdue`
    // those waited since.
    bool awaiting = false;
    int expected = -1;
    deadline due;
    int unread = 0;
    int overdue = 0;
    // The report line being read.
    char line[report_line_capacity] = {};
    size_t length = 0;
    bool overlong = false;
    // The whole percentage on the display, -1 before the first.
    int shown = -1;
};

// When the producer's records are read, and the newest handed on. The
// filter reads again a pause after its last read, which its report marks:
// the newest record is handed on then (hand_at), when the filter waits in
// that read, and not before, so that it is the newest there is. Meanwhile
// the producer's writes gather in its pipe: they are left there until
// then (records_at), or until a tenth of a second before they would fill
// the pipe at the pace they last came.
struct gauge_pace {
    deadline hand_at;
    deadline records_at;
    // The records pipe's size; how much came since the filter's last read,
    // from when, in CLOCK_MONOTONIC's microseconds; and how much came in the
    // pause before, over how long.
    size_t pipe_size = 65536;
    size_t gathered = 0;
    long long gathered_since = 0;
    size_t last_gathered = 0;
    long long last_span = 0;
    // When the record last handed on was written to the filter.
    long long handed_at = 0;
};

// The plain bar: whether it is drawn on a terminal, as tab progress too,
// and whether a bar stands to be ended.
struct gauge_bar {
    bool on_terminal = false;
    bool tab_progress = false;
    bool drawn = false;
};

// The producer's standard error, kept while the display is drawn on its
// terminal, and how much of it there was no room for.
struct kept_errors {
    char bytes[kept_capacity] = {};
    size_t length = 0;
    unsigned long long left_out = 0;
};

// Everything the gauge knows of its job, in one place.
struct gauge {
    // What was asked.
    display_kind display = display_none;
    const char *title = "percent-gauge";
    char *const *producer = nullptr;
    // Where the job is.
    phase_kind phase = phase_running;
    bool producer_exited = false;
    bool display_exited = false;
    int producer_status = 0;
    gauge_pipes pipes;
    gauge_terminal terminal;
    gauge_ending ending;
    gauge_reports reports;
    gauge_pace pace;
    gauge_bar bar;
    kept_errors kept;
    // The display's words, and what its lines say.
    display_words words = {};
};

// What the job is started with, beside what the gauge keeps.
struct job_programs {
    char display_path[path_capacity];
    char producer_path[path_capacity];
    char filter_path[path_capacity];
    char filter_words[filter_words_capacity];
    const char *filter_argv[32];
    // The signals ignored at the start, ended by 0.
    int ignored[12];
    bool gauge_reaps;
};

// Writes a message of its own, its parts joined, on standard error, in one
// write; a part that holds a control character is quoted, so that a name
// cannot send the terminal an escape.
void say(const char *first, const char *second = "", const char *third = "",
         const char *fourth = "");

// Writes all the bytes: 0, or the errno of the write that failed.
int write_all(int fd, const char *bytes, size_t length);

// Closes one of the gauge's ends of the job's pipes, -1 from then on; a
// failure ends the job with 125.
void close_fd(gauge *g, int *fd);

// The set-up, in the order that main takes it. Each exits, saying why,
// where the job cannot start: with 125, or the status it returns.
int parse_options(gauge *g, int argc, char **argv);
[[noreturn]] void usage_error(const char *message, const char *detail = "");
void take_signals(gauge *g, job_programs *start);
int find_programs(gauge *g, job_programs *start);
void compose_display(gauge *g);
void keep_terminal(gauge *g);
void start_job(gauge *g, job_programs *start);
