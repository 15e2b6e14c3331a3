// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// How the gauge finds the programs it runs: the producer, the filter and
// the displays.
#pragma once

#include <stddef.h>

// The longest path of a program that the gauge runs.
inline constexpr size_t path_capacity = 4096;

// Finds a program as the shell does: a name with a slash as it stands, any
// other on PATH. Returns 0 with its path in `path` (path_capacity bytes), or
// the errno of the failure: ENOENT where there is none, EACCES where there
// is one but it may not be run, or that of a look that failed.
int find_command(const char *name, char *path);
