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

// What sets one display apart from the others: a row each, in
// display_kind's order, in display_rows.cpp.
struct display_row {
    const char *name;
    // Draws on the terminal that standard output is, whose modes the gauge
    // keeps to set back.
    bool on_terminal;
    // Switches the terminal's interrupt, quit and suspend keys off while it
    // is drawn: the gauge gives them back.
    bool switches_keys_off;
    // Closes itself once it shows 100: it is shown 99 until the producer
    // has ended, and 100 then.
    bool closes_at_100;
};

const display_row *display_of(display_kind display);

// The display named on the command line, or display_none.
display_kind display_named(const char *name);
const char *display_name(display_kind display);

// The longest title or text a display is given, with its NUL.
inline constexpr size_t display_text_capacity = 4096;

// The words a display is started with, and the texts they point into.
struct display_words {
    char title[display_text_capacity + 16];
    char text[(display_text_capacity * 5) + 16];
    // The text as a line of zenity's input reads it.
    char line_text[display_text_capacity * 2];
    const char *argv[12];
};

// Composes the words of `display` for a title and a text, each shorter than
// display_text_capacity; the bar has none.
void compose_words(display_kind display, const char *title, const char *text, display_words *words);

// The line of the display's input that shows a whole percentage, in `line`:
// its length, or 0 for a display that reads none (the bar).
size_t percentage_line(display_kind display, const display_words *words, int percent, char *line,
                       size_t capacity);

// zenity's text as markup: & < > as entities; a "#" line's text with \,
// line feed and carriage return escaped as C writes them. Each returns the
// length written to `out`, which has room for five, or two, bytes a byte.
size_t escape_markup(const char *text, char *out);
size_t escape_line(const char *text, char *out);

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
