// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The processes below this one, and how they are ended. The keeper ends the
// job with it; the gauge, a subreaper too, ends with it whatever comes to it
// when the keeper is gone. A process is signalled only through a pidfd taken
// while it is known to be a child of a process known to be below this one,
// so that neither a pid reused meanwhile nor a misread list reaches a
// process outside the job; where no pidfd can be had, by its number, just
// after /proc named it such a child.
#pragma once

#include "clock.h"

#include <stddef.h>
#include <sys/types.h>

// The processes sent SIGTERM, so that none is sent it twice: a producer that
// traps it would take it twice. Open addressing over the pids; once full,
// a process may be sent it again, which is all that a full set costs.
struct ended_set {
    pid_t pids[16384];
    size_t count;
};

// What a round of signals found: how many processes below this one it
// signalled, and the errno of a signal that could not be sent, or 0.
struct round_result {
    size_t signalled;
    int error;
};

// The children this process started, and which of them it has not reaped:
// a pid not reaped is its child's own, so each of those is signalled
// whatever /proc shows, or fails to show, of it.
struct known_children {
    const pid_t *pids;
    const bool *unreaped;
    size_t count;
};

// Sends `signal` to every process below this one, each before those below
// it, with SIGCONT after it so that a stopped one takes it; SIGTERM goes to
// each process once only.
round_result signal_below(int signal, ended_set *ended, known_children known);

// A process reaped, and its wait status.
struct reaped_child {
    pid_t pid;
    int status;
};

// Reaps every child that has ended, telling `reaped` (where given) of each,
// and setting *any where one was: 0 where children are left running,
// ECHILD where there are none, or the errno of a wait that failed.
int reap_children(void (*reaped)(void *context, reaped_child child), void *context, bool *any);

// What an ending is told of, and what it watches beside its children.
struct ending_watch {
    // A signalfd for SIGCHLD, or -1, where the ending looks every few
    // milliseconds instead.
    int children;
    // A descriptor whose input may ask for SIGKILL at once, or -1.
    int urgent;
    // Reads the urgent descriptor: 1 to send SIGKILL now, -1 where it has
    // ended and is watched no more, or 0.
    int (*read_urgent)(void *context);
    // Told of each process reaped, with its wait status.
    void (*reaped)(void *context, reaped_child child);
    void *context;
    known_children known;
};

// Ends every process below this one and reaps it: SIGTERM, then SIGKILL
// once the grace has passed, or at once where `at_once` or the urgent
// descriptor asks; gives up on what is left once a grace passes after
// SIGKILL with nothing ending. Returns 0 once nothing is left below this
// one, or the errno of what kept something there (a signal that could not
// be sent, a wait that failed), or, where it gave up, ending_gave_up, with
// *running set to how many processes /proc shows below this one: 0 where
// it shows none of those still to be waited for, as where /proc is another
// PID namespace's or hides them.
inline constexpr int ending_gave_up = -1;
int end_everything_below(ending_watch watch, ended_set *ended, int grace_milliseconds, bool at_once,
                         size_t *running);

// What an ending's failure was, in words: the errno's, or what was left.
const char *ending_failure(int error, char (&text)[128], size_t running);
