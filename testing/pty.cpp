// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "pty.h"

#include "system_call.h"

#include <cstdlib>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

// Opens both sides of a pseudo-terminal and makes the terminal side raw before anyone writes to
// it. A writer is given the terminal side, and the controller side is drained once at the end.
// Both descriptors close on exec, so a child holds one only if it is handed over.
pty::pty()
{
    controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(controller >= 0 && grantpt(controller) == 0 && unlockpt(controller) == 0, "pty");
    terminal = open(ptsname(controller), O_RDWR | O_NOCTTY | O_CLOEXEC);
    check(terminal >= 0, "open pty");
    termios raw{};
    check(tcgetattr(terminal, &raw) == 0, "tcgetattr");
    cfmakeraw(&raw);
    check(tcsetattr(terminal, TCSANOW, &raw) == 0, "tcsetattr");
}

pty::~pty()
{
    close(controller);
    if (terminal >= 0)
        close(terminal);
}

std::string pty::written()
{
    // This process's own copy must go first, or the read below would wait forever for a writer
    // that is itself.
    close(terminal);
    terminal = -1;
    std::string bytes;
    char buffer[4096];
    for (ssize_t got; (got = read(controller, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<std::size_t>(got));
    return bytes;
}
