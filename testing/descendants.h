// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// What a program that runs others leaves behind: every process seen below
// it while it ran, and which of them have not ended.
#pragma once

#include <set>
#include <string>
#include <vector>

#include <sys/types.h>

using process_set = std::set<pid_t>;

// Adds every process below `root` (not `root` itself) to the set.
void note_descendants(pid_t root, process_set &seen);

// Those of the processes that have not ended, each as its number and
// command line. An orphan that has ended is reaped by whoever adopted it.
std::vector<std::string> living(const process_set &processes);

// Those still alive once what is dying has had ten seconds to die.
std::vector<std::string> processes_left(const process_set &seen);

// Ends by SIGKILL those of the processes that are alive still, so that a
// test leaves none behind, whatever it found.
void end_living(const process_set &processes);
