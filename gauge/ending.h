// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// How the job ends: what the readers recorded turned into the next phase
// and its status, in one place, and the finish once the keeper has gone.
#pragma once

struct gauge;

// Moves the job on to the phase that what happened calls for (see
// phase_kind), at the head of each of the loop's turns.
void next_phase(gauge *g);

// Whether the keeper has gone: its messages have ended, or, once the job is
// ending, it has exited (a pipe's end that a failed close left open here
// would hold its messages for ever).
bool keeper_gone(gauge *g);

// Waits for the keeper and what it leaves, sets the terminal back, writes
// the producer's standard error that was kept, and exits with the job's
// status, or by the signal that ended it.
[[noreturn]] void finish(gauge *g);
