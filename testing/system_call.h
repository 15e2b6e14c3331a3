// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// How the harness treats a failed system call: it throws, with the call's
// name and errno's text, so that the test fails with the cause in view.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

inline void check(bool ok, const char *what)
{
    if (!ok)
        throw std::runtime_error(std::string(what) + ": " + std::strerror(errno));
}

// The same for a call that returns its error number, as posix_spawn does.
inline void check_error(int error, const char *what)
{
    errno = error;
    check(error == 0, what);
}
