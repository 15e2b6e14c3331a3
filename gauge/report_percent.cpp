// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_gauge.h"

#include <string.h>

static bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

static bool equals(const char *bytes, size_t length, const char *text)
{
    return length == strlen(text) && memcmp(bytes, text, length) == 0;
}

// The line is the filter's report_format: "[P ", the fraction as %f, with
// its six decimals, and "]".
static_assert(report_format[0] == '[' && report_format[1] == 'P' && report_format[2] == ' ' &&
              report_format[3] == '%' && report_format[4] == 'f' && report_format[5] == ']' &&
              report_format[6] == '\n' && report_format[7] == '\0');

int report_percent(const char *line, size_t length, int *percent)
{
    if (length > longest_report || length < 5 || memcmp(line, "[P ", 3) != 0 ||
        line[length - 1] != ']')
        return -1;
    const char *value = line + 3;
    size_t size = length - 4;
    if (equals(value, size, "inf")) {
        *percent = 100;
        return 0;
    }
    if (equals(value, size, "-inf") || equals(value, size, "nan") || equals(value, size, "-nan")) {
        *percent = 0;
        return 0;
    }
    bool negative = value[0] == '-';
    const char *whole = value + (negative ? 1 : 0);
    const char *end = value + size;
    // The whole part, a point and exactly six decimals.
    if (end - whole < 8 || end[-7] != '.')
        return -1;
    const char *point = end - 7;
    for (const char *p = whole; p < end; p++)
        if (p != point && !is_digit(*p))
            return -1;
    while (whole < point - 1 && *whole == '0')
        whole++;
    if (negative) {
        *percent = 0;
    } else if (point - whole > 3) {
        *percent = 100;
    } else {
        // The whole part and the first two decimals.
        int figure = 0;
        for (const char *p = whole; p < point; p++)
            figure = figure * 10 + (*p - '0');
        figure = figure * 100 + (point[1] - '0') * 10 + (point[2] - '0');
        *percent = figure > 100 ? 100 : figure;
    }
    return 0;
}
