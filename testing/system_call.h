// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// How the harness treats a failed system call: it throws, with the call's
// name and errno's text, so that the test fails with the cause in view.
#pragma once

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

#include <unistd.h>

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

// Writes all the bytes to the descriptor, going on where a write stops
// short; `what` names the write if it fails.
inline void write_all(int fd, const std::string &bytes, const char *what)
{
    for (std::size_t done = 0; done < bytes.size();) {
        ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        check(written > 0, what);
        done += static_cast<std::size_t>(written);
    }
}
