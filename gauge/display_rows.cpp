// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

// One row per display: what sets it apart, the words it is started with and
// the line that shows it a percentage. Adding a display is adding a row
// here, and its case where the words and the lines are made.

#include "displays.h"
#include "percent_gauge.h"

#include <stdio.h>
#include <string.h>

static constexpr display_row rows[] = {
    {.name = "zenity", .on_terminal = false, .switches_keys_off = false, .closes_at_100 = true},
    {.name = "whiptail", .on_terminal = true, .switches_keys_off = true, .closes_at_100 = false},
    {.name = "dialog", .on_terminal = true, .switches_keys_off = false, .closes_at_100 = false},
    {.name = "bar", .on_terminal = false, .switches_keys_off = false, .closes_at_100 = false},
};
static_assert(sizeof rows / sizeof rows[0] == display_none);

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

size_t escape_markup(const char *text, char *out)
{
    size_t at = 0;
    for (; *text != '\0'; text++) {
        const char *entity = nullptr;
        if (*text == '&')
            entity = "&amp;";
        else if (*text == '<')
            entity = "&lt;";
        else if (*text == '>')
            entity = "&gt;";
        if (entity == nullptr) {
            out[at++] = *text;
            continue;
        }
        size_t length = strlen(entity);
        memcpy(out + at, entity, length);
        at += length;
    }
    out[at] = '\0';
    return at;
}

size_t escape_line(const char *text, char *out)
{
    size_t at = 0;
    for (; *text != '\0'; text++) {
        if (*text == '\\' || *text == '\n' || *text == '\r') {
            out[at++] = '\\';
            char escaped = 'r';
            if (*text == '\\')
                escaped = '\\';
            else if (*text == '\n')
                escaped = 'n';
            out[at++] = escaped;
        } else {
            out[at++] = *text;
        }
    }
    out[at] = '\0';
    return at;
}

void compose_words(display_kind display, const char *title, const char *text, display_words *words)
{
    if (display == display_zenity) {
        // zenity refuses text that is not UTF-8: a byte that begins no
        // character is shown as U+FFFD, and a title too long then is cut.
        // Its text is markup, and its "#" lines are read with C's escapes.
        char repaired[display_text_capacity];
        (void)repair_utf8(text, repaired, sizeof repaired);
        escape_line(repaired, words->line_text);
        char markup[display_text_capacity * 5];
        escape_markup(repaired, markup);
        (void)snprintf(words->text, sizeof words->text, "--text=%s", markup);
        (void)repair_utf8(title, repaired, sizeof repaired);
        (void)snprintf(words->title, sizeof words->title, "--title=%s", repaired);
    } else {
        (void)snprintf(words->text, sizeof words->text, "%s", text);
        (void)snprintf(words->title, sizeof words->title, "%s", title);
    }
    const char *const zenity_argv[] = {"zenity",     "--progress", "--auto-close",
                                       words->title, words->text,  nullptr};
    const char *const whiptail_argv[] = {"whiptail",  "--title", words->title, "--gauge", "--",
                                         words->text, "7",       "60",         "0",       nullptr};
    const char *const dialog_argv[] = {
        "dialog", "--no-nl-expand", "--title", words->title, "--gauge",
        "--",     words->text,      "7",       "60",         "0",
        nullptr};
    const char *const none[] = {nullptr};
    const char *const *chosen = none;
    if (display == display_zenity)
        chosen = zenity_argv;
    else if (display == display_whiptail)
        chosen = whiptail_argv;
    else if (display == display_dialog)
        chosen = dialog_argv;
    size_t i = 0;
    for (; chosen[i] != nullptr; i++)
        words->argv[i] = chosen[i];
    words->argv[i] = nullptr;
}

size_t percentage_line(display_kind display, const display_words *words, int percent, char *line,
                       size_t capacity)
{
    int length = 0;
    if (display == display_zenity)
        // zenity closes itself at 100, which would look like a Cancel while
        // the producer finishes: it is shown 99 until the end.
        length = snprintf(line, capacity, "%d\n# %s: %d%%\n", percent < 100 ? percent : 99,
                          words->line_text, percent);
    else if (display == display_whiptail || display == display_dialog)
        length = snprintf(line, capacity, "%d\n", percent);
    return length > 0 && static_cast<size_t>(length) < capacity ? static_cast<size_t>(length) : 0;
}
