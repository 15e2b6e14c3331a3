// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_gauge.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

// A negative snprintf result counts as no bytes; cast directly, it would become a huge length.
static size_t length_of(int written)
{
    return written < 0 ? 0 : static_cast<size_t>(written); // coverage: untaken branch
}

size_t format_bar(int percent, bool on_terminal, const char *times, char *out)
{
    char bar[bar_width + 1];
    int filled = percent * bar_width / 100;
    for (int i = 0; i < bar_width; i++)
        bar[i] = i < filled ? '#' : '.';
    bar[bar_width] = '\0';
    if (!on_terminal)
        return length_of(snprintf(out, bar_capacity, "[%s] %3d%%  %s\n", bar, percent, times));
    // Redrawn over the last, whose times may have been longer.
    char line[bar_capacity];
    (void)snprintf(line, sizeof line, "[%s] %3d%%  %s", bar, percent, times);
    return length_of(snprintf(out, bar_capacity, "\r%-*s", bar_line_width, line));
}

size_t format_bar_end(bool on_terminal, bool drawn, char *out)
{
    size_t length = 0;
    if (on_terminal && drawn)
        out[length++] = '\n';
    return length;
}

size_t format_tab_progress(tab_state state, int percent, char *out)
{
    if (state == tab_none || state == tab_indeterminate)
        return length_of(snprintf(out, tab_progress_capacity, "\033]9;4;%d\033\\", state));
    return length_of(snprintf(out, tab_progress_capacity, "\033]9;4;%d;%d\033\\", state,
                              percent < 0 ? 0 : percent));
}

const char *environment_value(const char *const *environment, const char *name)
{
    size_t length = strlen(name);
    for (const char *const *entry = environment; *entry != nullptr; entry++)
        if (strncmp(*entry, name, length) == 0 && (*entry)[length] == '=')
            return *entry + length + 1;
    return "";
}

// True if `value` begins with a whole number of at least `least`.
static bool at_least(const char *value, long least)
{
    // Rejects an empty value, and the blanks or sign that strtol would accept.
    if (*value < '0' || *value > '9')
        return false;
    return strtol(value, nullptr, 10) >= least;
}

bool draws_tab_progress(const char *const *environment)
{
    const char *term = environment_value(environment, "TERM");
    if (*environment_value(environment, "TMUX") != '\0' ||
        *environment_value(environment, "STY") != '\0' || strncmp(term, "screen", 6) == 0 ||
        strncmp(term, "tmux", 4) == 0)
        return false;
    const char *program = environment_value(environment, "TERM_PROGRAM");
    // Windows Terminal, ConEmu, WezTerm, Ghostty, iTerm2 where it says it
    // draws progress, Ptyxis 48 and Konsole 26.04 or later.
    return *environment_value(environment, "WT_SESSION") != '\0' ||
           strcmp(environment_value(environment, "ConEmuANSI"), "ON") == 0 ||
           strcmp(program, "WezTerm") == 0 || strcmp(program, "ghostty") == 0 ||
           strchr(environment_value(environment, "TERM_FEATURES"), 'P') != nullptr ||
           at_least(environment_value(environment, "PTYXIS_VERSION"), 48) ||
           at_least(environment_value(environment, "KONSOLE_VERSION"), 260400);
}
