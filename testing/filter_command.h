// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// Which programs the process tests run, and how each is started.
#pragma once

#include <string>
#include <vector>

// The command that starts the filter under test: the program named by the
// environment variable PERCENT_FILTER_BINARY when it is set, such as an
// installed /usr/bin/percent-filter, and the build tree's otherwise. In a
// cross build it runs through the build's emulator.
std::vector<std::string> filter_command();

// The command that starts percent-gauge under test, chosen in the same way
// by PERCENT_GAUGE_BINARY.
std::vector<std::string> gauge_command();

// The filter's command as percent-gauge takes it in PERCENT_FILTER, its
// words joined by blanks.
std::string filter_words();

// True when the filter runs under an emulator, whose own system calls and
// memory are what strace, valgrind and /proc then see.
bool filter_is_emulated();
