// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// A terminal of the test's own, for a program that behaves otherwise on one.
#pragma once

#include <string>

// A pseudo-terminal whose terminal side is raw, so that what a program
// writes there reaches the test unchanged. It is no process's controlling
// terminal.
struct pty {
    int controller = -1;
    int terminal = -1;
    pty();
    ~pty();
    pty(const pty &) = delete;
    pty &operator=(const pty &) = delete;
    // All that the terminal side was given, once every writer has gone.
    std::string written();
};
