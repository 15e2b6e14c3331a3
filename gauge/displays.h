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

// The longest title or text a display is given, with its NUL.
inline constexpr size_t display_text_capacity = 4096;

// The words a display is started with, and the texts they point into.
struct display_words {
    char title[display_text_capacity + 16];
    char text[(display_text_capacity * 5) + 16];
    // The text as a line of the display's input reads it.
    char line_text[display_text_capacity * 2];
    const char *argv[12];
};

// A display's title and text, as the gauge has them.
struct display_texts {
    const char *title;
    const char *text;
};

// What a display needs to start, beside its program: a terminal on
// standard output, whose modes the gauge keeps to set back, or a graphical
// session.
enum display_needs : uint8_t { needs_nothing, needs_terminal, needs_graphical_session };

// What sets one display apart from the others: a row each, in
// display_kind's order, which is also the order in which a display is
// chosen for a job that names none, in display_rows.cpp.
struct display_row {
    const char *name;
    // Whether it is a program of its own, which the gauge writes its lines
    // to; the bar is drawn by the gauge itself on standard output.
    bool runs_program;
    display_needs needs;
    // Switches the terminal's interrupt, quit and suspend keys off while it
    // is drawn: the gauge gives them back.
    bool switches_keys_off;
    // Closes itself once it shows 100: it is shown 99 until the producer
    // has ended, and 100 then.
    bool closes_at_100;
    // Reads its words as UTF-8, and refuses them in a locale whose
    // character set is another: it is started in a UTF-8 one there.
    bool reads_utf8;
    // Its words, with the title and the text where `title_word` and
    // `text_word` stand, ended by nullptr.
    const char *const *argv;
    // Makes the title and the text as it reads them.
    void (*make_texts)(display_texts given, display_words *words);
    // Writes what its input is given to show a whole percentage and the
    // job's times: its length, or 0 where there is none.
    size_t (*line)(const display_words *words, int percent, const char *times, char *line,
                   size_t capacity);
};

// Where a row's words take the title and the text.
extern const char title_word[];
extern const char text_word[];

const display_row *display_of(display_kind display);

// The display named on the command line, or display_none.
display_kind display_named(const char *name);
const char *display_name(display_kind display);

// Composes the words of `display` for a title and a text, each shorter than
// display_text_capacity; the bar has none.
void compose_words(display_kind display, const char *title, const char *text, display_words *words);

// What the display's input is given to show a whole percentage and the
// job's times, in `line`: its length, or 0 for a display that reads none
// (the bar).
size_t percentage_line(display_kind display, const display_words *words, int percent,
                       const char *times, char *line, size_t capacity);

// Where a display was found, or why it cannot start.
struct display_check {
    char path[path_capacity];
    char reason[512];
};

// Returns 0 if the display can start here, with its path in the check, or
// -1 with the reason there.
int display_can_start(display_kind display, display_check *check);

// What puts the terminal that TERM names back as a display drawn on it
// found it, from its terminfo entry: its attributes, its cursor and its
// screen (the display's own screen left), in `out`; the length, or 0.
size_t screen_back(char *out, size_t capacity);

// The display for a job that names none: zenity where a graphical session
// is set and reached, whiptail or else dialog where standard output is a
// terminal, and otherwise the bar; its path in the check.
display_kind default_display(display_check *check);
