// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "say.h"

#include "state.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

void say(const char *first, const char *second, const char *third, const char *fourth)
{
    char parts[4][512];
    const char *texts[] = {first, second, third, fourth};
    for (size_t i = 0; i < 4; i++)
        quote_controls(texts[i], parts[i], sizeof parts[i]);
    char message[1024];
    int length = snprintf(message, sizeof message, "percent-gauge: %s%s%s%s\n", parts[0], parts[1],
                          parts[2], parts[3]);
    if (length < 0)
        return;
    size_t size =
        static_cast<size_t>(length) < sizeof message ? static_cast<size_t>(length) : sizeof message;
    message[size - 1] = '\n';
    // Standard error is all there is to tell a failure to write on it.
    (void)!write(2, message, size);
}

const char *number_text(unsigned long long value, char (&digits)[24])
{
    (void)snprintf(digits, sizeof digits, "%llu", value);
    return digits;
}

int write_all(int fd, const char *bytes, size_t length)
{
    errno = 0;
    if (write_output(fd, bytes, length) == length)
        return 0;
    return errno != 0 ? errno : EIO;
}

void fail_own(gauge *g, const char *what, int error)
{
    say(what, strerror(error));
    g->ending.failed = true;
}

void close_fd(gauge *g, int *fd)
{
    if (*fd >= 0 && close(*fd) < 0 && errno != EINTR) {
        int error = errno;
        *fd = -1;
        fail_own(g, "cannot close a pipe of the job: ", error);
    }
    *fd = -1;
}
