// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The gauge's state, in one place, which its set-up, its loop and its
// ending share.
#pragma once

#include "clock.h"
#include "displays.h"
#include "job.h"
#include "percent_gauge.h"
#include "process_tree.h"

#include <poll.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>
#include <termios.h>

// The statuses of its own, as a program that runs another has them.
inline constexpr int status_own_failure = 125;
inline constexpr int status_cannot_run = 126;
inline constexpr int status_not_found = 127;
inline constexpr int status_cancelled = 1;

inline constexpr char usage_text[] =
    "usage: percent-gauge [--display whiptail|dialog|zenity|bar] [--title TEXT] [--no-notify] [--] "
    "PRODUCER [ARG...]\n";
inline constexpr size_t kept_capacity = size_t{64} * 1024;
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
// How often the gauge looks for whiptail's modes until it has set them,
// and for how long: a display that never sets them (a stand-in of the same
// name) is not looked at for the whole job.
inline constexpr int keys_look_milliseconds = 20;
inline constexpr int keys_awaited_milliseconds = 10000;
// The room that the gauge asks of a limit on memory beyond what it has at
// its start: its stack, and the keeper's, at their deepest.
inline constexpr unsigned long long memory_headroom = 1024ULL * 1024;
// The display's times are redrawn this often, and the tab's progress
// rewritten at least this often: a terminal drops one that stands 15 s.
inline constexpr int redraw_milliseconds = 1000;
inline constexpr int tab_rewrite_milliseconds = 5000;
// A job that ran this long, and did not end by its user's hand, ends with
// a notice of its outcome.
inline constexpr long long notice_least_microseconds = 10'000'000;
// While the job ends, the keeper is woken this often should it have been
// stopped: a stopped process takes no command.
inline constexpr int keeper_wake_milliseconds = 100;

// The gauge's descriptors, a slot each. First those it waits for, in the
// order it takes what is ready: signals first, so that the terminal's
// interrupt, which reaches the whole job, is taken as such rather than as
// the display's end; then the keeper's messages, the filter's reports, the
// producer's records and its standard error. Then those it writes to,
// which it waits for nothing on (no events), but whose reader's end it is
// told of.
enum gauge_slot : uint8_t {
    slot_signals,
    slot_events,
    slot_reports,
    slot_records,
    slot_errors,
    slot_filter_input,
    slot_display_input,
    slot_commands,
    slot_count
};
inline constexpr size_t first_output_slot = slot_filter_input;

// Where the job is, and what moves it on. The readers record what happened
// (gauge_ending); next_phase, at the head of each turn, turns it into the
// next phase:
// - running: the producer's records go to the filter, the filter's reports
//   to the display. Once the producer has ended and the report of its last
//   record is in, the job closes.
// - closing: the filter is told to go, the display's input is closed, and
//   the display has close_milliseconds to close itself (close_by).
// - ending: the keeper has been told to end whatever is left. A signal
//   (the signal's status) and a failure of the gauge's own or of the filter
//   (125) end the job from either phase; a producer that could not be run
//   (127 or 126) and the display's end while running (1) end it from
//   running; the display's end, or close_by passed, end it from closing
//   with the producer's status.
// - finished: the keeper has gone, and finish exits with the job's status.
enum phase_kind : uint8_t { phase_running, phase_closing, phase_ending };

// The gauge's ends of the job's pipes, a slot each, -1 until opened and
// once closed, which poll passes over; and the keeper at their other end.
// The slots, closed, in an array that a function can make. (The programs
// are built against C libraries without C++'s own headers.)
struct slot_array {
    pollfd at[slot_count];
};

inline slot_array closed_slots()
{
    slot_array slots{};
    for (size_t slot = 0; slot < slot_count; slot++)
        slots.at[slot] = {-1, static_cast<short>(slot < first_output_slot ? POLLIN : 0), 0};
    return slots;
}

struct gauge_pipes {
    slot_array slots = closed_slots();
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
    // What puts the screen back where a signal ended the display, from the
    // terminal's own entry.
    char screen_back[256] = {};
    size_t screen_back_length = 0;
};

// What happened that ends the job, as the readers record it, and the
// ending's own state.
struct gauge_ending {
    bool producer_exited = false;
    int producer_status = 0;
    bool display_exited = false;
    // The display was ended by a signal, leaving its screen behind.
    bool display_killed = false;
    // The producer could not be run: 127 or 126.
    int not_started = 0;
    // A call of the gauge's own failed, the keeper went, or the filter ended
    // or stopped reading: 125. The reason has been said.
    bool failed = false;
    // The keeper has said what of the job it could not end.
    bool left_told = false;
    // The signal that ends the gauge: one it took, or SIGPIPE where the
    // bar's reader has gone.
    int raised = 0;
    // The display ended first: the job was cancelled.
    bool cancelled = false;
    // The status once the ending has begun.
    int status = 0;
    // When the display must have closed, while the job is closing.
    deadline close_by;
    // When the keeper was told to end the job, and when it is woken next.
    long long since = 0;
    deadline wake_keeper;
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

// The plain bar: whether it is drawn on a terminal, and whether a bar
// stands to be ended.
struct gauge_bar {
    bool on_terminal = false;
    bool drawn = false;
    // SIGPIPE was ignored when the gauge started: a reader gone is a write
    // that failed, told once, as to a program that ignores it.
    bool pipe_signal_ignored = false;
    bool reader_gone = false;
};

// What the watcher sees beside the figure: the job's times, redrawn each
// second (redraw_at), a stall told once in a log; the terminal's own
// progress in its tab, where it draws one, rewritten every
// tab_rewrite_milliseconds so that no terminal drops it; and the notice of
// the outcome, where one can be sent.
struct gauge_view {
    progress_watch watch;
    deadline redraw_at;
    bool stall_told = false;
    bool tab_progress = false;
    tab_state tab_written = tab_none;
    long long tab_written_at = 0;
    bool notify = true;
    char bus_address[512] = {};
    // The producer's standard error's last line, and the line being read.
    char last_error[256] = {};
    size_t last_error_length = 0;
    char error_line[256] = {};
    size_t error_line_length = 0;
};

// The producer's standard error, kept while the display is drawn on its
// terminal (`keeping`), and how much of it there was no room for; where a
// notice may tell its last line, and it is not kept, it passes through.
struct kept_errors {
    bool keeping = false;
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
    // Where the job is, and the time of this turn.
    phase_kind phase = phase_running;
    long long now = 0;
    gauge_pipes pipes;
    gauge_terminal terminal;
    gauge_ending ending;
    gauge_reports reports;
    gauge_pace pace;
    gauge_bar bar;
    gauge_view view;
    kept_errors kept;
    // What one read of the producer's output takes: a quarter of the
    // largest pipe, so that a fast producer's output is passed over in few
    // calls. It is here, not on the stack, as the rest of the state is in
    // memory the gauge has from its start.
    char records_read[largest_records_pipe / 4] = {};
    // The display's words, and what its lines say.
    display_words words = {};
};
