// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// A notice of the job's outcome through the desktop's notification service
// (org.freedesktop.Notifications), on the session's bus: a client of the
// bus's protocol of its own, as small as one call needs.
#pragma once

#include <stddef.h>

// The session bus's address, where one is set (DBUS_SESSION_BUS_ADDRESS)
// with a local socket (unix:path= or unix:abstract=), or its socket is
// there ($XDG_RUNTIME_DIR/bus), into `address`: false where there is none.
bool session_bus_address(char *address, size_t capacity);

// A notice: its summary and its body, valid UTF-8.
struct notice {
    const char *summary;
    const char *body;
};

// Sends one notice to the bus at `address`, and waits a second at the most
// for the service's answer: 0, or the errno of what failed (a bus that
// cannot be reached, refused, or gave no answer).
int send_notice(const char *address, notice told);
