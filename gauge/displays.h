// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// The displays that show the job's progress, how each is chosen, and
// whether it can start.
#pragma once

#include "find_command.h"

#include <stddef.h>
#include <stdint.h>

enum display_kind : uint8_t {
    display_zenity,
    display_whiptail,
    display_dialog,
    display_bar,
    display_none
};

// The display named on the command line, or display_none.
display_kind display_named(const char *name);
const char *display_name(display_kind display);

// Where a display was found, or why it cannot start.
struct display_check {
    char path[path_capacity];
    char reason[512];
};

// Returns 0 if the display can start here, with its path in the check, or
// -1 with the reason there.
int display_can_start(display_kind display, display_check *check);

// The display for a job that names none: zenity where a graphical session
// is set and reached, whiptail or else dialog where standard output is a
// terminal, and otherwise the bar; its path in the check.
display_kind default_display(display_check *check);
