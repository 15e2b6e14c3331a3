// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What the gauge reads: signals, the keeper's messages, the filter's
// reports, the producer's records and its standard error. Each reader acts
// on what it reads and records what ends the job, which the loop's head
// acts on.
#pragma once

struct gauge;

// A signal ends the job, and the gauge with it, as the signal would; one
// while the job is ending ends the rest of it at once. SIGCHLD only wakes
// the gauge; Ctrl-Z stops it, and SIGCONT continues it.
void read_signals(gauge *g);

// Takes the keeper's next message; its end, or a message that cannot be
// read, ends the job.
void read_event(gauge *g);

// Reads the filter's report lines and shows each.
void read_reports(gauge *g);

// Takes all that the producer has written; false where nothing was there.
bool read_records(gauge *g);

// Keeps what the producer wrote on standard error; false once nothing is
// there to read.
bool read_errors(gauge *g);

// The filter has taken the record handed on at `at`, in now_microseconds'
// time: it reads again a pause later, and the next record waits for that.
void record_taken(gauge *g, long long at);
