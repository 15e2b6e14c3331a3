// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What the gauge writes: the display's lines or the bar, and the keeper's
// commands.
#pragma once

#include "job.h"
#include "percent_gauge.h"

#include <stddef.h>

struct gauge;

// Writes to the display, or the bar's reader. A display that has gone is
// told of by the keeper; the bar's reader gone ends the job as SIGPIPE would
// end a program of a pipeline, or, where SIGPIPE was ignored, as the failed
// write it then is.
void write_to_display(gauge *g, int fd, const char *bytes, size_t length);

// Shows a new whole percentage on the display.
void show(gauge *g, int percent);

// Redraws the job's times on the display, each second, and rewrites the
// tab's progress where it changed, or stood tab_rewrite_milliseconds; on a
// log, writes only the stall's start, when it comes.
void redraw(gauge *g);

// Writes the terminal's own progress, where it draws one.
void write_tab(gauge *g, tab_state state);

// Ends the bar, where one is drawn.
void end_bar(gauge *g);

// A command that cannot be sent closes the commands, and their end tells
// the keeper to end the job.
void command_keeper(gauge *g, job_message message);
