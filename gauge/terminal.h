// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The terminal that a display draws on: the keys that signal the job given
// back under whiptail, Ctrl-Z and the job continued, and the terminal set
// back as it was found.
#pragma once

struct gauge;

// Once the display has set the terminal's modes, gives back the keys that
// signal the job, as they were: the terminal then signals the whole job as
// it would a plain pipeline, and keys typed meanwhile stay for the shell.
void give_keys_back(gauge *g);

// Ctrl-Z stops the job's programs as the signal comes; the gauge sets the
// terminal back first, so that the shell has its terminal as it was, and
// then stops itself as the signal would.
void stop_gauge(gauge *g);

// Continued in the foreground, the gauge gives the display its modes again;
// in the background, the display waits for the terminal as it would.
void continue_gauge(gauge *g);

// Sets the terminal's modes back as they were found; keys typed meanwhile
// stay in its queue.
void set_terminal_back(const gauge *g);

// A display that a signal ended leaves its own screen on the terminal, with
// its attributes and its cursor hidden: they are put back, from the
// terminal's own entry.
void put_screen_back(gauge *g);
