// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_filter.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

// Takes one fraction from one read of standard input: sample_percentage reads a chunk, and
// parse_chunk takes the first blank-delimited word after the lead-in and divides it by 100, with
// nothing carried over to the next call.
static bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int parse_chunk(const char *chunk, size_t count, double *fraction)
{
    if (count < shortest_usable_chunk)
        return -1;

    const char *p = chunk + figure_offset;
    const char *end = chunk + count;
    if (const void *nul = memchr(p, '\0', static_cast<size_t>(end - p)))
        end = static_cast<const char *>(nul);

    while (p < end && is_blank(*p))
        p++;
    if (p == end)
        return -1;

    char figure[figure_capacity];
    size_t length = 0;
    while (p < end && !is_blank(*p) && length < figure_capacity - 1)
        figure[length++] = *p++;
    // strtod stops at the first byte it cannot use, so "22%" gives 0.22.
    figure[length] = '\0';

    *fraction = strtod(figure, nullptr) / percent_divisor;
    return 0;
}

int sample_percentage(double *fraction)
{
    char chunk[chunk_capacity];
    ssize_t count = read(input_descriptor, chunk, sizeof chunk);
    // The cast keeps the comparison signed, so read's -1 counts as too short.
    if (count < static_cast<ssize_t>(shortest_usable_chunk))
        return -1;
    return parse_chunk(chunk, static_cast<size_t>(count), fraction);
}
