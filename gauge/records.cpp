// SPDX-FileCopyrightText: 2026 the percent-filter authors
// SPDX-License-Identifier: ISC

#include "percent_gauge.h"

#include <string.h>

static void keep_newest(record_splitter *splitter, size_t length)
{
    memcpy(splitter->newest, splitter->partial, length);
    splitter->newest_length = length;
    splitter->partial_length = 0;
    splitter->fresh = true;
}

void split_records(record_splitter *splitter, const char *bytes, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        char c = bytes[i];
        bool separator = c == '\n' || c == '\r';
        // A separator alone, as the LF of a CRLF, is no record.
        if (separator && splitter->partial_length == 0)
            continue;
        splitter->partial[splitter->partial_length++] = c;
        if (separator || splitter->partial_length == chunk_capacity)
            keep_newest(splitter, splitter->partial_length);
    }
}

void end_records(record_splitter *splitter)
{
    if (splitter->partial_length > 0)
        keep_newest(splitter, splitter->partial_length);
}
