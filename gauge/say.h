// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// How the gauge speaks: its messages on standard error, its writes, and the
// calls of its own that fail.
#pragma once

#include <stddef.h>

struct gauge;

// Writes a message of its own, its parts joined, on standard error, in one
// write; a part that holds a control character is quoted, so that a name
// cannot send the terminal an escape.
void say(const char *first, const char *second = "", const char *third = "",
         const char *fourth = "");

// A number as text, in `digits`.
const char *number_text(unsigned long long value, char (&digits)[24]);

// Writes all the bytes: 0, or the errno of the write that failed.
int write_all(int fd, const char *bytes, size_t length);

// A call failed that the job cannot do without: it says why, and the job
// ends with 125, whatever it would have ended with, at the loop's next turn,
// so that a failure while the job is being ended is noted alike.
void fail_own(gauge *g, const char *what, int error);

// Closes one of the gauge's ends of the job's pipes, -1 from then on. One
// that stayed open would keep the program at its other end waiting for the
// pipe's end: a failure ends the job with 125. (Linux frees the descriptor
// when close is interrupted.)
void close_fd(gauge *g, int *fd);
