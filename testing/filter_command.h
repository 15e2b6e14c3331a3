// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Which filter the process tests run, and how it is started.
#pragma once

#include <string>
#include <vector>

// The command that starts the filter under test: the program named by the
// environment variable PERCENT_FILTER_BINARY when it is set, such as an
// installed /usr/bin/percent-filter, and the build tree's otherwise. In a
// cross build it runs through the build's emulator.
std::vector<std::string> filter_command();

// True when the filter runs under an emulator, whose own system calls and
// memory are what strace, valgrind and /proc then see.
bool filter_is_emulated();
