// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// One row per display: what sets it apart, what it needs to start, the
// words it is started with and the line that shows it a percentage. Adding
// a display is adding a row here, and at most a function for its texts or
// its line.

#include "displays.h"
#include "percent_gauge.h"

#include <stdio.h>
#include <string.h>

const char title_word[] = "TITLE";
const char text_word[] = "TEXT";

namespace {

void plain_texts(display_texts given, display_words *words)
{
    (void)snprintf(words->text, sizeof words->text, "%s", given.text);
    (void)snprintf(words->title, sizeof words->title, "%s", given.title);
    size_t i = 0;
    for (; given.text[i] != '\0' && i + 1 < sizeof words->line_text; i++)
        words->line_text[i] = given.text[i] == '\n' ? ' ' : given.text[i];
    words->line_text[i] = '\0';
}

// zenity refuses text that is not UTF-8: a byte that begins no character is
// shown as U+FFFD, and a title too long then is cut. Its text is markup,
// and its "#" lines are read with C's escapes.
void zenity_texts(display_texts given, display_words *words)
{
    char repaired[display_text_capacity];
    (void)repair_utf8(given.text, repaired, sizeof repaired);
    escape_line(repaired, words->line_text);
    char markup[display_text_capacity * 5];
    escape_markup(repaired, markup);
    (void)snprintf(words->text, sizeof words->text, "--text=%s", markup);
    (void)repair_utf8(given.title, repaired, sizeof repaired);
    (void)snprintf(words->title, sizeof words->title, "--title=%s", repaired);
}

// dialog reads a word that begins with "--" as its option wherever it
// stands, even after its own escape "--": such a title is given with a
// space on each side, which dialog shows as the title it is.
void dialog_texts(display_texts given, display_words *words)
{
    plain_texts(given, words);
    if (strncmp(given.title, "--", 2) == 0)
        (void)snprintf(words->title, sizeof words->title, " %s ", given.title);
}

size_t fitted(int length, size_t capacity)
{
    return length > 0 && static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : 0;
}

// dialog takes a new text with the figure between two XXX lines: the
// text's own line feeds would end it early, and are spaces in its line.
size_t dialog_line(const display_words *words, int percent, const char *times, char *line,
                   size_t capacity)
{
    return fitted(
        snprintf(line, capacity, "XXX\n%d\n%s\n%s\nXXX\n", percent, words->line_text, times),
        capacity);
}

// whiptail so shows the first line of a text alone, cut to its box: the
// times come first.
size_t whiptail_line(const display_words *words, int percent, const char *times, char *line,
                     size_t capacity)
{
    return fitted(
        snprintf(line, capacity, "XXX\n%d\n%s  %s\nXXX\n", percent, times, words->line_text),
        capacity);
}

// zenity closes itself at 100, which would look like a Cancel while the
// producer finishes: it is shown 99 until the end.
size_t zenity_line(const display_words *words, int percent, const char *times, char *line,
                   size_t capacity)
{
    return fitted(snprintf(line, capacity, "%d\n# %s: %d%%  %s\n", percent < 100 ? percent : 99,
                           words->line_text, percent, times),
                  capacity);
}

size_t no_line(const display_words * /*words*/, int /*percent*/, const char * /*times*/,
               char * /*line*/, size_t /*capacity*/)
{
    return 0;
}

constexpr const char *zenity_argv[] = {"zenity",   "--progress", "--auto-close",
                                       title_word, text_word,    nullptr};
constexpr const char *whiptail_argv[] = {"whiptail", "--title", title_word, "--gauge", "--",
                                         text_word,  "7",       "60",       "0",       nullptr};
constexpr const char *dialog_argv[] = {"dialog", "--no-nl-expand", "--title", title_word, "--gauge",
                                       "--",     text_word,        "7",       "60",       "0",
                                       nullptr};
constexpr const char *no_argv[] = {nullptr};

constexpr display_row rows[] = {
    {.name = "zenity",
     .runs_program = true,
     .needs = needs_graphical_session,
     .switches_keys_off = false,
     .closes_at_100 = true,
     .reads_utf8 = true,
     .argv = zenity_argv,
     .make_texts = zenity_texts,
     .line = zenity_line},
    {.name = "whiptail",
     .runs_program = true,
     .needs = needs_terminal,
     .switches_keys_off = true,
     .closes_at_100 = false,
     .reads_utf8 = false,
     .argv = whiptail_argv,
     .make_texts = plain_texts,
     .line = whiptail_line},
    {.name = "dialog",
     .runs_program = true,
     .needs = needs_terminal,
     .switches_keys_off = false,
     .closes_at_100 = false,
     .reads_utf8 = false,
     .argv = dialog_argv,
     .make_texts = dialog_texts,
     .line = dialog_line},
    {.name = "bar",
     .runs_program = false,
     .needs = needs_nothing,
     .switches_keys_off = false,
     .closes_at_100 = false,
     .reads_utf8 = false,
     .argv = no_argv,
     .make_texts = plain_texts,
     .line = no_line},
};
static_assert(sizeof rows / sizeof rows[0] == display_none);

} // namespace

const display_row *display_of(display_kind display)
{
    return &rows[display];
}

display_kind display_named(const char *name)
{
    for (size_t display = 0; display < sizeof rows / sizeof rows[0]; display++)
        if (strcmp(name, rows[display].name) == 0)
            return static_cast<display_kind>(display);
    return display_none;
}

const char *display_name(display_kind display)
{
    return rows[display].name;
}

void compose_words(display_kind display, const char *title, const char *text, display_words *words)
{
    const display_row *row = display_of(display);
    row->make_texts({title, text}, words);
    size_t i = 0;
    for (; row->argv[i] != nullptr; i++) {
        const char *word = row->argv[i];
        if (word == title_word)
            word = words->title;
        else if (word == text_word)
            word = words->text;
        words->argv[i] = word;
    }
    words->argv[i] = nullptr;
}

size_t percentage_line(display_kind display, const display_words *words, int percent,
                       const char *times, char *line, size_t capacity)
{
    return display_of(display)->line(words, percent, times, line, capacity);
}
